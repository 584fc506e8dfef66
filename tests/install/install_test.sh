#!/usr/bin/env bash
# Installing like a desktop program: `cmake --install` into a scratch prefix
# (program, manual page, theme icons, documents), the desktop entry checked and
# followed (its Exec in its Path) on a virtual desktop, then the Debian package
# held to lintian, installed and removed again (as root).
#   install_test.sh BUILD_DIR ARTIFACT_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../desktop/lib.sh"

build=$1 artifacts=$2
mkdir -p "$artifacts"
scratch=$(mktemp -d -t tivra-install.XXXXXX)
cleanup() {
    stop_desktop
    if [[ -n ${package_installed:-} ]]; then dpkg -r tivranews >/dev/null 2>&1; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log"; exit 1; }
entry=$prefix/share/applications/tivranews.desktop
check "desktop entry is valid" desktop-file-validate "$entry"
# The bar scrolls a feed's last item, which in most feeds is the oldest.
check "the entry promises no latest news" test -z "$(grep -iE 'latest|ultime notizie' "$entry")"
icon_sizes=(16 22 24 32 48 64 128 256)
icons=(share/icons/hicolor/scalable/apps/tivranews.svg)
for size in "${icon_sizes[@]}"; do icons+=("share/icons/hicolor/${size}x${size}/apps/tivranews.png"); done
documents=(share/man/man1/tivranews.1.gz share/doc/tivranews/copyright share/doc/tivranews/changelog.Debian.gz)
for file in bin/tivranews share/tivranews/Language1.dat share/tivranews/Language2.dat \
    "${icons[@]}" "${documents[@]}"; do
    check "installed $file" test -f "$prefix/$file"
done
check "the manual page formats without warnings" \
    test -z "$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/tivranews.1.gz" 2>&1 >/dev/null)"
# The name the entry gives, looked up in the hicolor theme as a desktop does.
for size in 48 256; do
    found=$(python3 "$here/icon_lookup.py" tivranews "$size" "$prefix/share/icons" /usr/share/icons)
    status=$?
    check "the icon theme finds a $size px icon: $found" test "$status" -eq 0
done
helper=$prefix/libexec/tivranews/urlfetch
check "installed the download helper" test -x "$helper"
# libcurl and its TLS libraries are the helper's alone, not resident in the bar.
heavy=$(ldd "$prefix/bin/tivranews" | grep -E 'libcurl|libcrypto|libssl|libgnutls' | awk '{print $1}' | paste -sd' ')
check "the program links no libcurl nor TLS library (${heavy:-none})" test -z "$heavy"

# Start it the way the desktop does: Exec, in the folder Path names.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
path_line=$(sed -n 's/^Path=//p' "$entry")
check "entry starts the installed program" test "$exec_line" == "$prefix/bin/tivranews"
start_desktop bottom
start_ticker "$exec_line" "$path_line" || exit 1
wait_docked
check "installed bar docks ($(geometry_of "$BAR"))" test "$(geometry_of "$BAR")" == "$(docked_geometry)"
# The captions load before the bar is shown: a box telling they failed would
# hold the bar back until closed. The error box is titled after the program.
poll 'is_viewable $BAR || [[ -n $(box_windows) ]]' 150
error_boxes=$(xdotool search --all --onlyvisible --pid "$TICKER_PID" --name "^tivranews$" 2>/dev/null | wc -l)
check "no error box at start-up" test "$error_boxes" -eq 0
screenshot "$artifacts/installed-bar.png" 1920x50+0+1030
kill "$TICKER_PID"
wait "$TICKER_PID" 2>/dev/null
TICKER_PID=

# Pixels of text in the open menu, right of its banner and icons.
menu_text_width() {
    local menu x y w h
    menu=$(menu_windows | head -1)
    IFS=, read -r x y w h <<<"$(geometry_of "$menu")"
    screenshot "$scratch/menu-text.png" "$((w - 48))x$h+$((x + 44))+$y"
    text_width "$scratch/menu-text.png"
}

