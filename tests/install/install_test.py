#!/usr/bin/env python3
"""Installing like a desktop program: `cmake --install` into a scratch prefix
(program, manual page, theme icons, documents), the desktop entry checked and
followed (its Exec in its Path) on a virtual desktop, then the Debian package
held to lintian, installed and removed again by dpkg in a root folder of its
own, so that a tivranews installed on the machine stays as it is.
    install_test.py BUILD_DIR ARTIFACT_DIR"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import deskharness as h  # noqa: E402
from deskharness.web import WebServer  # noqa: E402

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICONS = ["share/icons/hicolor/scalable/apps/tivranews.svg"] + [
    f"share/icons/hicolor/{s}x{s}/apps/tivranews.png" for s in ICON_SIZES]
DOCUMENTS = ["share/man/man1/tivranews.1.gz", "share/doc/tivranews/copyright",
             "share/doc/tivranews/changelog.Debian.gz"]
FEED = ('<?xml version="1.0"?>\n<rss version="2.0"><channel><title>Local</title>\n'
        '<item><title>Installed and refreshed</title><description>from a local feed, scrolling by</description>\n'
        '<link>http://example.com/</link></item></channel></rss>\n')
BAR_SHOT = h.Rect(0, 1030, 1920, 50)


def succeeds(*command, **kwargs):
    return subprocess.run(list(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs).returncode == 0


def output(*command):
    return subprocess.run(list(command), capture_output=True, text=True)


def entry_field(entry, key, group="Desktop Entry"):
    """A key's value in a group of the entry ([Desktop Entry] unless named)."""
    current = None
    with open(entry) as f:
        for line in f:
            if line.startswith("["):
                current = line.strip()[1:-1]
            elif current == group and line.startswith(key + "="):
                return line.rstrip("\n")[len(key) + 1:]
    return ""


def icon_lookup(checks, what, size, *themes):
    found = output(sys.executable, f"{HERE}/icon_lookup.py", "tivranews", str(size), *themes)
    checks.check(f"the icon theme finds {what} {size} px icon: {found.stdout.strip()}", found.returncode == 0)


def check_prefix(checks, prefix, icon_index):
    entry = f"{prefix}/share/applications/tivranews.desktop"
    checks.check("desktop entry is valid", succeeds("desktop-file-validate", entry))
    # The bar scrolls a feed's last item, which in most feeds is the oldest.
    with open(entry) as f:
        checks.check("the entry promises no latest news", not re.search("latest|ultime notizie", f.read(), re.I))
    for file in ["bin/tivranews", "share/tivranews/Language1.dat", "share/tivranews/Language2.dat"] + ICONS + DOCUMENTS:
        checks.check(f"installed {file}", os.path.isfile(f"{prefix}/{file}"))
    warnings = subprocess.run(["man", "--warnings", "-l", f"{prefix}/share/man/man1/tivranews.1.gz"],
                              env=dict(os.environ, MANWIDTH="80"), stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True).stderr
    checks.check("the manual page formats without warnings", not warnings)
    # The name the entry gives, looked up in the hicolor theme as a desktop does.
    for size in (48, 256):
        icon_lookup(checks, "a", size, f"{prefix}/share/icons", icon_index)
    helper = f"{prefix}/libexec/tivranews/urlfetch"
    checks.check("installed the download helper", os.access(helper, os.X_OK))
    # libcurl and its TLS libraries are the helper's alone, not resident in the bar.
    heavy = [line.split()[0] for line in output("ldd", f"{prefix}/bin/tivranews").stdout.splitlines()
             if any(lib in line for lib in ("libcurl", "libcrypto", "libssl", "libgnutls"))]
    checks.check(f"the program links no libcurl nor TLS library ({' '.join(heavy) or 'none'})", not heavy)
    return entry, helper


