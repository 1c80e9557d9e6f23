# Emulated Kavro router lab: shared functions. Source this file (bash).
#
# A lab is two network namespaces joined by a veth pair:
#   router side  203.0.113.1  lighttpd (profile service, HTTPS + Digest),
#                             wireguard-go, OpenVPN (UDP and TCP), strongSwan;
#                             the hosts behind the tunnels on its loopback.
#   client side  203.0.113.2  the lab user with passwordless sudo, who runs
#                             tamblix-client.
# Each side also has its own PID, mount and UTS namespaces, whose first
# process (lab/ns-init) holds a private /run and /tmp and private copies of
# the files under /etc that the tools touch (bound over the originals).
# Killing that process ends the whole side.
# Every address comes from the documentation and benchmark ranges and exists
# only inside the lab's namespaces.

LAB_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

export LAB_RTR_WAN_IP=203.0.113.1 LAB_CLI_WAN_IP=203.0.113.2
export LAB_HOST_IP=198.51.100.1 LAB_HOST_NET=198.51.100.0/24
# Reached only through a tunnel that routes all traffic.
export LAB_FAR_HOST_IP=198.18.0.1
# Reached through a tunnel given the additional route LAB_EXTRA_NET.
export LAB_EXTRA_HOST_IP=198.18.32.1 LAB_EXTRA_NET=198.18.32.0/24
export LAB_WG_CLIENT_IP=198.51.100.2 LAB_WG_PORT=51820
export LAB_OVPN_UDP_PORT=1194 LAB_OVPN_TCP_PORT=1194
export LAB_OVPN_UDP_NET=198.18.8.0 LAB_OVPN_TCP_NET=198.18.9.0
export LAB_IPSEC_POOL=198.18.16.0/24
export LAB_ROUTER_NAME=router.kavro.example LAB_IPSEC_SAN=ipsec.kavro.example
export LAB_PASSWORD=Kavro-Lab-Pass1 LAB_IPSEC_PSK=lab-psk-Secret7
# The Digest algorithms that the profile service offers.
LAB_DIGEST=${LAB_DIGEST:-MD5|SHA-256}
LAB_USER=kavrolab
# A desktop user's PATH: no sbin folder.
LAB_USER_PATH=${LAB_USER_PATH:-/usr/local/bin:/usr/bin:/bin}

lab_log() { printf 'lab: %s\n' "$*" >&2; }
lab_die() { lab_log "error: $*"; return 1; }

