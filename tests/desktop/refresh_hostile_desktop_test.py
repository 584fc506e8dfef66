#!/usr/bin/env python3
"""The refresh against hostile feeds and a hostile machine, on a real
desktop: huge feeds from a local web server (the bar keeps scrolling all
along and stays alive; each is walked or refused, as expected), a file
already lying at the old fixed path beside the program (left alone), a feed
address with a password (on no process's command line or environment while
it downloads), and the program ended by SIGTERM, SIGHUP, SIGINT, its Exit
command (each within a second, with code 0), by SIGQUIT, SIGUSR1 or SIGKILL
during a download and during a walk, or by the loss of its X server during
a download (no temporary file left behind in any case).
    refresh_hostile_desktop_test.py TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR"""
import glob
import os
import resource
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import deskharness as h  # noqa: E402
from deskharness.web import WebServer  # noqa: E402

USERS_FILE = "the user's own file\n"
HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0">\n<channel>\n<title>Local</title>\n'
TAIL = '</channel>\n</rss>\n'
LINE = ' '.join(['WWWW MMMM'] * 40)  # long enough that some of it is on screen at every moment
# What a feed address may hold that is nobody else's business: a password,
# and which feed the user reads.
PASSWORD = "pw-" + secrets.token_hex(6)
PRIVATE_PATH = "/stall-" + secrets.token_hex(6)  # the server stalls every path that starts with /stall


def item(title, attributes=''):
    return f'<item{attributes}><title>{title}</title><description>d</description><link>l</link></item>\n'


def write_feeds(root):
    feeds = {
        'plain.xml': item('plain ' + LINE),
        'title3mb.xml': item('W' * 3145728),  # one word of 3 MB
        'attrs100k.xml': item('attributes ' + LINE, ''.join(' a%d=""' % i for i in range(100000))),
        # A description's element with 900,000 attributes.
        'desc900k.xml': ('<item><title>description %s</title><description><![CDATA[<p%s>x]]></description>'
                         '<link>l</link></item>\n' % (LINE, ''.join(' a%d' % i for i in range(900000)))),
        'items1m.xml': '<item/>' * 999999 + '\n' + item('million ' + LINE),
    }
    for name, body in feeds.items():
        with open(f"{root}/{name}", "w") as f:
            f.write(HEAD + body + TAIL)


