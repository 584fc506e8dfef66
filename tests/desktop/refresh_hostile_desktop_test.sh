#!/usr/bin/env bash
# The refresh against hostile feeds and a hostile machine, on a real desktop:
# huge feeds from a local web server (the bar keeps scrolling all along and
# stays alive), a file already lying at the old fixed path beside the program
# (left alone), and the program ended by SIGTERM, SIGHUP, SIGINT, its Exit
# command (each within a second, with code 0) or the loss of its X server
# during a download (no temporary file left behind).
#   refresh_hostile_desktop_test.sh TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ticker=$1 workdir=$2 artifacts=$3
mkdir -p "$artifacts"

scratch=$(mktemp -d)
web_root=$scratch/web
runtime=$scratch/runtime # the ticker's runtime folder: its temporary files go here
mkdir -p "$web_root" "$runtime"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
old_path=$(dirname "$ticker")/temp.varuvoveraze.xml
WEB_PID=
cleanup() {
    [[ -n $WEB_PID ]] && kill "$WEB_PID" 2>/dev/null
    stop_desktop
    [[ -f $old_path && $(cat "$old_path") == "the user's own file" ]] && rm -f "$old_path"
    rm -rf "$scratch"
}
trap cleanup EXIT

# A user's file at the old fixed path beside the program.
if [[ -e $old_path || -L $old_path ]]; then
    echo "something already lies at $old_path"
    exit 1
fi
echo "the user's own file" >"$old_path"

python3 - "$web_root" <<'PY'
import sys
root = sys.argv[1]
head = '<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0">\n<channel>\n<title>Local</title>\n'
tail = '</channel>\n</rss>\n'
# Long enough that some of it is on screen at every moment.
line = ' '.join(['WWWW MMMM'] * 40)
def item(title, attributes=''):
    return '<item%s><title>%s</title><description>d</description><link>l</link></item>\n' % (attributes, title)
with open(root + '/plain.xml', 'w') as f:
    f.write(head + item('plain ' + line) + tail)
with open(root + '/title3mb.xml', 'w') as f:  # one word of 3 MB
    f.write(head + item('W' * 3145728) + tail)
with open(root + '/attrs100k.xml', 'w') as f:
    f.write(head + item('attributes ' + line, ''.join(' a%d=""' % i for i in range(100000))) + tail)
with open(root + '/desc900k.xml', 'w') as f:  # a description's element with 900,000 attributes
    f.write(head + '<item><title>description %s</title><description><![CDATA[<p%s>x]]></description>'
            '<link>l</link></item>\n' % (line, ''.join(' a%d' % i for i in range(900000))) + tail)
with open(root + '/items1m.xml', 'w') as f:
    f.write(head + '<item/>' * 999999 + '\n' + item('million ' + line) + tail)
PY

# A web server that also has a download that never ends: /stall sends its
# headers and a few bytes, then nothing.
cat >"$scratch/server.py" <<'PY'
import functools, http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/stall':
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
PY
start_web_server "$scratch/server.log" python3 -u "$scratch/server.py" "$web_root" || exit 1
port=$WEB_PORT

feed_files() { find "$runtime" -maxdepth 1 -name 'temp.varuvoveraze.*.xml' | wc -l; }

start_bar() {
    start_ticker "$ticker" "$workdir" || return 1
    wait_docked || return 1
    IFS=, read -r bar_x bar_y bar_w bar_h <<<"$(geometry_of "$BAR")"
    bar_crop=${bar_w}x${bar_h}+${bar_x}+${bar_y}
}

# A shot of the bar comes to differ from the one before within ten tries (a
# second or more): the line moves, and does not stand still for long.
moved() { # name
    test "$(shoot_until_moved "$artifacts/$1-a.png" "$artifacts/$1-b.png" "$bar_crop" 10)" -gt 0
}

