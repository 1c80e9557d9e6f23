# Shared part of the tests' CGI scripts: the state directory that the C++
# fixture writes (answers, issued codes) and reads (mailbox, request log).
# The scripts are copied to <server dir>/www/cgi-bin/, the state is
# <server dir>/state/.
import fcntl
import json
import os
import secrets
import sys

STATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "state")


def path(name):
    return os.path.join(STATE, name)


def read(name, default=b""):
    try:
        with open(path(name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def append_line(name, text):
    with open(path(name), "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(text + "\n")


def record(script):
    append_line("requests.jsonl", json.dumps({
        "script": script,
        "query": os.environ.get("QUERY_STRING", ""),
        "remote_user": os.environ.get("REMOTE_USER", ""),
    }))


def reply(status, content_type, body):
    out = sys.stdout.buffer
    out.write(b"Status: %d\r\n" % status)
    out.write(b"Content-Type: " + content_type.encode() + b"\r\n")
    out.write(b"Content-Length: %d\r\n\r\n" % len(body))
    out.write(body)
    out.flush()


def answer(which):
    status = int(read(which + ".status", b"404").strip() or b"404")
    content_type = read(which + ".type", b"text/html").decode().strip()
    reply(status, content_type, read(which + ".body"))


def mail_code(address):
    code = "%06d" % secrets.randbelow(1000000)
    append_line("codes", code)
    append_line("mailbox.jsonl", json.dumps({"to": address, "code": code}))


def take_code(code):
    """Admits an issued code once."""
    with open(path("codes"), "a+", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        codes = f.read().split()
        if not code or code not in codes:
            return False
        codes.remove(code)
        f.seek(0)
        f.truncate()
        f.write("".join(c + "\n" for c in codes))
        return True