# Started from a terminal in a folder without language files, the installed
# program reads them from its data folder; found in neither place, today's
# box and empty menu come back.
elsewhere=$scratch/elsewhere
mkdir -p "$elsewhere"
start_ticker "$exec_line" "$elsewhere" || exit 1
poll 'is_viewable $BAR || [[ -n $(box_windows) ]]' 150
check "started elsewhere: no error box at start-up" test -z "$(box_windows)"
if open_menu; then
    width=$(menu_text_width)
    check "started elsewhere: the menu has its texts ($width pixels)" test "$width" -ge 40
    screenshot "$artifacts/installed-menu-elsewhere.png"
    xdotool key Escape
    poll '[[ -z $(menu_windows) ]]' 100
    check "started elsewhere: closing the menu shows no box" holds '[[ -z $(box_windows) ]]' 10
fi
kill "$TICKER_PID"
wait "$TICKER_PID" 2>/dev/null
mkdir "$scratch/languages.away"
mv "$prefix"/share/tivranews/Language*.dat "$scratch/languages.away/"
start_ticker "$exec_line" "$elsewhere" || exit 1
poll '[[ -n $(box_windows) ]]' 150
box=$(box_windows | head -1)
check "without language files anywhere: the error box" test -n "$box"
if [[ -n $box ]]; then
    text=$(copy_box "$box" | sed -n 4p)
    check "the box says the file is missing ($text)" test "$text" == "Cannot open file Language1.dat."
    xdotool key Return
    poll '[[ -z $(box_windows) ]]' 100
    if open_menu; then
        width=$(menu_text_width)
        # What is left is the submenu's arrow: a few pixels.
        check "without language files anywhere: a menu without texts ($width pixels)" test "$width" -lt 20
        xdotool key Escape
    fi
