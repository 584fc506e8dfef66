"""Feed servers on 127.0.0.1 for the desktop tests and the measuring scripts."""
import contextlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

from . import waiting

STALLING_SERVER = r'''
import functools, http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith('/stall'):
            # A download that never ends: its headers and a few bytes, then nothing.
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            self.wfile.write(b'<?xml version="1.0"?>\n<rss>')
            self.wfile.flush()
            time.sleep(120)
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))
print('listening on port', server.server_address[1], flush=True)
server.serve_forever()
'''


PORT_SAID = re.compile(r" port (\d+)")


class DeadPort:
    """A port on 127.0.0.1 held bound and never listening: connections to it
    are refused, and no other server can take it meanwhile (a port merely
    found free could be taken by another run)."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def close(self):
        self.socket.close()


class WebServer:
    """Serves a folder over HTTP on 127.0.0.1 (with /stall and every path
    that starts with it, a download that never ends, when stalling); its log
    says what it served."""

    def __init__(self, folder, log_path, stalling=False):
        # The server takes a free port itself and says which ("port N"):
        # a port picked beforehand could be taken by another run.
        self.log_path = log_path
        if stalling:
            command = [sys.executable, "-u", "-c", STALLING_SERVER, folder]
        else:
            command = [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                       "--directory", folder, "0"]
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not waiting.poll(self._port_said, 100):
            self.stop()
            with open(log_path, errors="replace") as f:
                raise waiting.Timeout("the web server never listened\n" + f.read())
        self.port = self._port_said()

    def _port_said(self):
        with open(self.log_path, errors="replace") as f:
            said = PORT_SAID.search(f.read())
        return int(said.group(1)) if said else None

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


@contextlib.contextmanager
def feed_site(feed):
    """feed as feed.xml on a web server of its own, and a private runtime
    folder for the ticker's temporary feed files, set as this process's
    XDG_RUNTIME_DIR; yields (server, runtime folder) and removes both at
    the end, whatever happens."""
    root = tempfile.mkdtemp()
    saved = os.environ.get("XDG_RUNTIME_DIR")
    server = None
    try:
        runtime = f"{root}/runtime"
        os.mkdir(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        with open(f"{root}/feed.xml", "w") as f:
            f.write(feed)
        server = WebServer(root, f"{root}/server.log")
        yield server, runtime
    finally:
        if server:
            server.stop()
        if saved is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = saved
        shutil.rmtree(root, ignore_errors=True)
