"""The online services of the real program against a stand-in for the maker's services on this machine:
the silent update check at start that offers a new version, downloads it into the download folder and
quits; the Help menu's check; the news check from the third start on and the news window; and a service
origin that does not name this machine, which is ignored."""
import calendar
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from kavelin_e2e import ProgramTest, as_path, prefs_bytes, read, wait_until, write


class Trickle:
    """A body that comes slowly: its first part at once, then a little at a time until it is all sent or the
    client has gone."""

    def __init__(self, data, first):
        self.data = data
        self.first = first
        self.sent_first = threading.Event()

    def send(self, out):
        out.write(self.data[:self.first])
        out.flush()
        self.sent_first.set()
        for at in range(self.first, len(self.data), 1024):
            time.sleep(0.05)
            out.write(self.data[at:at + 1024])
            out.flush()


class EndlessHeader:
    """A reply whose header never ends: a status line, then one field whose value goes on for ever, as fast
    as the client takes it, until the client closes the connection. Counts the bytes that went out."""

    def __init__(self):
        self.sent = 0
        self.closed = threading.Event()

    def send(self, connection):
        piece = b"a" * 65536
        try:
            connection.sendall(b"HTTP/1.1 200 OK\r\nX-Big: ")
            while True:
                self.sent += connection.send(piece)
        except OSError:
            self.closed.set()


def in_flight_bound():
    """The most that can be on its way between a server and its client on this machine at any moment: the
    largest send and receive buffers the system gives a connection."""
    bound = 0
    for name in ("tcp_rmem", "tcp_wmem"):
        with open("/proc/sys/net/ipv4/" + name) as f:
            bound += int(f.read().split()[2])
    return bound


def peak_memory(proc):
    """The process's high-water mark of resident memory so far, in bytes."""
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % proc.pid)