def on_desktop(checks, desk, scratch, artifacts, prefix, entry, helper):
    # Start it the way the desktop does: Exec, in the folder Path names.
    exec_line, path_line = entry_field(entry, "Exec"), entry_field(entry, "Path")
    checks.check("entry starts the installed program", exec_line == f"{prefix}/bin/tivranews")
    ticker = h.Ticker(desk, checks).start(exec_line, path_line)
    try:
        ticker.wait_docked()
        checks.check(f"installed bar docks ({ticker.geometry()})", ticker.is_docked())
        # The captions load before the bar is shown: a box telling they failed
        # would hold the bar back until closed. The error box is titled after
        # the program.
        h.poll(lambda: desk.x.viewable(ticker.bar) or ticker.box_windows(), 150)
        boxes = ticker.box_windows()
        checks.check("no error box at start-up", not boxes)
        desk.screenshot(f"{artifacts}/installed-bar.png", BAR_SHOT)
        # The entry's action, as a desktop offers it to bind to a key.
        action = entry_field(entry, "Exec", "Desktop Action open-menu")
        checks.check(f"the entry's action opens the menu ({action})", action == f"{exec_line} --menu"
                     and subprocess.run(action.split(), env=desk.env, timeout=60).returncode == 0
                     and h.poll(ticker.menu, 100))
        ticker.close_menu()
    finally:
        ticker.stop()
    languages_elsewhere(checks, desk, scratch, artifacts, prefix, exec_line)

    # A user who may not write the program's folder still refreshes: without
    # a runtime folder the feed file goes to that user's temporary folder,
    # and is gone afterwards.
    if os.geteuid() != 0 or not succeeds("id", "nobody"):
        return
    os.chmod(scratch, 0o755)
    web_root, user_home = f"{scratch}/web", f"{scratch}/home"
    os.makedirs(web_root)
    os.makedirs(user_home)
    shutil.chown(user_home, "nobody")
    with open(f"{web_root}/feed.xml", "w") as f:
        f.write(FEED)
    server = WebServer(web_root, f"{scratch}/web.log")
    user = h.Ticker(desk, checks)
    env = dict(desk.env, HOME=user_home, XDG_RUNTIME_DIR="", TMPDIR=user_home)
    try:
        try:
            user.start("/usr/bin/setpriv", path_line, env=env, log_name="user-ticker.log",
                       arguments=["--reuid=nobody", "--regid=nogroup", "--clear-groups", exec_line])
        except h.Timeout:
            pass
        checks.check(f"the bar runs as a user who can't write {prefix}/bin", user.bar is not None)
        if user.bar is not None:
            as_user(checks, desk, user, server, scratch, artifacts, prefix, user_home, helper)
    finally:
        user.stop()
        server.stop()


def menu_text_width(ticker):
    """Pixels of text in the open menu, right of its banner and icons."""
    menu = ticker.geometry(ticker.menu())
    return ticker.x.shot(h.Rect(menu.x + 44, menu.y, menu.w - 48, menu.h)).text_width()


def languages_elsewhere(checks, desk, scratch, artifacts, prefix, exec_line):
    """Started from a terminal in a folder without language files, the
    installed program reads them from its data folder; found in neither
    place, the box and the empty menu come back."""
    elsewhere = f"{scratch}/elsewhere"
    os.makedirs(elsewhere)
    ticker = h.Ticker(desk, checks).start(exec_line, elsewhere)
    try:
        h.poll(lambda: desk.x.viewable(ticker.bar) or ticker.box_windows(), 150)
        checks.check("started elsewhere: no error box at start-up", not ticker.box_windows())
        if ticker.open_menu():
            width = menu_text_width(ticker)
            checks.check(f"started elsewhere: the menu has its texts ({width} pixels)", width >= 40)
            desk.screenshot(f"{artifacts}/installed-menu-elsewhere.png")
            ticker.key("Escape")
            h.poll(lambda: not ticker.menu_windows(), 100)
            checks.check("started elsewhere: closing the menu shows no box",
                         h.holds(lambda: not ticker.box_windows(), 10))
    finally:
        ticker.stop()
    data, away = f"{prefix}/share/tivranews", f"{scratch}/languages.away"
    os.makedirs(away)
    moved = glob.glob(f"{data}/Language*.dat")
    for file in moved:
        shutil.move(file, away)
    ticker = h.Ticker(desk, checks)
    try:
        ticker.start(exec_line, elsewhere)
        h.poll(ticker.box_windows, 150)
        boxes = ticker.box_windows()
        checks.check("without language files anywhere: the error box", bool(boxes))
        if boxes:
            text = (ticker.copy_box(boxes[0]) + ["", "", "", ""])[3]
            checks.check(f"the box says the file is missing ({text})", text == "Cannot open file Language1.dat.")
            ticker.key("Return")
            h.poll(lambda: not ticker.box_windows(), 100)
            if ticker.open_menu():
                width = menu_text_width(ticker)
                # What is left is the submenu's arrow: a few pixels.
                checks.check(f"without language files anywhere: a menu without texts ({width} pixels)", width < 20)
                ticker.key("Escape")
    finally:
        ticker.stop()
        for file in moved:
            shutil.move(f"{away}/{os.path.basename(file)}", data)


