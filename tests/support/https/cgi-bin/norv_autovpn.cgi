# CGI script of the tests' HTTPS server: the password login (lighttpd has
# already checked the Digest credentials). Answers the login answer that the
# test set in state/login.*. Run by python3 from lighttpd's cgi.assign.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kavro_state  # noqa: E402

kavro_state.record("norv_autovpn.cgi")
kavro_state.answer("login")
