# Shared by the benchmark scripts under bench/ (bash). Source it.
#
# Settings, from the environment (bench/run-all sets them):
#   BENCH_BUILD    build folder with tamblix-client and the bench helpers
#                  (default: build-bench/ in the checkout)
#   BENCH_RESULTS  folder for the raw results (default: a new folder in /tmp)
#   BENCH_QUICK    1: tiny repetition counts, only to see that the scripts run

BENCH_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
REPO=$(cd "$BENCH_SRC/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$REPO/build-bench}
BENCH_QUICK=${BENCH_QUICK:-0}
if [ -z "${BENCH_RESULTS:-}" ]; then
  BENCH_RESULTS=$(mktemp -d /tmp/tamblix-bench.XXXXXX)
  echo "bench: raw results in $BENCH_RESULTS" >&2
fi
mkdir -p "$BENCH_RESULTS"
CLIENT=$BENCH_BUILD/src/tamblix-client

bench_log() { printf 'bench: %s\n' "$*" >&2; }
bench_die() { bench_log "error: $*"; exit 1; }

# full COUNT, quick COUNT
bench_count() { if [ "$BENCH_QUICK" = 1 ]; then echo "$2"; else echo "$1"; fi; }

bench_need() {
  local f
  for f in "$@"; do [ -e "$f" ] || bench_die "missing $f (build with bench/run-all, or cmake -DTAMBLIX_BENCH=ON)"; done
}

# A scratch folder for this script, removed at exit.
bench_scratch() {
  BENCH_TMP=$(mktemp -d /tmp/tamblix-bench-tmp.XXXXXX)
  trap 'bench_cleanup' EXIT
}
BENCH_CLEANUPS=()
bench_cleanup() {
  local step
  for step in "${BENCH_CLEANUPS[@]}"; do eval "$step"; done
  [ -n "${BENCH_TMP:-}" ] && rm -rf "$BENCH_TMP"
}

# The logo's Base64 text, as the client holds it, into a file for wish.
bench_logo_file() {
  python3 - "$REPO/src/gui/logo.cpp" "$1" <<'PY'
import re, sys
source = open(sys.argv[1]).read()
literal = source.split("LOGO_PNG_BASE64 =", 1)[1].split(";", 1)[0]
open(sys.argv[2], "w").write("".join(re.findall(r'"([^"]*)"', literal)))
PY
}

# A private X server (Xvfb) with its own cookie, started and stopped by its
# process id. Sets DISPLAY and XAUTHORITY.
bench_xvfb_start() {
  local auth=$BENCH_TMP/xvfb.auth cookie n i
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  xauth -q -f "$auth" add :0 . "$cookie" 2>/dev/null
  : >"$BENCH_TMP/display"
  Xvfb -displayfd 3 -nolisten tcp -auth "$auth" -screen 0 1280x1024x24 \
    3>"$BENCH_TMP/display" </dev/null >"$BENCH_TMP/xvfb.log" 2>&1 &
  BENCH_XVFB_PID=$!
  BENCH_CLEANUPS+=("bench_xvfb_stop")
  for ((i = 0; i < 100; i++)); do
    grep -q '[0-9]' "$BENCH_TMP/display" && break
    sleep 0.1
  done
  n=$(tr -dc 0-9 <"$BENCH_TMP/display")
  [ -n "$n" ] || bench_die "Xvfb did not start (see $BENCH_TMP/xvfb.log)"
  export DISPLAY=:$n XAUTHORITY=$BENCH_TMP/xauthority
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" 2>/dev/null
}

bench_xvfb_stop() {
  [ -n "${BENCH_XVFB_PID:-}" ] || return 0
  kill "$BENCH_XVFB_PID" 2>/dev/null
  wait "$BENCH_XVFB_PID" 2>/dev/null
  BENCH_XVFB_PID=
}