def as_user(checks, desk, user, server, scratch, artifacts, prefix, user_home, helper):
    user.set_feed_address(server.url("feed.xml"))
    user.refresh()
    h.poll(lambda: server.served("/feed.xml"), 150)
    checks.check("the installed program fetched the feed", server.served("/feed.xml"))
    # The feed's line is wider than "Updating information..." (about 160
    # pixels); a failed refresh shows its error box instead.
    h.poll(lambda: user.bar_text_width() >= 200 or user.box_windows(), 300)
    checks.check("no error box after the refresh", not user.box_windows())
    width = user.bar_text_width()
    checks.check(f"the bar shows the feed's line ({width} pixels of text)", width >= 200)
    _, _, moved = user.shoot_until_moved(user.geometry())
    checks.check(f"the ticker scrolls the feed ({moved} pixels moved)", moved > 0)
    checks.check("no feed file beside the program", not glob.glob(f"{prefix}/bin/temp.varuvoveraze*"))
    checks.check("no feed file left in the user's temporary folder", not glob.glob(f"{user_home}/temp.varuvoveraze*"))
    desk.screenshot(f"{artifacts}/installed-refresh.png", BAR_SHOT)

    # A broken installation without the helper: the refresh fails with a box
    # that names the missing helper, and the bar carries on.
    os.rename(helper, f"{scratch}/urlfetch.away")
    try:
        user.refresh()
        h.poll(user.box_windows, 150)
        boxes = user.box_windows()
        checks.check("without its helper a refresh shows the error box", bool(boxes))
        if boxes:
            text = (user.copy_box(boxes[0]) + ["", "", "", ""])[3]
            checks.check(f"the box names the missing helper ({text})",
                         text == f"Cannot run the download helper: {helper} is missing.")
            user.key("Return")
        with open(user.log, errors="replace") as f:
            checks.check("the missing helper is named in the program's output",
                         re.search("download helper .* is missing", f.read()) is not None)
        checks.check("the bar runs on without its helper", user.alive())
    finally:
        os.rename(f"{scratch}/urlfetch.away", helper)


def theme_index(scratch):
    """A folder holding hicolor's index.theme alone, to look icons up by:
    the machine's own icon folders could hold an installed copy of the icon
    that would hide a missing one."""
    folder = f"{scratch}/theme-index"
    os.makedirs(f"{folder}/hicolor")
    shutil.copy("/usr/share/icons/hicolor/index.theme", f"{folder}/hicolor/")
    return folder


def unmet_dependencies(depends):
    """The clauses of a Depends field that no package installed here meets."""
    def met(alternative):
        name, _, version = alternative.strip().partition(" ")
        found = output("dpkg-query", "-W", "-f=${Status} ${Version}", name).stdout.split(" ")
        if found[:3] != ["install", "ok", "installed"]:
            return False
        relation = version.strip("() ").split()
        return not relation or succeeds("dpkg", "--compare-versions", found[3], *relation)
    return [clause.strip() for clause in depends.split(",") if not any(met(a) for a in clause.split("|"))]


def private_dpkg(root, output_log):
    """dpkg working on a root folder of its own, with its own database and log,
    for any user: the machine's packages, an installed tivranews among them,
    are never touched."""
    os.makedirs(f"{root}/var/lib/dpkg/updates")
    os.makedirs(f"{root}/var/lib/dpkg/info")
    os.makedirs(f"{root}/var/log")
    open(f"{root}/var/lib/dpkg/status", "w").close()
    open(output_log, "w").close()
    # Run as a user, dpkg still looks for the programs root has in its PATH.
    env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")

    def dpkg(*arguments):
        command = ["dpkg", f"--root={root}", f"--log={root}/var/log/dpkg.log", "--force-not-root", *arguments]
        run = subprocess.run(command, capture_output=True, env=env, text=True)
        with open(output_log, "a") as f:
            f.write(f"$ dpkg {' '.join(arguments)}\n{run.stdout}{run.stderr}")
        return run
    return dpkg