fi
kill "$TICKER_PID"
wait "$TICKER_PID" 2>/dev/null
TICKER_PID=
mv "$scratch"/languages.away/* "$prefix/share/tivranews/"

# A user who may not write the program's folder still refreshes: without a
# runtime folder the feed file goes to that user's temporary folder, and is
# gone afterwards.
if ((EUID == 0)) && id nobody >/dev/null 2>&1; then
    chmod 755 "$scratch"
    web_root=$scratch/web
    user_home=$scratch/home
    mkdir -p "$web_root" "$user_home"
    chown nobody "$user_home"
    printf '%s\n' '<?xml version="1.0"?>' '<rss version="2.0"><channel><title>Local</title>' \
        '<item><title>Installed and refreshed</title><description>from a local feed, scrolling by</description>' \
        '<link>http://example.com/</link></item></channel></rss>' >"$web_root/feed.xml"
    start_web_server "$scratch/web.log" python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$web_root"
    port=$WEB_PORT web_pid=$WEB_PID
    (cd "$path_line" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env HOME="$user_home" XDG_RUNTIME_DIR= TMPDIR="$user_home" "$exec_line") >"$scratch/user-ticker.log" 2>&1 &
    TICKER_PID=$!
    poll '[[ -n $(xdotool search --all --pid $TICKER_PID --name "^Tivra News$" 2>/dev/null) ]]' 100
    BAR=$(xdotool search --all --pid "$TICKER_PID" --name "^Tivra News$" | head -1)
    check "the bar runs as a user who can't write $prefix/bin" test -n "$BAR"
    if [[ -n $BAR ]]; then
        set_feed_address "http://127.0.0.1:$port/feed.xml"
        refresh
        poll 'grep -q "GET /feed.xml HTTP/1.1\" 200" "$scratch/web.log"' 150
        check "the installed program fetched the feed" grep -q 'GET /feed.xml HTTP/1.1" 200' "$scratch/web.log"
        # The feed's line is wider than "Updating information..." (about 160
        # pixels); a failed refresh shows its error box instead.
        poll '(($(bar_text_width) >= 200)) || [[ -n $(box_windows) ]]' 300
        check "no error box after the refresh" test -z "$(box_windows)"
        width=$(bar_text_width)
        check "the bar shows the feed's line ($width pixels of text)" test "$width" -ge 200
        bar_crop=$(geometry_of "$BAR" | awk -F, '{print $3 "x" $4 "+" $1 "+" $2}')
        moved=$(shoot_until_moved "$scratch/bar-a.png" "$scratch/bar-b.png" "$bar_crop")
        check "the ticker scrolls the feed ($moved pixels moved)" test "$moved" -gt 0
        check "no feed file beside the program" \
            test -z "$(find "$prefix/bin" -maxdepth 1 -name 'temp.varuvoveraze*')"
        check "no feed file left in the user's temporary folder" \
            test -z "$(find "$user_home" -maxdepth 1 -name 'temp.varuvoveraze*')"
        screenshot "$artifacts/installed-refresh.png" 1920x50+0+1030

        # A broken installation without the helper: the refresh fails with a
        # box that names the missing helper, and the bar carries on.
        mv "$helper" "$scratch/urlfetch.away"
        refresh
        poll '[[ -n $(box_windows) ]]' 150
        box=$(box_windows | head -1)
        check "without its helper a refresh shows the error box" test -n "$box"
        if [[ -n $box ]]; then
            text=$(copy_box "$box" | sed -n 4p)
            check "the box names the missing helper ($text)" \
                test "$text" == "Cannot run the download helper: $helper is missing."
            xdotool key Return
        fi
        check "the missing helper is named in the program's output" grep -q "download helper .* is missing" "$scratch/user-ticker.log"
        check "the bar runs on without its helper" kill -0 "$TICKER_PID"
        mv "$scratch/urlfetch.away" "$helper"
    fi
    kill "$TICKER_PID" "$web_pid" 2>/dev/null
    wait "$TICKER_PID" 2>/dev/null
    TICKER_PID=
fi

# The Debian package, from the same install rules.
if ((EUID != 0)); then
    echo "skipped: installing the Debian package needs root"
    finish
    exit 0
fi
# One system, one package: a second run of the suite on this machine waits
# here until the first has removed its package again. Only root writes /run.
exec 8>/run/tivranews-package-test.lock
flock -w 280 8 || { fail "another run kept the package lock for 280 s"; finish; }
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package") >"$scratch/cpack.log" 2>&1
deb=$(ls "$scratch"/package/tivranews_*.deb 2>/dev/null | head -1)
check "cpack builds a Debian package" test -n "$deb"
if [[ -n $deb ]]; then
    # What Debian holds a package to; its notes go with the artifacts.
    lintian --pedantic --display-info --allow-root --fail-on error,warning "$deb" >"$artifacts/lintian.txt" 2>&1
    status=$?
    cat "$artifacts/lintian.txt"
    check "lintian --pedantic finds no error nor warning" test "$status" -eq 0
    package_installed=1
    check "dpkg installs the package" dpkg -i "$deb"
    for file in bin/tivranews libexec/tivranews/urlfetch share/tivranews/Language1.dat \
        share/tivranews/Language2.dat share/applications/tivranews.desktop "${icons[@]}" "${documents[@]}"; do
        check "package put /usr/$file in place" test -f "/usr/$file"
    done
    for size in 48 256; do
        found=$(python3 "$here/icon_lookup.py" tivranews "$size" /usr/share/icons)
        status=$?
        check "the icon theme finds the package's $size px icon: $found" test "$status" -eq 0
    done
    check "the package's description promises no latest item" test -z "$(dpkg-deb -f "$deb" Description | grep -i latest)"
    check "the package depends on libcurl, for its helper" grep -q libcurl <<<"$(dpkg-deb -f "$deb" Depends)"
    check "the package depends on libxml2, which the program opens" grep -q libxml2 <<<"$(dpkg-deb -f "$deb" Depends)"
    check "packaged entry is valid" desktop-file-validate /usr/share/applications/tivranews.desktop
    check "packaged entry runs /usr/bin/tivranews in its data folder" \
        grep -qx "Path=/usr/share/tivranews" /usr/share/applications/tivranews.desktop
    mapfile -t owned < <(dpkg -L tivranews | while read -r f; do [[ -f $f ]] && echo "$f"; done)
    check "dpkg removes the package" dpkg -r tivranews
    package_installed=
    left=0
    for f in "${owned[@]}"; do [[ -e $f ]] && left=$((left + 1)); done
    check "no file of the package is left (${#owned[@]} files)" test "$left" -eq 0
fi
finish
