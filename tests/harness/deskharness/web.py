"""Feed servers on 127.0.0.1 for the desktop tests and the measuring scripts."""
import socket
import subprocess
import sys

from . import waiting

STALLING_SERVER = r'''
import functools, http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/stall':
            # A download that never ends: its headers and a few bytes, then nothing.
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            self.wfile.write(b'<?xml version="1.0"?>\n<rss>')
            self.wfile.flush()
            time.sleep(120)
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[2])),
                                         functools.partial(Handler, directory=sys.argv[1]))
server.serve_forever()
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class WebServer:
    """Serves a folder over HTTP on 127.0.0.1 (with /stall, a download that
    never ends, when stalling); its log says what it served."""

    def __init__(self, folder, log_path, stalling=False):
        self.port = free_port()
        self.log_path = log_path
        if stalling:
            command = [sys.executable, "-c", STALLING_SERVER, folder, str(self.port)]
        else:
            command = [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                       "--directory", folder, str(self.port)]
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        waiting.wait_until(lambda: listening(self.port), 50, "the web server never listened")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path.lstrip('/')}"

    def served(self, path, count=1):
        """Whether it has answered a GET of that path with 200, count times."""
        with open(self.log_path, errors="replace") as f:
            log = f.read()
        return log.count(f'"GET {path} HTTP/1.1" 200') + log.count(f'"GET {path} HTTP/1.0" 200') >= count

    def stop(self):
        self.process.kill()
        self.process.wait()