def debian_package(checks, build, scratch, artifacts, icon_index):
    """The Debian package, from the same install rules, held to lintian, then
    installed and removed again by dpkg in a root of its own."""
    subprocess.run(["cpack", "-G", "DEB", "--config", f"{build}/CPackConfig.cmake", "-B", f"{scratch}/package"],
                   cwd=scratch, stdout=open(f"{scratch}/cpack.log", "w"), stderr=subprocess.STDOUT)
    debs = sorted(glob.glob(f"{scratch}/package/tivranews_*.deb"))
    checks.check("cpack builds a Debian package", bool(debs))
    if not debs:
        return
    deb = debs[0]
    # What Debian holds a package to; its notes go with the artifacts. lintian
    # leaves a cache file of its own in its temporary folder: that is the
    # test's scratch, never the machine's /tmp.
    lintian_tmp = f"{scratch}/lintian-tmp"
    os.makedirs(lintian_tmp, exist_ok=True)
    lintian = subprocess.run(["lintian", "--pedantic", "--display-info", "--allow-root", "--fail-on", "error,warning",
                              deb], capture_output=True, text=True, env=dict(os.environ, TMPDIR=lintian_tmp))
    with open(f"{artifacts}/lintian.txt", "w") as f:
        f.write(lintian.stdout + lintian.stderr)
    print(lintian.stdout + lintian.stderr, end="", flush=True)
    checks.check("lintian --pedantic finds no error nor warning", lintian.returncode == 0)
    depends = output("dpkg-deb", "-f", deb, "Depends").stdout.strip()
    description = output("dpkg-deb", "-f", deb, "Description").stdout
    checks.check("the package's description promises no latest item", "latest" not in description.lower())
    checks.check("the package depends on libcurl, for its helper", "libcurl" in depends)
    checks.check("the package depends on libxml2, which the program opens", "libxml2" in depends)
    unmet = unmet_dependencies(depends)
    checks.check(f"this machine has every package it depends on (missing: {', '.join(unmet) or 'none'})", not unmet)

    root = f"{scratch}/root"
    dpkg = private_dpkg(root, f"{artifacts}/dpkg.log")
    # The private root holds no other package: what the package depends on
    # was checked against this machine above.
    checks.check("dpkg installs the package", dpkg("--force-depends", "-i", deb).returncode == 0)
    for file in ["bin/tivranews", "libexec/tivranews/urlfetch", "share/tivranews/Language1.dat",
                 "share/tivranews/Language2.dat", "share/applications/tivranews.desktop"] + ICONS + DOCUMENTS:
        checks.check(f"package put /usr/{file} in place", os.path.isfile(f"{root}/usr/{file}"))
    for size in (48, 256):
        icon_lookup(checks, "the package's", size, f"{root}/usr/share/icons", icon_index)
    packaged = f"{root}/usr/share/applications/tivranews.desktop"
    checks.check("packaged entry is valid", succeeds("desktop-file-validate", packaged))
    checks.check("packaged entry runs /usr/bin/tivranews in its data folder",
                 entry_field(packaged, "Exec") == "/usr/bin/tivranews"
                 and entry_field(packaged, "Path") == "/usr/share/tivranews")
    owned = [f for f in (root + line for line in dpkg("-L", "tivranews").stdout.splitlines()) if os.path.isfile(f)]
    checks.check("dpkg removes the package", dpkg("-r", "tivranews").returncode == 0)
    left = sum(1 for f in owned if os.path.exists(f))
    checks.check(f"no file of the package is left ({len(owned)} files)", bool(owned) and left == 0)


def main():
    build, artifacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    checks = h.Checks()
    scratch = tempfile.mkdtemp(prefix="tivra-install.")
    try:
        prefix = f"{scratch}/prefix"
        install = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        if install.returncode != 0:
            print(install.stdout + install.stderr)
            sys.exit(1)
        icon_index = theme_index(scratch)
        entry, helper = check_prefix(checks, prefix, icon_index)
        with h.desktop("openbox") as desk:
            on_desktop(checks, desk, scratch, artifacts, prefix, entry, helper)
        debian_package(checks, build, scratch, artifacts, icon_index)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    checks.finish()


h.run(main)
