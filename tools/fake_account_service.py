#!/usr/bin/env python3
"""Fake account service: a DEVELOPMENT STAND-IN for the Kestrove account service.

It speaks the account service's native-client endpoints well enough for the client's browser
sign-in and remembered session to run against it, on 127.0.0.1 only. It has no login page and
no passwords: every authorization request is granted at once, as one configured account. Use it
only on a single-user machine: every local user can reach 127.0.0.1, and its /control/ endpoints
(which rewrite its answers and hand out remembered sessions) answer anyone who connects; in
database mode its sign-ins mint tickets the local game server admits. Never expose it to anyone.

    python3 tools/fake_account_service.py --cert server.pem --key server.key [--port 0]

prints its port on the first line of output, then serves until it is stopped (a port in use is
refused with "127.0.0.1:PORT is in use"). Point the client at it with
KESTROVE_AUTH_URL=https://127.0.0.1:PORT and KESTROVE_AUTH_CA=<the CA of the cert>.

Endpoints:
  GET  /native/authorize   checks client_id, redirect_uri (http://127.0.0.1:PORT/callback),
                           state, code_challenge (S256), screen; answers 302 to the redirect URI
                           with a fresh code and the state
  POST /native/exchange    {client_id, redirect_uri, code, code_verifier}: checks the code, its
                           redirect URI and SHA-256 of the verifier against the challenge; 200
                           {game_ticket, session_token} (no session_token with --no-remember),
                           400 when a check fails
  POST /native/refresh     {client_id, session_token}: an active token is rotated, 200 {game_ticket,
                           session_token}; an unknown or revoked token gives 401
  POST /native/revoke      {client_id, session_token}: the token stops working; 204

Control endpoints, for tests and local experiments:
  POST /control/answer     {"path": "/native/exchange", "status": 500, "body": "...",
                           "headers": [["Location", "..."]]}: the next request to that path is
                           recorded and answered with exactly this, instead of the real logic
  POST /control/session    {} -> {"session_token": T}: an active remembered session
  POST /control/requests   -> every earlier request to a /native/ path, as
                           [{"method", "path", "query", "body"}]
  POST /control/sessions   -> {"active": [...], "revoked": [...]}

Database mode (--database-url URL): the account (--account-email, --account-username) is
created or reused in the `accounts` table at start, verified, and every ticket handed out is also
written to `game_login_tickets` (its SHA-256 digest, the account, an expiry --ticket-lifetime
seconds ahead), so that a local game server admits the ticket. Remembered sessions live in
`native_client_sessions` (their SHA-256 digests, an expiry --session-lifetime seconds ahead), so a
restarted service at the same address still refreshes and revokes the sessions of an earlier run;
/control/sessions then lists only the tokens this run has seen. Statements run through psql with
bound variables; the password travels in the environment, never on a command line.
"""
import argparse
import base64
import errno
import hashlib
import http.server
import json
import os
import re
import secrets
import ssl
import subprocess
import sys
import threading
import urllib.parse

CLIENT_ID = "kestrove-desktop"
# A remembered sign-in that is not used for this long stops working (each refresh starts it anew).
SESSION_LIFETIME_SECONDS = 30 * 24 * 3600
SECRET_FORM = re.compile(r"^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$")


def random_secret():
    """32 random bytes as 43 characters of URL-safe Base64 without padding."""
    return base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()