# Refreshes from a feed and checks the bar all along: it moves while the
# feed downloads, loads and is walked, and the program is still there after.
# A refused feed's box comes a moment after its file is gone: it is waited for.
refresh_watching() { # feed walked|refused
    local name=${1%.xml} shots=0 still=0
    set_feed_address "http://127.0.0.1:$port/$1"
    refresh
    poll "grep -q 'GET /$1 HTTP/1.1\" 200' '$scratch/server.log'" 150
    while (($(feed_files) > 0)) && kill -0 "$TICKER_PID" 2>/dev/null && ((shots < 300)); do
        moved "hostile-$name-$shots" || still=$((still + 1))
        shots=$((shots + 1))
    done
    check "$1: the refresh ended (after $shots pairs of shots)" test "$(feed_files)" -eq 0
    check "$1: the bar kept moving all through the refresh (still in $still of $shots pairs of shots)" test "$still" -eq 0
    check "$1: the program is still running" kill -0 "$TICKER_PID"
    local box
    [[ $2 == refused ]] && poll '[[ -n $(box_windows) ]]' 100
    box=$(box_windows | head -1)
    [[ $2 == refused ]] && check "$1: the error box shows" test -n "$box"
    if [[ -n $box ]]; then
        echo "note: $1 was refused: $(copy_box "$box" | sed -n 4p)"
        xdotool key Return
        poll '[[ -z $(box_windows) ]]' 100
    fi
    check "$1: the bar moves after the refresh" moved "hostile-$name-after"
    check "$1: the program is still running after showing the feed" kill -0 "$TICKER_PID"
}

start_desktop bottom
start_bar || exit 1
refresh_watching plain.xml walked
for feed in title3mb.xml:walked attrs100k.xml:refused desc900k.xml:walked items1m.xml:refused; do
    outcome=${feed#*:} feed=${feed%:*}
    refresh_watching "$feed" "$outcome"
    # The next feed gets its chance, whatever became of this one.
    if ! kill -0 "$TICKER_PID" 2>/dev/null; then
        echo "note: the program died after $feed:"
        tail -5 "$DESK_HOME/ticker.log"
        start_bar || exit 1
    fi
done
check "the file at the old path beside the program is untouched" \
    test "$(cat "$old_path")" == "the user's own file"

# A signal or the Exit command during a download ends the program within a
# second, with code 0, and removes the file.
for ending in TERM HUP INT Exit; do
    kill -0 "$TICKER_PID" 2>/dev/null || start_bar || exit 1
    set_feed_address "http://127.0.0.1:$port/stall"
    refresh
    poll '(($(feed_files) == 1))' 150
    check "$ending: the download's file is there while it runs" test "$(feed_files)" -eq 1
    if [[ $ending == Exit ]]; then
        open_menu
        started=$(date +%s%N)
        xdotool key Up Return # exit is the last item
    else
        started=$(date +%s%N)
        kill -s "$ending" "$TICKER_PID"
    fi
    wait "$TICKER_PID"
    status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    check "$ending ends the program with exit code 0 ($status)" test "$status" -eq 0
    check "$ending ends the program within a second ($elapsed ms)" test "$elapsed" -lt 1000
    check "$ending leaves no temporary file" test "$(feed_files)" -eq 0
    TICKER_PID=
    start_bar || exit 1
done

# The X server goes away during a download.
set_feed_address "http://127.0.0.1:$port/stall"
refresh
poll '(($(feed_files) == 1))' 150
check "X gone: the download's file is there while it runs" test "$(feed_files)" -eq 1
kill "${DESKTOP_PIDS[0]}"
poll '! kill -0 $TICKER_PID' 150
check "the program ends when its X server goes" bash -c "! kill -0 $TICKER_PID 2>/dev/null"
check "the lost X connection leaves no temporary file" test "$(feed_files)" -eq 0
check "the file at the old path beside the program is still untouched" \
    test "$(cat "$old_path")" == "the user's own file"
finish