class FakeService:
    """Answers each path from a table (a reply, a Trickle, an EndlessHeader, or a function of the query
    fields that gives a reply) and records every request as (method, path, query fields, body)."""

    def __init__(self):
        self.replies = {}
        self.requests = []
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                self.answer(b"")

            def do_POST(self):
                self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

            def answer(self, body):
                url = urlsplit(self.path)
                query = parse_qsl(url.query, keep_blank_values=True)
                service.requests.append((self.command, url.path, query, body))
                reply = service.replies.get(url.path, (404, b""))
                if isinstance(reply, EndlessHeader):
                    reply.send(self.connection)
                    self.close_connection = True
                    return
                if isinstance(reply, Trickle):
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(reply.data)))
                    self.end_headers()
                    try:
                        reply.send(self.wfile)
                    except OSError:
                        pass  # the program went away, as it was meant to
                    return
                status, content = reply(dict(query)) if callable(reply) else reply
                self.send_response(status)
                self.send_header("Content-Length", str(len(content)))
                if content.startswith(b"<html"):
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                self.end_headers()
                self.wfile.write(content)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Online(ProgramTest):
    def setUp(self):
        super().setUp()
        self.service = FakeService()
        self.box.env["KAVELIN_SERVICE_ORIGIN"] = self.service.origin
        self.downloads = os.path.join(self.box.path("HOME"), "Downloads")
        os.makedirs(self.downloads)

    def tearDown(self):
        self.service.stop()
        super().tearDown()

    def test_start_offers_the_new_version_downloads_it_and_quits(self):
        data = os.urandom(5 * 1024 * 1024 + 3)
        name = "Kavelin 3.2.tar.gz"
        self.service.replies["/update/"] = (200, (
            "Kavelin 3.2\r\nUpdate\r\nhttp://dl.kavelin.invalid/files/Kavelin%%203.2.tar.gz\r\n%s\r\n"
            "https://www.kavelin.invalid/download\r\n" % name).encode())
        self.service.replies["/files/Kavelin%203.2.tar.gz"] = (200, data)
        write(os.path.join(self.downloads, name), b"an older download")

        proc = self.start()
        offer = self.box.wait_for_window(proc, "Kavelin 3.2")
        self.assertEqual(self.box.geometry(offer)[2:], (497, 217))
        method, path, query, _ = self.service.requests[0]
        self.assertEqual((method, path), ("GET", "/update/"))
        self.assertEqual(query, [("name", "Kavelin"), ("version", "3.1"), ("language", "en"), ("system", "linux")])

        self.box.keys(offer, "Return")
        code, out = self.box.wait_exit(proc)
        self.assertEqual(code, 0, out)
        saved = os.path.join(self.downloads, "Kavelin 3.2.tar 1.gz")
        self.assertEqual(read(saved), data)
        self.assertEqual(read(os.path.join(self.downloads, name)), b"an older download")
        self.assertEqual(sorted(os.listdir(self.downloads)), sorted([name, "Kavelin 3.2.tar 1.gz"]))
        self.assertEqual(os.stat(saved).st_mode & 0o111, 0)
        # Opened, then revealed (without a file manager on the bus: its folder opened).
        opened = [as_path(o) for o in self.box.opened()]
        self.assertEqual(opened, [saved, self.downloads])
        self.assertEqual([(m, p) for m, p, _, _ in self.service.requests],
                         [("GET", "/update/"), ("GET", "/files/Kavelin%203.2.tar.gz")])

    def files_held_in_downloads(self, proc):
        """The files in the download folder that the program holds open (one without a name too)."""
        held = []
        fds = "/proc/%d/fd" % proc.pid
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target.startswith(self.downloads + "/"):
                held.append(target)
        return held

    def test_a_quit_or_a_kill_during_the_download_leaves_nothing_in_the_download_folder(self):
        self.service.replies["/update/"] = (200, (
            b"Kavelin 3.2\nUpdate\nhttp://dl.kavelin.invalid/files/K.tar.gz\nK.tar.gz\n"
            b"https://www.kavelin.invalid/download\n"))
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                write(self.box.prefs_file(), prefs_bytes(1))
                body = Trickle(os.urandom(4 * 1024 * 1024), 256 * 1024)
                self.service.replies["/files/K.tar.gz"] = body
                proc = self.start()
                offer = self.box.wait_for_window(proc, "Kavelin 3.2")
                self.box.keys(offer, "Return")
                # Started: the first part has gone out and the program writes it into the folder.
                wait_until(lambda: body.sent_first.is_set() and self.files_held_in_downloads(proc), 30,
                           "the download did not start")
                proc.send_signal(sig)
                code, out = self.box.wait_exit(proc)
                if sig != signal.SIGKILL:
                    self.assertEqual(code, 0, out)
                self.assertEqual(os.listdir(self.downloads), [])

    def test_an_endless_header_is_cut_off_at_once_and_a_quit_stays_prompt(self):
        """The silent update check at start, against a service whose reply header never ends: the program
        reads no more of it than the limit of a service's reply, closes the connection long before the
        check's minute is up, stays small, and SIGTERM still ends it at once."""
        write(self.box.prefs_file(), prefs_bytes(1))
        header = EndlessHeader()
        self.service.replies["/update/"] = header
        proc = self.start()
        self.box.wait_for_window(proc)
        wait_until(lambda: header.sent > 0, 30, "the update check did not ask")
        wait_until(header.closed.is_set, 10, "the update check kept reading the endless header")
        self.assertLess(header.sent, 64 * 1024 + in_flight_bound())
        self.assertLess(peak_memory(proc), 150 * 1024 * 1024)
        # A bound, not a speed: a quit that waits for a network thread to give up takes seconds.
        asked = time.monotonic()
        code, out = self.box.terminate(proc)
        took = time.monotonic() - asked
        self.assertEqual(code, 0, out)
        self.assertLess(took, 1.0)

    def test_help_menu_check_tells_its_outcome_and_the_program_runs_on(self):
        write(self.box.prefs_file(), prefs_bytes(1, search_for_updates=False))
        self.service.replies["/update/"] = (200, b"false")
        proc = self.start()
        window = self.box.wait_for_window(proc)
        self.assertEqual(self.service.requests, [])

        # Search for Updates: two above the Help menu's bottom.
        self.menu_command(proc, window, 3, "Up", "Up", "Return")
        notice = self.box.wait_for_new_window(proc, [window])
        self.assertEqual(len(self.service.requests), 1)
        self.box.keys(notice, "Return")
        wait_until(lambda: notice not in self.box.windows(proc), 20, "the notice stayed")

        # With the service gone the same command tells of the failed connection.
        self.service.stop()
        self.menu_command(proc, window, 3, "Up", "Up", "Return")
        error = self.box.wait_for_new_window(proc, [window])
        self.box.keys(error, "Return")
        wait_until(lambda: error not in self.box.windows(proc), 20, "the error stayed")
        self.assertIsNone(proc.poll())
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        self.service = FakeService()  # for tearDown

    def news_requests(self):
        """The news check and page requests so far: "check" or "page" each."""
        return ["check" if ("check", "1") in query else "page"
                for _, path, query, _ in self.service.requests if path == "/news"]

    def serve_news(self, leave_to=None, link_to=None):
        """The news page; with leave_to its script goes there every 20 ms and asks for /news/tick each time,
        with link_to it is one link to there that fills the window. Once the pointer moves over the link (after
        20 runs of the script) the script stops and the page asks for /news/ready."""
        page = b"<html><body><p>All the news.</p><script>var n = 20, timer = null;</script>"
        if link_to:
            page += (b"<a href='%s' onmousemove=\"if (n >= 20 && timer !== false) { clearInterval(timer); "
                     b"timer = false; new Image().src = '/news/ready'; }\" style='position:fixed; left:0; top:0; "
                     b"width:100%%; height:100%%'>More news</a>" % link_to.encode())
        if leave_to:
            page += (b"<script>n = 0; timer = setInterval(function(){ location.href = '%s' + n; "
                     b"new Image().src = '/news/tick?' + n++; }, 20);</script>" % leave_to.encode())
        page += b"</body></html>"
        self.service.replies["/news"] = lambda query: (
            (200, b"lastNewsDate 0:0:0:1:1:2026") if query.get("check") == "1" else (200, page))

    def requested(self, path):
        return sum(1 for _, p, _, _ in self.service.requests if p == path)

    def test_from_the_third_start_news_opens_the_window_and_is_remembered(self):
        self.serve_news(leave_to=self.service.origin + "/elsewhere", link_to=self.service.origin + "/clicked")
        # The first and second starts ask nothing.
        for stored in (None, 1):
            if stored:
                write(self.box.prefs_file(), prefs_bytes(stored, search_for_updates=False))
            proc = self.start()
            self.box.wait_for_window(proc)
            time.sleep(0.5)
            self.box.terminate(proc)
            self.assertEqual(self.news_requests(), [])

        write(self.box.prefs_file(), prefs_bytes(2, search_for_updates=False))
        before = calendar.timegm(time.localtime())
        proc = self.start()
        news = self.box.wait_for_window(proc, "Kavelin News")
        self.assertEqual(self.box.geometry(news)[2:], (830, 600))
        wait_until(lambda: self.news_requests() == ["check", "page"], 30, "the news page was not asked for")
        page_query = [q for _, p, q, _ in self.service.requests if p == "/news"][1]
        self.assertEqual(page_query, [("lang", "en"), ("system", "linux")])
        # The page keeps going elsewhere on its own: nothing of that leaves the program, nor loads.
        wait_until(lambda: self.requested("/news/tick") >= 20, 30, "the page's script did not run")
        self.assertEqual(self.box.opened(), [])
        # The user's click on its link hands that address to the desktop.
        step = [0]

        def pointer_over_link():
            step[0] += 1
            self.box.xdotool("mousemove", "--window", news, str(400 + step[0] % 2), "300")
            return self.requested("/news/ready")
        wait_until(pointer_over_link, 30, "the page did not see the pointer")
        self.box.xdotool("click", "1")
        wait_until(lambda: self.box.opened(), 30, "the clicked address was not handed on")
        self.assertEqual(self.box.opened(), [self.service.origin + "/clicked"])
        self.assertEqual([p for _, p, _, _ in self.service.requests if p.startswith(("/elsewhere", "/clicked"))],
                         [])

        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        after = calendar.timegm(time.localtime())
        prefs = read(self.box.prefs_file())
        stored = struct.unpack_from("<d", prefs, 50)[0]
        self.assertTrue(before - 2 <= stored <= after + 2, (before, stored, after))
        self.assertEqual(prefs, prefs_bytes(3, search_for_updates=False)[:50] + struct.pack("<d", stored)
                         + prefs_bytes(3, search_for_updates=False)[58:])

    def test_help_menu_news_opens_at_once_without_a_check(self):
        write(self.box.prefs_file(), prefs_bytes(1, search_for_updates=False))
        self.serve_news()
        proc = self.start()
        window = self.box.wait_for_window(proc)
        # News: four above the Help menu's bottom.
        self.menu_command(proc, window, 3, "Up", "Up", "Up", "Up", "Return")
        self.box.wait_for_window(proc, "Kavelin News")
        wait_until(lambda: self.news_requests() == ["page"], 30, "the news page was not asked for")
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        self.assertEqual(read(self.box.prefs_file()), prefs_bytes(2, search_for_updates=False))

    def test_a_news_page_that_goes_elsewhere_after_a_click_or_a_key_opens_nothing(self):
        """The news page goes elsewhere 200 ms after each press of a pointer button or key in it, and asks for
        /news/left after that: neither a click on its text nor the Down key hands anything to the desktop, and
        a click on its link then hands on that link alone."""
        write(self.box.prefs_file(), prefs_bytes(1, search_for_updates=False))
        page = (b"<html><body><a href='%s/clicked' style='position:fixed; left:0; top:0; width:100%%; "
                b"height:100px'>More news</a><p style='margin-top:200px; font-size:60px'>All the news.</p>"
                b"<script>var n = 0; function leave() { setTimeout(function() { location.href = '%s/timer' + n; "
                b"setTimeout(function() { new Image().src = '/news/left?' + n++; }, 50); }, 200); }"
                b"addEventListener('mousedown', leave); addEventListener('keydown', leave);</script></body></html>"
                % (self.service.origin.encode(), self.service.origin.encode()))
        self.service.replies["/news"] = (200, page)
        proc = self.start()
        window = self.box.wait_for_window(proc)
        self.menu_command(proc, window, 3, "Up", "Up", "Up", "Up", "Return")
        news = self.box.wait_for_window(proc, "Kavelin News")
        wait_until(lambda: self.news_requests() == ["page"], 30, "the news page was not asked for")

        # The engine takes input once it has shown the page: each try is one more action, until one counts.
        def left_after(action):
            before = self.requested("/news/left")
            wait_until(lambda: action() or self.requested("/news/left") > before, 30, "the page did not go on")
        left_after(lambda: self.box.xdotool("mousemove", "--window", news, "400", "400", "click", "1") and None)
        left_after(lambda: self.box.keys(news, "Down"))
        self.assertEqual(self.box.opened(), [])
        self.box.xdotool("mousemove", "--window", news, "400", "50", "click", "1")
        wait_until(lambda: self.box.opened(), 30, "the clicked address was not handed on")
        left_after(lambda: None)
        self.assertEqual(self.box.opened(), [self.service.origin + "/clicked"])
        self.assertEqual([p for _, p, _, _ in self.service.requests if p.startswith(("/timer", "/clicked"))], [])
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)

    def test_an_origin_that_is_not_this_machine_is_ignored(self):
        """Run in a network of its own (nothing leaves this machine), where the other address is a listener
        and the name servers are stand-ins that record each name looked up: the update check goes to the
        maker's update service, whose name is looked up, and nothing reaches the other address."""
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no network namespace for an unprivileged user here: %r" % probe.stderr)
        write(self.box.prefs_file(), prefs_bytes(1, search_for_updates=False))
        elsewhere = "192.0.2.1:8123"
        self.box.env["KAVELIN_SERVICE_ORIGIN"] = "http://" + elsewhere
        record = os.path.join(self.box.root, "network.log")
        self.box.exe_prefix = ["unshare", "--user", "--map-root-user", "--net", sys.executable,
                               os.path.join(os.path.dirname(os.path.abspath(__file__)), "isolated_net.py"), record,
                               elsewhere, "--"]
        proc = self.start()
        window = self.box.wait_for_window(proc)
        # Search for Updates: the maker's service is not found, which the program tells.
        self.menu_command(proc, window, 3, "Up", "Up", "Return")
        error = self.box.wait_for_new_window(proc, [window])
        self.box.keys(error, "Return")
        wait_until(lambda: error not in self.box.windows(proc), 20, "the error stayed")
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        with open(record) as f:
            tried = set(f.read().splitlines())
        update_host = urlsplit(os.environ.get("KAVELIN_UPDATE_ORIGIN", "https://update.kavelin.invalid")).hostname
        self.assertEqual(tried, {"lookup " + update_host})
        lines = [line for line in out.decode(errors="replace").splitlines() if "KAVELIN_SERVICE_ORIGIN" in line]
        self.assertEqual(len(lines), 1, out)

if __name__ == "__main__":
    ProgramTest.exe = sys.argv.pop(1)
    unittest.main(verbosity=2)