def s256(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def digest_hex(secret):
    return hashlib.sha256(secret.encode()).hexdigest()


def ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


class Database:
    """The two account-service tables a game server reads, reached through psql."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("postgres", "postgresql"):
            raise SystemExit("--database-url must be a postgres:// URL")
        self.env = dict(os.environ)
        for key, value in (("PGHOST", parts.hostname), ("PGPORT", parts.port),
                           ("PGUSER", parts.username), ("PGPASSWORD", parts.password),
                           ("PGDATABASE", parts.path.lstrip("/"))):
            if value:
                self.env[key] = urllib.parse.unquote(str(value))
        query = urllib.parse.parse_qs(parts.query)
        if "sslmode" in query:
            self.env["PGSSLMODE"] = query["sslmode"][0]
        self.account_id = None

    def run(self, sql, **variables):
        """Runs `sql` with psql variables (used as :'name'); returns the output lines."""
        args = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"]
        for name, value in variables.items():
            args += ["-v", "%s=%s" % (name, value)]
        done = subprocess.run(args, input=sql, text=True, capture_output=True, env=self.env)
        if done.returncode != 0:
            raise RuntimeError("psql failed: " + done.stderr.strip())
        return [line for line in done.stdout.splitlines() if line]

    def ensure_account(self, email, username):
        rows = self.run(
            "INSERT INTO accounts (account_id, email, email_normalized, password_hash, email_verified_at,"
            " username, username_normalized)"
            " VALUES (gen_random_uuid(), :'email', :'email_key', :'password_hash', CURRENT_TIMESTAMP,"
            " :'username', :'username_key')"
            " ON CONFLICT (email_normalized) DO UPDATE"
            " SET email_verified_at = COALESCE(accounts.email_verified_at, CURRENT_TIMESTAMP)"
            " RETURNING account_id;\n",
            email=email, email_key=ascii_lower(email),
            # Not a password hash: no real account service accepts a login for this account.
            password_hash="!fake-account-service",
            username=username, username_key=ascii_lower(username))
        self.account_id = rows[-1]

    def add_ticket(self, ticket, lifetime):
        self.run(
            "INSERT INTO game_login_tickets (ticket_hash, account_id, expires_at)"
            " VALUES (decode(:'ticket_hash', 'hex'), CAST(:'account_id' AS uuid),"
            " CURRENT_TIMESTAMP + make_interval(secs => CAST(:'lifetime' AS double precision)));\n",
            ticket_hash=digest_hex(ticket), account_id=self.account_id, lifetime=lifetime)

    def add_session(self, token, lifetime):
        self.run(
            "INSERT INTO native_client_sessions (token_hash, account_id, client_id, expires_at)"
            " VALUES (decode(:'token_hash', 'hex'), CAST(:'account_id' AS uuid), :'client_id',"
            " CURRENT_TIMESTAMP + make_interval(secs => CAST(:'lifetime' AS double precision)));\n",
            token_hash=digest_hex(token), account_id=self.account_id, client_id=CLIENT_ID, lifetime=lifetime)

    def rotate_session(self, old, new, ticket, session_lifetime, ticket_lifetime):
        """Revokes the active session `old` and stores `new` and `ticket` for its account, in one
        statement; returns False (and changes nothing) when `old` is unknown, revoked or expired."""
        rows = self.run(
            "WITH used AS (UPDATE native_client_sessions"
            " SET revoked_at = CURRENT_TIMESTAMP, last_used_at = CURRENT_TIMESTAMP"
            " WHERE token_hash = decode(:'old_hash', 'hex') AND client_id = :'client_id'"
            " AND revoked_at IS NULL AND expires_at > CURRENT_TIMESTAMP RETURNING account_id),"
            " fresh AS (INSERT INTO native_client_sessions (token_hash, account_id, client_id, expires_at)"
            " SELECT decode(:'new_hash', 'hex'), account_id, :'client_id',"
            " CURRENT_TIMESTAMP + make_interval(secs => CAST(:'session_lifetime' AS double precision))"
            " FROM used RETURNING account_id)"
            " INSERT INTO game_login_tickets (ticket_hash, account_id, expires_at)"
            " SELECT decode(:'ticket_hash', 'hex'), account_id,"
            " CURRENT_TIMESTAMP + make_interval(secs => CAST(:'ticket_lifetime' AS double precision))"
            " FROM fresh RETURNING 1;\n",
            old_hash=digest_hex(old), new_hash=digest_hex(new), ticket_hash=digest_hex(ticket),
            client_id=CLIENT_ID, session_lifetime=session_lifetime, ticket_lifetime=ticket_lifetime)
        return rows == ["1"]

    def revoke_session(self, token):
        self.run(
            "UPDATE native_client_sessions SET revoked_at = CURRENT_TIMESTAMP"
            " WHERE token_hash = decode(:'token_hash', 'hex') AND revoked_at IS NULL;\n",
            token_hash=digest_hex(token))


class Service:
    def __init__(self, remember, database, ticket_lifetime, session_lifetime):
        self.lock = threading.Lock()
        self.remember = remember
        self.database = database
        self.ticket_lifetime = ticket_lifetime
        self.session_lifetime = session_lifetime
        self.codes = {}       # code -> {"challenge", "redirect_uri"}
        self.active = []      # remembered-session tokens that work
        self.revoked = []
        self.answers = {}     # path -> [canned answers]
        self.requests = []

    def issue(self, with_session):
        ticket = random_secret()
        if self.database:
            self.database.add_ticket(ticket, self.ticket_lifetime)
        body = {"game_ticket": ticket}
        if with_session:
            body["session_token"] = self.new_session()
        return body

    def new_session(self):
        token = random_secret()
        if self.database:
            self.database.add_session(token, self.session_lifetime)
        self.active.append(token)
        return token

    def rotate(self, token):
        """The answer to a refresh of `token`: a new ticket and session, or None when it is not
        an active session."""
        if not self.database:
            if token not in self.active:
                return None
            self.active.remove(token)
            self.revoked.append(token)
            return self.issue(True)
        ticket, fresh = random_secret(), random_secret()
        if not isinstance(token, str) or not self.database.rotate_session(
                token, fresh, ticket, self.session_lifetime, self.ticket_lifetime):
            return None
        if token in self.active:
            self.active.remove(token)
        self.revoked.append(token)
        self.active.append(fresh)
        return {"game_ticket": ticket, "session_token": fresh}

    def revoke(self, token):
        if self.database and isinstance(token, str):
            self.database.revoke_session(token)
        if token in self.active:
            self.active.remove(token)
            self.revoked.append(token)


def valid_redirect_uri(text):
    parts = urllib.parse.urlsplit(text)
    try:
        port = parts.port
    except ValueError:
        return False
    return (parts.scheme == "http" and parts.hostname == "127.0.0.1" and port is not None
            and parts.path == "/callback" and not parts.query and not parts.fragment)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeAccountService"

    def log_message(self, *args):
        pass

    @property
    def service(self):
        return self.server.service

    def answer(self, status, body=b"", content_type="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        if status in (204, 304):
            body = b""
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def answer_json(self, status, value):
        self.answer(status, json.dumps(value))

    def canned(self, path, query, body):
        """Records a request to the service's own endpoints; answers a queued answer if any."""
        with self.service.lock:
            self.service.requests.append({"method": self.command, "path": path, "query": query, "body": body})
            queue = self.service.answers.get(path)
            item = queue.pop(0) if queue else None
        if item is None:
            return False
        self.answer(item.get("status", 200), item.get("body", ""), headers=item.get("headers", ()))
        return True

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path != "/native/authorize":
            self.answer(404, "<p>not found</p>", "text/html")
            return
        if self.canned(parts.path, parts.query, ""):
            return
        q = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        problem = None
        if q.get("client_id") != CLIENT_ID:
            problem = "unknown client_id"
        elif not valid_redirect_uri(q.get("redirect_uri", "")):
            problem = "redirect_uri must be http://127.0.0.1:PORT/callback"
        elif not 32 <= len(q.get("state", "")) <= 256:
            problem = "state must have 32 to 256 characters"
        elif q.get("code_challenge_method") != "S256" or not SECRET_FORM.match(q.get("code_challenge", "")):
            problem = "code_challenge must be an S256 challenge"
        elif q.get("screen") not in ("login", "signup"):
            problem = "screen must be login or signup"
        if problem:
            self.answer(400, "<p>invalid authorization request: %s</p>" % problem, "text/html")
            return
        code = random_secret()
        with self.service.lock:
            self.service.codes[code] = {"challenge": q["code_challenge"], "redirect_uri": q["redirect_uri"]}
        location = q["redirect_uri"] + "?" + urllib.parse.urlencode([("code", code), ("state", q["state"])])
        self.answer(302, "", "text/html", [("Location", location)])

    def read_json(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("utf-8", "replace")
        try:
            value = json.loads(raw)
        except ValueError:
            value = None
        return raw, value if isinstance(value, dict) else None

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        raw, body = self.read_json()
        if path.startswith("/control/"):
            self.control(path, body or {})
            return
        if self.canned(path, "", raw):
            return
        if body is None or body.get("client_id") != CLIENT_ID:
            self.answer_json(400, {"error": "invalid_request"})
            return
        handler = {"/native/exchange": self.exchange, "/native/refresh": self.refresh,
                   "/native/revoke": self.revoke}.get(path)
        if handler is None:
            self.answer_json(404, {"error": "not_found"})
            return
        try:
            handler(body)
        except RuntimeError as e:
            print("fake account service: %s" % e, file=sys.stderr, flush=True)
            self.answer_json(500, {"error": "server_error"})

    def exchange(self, body):
        s = self.service
        with s.lock:
            grant = s.codes.pop(str(body.get("code")), None)
            if (grant is None or body.get("redirect_uri") != grant["redirect_uri"]
                    or s256(str(body.get("code_verifier"))) != grant["challenge"]):
                self.answer_json(400, {"error": "invalid_grant"})
                return
            answer = s.issue(s.remember)
        self.answer_json(200, answer)

    def refresh(self, body):
        s = self.service
        with s.lock:
            answer = s.rotate(body.get("session_token"))
        if answer is None:
            self.answer_json(401, {"error": "invalid_session"})
            return
        self.answer_json(200, answer)

    def revoke(self, body):
        s = self.service
        with s.lock:
            s.revoke(body.get("session_token"))
        self.answer(204)

    def control(self, path, body):
        s = self.service
        with s.lock:
            if path == "/control/answer":
                s.answers.setdefault(body.get("path", ""), []).append(body)
                reply = {}
            elif path == "/control/session":
                reply = {"session_token": s.new_session()}
            elif path == "/control/requests":
                reply = s.requests
            elif path == "/control/sessions":
                reply = {"active": s.active, "revoked": s.revoked}
            else:
                self.answer_json(404, {"error": "not_found"})
                return
        self.answer_json(200, reply)


def main():
    p = argparse.ArgumentParser(
        description="Development stand-in for the Kestrove account service (loopback only), for a single-user "
        "machine: any local user can reach it, its /control/ endpoints answer anyone who connects, and in "
        "database mode its sign-ins mint tickets the local game server admits.")
    p.add_argument("--cert", required=True, help="PEM certificate chain for 127.0.0.1")
    p.add_argument("--key", required=True, help="PEM private key of the certificate")
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (default: any free port)")
    p.add_argument("--no-remember", action="store_true", help="sign-ins hand out no remembered-session token")
    # The environment variable keeps a password off the command line, which every local user can read.
    p.add_argument("--database-url", default=os.environ.get("KESTROVE_FAKE_ACCOUNT_DATABASE_URL"),
                   help="also write accounts and game_login_tickets rows to this PostgreSQL database "
                        "(default: $KESTROVE_FAKE_ACCOUNT_DATABASE_URL)")
    p.add_argument("--account-email", default="player@example.test")
    p.add_argument("--account-username", default="Player_One")
    p.add_argument("--ticket-lifetime", type=int, default=300, help="seconds a ticket stays valid (default 300)")
    p.add_argument("--session-lifetime", type=int, default=SESSION_LIFETIME_SECONDS,
                   help="seconds an unused remembered session stays valid in database mode (default %d)"
                        % SESSION_LIFETIME_SECONDS)
    args = p.parse_args()

    database = None
    if args.database_url:
        if not re.match(r"^[A-Za-z0-9_]{3,24}$", args.account_username):
            raise SystemExit("--account-username must be 3-24 letters, digits or underscores")
        if not re.match(r"^[^@\s]+@[^@\s.][^@\s]*\.[^@\s]*[^@\s.]$", args.account_email):
            raise SystemExit("--account-email must be a plain e-mail address")
        database = Database(args.database_url)
        try:
            database.ensure_account(args.account_email, args.account_username)
        except RuntimeError as e:
            raise SystemExit("fake account service: could not set up the account: %s" % e)

    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            raise SystemExit("fake account service: 127.0.0.1:%d is in use" % args.port)
        raise SystemExit("fake account service: cannot listen on 127.0.0.1:%d: %s" % (args.port, e.strerror))
    server.daemon_threads = True
    server.service = Service(not args.no_remember, database, args.ticket_lifetime, args.session_lifetime)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