# Waits up to $1 tenths of a second for the command to succeed.
lab_wait_for() {
  local tenths=$1; shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# --- running commands inside a side ------------------------------------

rtr_exec() { nsenter -t "$LAB_RTR_INIT" -n -m -p -u -- "$@"; }
cli_exec() { nsenter -t "$LAB_CLI_INIT" -n -m -p -u -- "$@"; }
# As the lab user, in the lab user's home, with a desktop user's PATH.
cli_user() {
  nsenter -t "$LAB_CLI_INIT" -n -m -p -u -- \
    env -i -C "$LAB_HOME" HOME="$LAB_HOME" USER="$LAB_USER" LOGNAME="$LAB_USER" \
    PATH="$LAB_USER_PATH" LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    ${DISPLAY:+DISPLAY=$DISPLAY} ${XAUTHORITY:+XAUTHORITY=$XAUTHORITY} \
    setpriv --reuid="$LAB_UID" --regid="$LAB_UID" --init-groups -- "$@"
}

# --- evidence that nothing reaches the machine --------------------------

# Checksums of the machine's own files that the lab shadows.
lab_host_fingerprint() {
  local f
  for f in /etc/ipsec.secrets /etc/ipsec.conf /etc/passwd /etc/group /etc/shadow \
           /etc/hosts /etc/ssl/certs/ca-certificates.crt; do
    if [ -e "$f" ]; then sha256sum "$f"; else echo "absent $f"; fi
  done
  for f in /etc/ipsec.d /etc/sudoers.d /etc/strongswan.d; do
    [ -d "$f" ] || { echo "absent $f"; continue; }
    find "$f" -printf '%p %m %u %s\n' | sort
    find "$f" -type f -exec sha256sum {} + | sort
  done
  # No tunnel of ours and no half-default route in the machine's namespace.
  ip -o link show | grep -E 'ToKavro|wg0|ipsec0' || true
  ip route show | grep -E '^(0\.0\.0\.0/1|128\.0\.0\.0/1)|ToKavro' || true
}

# The client side's network and process state, for before/after diffs.
lab_client_state() {
  cli_exec sh -c '
    echo "## links"; ip -o link show | sed -E "s/^[0-9]+: //; s/ qlen [0-9]+//" | cut -d" " -f1-2 | sort
    echo "## addresses"; ip -o addr show | awk "{print \$2, \$3, \$4}" | sort
    echo "## routes"; ip route show table all | grep -v "^local\|^broadcast\|^multicast\|^fe80\|^ff00" | sort
    echo "## rules"; ip rule show | sort
    echo "## processes"; ps -eo comm= | grep -v -x -e ps -e sh -e sort -e grep | sort'
}

# --- creating and removing a lab ------------------------------------------

_lab_pick_uid() {
  local uid=64123
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
    uid=$((uid + 1))
  done
  echo "$uid"
}

_lab_save_state() {
  {
    printf 'LAB_ID=%q\nLAB_DIR=%q\nLAB_RTR_NS=%q\nLAB_CLI_NS=%q\n' \
      "$LAB_ID" "$LAB_DIR" "$LAB_RTR_NS" "$LAB_CLI_NS"
    printf 'LAB_UID=%q\nLAB_HOME=%q\n' "$LAB_UID" "$LAB_HOME"
    printf 'LAB_RTR_UNSHARE=%q\nLAB_RTR_INIT=%q\n' "${LAB_RTR_UNSHARE:-}" "${LAB_RTR_INIT:-}"
    printf 'LAB_CLI_UNSHARE=%q\nLAB_CLI_INIT=%q\n' "${LAB_CLI_UNSHARE:-}" "${LAB_CLI_INIT:-}"
    printf 'LAB_DECOY_PID=%q\n' "${LAB_DECOY_PID:-}"
  } >"$LAB_DIR/state"
}

_lab_pki() {
  local p=$LAB_DIR/pki
  mkdir -m 700 "$p"
  (
    cd "$p" || exit 1
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout ca.key -out ca.crt -days 30 -subj "/O=Kavro Lab/CN=Kavro Lab Root CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    # One certificate for the router's web, OpenVPN and IPsec services: it
    # names the router's address and both of its host names.
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout router.key -out router.csr -subj "/O=Kavro Lab/CN=$LAB_ROUTER_NAME"
    printf '%s\n' \
      "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyAgreement" \
      "extendedKeyUsage=serverAuth" \
      "subjectAltName=DNS:$LAB_ROUTER_NAME,DNS:$LAB_IPSEC_SAN,IP:$LAB_RTR_WAN_IP" >router.ext
    openssl x509 -req -in router.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
      -out router.crt -days 30 -extfile router.ext
    cat router.crt router.key >router.pem
    chmod 600 ./*.key router.pem
  ) >"$LAB_DIR/log/pki.log" 2>&1 || lab_die "certificates: see $LAB_DIR/log/pki.log"
}

_lab_wg_keys() {
  local w=$LAB_DIR/wg
  mkdir -m 700 "$w"
  (umask 077
   wg genkey >"$w/router.key" && wg pubkey <"$w/router.key" >"$w/router.pub" &&
   wg genkey >"$w/client.key" && wg pubkey <"$w/client.key" >"$w/client.pub" &&
   wg genpsk >"$w/psk")
}

# Private copies of the strongSwan settings: user-space ESP (this kernel has
# none) and a log file. With a tunnel for all traffic the client's IKE and
# ESP-in-UDP packets carry a mark that keeps them out of the tunnel's routes.
_lab_strongswan_d() {
  local dest=$1 log=$2
  cp -a /etc/strongswan.d "$dest"
  sed -i 's/^\(\s*\)load = no/\1load = yes/' "$dest/charon/kernel-libipsec.conf"
  cat >"$dest/zz-kavro-lab.conf" <<EOF
charon {
    filelog {
        lab {
            path = $log
            time_format = %T
            append = yes
            flush_line = yes
            default = 1
            ike = 2
            cfg = 2
        }
    }
    plugins {
        kernel-netlink {
            fwmark = !0x42
        }
        socket-default {
            fwmark = 0x42
        }
    }
}
EOF
}

_lab_router_files() {
  local r=$LAB_DIR/router
  mkdir -p "$r/etc" "$r/www/cgi-bin" "$r/data/otp" "$r/mailbox" "$r/ovpn-tmp"
  chmod 700 "$r"
  install -m 755 "$LAB_SRC/profile-service.cgi" "$r/www/cgi-bin/norv_autovpn.cgi"
  install -m 755 "$LAB_SRC/profile-service.cgi" "$r/www/cgi-bin/norv_autovpnotp.cgi"

  printf '127.0.0.1 localhost\n127.0.1.1 kavro-router\n' >"$r/etc/hosts"

  cat >"$r/etc/lighttpd.conf" <<EOF
server.modules = ("mod_access", "mod_auth", "mod_authn_file", "mod_openssl", "mod_cgi", "mod_accesslog")
server.document-root = "$r/www"
server.bind = "$LAB_RTR_WAN_IP"
server.port = 443
server.pid-file = "/run/lighttpd.pid"
server.errorlog = "$LAB_DIR/log/lighttpd-error.log"
accesslog.filename = "$LAB_DIR/log/lighttpd-access.log"
server.upload-dirs = ("$r/ovpn-tmp")
# lighttpd 1.4.69 breaks HTTP/2 when it offers two Digest algorithms.
server.feature-flags += ("server.h2proto" => "disable")
ssl.engine = "enable"
ssl.pemfile = "$LAB_DIR/pki/router.crt"
ssl.privkey = "$LAB_DIR/pki/router.key"
auth.backend = "plain"
auth.backend.plain.userfile = "$r/data/digest-users"
auth.require = ("/cgi-bin/norv_autovpn.cgi" => (
  "method" => "digest", "algorithm" => "$LAB_DIGEST",
  "realm" => "Kavro Router", "require" => "valid-user"))
cgi.assign = (".cgi" => "")
url.access-deny = ("~", ".inc")
EOF

  local proto port net
  for proto in udp tcp; do
    if [ "$proto" = udp ]; then port=$LAB_OVPN_UDP_PORT net=$LAB_OVPN_UDP_NET
    else port=$LAB_OVPN_TCP_PORT net=$LAB_OVPN_TCP_NET; fi
    cat >"$r/etc/ovpn-$proto.conf" <<EOF
dev ovpn-$proto
dev-type tun
proto $([ "$proto" = udp ] && echo udp || echo tcp-server)
local $LAB_RTR_WAN_IP
port $port
topology subnet
server $net 255.255.255.0
ca $LAB_DIR/pki/ca.crt
cert $LAB_DIR/pki/router.crt
key $LAB_DIR/pki/router.key
dh none
verify-client-cert none
username-as-common-name
duplicate-cn
script-security 2
tmp-dir $r/ovpn-tmp
auth-user-pass-verify "$LAB_SRC/ovpn-auth $r/data/ovpn-users" via-file
auth SHA256
data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305
push "route ${LAB_HOST_NET%/*} 255.255.255.0"
keepalive 10 60
writepid /run/openvpn-$proto.pid
log $LAB_DIR/log/openvpn-$proto.log
verb 3
EOF
  done

  cat >"$r/etc/ipsec.conf" <<EOF
config setup
    uniqueids=no

conn %default
    keyexchange=ikev2
    ike=aes256-sha1-modp2048,aes256-sha256-modp2048!
    esp=aes256-sha256!
    left=$LAB_RTR_WAN_IP
    leftsubnet=0.0.0.0/0
    right=%any
    rightid=%any
    rightsourceip=$LAB_IPSEC_POOL
    dpdaction=clear
    auto=add

# EAP: the router shows the certificate that names its address...
conn eap-address
    leftid=$LAB_RTR_WAN_IP
    leftcert=router.crt
    leftauth=pubkey
    leftsendcert=always
    rightauth=eap-mschapv2
    eap_identity=%identity

# ...or the name that the certificate carries.
conn eap-san
    leftid=@$LAB_IPSEC_SAN
    leftcert=router.crt
    leftauth=pubkey
    leftsendcert=always
    rightauth=eap-mschapv2
    eap_identity=%identity

conn psk
    leftid=$LAB_RTR_WAN_IP
    leftauth=psk
    rightauth=psk
EOF
  cp /etc/ipsec.secrets "$r/etc/ipsec.secrets"
  printf '\n: ECDSA router.key\n%s %%any : PSK "%s"\n' "$LAB_RTR_WAN_IP" "$LAB_IPSEC_PSK" \
    >>"$r/etc/ipsec.secrets"
  chmod 600 "$r/etc/ipsec.secrets"
  cp -a /etc/ipsec.d "$r/etc/ipsec.d"
  install -m 644 "$LAB_DIR/pki/router.crt" "$r/etc/ipsec.d/certs/router.crt"
  install -m 600 "$LAB_DIR/pki/router.key" "$r/etc/ipsec.d/private/router.key"
  install -m 644 "$LAB_DIR/pki/ca.crt" "$r/etc/ipsec.d/cacerts/kavro-lab-ca.crt"
  _lab_strongswan_d "$r/etc/strongswan.d" "$LAB_DIR/log/charon-router.log"
}

_lab_client_files() {
  local c=$LAB_DIR/client
  mkdir -p "$c/etc" "$c/shim" "$c/bin" "$LAB_HOME"
  chmod 711 "$c"
  chown "$LAB_UID:$LAB_UID" "$LAB_HOME"
  chmod 700 "$LAB_HOME"

  cp -a /etc/passwd /etc/group /etc/shadow "$c/etc/"
  printf '%s:x:%s:%s:Kavro lab user:%s:/bin/bash\n' "$LAB_USER" "$LAB_UID" "$LAB_UID" "$LAB_HOME" >>"$c/etc/passwd"
  printf '%s:x:%s:\n' "$LAB_USER" "$LAB_UID" >>"$c/etc/group"
  printf '%s:*:19000:0:99999:7:::\n' "$LAB_USER" >>"$c/etc/shadow"

  printf '127.0.0.1 localhost\n127.0.1.1 kavro-client\n%s %s %s\n' \
    "$LAB_RTR_WAN_IP" "$LAB_ROUTER_NAME" "$LAB_IPSEC_SAN" >"$c/etc/hosts"
  cat /etc/ssl/certs/ca-certificates.crt "$LAB_DIR/pki/ca.crt" >"$c/etc/ca-certificates.crt"
  chmod 644 "$c/etc/ca-certificates.crt"

  install -m 755 "$LAB_SRC/ip-shim" "$c/shim/ip"
  cp -a /etc/sudoers.d "$c/etc/sudoers.d"
  {
    printf 'Defaults:%s secure_path="%s:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"\n' \
      "$LAB_USER" "$c/shim"
    printf '%s ALL=(root) NOPASSWD: ALL\n' "$LAB_USER"
  } >"$c/etc/sudoers.d/kavro-lab"
  chmod 440 "$c/etc/sudoers.d/kavro-lab"

  cp -a /etc/ipsec.secrets "$c/etc/ipsec.secrets"
  cp -a /etc/ipsec.conf "$c/etc/ipsec.conf"
  cp -a /etc/ipsec.d "$c/etc/ipsec.d"
  _lab_strongswan_d "$c/etc/strongswan.d" "$LAB_DIR/log/charon-client.log"
}

# Starts one side: ip netns exec + unshare, with lab/ns-init as its PID 1.
# Sets LAB_<SIDE>_UNSHARE and LAB_<SIDE>_INIT.
_lab_start_side() {
  local side=$1 ns=$2 host=$3; shift 3
  local ready=$LAB_DIR/$side/ready upid init
  ip netns exec "$ns" unshare --pid --fork --mount-proc --mount --uts --propagation private \
    "$LAB_SRC/ns-init" "$host" "$LAB_DIR" "$ready" "$@" </dev/null >"$LAB_DIR/log/init-$side.log" 2>&1 &
  upid=$!
  lab_wait_for 100 test -e "$ready" || lab_die "$side side did not start (see $LAB_DIR/log/init-$side.log)" || return 1
  init=$(cat "/proc/$upid/task/$upid/children" 2>/dev/null)
  init=${init%% *}
  [ -n "$init" ] || lab_die "$side side: no first process" || return 1
  if [ "$side" = router ]; then LAB_RTR_UNSHARE=$upid LAB_RTR_INIT=$init
  else LAB_CLI_UNSHARE=$upid LAB_CLI_INIT=$init; fi
  _lab_save_state
}

_lab_carrier() { ip -n "$1" -o link show wan0 | grep -q 'LOWER_UP' && ! ip -n "$1" -o link show wan0 | grep -q 'NO-CARRIER'; }

_lab_network() {
  local r=$LAB_RTR_NS c=$LAB_CLI_NS
  # The veth pair is made inside the namespaces, never in the machine's own.
  ip -n "$r" link add wan0 type veth peer name wan0 netns "$c"
  ip -n "$r" addr add "$LAB_RTR_WAN_IP/24" dev wan0
  ip -n "$c" addr add "$LAB_CLI_WAN_IP/24" dev wan0
  ip -n "$r" link set wan0 up
  ip -n "$c" link set wan0 up
  lab_wait_for 50 _lab_carrier "$r" || lab_die "no carrier on the router's link" || return 1
  lab_wait_for 50 _lab_carrier "$c" || lab_die "no carrier on the client's link" || return 1
  # As on a desktop, the client has a default gateway: the router.
  ip -n "$c" route add default via "$LAB_RTR_WAN_IP"
  ip -n "$r" addr add "$LAB_HOST_IP/32" dev lo
  ip -n "$r" addr add "$LAB_FAR_HOST_IP/32" dev lo
  ip -n "$r" addr add "$LAB_EXTRA_HOST_IP/32" dev lo
  # The hosts behind the tunnels answer only through a tunnel: traffic for
  # them that arrives on the plain link is refused.
  ip -n "$r" rule add pref 100 lookup local
  ip -n "$r" rule del pref 0
  ip -n "$r" rule add pref 10 iif wan0 to "$LAB_HOST_NET" prohibit
  ip -n "$r" rule add pref 10 iif wan0 to 198.18.0.0/15 prohibit
  ip netns exec "$c" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1
  ip netns exec "$r" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1
}

_lab_start_servers() {
  local r=$LAB_DIR/router w=$LAB_DIR/wg
  rtr_exec lighttpd -f "$r/etc/lighttpd.conf" || lab_die "lighttpd did not start" || return 1

  rtr_exec "$LAB_DIR/client/shim/ip" link add dev wg0 type wireguard || return 1
  rtr_exec wg set wg0 listen-port "$LAB_WG_PORT" private-key "$w/router.key" \
    peer "$(cat "$w/client.pub")" preshared-key "$w/psk" allowed-ips "$LAB_WG_CLIENT_IP/32" || return 1
  rtr_exec ip link set wg0 up
  rtr_exec ip route add "$LAB_WG_CLIENT_IP/32" dev wg0

  rtr_exec openvpn --config "$r/etc/ovpn-udp.conf" --daemon kavro-ovpn-udp || return 1
  rtr_exec openvpn --config "$r/etc/ovpn-tcp.conf" --daemon kavro-ovpn-tcp || return 1
  rtr_exec ipsec start >"$LAB_DIR/log/ipsec-router-start.log" 2>&1 || return 1

  lab_wait_for 100 rtr_exec ip link show ovpn-udp || lab_die "OpenVPN (UDP) server did not come up" || return 1
  lab_wait_for 100 rtr_exec ip link show ovpn-tcp || lab_die "OpenVPN (TCP) server did not come up" || return 1
  lab_wait_for 100 _lab_charon_ready || lab_die "strongSwan did not load its connections" || return 1
}

_lab_charon_ready() { rtr_exec ipsec statusall 2>/dev/null | grep -q 'psk:'; }

# Starts an X server (Xvfb) on the client side, as a desktop has one.
# Sets DISPLAY and XAUTHORITY (a cookie file the lab user can read).
lab_start_display() {
  local auth=$LAB_DIR/client/xserver.auth cookie n
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  xauth -q -f "$auth" add :0 . "$cookie" 2>/dev/null
  # The side's first process adopts it; its pid (as the side sees it) is kept.
  cli_exec sh -c 'setsid Xvfb -displayfd 3 -nolisten tcp -auth "$1" -screen 0 1024x768x24 & echo $! >"$2"' \
    _ "$auth" "$LAB_DIR/client/xvfb.pid" 3>"$LAB_DIR/client/display" </dev/null >"$LAB_DIR/log/xvfb.log" 2>&1
  lab_wait_for 100 grep -q '[0-9]' "$LAB_DIR/client/display" || lab_die "Xvfb did not start" || return 1
  n=$(tr -dc 0-9 <"$LAB_DIR/client/display")
  export DISPLAY=:$n XAUTHORITY=$LAB_HOME/.Xauthority
  cli_exec xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" 2>/dev/null
  chown "$LAB_UID:$LAB_UID" "$XAUTHORITY"
  chmod 600 "$XAUTHORITY"
}

lab_stop_display() {
  local pid
  pid=$(tr -dc 0-9 <"$LAB_DIR/client/xvfb.pid" 2>/dev/null)
  [ -n "$pid" ] || return 0
  cli_exec kill "$pid" 2>/dev/null
  lab_wait_for 50 sh -c '! "$@"' _ nsenter -t "$LAB_CLI_INIT" -p -m kill -0 "$pid"
}

# Installs the client binary for the lab user.
lab_install_client() {
  local bin=$1
  [ -x "$bin" ] || lab_die "no client binary at $bin" || return 1
  install -m 755 "$bin" "$LAB_DIR/client/bin/tamblix-client"
  LAB_CLIENT=$LAB_DIR/client/bin/tamblix-client
}

# Creates and starts a whole lab. Sets LAB_* variables.
lab_create() {
  [ "$(id -u)" -eq 0 ] || lab_die "the lab needs root (namespaces)" || return 1
  LAB_ID=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  LAB_DIR=$(mktemp -d /tmp/kavro-lab.XXXXXX) || return 1
  chmod 711 "$LAB_DIR"
  mkdir -p "$LAB_DIR/log" "$LAB_DIR/router" "$LAB_DIR/client"
  chmod 700 "$LAB_DIR/log"
  LAB_RTR_NS=kavro-rtr-$LAB_ID
  LAB_CLI_NS=kavro-cli-$LAB_ID
  LAB_UID=$(_lab_pick_uid)
  LAB_HOME=$LAB_DIR/client/home
  _lab_save_state
  lab_host_fingerprint >"$LAB_DIR/host-before"

  _lab_pki || return 1
  _lab_wg_keys || return 1
  _lab_router_files || return 1
  _lab_client_files || return 1
  "$LAB_SRC/gen-lab-data" "$LAB_DIR" || return 1

  ip netns add "$LAB_RTR_NS" || return 1
  ip netns add "$LAB_CLI_NS" || return 1
  local r=$LAB_DIR/router/etc c=$LAB_DIR/client/etc
  _lab_start_side router "$LAB_RTR_NS" kavro-router \
    "$r/hosts=/etc/hosts" "$r/ipsec.conf=/etc/ipsec.conf" "$r/ipsec.secrets=/etc/ipsec.secrets" \
    "$r/ipsec.d=/etc/ipsec.d" "$r/strongswan.d=/etc/strongswan.d" || return 1
  _lab_start_side client "$LAB_CLI_NS" kavro-client \
    "$c/passwd=/etc/passwd" "$c/group=/etc/group" "$c/shadow=/etc/shadow" "$c/hosts=/etc/hosts" \
    "$c/sudoers.d=/etc/sudoers.d" "$c/ca-certificates.crt=/etc/ssl/certs/ca-certificates.crt" \
    "$c/ipsec.conf=/etc/ipsec.conf" "$c/ipsec.secrets=/etc/ipsec.secrets" \
    "$c/ipsec.d=/etc/ipsec.d" "$c/strongswan.d=/etc/strongswan.d" || return 1
  _lab_network || return 1
  _lab_start_servers || return 1

  # A process named openvpn outside the lab: the client's `sudo pkill
  # openvpn` must not reach it.
  mkdir -p "$LAB_DIR/decoy"
  cp /usr/bin/sleep "$LAB_DIR/decoy/openvpn"
  "$LAB_DIR/decoy/openvpn" 86400 </dev/null >/dev/null 2>&1 &
  LAB_DECOY_PID=$!
  disown "$LAB_DECOY_PID" 2>/dev/null || true
  _lab_save_state
  lab_log "lab $LAB_ID up in $LAB_DIR (router $LAB_RTR_NS, client $LAB_CLI_NS)"
}

# Is pid $1 still the process whose executable or command line names $2?
_lab_is() {
  local pid=$1 what=$2
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$what"
}

_lab_gone() { ! _lab_is "$1" "$LAB_DIR/"; }

lab_decoy_alive() { _lab_is "$LAB_DECOY_PID" "$LAB_DIR/decoy/openvpn"; }

# Pids (as the router side sees them) of its OpenVPN servers.
lab_router_ovpn_pids() {
  local f
  for f in udp tcp; do rtr_exec cat "/run/openvpn-$f.pid" 2>/dev/null; echo; done | grep -E '^[0-9]+$' || true
}

# Removes everything of the lab: both sides (all their processes), both
# namespaces, the decoy, the lab folder. Safe to call more than once.
lab_destroy() {
  [ -n "${LAB_DIR:-}" ] && [ -d "$LAB_DIR" ] || return 0
  local side init upid
  for side in RTR CLI; do
    eval "init=\${LAB_${side}_INIT:-} upid=\${LAB_${side}_UNSHARE:-}"
    if _lab_is "$init" "$LAB_SRC/ns-init" && _lab_is "$init" "$LAB_DIR/"; then
      kill -KILL "$init" 2>/dev/null
    fi
    lab_wait_for 50 _lab_gone "$upid"
  done
  if lab_decoy_alive; then kill -KILL "$LAB_DECOY_PID" 2>/dev/null; fi
  [ -n "${LAB_RTR_NS:-}" ] && ip netns del "$LAB_RTR_NS" 2>/dev/null
  [ -n "${LAB_CLI_NS:-}" ] && ip netns del "$LAB_CLI_NS" 2>/dev/null
  if [ "${LAB_KEEP:-0}" = 1 ]; then
    lab_log "kept $LAB_DIR"
  else
    rm -rf "$LAB_DIR"
  fi
  LAB_DIR=
}

# Loads a lab that another process started (from its state file).
lab_load() {
  local dir=$1
  [ -r "$dir/state" ] || lab_die "no lab state in $dir" || return 1
  # shellcheck disable=SC1091
  . "$dir/state"
  LAB_CLIENT=$LAB_DIR/client/bin/tamblix-client
}