def main():
    ticker_path, workdir, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    scratch = tempfile.mkdtemp()
    web_root, runtime = f"{scratch}/web", f"{scratch}/runtime"
    os.makedirs(web_root)
    os.mkdir(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime  # the ticker's temporary files go here
    # SIGQUIT makes a core dump, which would land in the program's folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    old_path = os.path.join(os.path.dirname(os.path.abspath(ticker_path)), "temp.varuvoveraze.xml")
    if os.path.lexists(old_path):
        print(f"something already lies at {old_path}")
        sys.exit(1)
    with open(old_path, "w") as f:  # a user's file at the old fixed path beside the program
        f.write(USERS_FILE)
    server = None
    try:
        write_feeds(web_root)
        server = WebServer(web_root, f"{scratch}/server.log", stalling=True)
        with h.desktop("openbox") as desk:
            run = Run(desk, checks, ticker_path, workdir, artifacts, server, runtime, old_path)
            try:
                run.steps()
            finally:
                run.ticker.stop()
    finally:
        if server:
            server.stop()
        if untouched(old_path):
            os.remove(old_path)
        shutil.rmtree(scratch, ignore_errors=True)
    checks.finish()


def exposures(words):
    """The /proc/PID/cmdline and environ files, readable to this test, that
    hold one of the words."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{pid}/{part}", "rb") as f:
                    text = f.read(1 << 20)
            except OSError:
                continue
            if any(word.encode() in text for word in words):
                found.append(f"/proc/{pid}/{part}")
    return found


def children(pid, name):
    """The processes of that name whose parent is pid."""
    found = []
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{child}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        command, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if command == name and rest[1] == str(pid):
            found.append(int(child))
    return found


def untouched(path):
    try:
        with open(path) as f:
            return f.read() == USERS_FILE
    except OSError:
        return False


class Run:
    def __init__(self, desk, checks, ticker_path, workdir, artifacts, server, runtime, old_path):
        self.desk, self.checks, self.server = desk, checks, server
        self.ticker_path, self.workdir, self.artifacts = ticker_path, workdir, artifacts
        self.runtime, self.old_path = runtime, old_path
        self.ticker = h.Ticker(desk, checks)

    def feed_files(self):
        """The files in the runtime folder that the program holds open: its
        feed file, with a name or (where the file system allows) without."""
        if not self.ticker.alive():
            return 0
        fds = f"/proc/{self.ticker.pid}/fd"
        count = 0
        for fd in os.listdir(fds):
            try:
                count += os.readlink(f"{fds}/{fd}").startswith(self.runtime + "/")
            except OSError:
                pass
        return count

    def files_left(self):
        """Whatever lies in the runtime folder, and feed files in the temp folder."""
        return os.listdir(self.runtime) + glob.glob(f"{tempfile.gettempdir()}/temp.varuvoveraze.*")

    def downloading(self):
        return bool(children(self.ticker.pid, "urlfetch"))

    def start_bar(self):
        self.ticker.start(self.ticker_path, self.workdir)
        if not self.ticker.wait_docked():
            raise h.Timeout("the bar is not docked")
        self.bar = self.ticker.geometry()

    def moved(self, name):
        """A shot of the bar comes to differ from the one before within ten
        tries (a second or more): the line moves, and does not stand still
        for long."""
        a, b, moved = self.ticker.shoot_until_moved(self.bar, 10)
        if moved <= 0:
            a.save_png(f"{self.artifacts}/{name}-a.png")
            b.save_png(f"{self.artifacts}/{name}-b.png")
        return moved > 0

    def refresh_watching(self, feed, outcome):
        """Refreshes from a feed and checks the bar all along: it moves while
        the feed downloads, loads and is walked, and the program is still
        there after. outcome: "walked", or "refused", whose error box comes
        a moment after the download's file is gone and is waited for."""
        ticker, checks = self.ticker, self.checks
        name = feed[:-len(".xml")]
        ticker.set_feed_address(self.server.url(feed))
        ticker.refresh()
        h.poll(lambda: self.server.served(f"/{feed}"), 150)
        shots = still = 0
        while self.feed_files() > 0 and ticker.alive() and shots < 300:
            if not self.moved(f"hostile-{name}-{shots}"):
                still += 1
            shots += 1
        # Over once its error box is open, or its line has taken the place
        # of "Updating information..." (about 160 pixels wide).
        h.poll(lambda: not ticker.alive() or ticker.box_windows() or ticker.bar_text_width() >= 250, 100)
        checks.check(f"{feed}: the refresh ended (after {shots} pairs of shots)", self.feed_files() == 0)
        checks.check(f"{feed}: the bar kept moving all through the refresh (still in {still} of {shots} pairs of shots)",
                     still == 0)
        checks.check(f"{feed}: the program is still running", ticker.alive())
        if outcome == "refused":
            h.poll(lambda: not ticker.alive() or ticker.box_windows(), 100)
        boxes = ticker.box_windows() if ticker.alive() else []
        if outcome == "refused":
            checks.check(f"{feed}: the error box shows", bool(boxes))
        else:
            checks.check(f"{feed}: walked, with no error box", not boxes)
        if boxes:
            lines = ticker.copy_box(boxes[0]) + ["", "", "", ""]
            checks.note(f"{feed} was refused: {lines[3]}")
            ticker.key("Return")
            h.poll(lambda: not ticker.box_windows(), 100)
        checks.check(f"{feed}: the bar moves after the refresh", ticker.alive() and self.moved(f"hostile-{name}-after"))
        checks.check(f"{feed}: the program is still running after showing the feed", ticker.alive())

    def start_stalled_download(self, what):
        """A download that never ends, from an address with a password:
        neither the password nor the feed's path is on a command line or in
        an environment meanwhile."""
        address = self.server.url(PRIVATE_PATH).replace("http://", f"http://reader:{PASSWORD}@")
        self.ticker.set_feed_address(address)
        self.ticker.refresh()
        h.poll(lambda: self.feed_files() == 1 and self.downloading() and self.server.served(PRIVATE_PATH), 150)
        self.checks.check(f"{what}: the download's file is open while it runs", self.feed_files() == 1)
        self.checks.check(f"{what}: the download helper runs", self.downloading())
        found = exposures([PASSWORD, PRIVATE_PATH])
        self.checks.check(f"{what}: no command line or environment holds the password or the path {found}", not found)

    def start_walk(self, what):
        """A refresh whose walk takes a while (a million items): returns once
        the download is over and the file still open."""
        self.ticker.set_feed_address(self.server.url("items1m.xml"))
        self.ticker.refresh()
        walking = h.poll(lambda: self.feed_files() == 1 and not self.downloading()
                         and self.server.served("/items1m.xml"), 300)
        self.checks.check(f"{what}: caught after the download, with the file still open", walking)

    def end_by(self, ending, what, expected_status):
        """Ends the program with a signal (or its Exit command); it must end
        at once with that status and leave no file."""
        ticker = self.ticker
        if ending == "Exit":
            ticker.open_menu()
            started = time.monotonic()
            ticker.key("Up", "Return")  # exit is the last item
        else:
            started = time.monotonic()
            ticker.process.send_signal(ending)
        try:
            status = ticker.process.wait(30)
        except subprocess.TimeoutExpired:
            status = None
        elapsed = round((time.monotonic() - started) * 1000)
        self.checks.check(f"{what} ends the program with status {expected_status} ({status})",
                          status == expected_status)
        self.checks.check(f"{what} ends the program within a second ({elapsed} ms)", elapsed < 1000)
        left = self.files_left()
        self.checks.check(f"{what} leaves no file in the runtime or temp folder {left}", not left)
        ticker.stop()
        self.start_bar()

    def steps(self):
        ticker, checks = self.ticker, self.checks
        self.start_bar()
        self.refresh_watching("plain.xml", "walked")
        for feed, outcome in (("title3mb.xml", "walked"), ("attrs100k.xml", "refused"),
                              ("desc900k.xml", "walked"), ("items1m.xml", "refused")):
            self.refresh_watching(feed, outcome)
            # The next feed gets its chance, whatever became of this one.
            if not ticker.alive():
                with open(ticker.log) as f:
                    tail = "".join(f.readlines()[-5:])
                print(f"note: the program died after {feed}:\n{tail}", flush=True)
                self.start_bar()
        checks.check("the file at the old path beside the program is untouched", untouched(self.old_path))

        # A signal or the Exit command during a download ends the program
        # within a second, with code 0, and removes the file; any other
        # signal ends it as itself, and leaves no file either.
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, "Exit",
                       signal.SIGQUIT, signal.SIGUSR1, signal.SIGKILL):
            if not ticker.alive():
                self.start_bar()
            what = ending if ending == "Exit" else ending.name
            self.start_stalled_download(what)
            quits = ending in ("Exit", signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
            self.end_by(ending, f"{what} during a download", 0 if quits else -ending)
        for ending in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGKILL):
            self.start_walk(ending.name)
            self.end_by(ending, f"{ending.name} during a walk", -ending)

        # The X server goes away during a download.
        self.start_stalled_download("X gone")
        self.desk.xvfb.terminate()
        h.poll(lambda: not ticker.alive(), 150)
        checks.check("the program ends when its X server goes", not ticker.alive())
        left = self.files_left()
        checks.check(f"the lost X connection leaves no temporary file {left}", not left)
        checks.check("the file at the old path beside the program is still untouched", untouched(self.old_path))


h.run(main)
