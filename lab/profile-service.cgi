#!/usr/bin/python3
"""Profile service of the emulated Kavro router (CGI under lighttpd).

Installed twice, as cgi-bin/norv_autovpn.cgi and cgi-bin/norv_autovpnotp.cgi:
- norv_autovpn.cgi sits behind HTTP Digest in lighttpd; it answers the
  authenticated user (REMOTE_USER) with that user's profile document.
- norv_autovpnotp.cgi?mail=ADDR mails a six-digit code (appends it to the
  mailbox file of ADDR); ?code=NNNNNN admits that code once and answers with
  the profile of the address it was mailed to.

Data lives beside www/: data/profiles/<user>.json, data/otp/<code>,
mailbox/<address>.
"""
import json
import os
import re
import secrets
import sys
import urllib.parse

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DATA = os.path.join(ROOT, "data")
MAILBOX = os.path.join(ROOT, "mailbox")
# User names become file names: keep them to a plain alphabet.
SAFE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9@._-]{0,127}$")


def reply(status, document):
    body = json.dumps(document, indent=2) + "\n"
    sys.stdout.write("Status: %s\r\nContent-Type: application/json\r\n"
                     "Cache-Control: no-store\r\n\r\n" % status)
    sys.stdout.write(body)


def load_profile(user):
    if not user or not SAFE_NAME.match(user) or ".." in user:
        return None
    try:
        with open(os.path.join(DATA, "profiles", user + ".json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def password_login():
    profile = load_profile(os.environ.get("REMOTE_USER", ""))
    if profile is None:
        reply("403 Forbidden", {"error": "no VPN profile for this user"})
    else:
        reply("200 OK", profile)


def mail_code(address):
    if load_profile(address) is not None and "@" in address:
        while True:
            code = "%06d" % secrets.randbelow(1000000)
            try:
                fd = os.open(os.path.join(DATA, "otp", code),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                break
            except FileExistsError:
                continue
        with os.fdopen(fd, "w") as f:
            f.write(address)
        with open(os.path.join(MAILBOX, address), "a") as f:
            f.write("To: %s\nSubject: Your Kavro VPN login code\n\n"
                    "Login code: %s\n\n" % (address, code))
    # The same answer whether or not the address is known.
    reply("200 OK", {"result": "If the address is known, a code was sent."})


def code_login(code):
    address = None
    if re.fullmatch(r"[0-9]{6}", code):
        path = os.path.join(DATA, "otp", code)
        try:
            with open(path) as f:
                address = f.read()
            os.unlink(path)  # a code admits one login only
        except OSError:
            address = None
    profile = load_profile(address) if address else None
    if profile is None:
        reply("401 Unauthorized", {"error": "invalid or used login code"})
    else:
        reply("200 OK", profile)


def main():
    script = os.path.basename(os.environ.get("SCRIPT_NAME", ""))
    query = urllib.parse.parse_qs(os.environ.get("QUERY_STRING", ""),
                                  keep_blank_values=True)
    if script == "norv_autovpn.cgi":
        password_login()
    elif script == "norv_autovpnotp.cgi" and "mail" in query:
        mail_code(query["mail"][-1])
    elif script == "norv_autovpnotp.cgi" and "code" in query:
        code_login(query["code"][-1])
    else:
        reply("400 Bad Request", {"error": "unknown request"})


if __name__ == "__main__":
    main()
