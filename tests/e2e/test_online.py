"""The update check of the real program against a stand-in for the maker's services on this machine: the
silent check at start that offers a new version, downloads it into the download folder and quits; the
Help menu's check; and a service origin that does not name this machine, which is ignored."""
import os
import sys
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from kavelin_e2e import ProgramTest, as_path, prefs_bytes, read, wait_until, write


class FakeService:
    """Answers each path from a table and records every request as (method, path, query fields, body)."""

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
                service.requests.append((self.command, url.path, parse_qsl(url.query, keep_blank_values=True), body))
                status, content = service.replies.get(url.path, (404, b""))
                self.send_response(status)
                self.send_header("Content-Length", str(len(content)))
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

    def test_help_menu_check_tells_its_outcome_and_the_program_runs_on(self):
        write(self.box.prefs_file(), prefs_bytes(4, search_for_updates=False))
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

    def test_an_origin_that_is_not_this_machine_is_ignored(self):
        write(self.box.prefs_file(), prefs_bytes(4, search_for_updates=False))
        self.box.env["KAVELIN_SERVICE_ORIGIN"] = "http://192.0.2.1:8123"
        proc = self.start()
        self.box.wait_for_window(proc)
        code, out = self.box.terminate(proc)
        self.assertEqual(code, 0, out)
        lines = [line for line in out.decode(errors="replace").splitlines() if "KAVELIN_SERVICE_ORIGIN" in line]
        self.assertEqual(len(lines), 1, out)


if __name__ == "__main__":
    ProgramTest.exe = sys.argv.pop(1)
    unittest.main(verbosity=2)
