#!/usr/bin/env bash
# The refresh on a real desktop: the feed address typed into the configuration
# window, a feed from a local web server scrolling in the bar, then a dead
# address and its error box, behind which the ticker keeps moving.
#   refresh_desktop_test.sh TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ticker=$1 workdir=$2 artifacts=$3
mkdir -p "$artifacts"
web_root=$(mktemp -d)
# The ticker's runtime folder, where its temporary feed files go.
export XDG_RUNTIME_DIR=$web_root/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
no_feed_file() { [[ -z $(find "$XDG_RUNTIME_DIR" -name 'temp.varuvoveraze.*') ]]; }
WEB_PID= DEAD_PID=
cleanup() {
    [[ -n $WEB_PID ]] && kill "$WEB_PID" 2>/dev/null
    [[ -n $DEAD_PID ]] && kill "$DEAD_PID" 2>/dev/null
    stop_desktop
    rm -rf "$web_root"
}
trap cleanup EXIT

cat >"$web_root/feed.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
<channel>
<title>Local</title>
<item>
<title>First headline</title>
<description>not shown</description>
<link>http://example.com/1</link>
</item>
<item>
<title>WWWWWWWW Local headline for the desktop check WWWWWWWW</title>
<description>MMMMMMMM scrolling from right to left MMMMMMMM</description>
<link>http://example.com/2</link>
</item>
</channel>
</rss>
EOF
start_web_server "$web_root/server.log" python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$web_root" || exit 1
port=$WEB_PORT
# Bound and held, never listening: connections are refused, and no other
# server can take the port meanwhile.
python3 -u -c 'import signal, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
signal.pause()' >"$web_root/dead-port" &
DEAD_PID=$!
poll '[[ -s $web_root/dead-port ]]' 100
dead_port=$(cat "$web_root/dead-port")

start_desktop bottom
start_ticker "$ticker" "$workdir" || exit 1
wait_docked || exit 1
IFS=, read -r bar_x bar_y bar_w bar_h <<<"$(geometry_of "$BAR")"
bar_crop=${bar_w}x${bar_h}+${bar_x}+${bar_y}

# Pixels darker than a quarter of full brightness in an image: the ticker's text.
dark_pixels() {
    convert "$1" -colorspace Gray -threshold 25% -format '%[fx:round((1-mean)*w*h)]' info:
}

# The ticker moves: a second shot comes to differ from the first, and both
# show text.
check_scrolling() { # name [least text width on the second shot]
    local a=$artifacts/$1-a.png b=$artifacts/$1-b.png
    local dark_a dark_b moved
    moved=$(shoot_until_moved "$a" "$b" "$bar_crop")
    dark_a=$(dark_pixels "$a") dark_b=$(dark_pixels "$b")
    check "$1: the line moved ($moved pixels changed)" test "$moved" -gt 0
    check "$1: text on both shots ($dark_a and $dark_b dark pixels)" test "$dark_a" -gt 20 -a "$dark_b" -gt 20
    if [[ -n ${2:-} ]]; then
        local width
        width=$(text_width "$b")
        check "$1: the text is at least $2 pixels wide ($width)" test "$width" -ge "$2"
    fi
}

screenshot "$artifacts/refresh-before.png" "$bar_crop"
check "the bar shows no text before the first refresh" test "$(dark_pixels "$artifacts/refresh-before.png")" -eq 0

# A good feed: its line scrolls.
set_feed_address "http://127.0.0.1:$port/feed.xml"
refresh
poll 'grep -q "GET /feed.xml HTTP/1.1\" 200" "$web_root/server.log"' 150
check "the ticker fetched the feed" grep -q 'GET /feed.xml HTTP/1.1" 200' "$web_root/server.log"
# The feed's line shows once more of it is in the bar than "Updating
# information..." could fill (about 160 pixels); a failed refresh shows its
# error box instead.
poll '(($(bar_text_width) >= 250)) || [[ -n $(box_windows) ]]' 300
check "no error box after a good refresh" test -z "$(box_windows)"
check_scrolling refresh-feed 250
check "the temporary feed file is gone" no_feed_file

# A dead address: the error box, and the ticker carries on behind it.
set_feed_address "http://127.0.0.1:$dead_port/feed.xml"
refresh
poll '[[ -n $(box_windows) ]]' 150
box=$(box_windows | head -1)
check "a dead address shows the error box, titled tivranews" test -n "$box"
if [[ -n $box ]]; then
    copied=$(copy_box "$box")
    check "the error box's title is the application title" test "$(sed -n 2p <<<"$copied")" == "tivranews"
    check "the error box says exactly why ($(sed -n 4p <<<"$copied"))" \
        test "$(sed -n 4p <<<"$copied")" == "Unable to connect to the Internet, make sure you are connected!"
    screenshot "$artifacts/refresh-error-box.png"
    check_scrolling refresh-error 250
    xdotool key Return
    poll '[[ -z $(box_windows) ]]' 100
    check "Return closes the error box" test -z "$(box_windows)"
fi
check "the temporary feed file is gone after the failure" no_feed_file
check_scrolling refresh-after-error
check "the ticker is still running" kill -0 "$TICKER_PID"
finish
