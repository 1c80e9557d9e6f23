# CGI script of the tests' HTTPS server: the login-code service, without
# authentication. ?mail=ADDR mails a fresh code (appends it to the mailbox
# file the test reads) and answers state/mail.*; ?code=CODE admits an issued
# code once and answers the login answer; anything else is refused.
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kavro_state  # noqa: E402

kavro_state.record("norv_autovpnotp.cgi")
params = dict(urllib.parse.parse_qsl(os.environ.get("QUERY_STRING", ""), keep_blank_values=True))
if "mail" in params:
    kavro_state.mail_code(params["mail"])
    kavro_state.answer("mail")
elif "code" in params and kavro_state.take_code(params["code"]):
    kavro_state.answer("login")
elif "code" in params:
    kavro_state.reply(403, "text/html", b"<html><body>Invalid login code</body></html>")
else:
    kavro_state.reply(400, "text/html", b"<html><body>Bad request</body></html>")
