#!/usr/bin/env python3
# A fake web browser for the sign-in tests and scripts/play: fake_browser.py URL
# Follows the account service's authorize page (HTTPS, trusting the CA in KESTROVE_FAKE_BROWSER_CA)
# to its redirect, then visits the client's loopback callback like a browser (request line,
# headers, reading the whole answer). Settings come from the environment, so the script can also
# run as $BROWSER under xdg-open:
#   KESTROVE_FAKE_BROWSER_CA          the CA file for the HTTPS page
#   KESTROVE_FAKE_BROWSER_REPORT      a file to append one line per visited page to:
#                                     "authorize 302", "callback 200 <body>", "error <text>"
#   KESTROVE_FAKE_BROWSER_MODE        "normal", "wrong-state-first" (the callback with a changed
#                                     state first) or "favicon-first" (a GET of /favicon.ico first)
#   KESTROVE_FAKE_BROWSER_BACKGROUND  "1": return at once and browse in a background process, as a
#                                     browser that hands the page to a running instance does
import http.client
import os
import ssl
import sys
import urllib.parse


def report(line):
    path = os.environ.get("KESTROVE_FAKE_BROWSER_REPORT")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")
    print(line, flush=True)


def fetch(url, context=None):
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    if parts.scheme == "https":
        conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
    else:
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    conn.request("GET", target, headers={
        "User-Agent": "KestroveFakeBrowser/1.0",
        "Accept": "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8",
        "Accept-Language": "en-GB,en;q=0.5",
    })
    response = conn.getresponse()
    body = response.read().decode("utf-8", "replace")
    conn.close()
    return response.status, response.getheader("Location"), body


def with_state(url, change):
    parts = urllib.parse.urlsplit(url)
    pairs = [(k, change(v) if k == "state" else v) for k, v in urllib.parse.parse_qsl(parts.query)]
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(pairs)))


def browse(url):
    context = ssl.create_default_context(cafile=os.environ.get("KESTROVE_FAKE_BROWSER_CA"))
    status, location, _ = fetch(url, context)
    report("authorize %d" % status)
    if status != 302 or not location:
        return
    mode = os.environ.get("KESTROVE_FAKE_BROWSER_MODE", "normal")
    if mode == "wrong-state-first":
        wrong = with_state(location, lambda s: ("B" if s[:1] == "A" else "A") + s[1:])
        status, _, body = fetch(wrong)
        report("callback %d %s" % (status, body))
    elif mode == "favicon-first":
        parts = urllib.parse.urlsplit(location)
        status, _, body = fetch(urllib.parse.urlunsplit(parts._replace(path="/favicon.ico", query="")))
        report("favicon %d %s" % (status, body))
    status, _, body = fetch(location)
    report("callback %d %s" % (status, body))


def main():
    if len(sys.argv) != 2:
        print("usage: fake_browser.py URL", file=sys.stderr)
        return 2
    if os.environ.get("KESTROVE_FAKE_BROWSER_BACKGROUND") == "1" and os.fork() > 0:
        return 0
    try:
        browse(sys.argv[1])
    except Exception as e:  # the test reads the report
        report("error %s: %s" % (type(e).__name__, e))
    return 0


if __name__ == "__main__":
    sys.exit(main())
