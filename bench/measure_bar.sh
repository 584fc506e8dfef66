#!/usr/bin/env bash
# What the scrolling bar costs as a whole program, next to the floor bar.
#
# The real tivranews runs on a virtual desktop (Xvfb + openbox + tint2), is
# pointed through its configuration window at a small feed served on
# 127.0.0.1 and refreshed from its menu; once its line scrolls, its CPU share
# plus its X server's is measured next to the floor bar (raw Xlib + Xft) on an
# X server of its own, in the same windows of time. The verdict is the ratio
# of the medians over the windows; both bars' tick rates are checked too, as a
# bar that drops ticks looks cheaper than it is.
#
#     bench/measure_bar.sh [BUILD_DIR]        (default: build)
#
# Environment: WINDOWS (default 5) windows of WINDOW_SECONDS (default 20) s;
# BENCH_TOOLS, the folder of floor_bar.c, desktop.sh and measure.py
# (default ../shared/bench beside the repository).
# Targets: at most 1.5 times the floor's CPU, at most 30 MB resident.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-${BUILD_DIR:-$ROOT/build}}" && pwd)
TOOLS=${BENCH_TOOLS:-$ROOT/../shared/bench}
WINDOWS=${WINDOWS:-5}
WINDOW_SECONDS=${WINDOW_SECONDS:-20}
MAX_CPU_RATIO=1.5
MAX_RSS_MB=30

ticker=$BUILD/src/app/tivranews
[[ -x $ticker ]] || { echo "no $ticker: build the tivranews target first" >&2; exit 2; }
for tool in Xvfb openbox tint2 xdotool xwininfo xprop xclip import cc pkg-config python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/measure-bar.XXXXXX")
pids=()        # our own processes, stopped at exit
desktops=()    # PIDs printed by desktop.sh
homes=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    ((${#desktops[@]})) && "$TOOLS/desktop.sh" stop "${desktops[@]}"
    for home in "${homes[@]}"; do rm -rf "$home"; done
    rm -rf "$work"
}
trap cleanup EXIT

poll() { # command [tenths of a second]
    local tries=${2:-50}
    for _ in $(seq "$tries"); do
        eval "$1" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

free_display() {
    for n in $(seq 90 190); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock || " ${taken[*]:-} " == *" :$n "* ]] || { echo ":$n"; return; }
    done
    return 1
}

# Starts a desktop; sets <prefix>_DISPLAY, <prefix>_XVFB and <prefix>_HOME.
taken=()
start_desktop() { # prefix
    local display
    display=$(free_display)
    taken+=("$display")
    eval "$("$TOOLS/desktop.sh" start "$display")"
    desktops+=("$XVFB_PID" "$OPENBOX_PID" "$TINT2_PID")
    homes+=("$DESK_HOME")
    printf -v "$1_DISPLAY" %s "$display"
    printf -v "$1_XVFB" %s "$XVFB_PID"
    printf -v "$1_HOME" %s "$DESK_HOME"
}

echo "== setting up"
cc -O2 -o "$work/floor_bar" "$TOOLS/floor_bar.c" $(pkg-config --cflags --libs x11 xft)

# The feed: a few items; the last one's line is what the bar shows.
mkdir "$work/www"
cat >"$work/www/feed.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
  <channel>
    <title>Harbour Town Courier</title>
    <link>http://news.example.org/</link>
    <description>Local news</description>
    <item>
      <title>Ferry timetable changes for the summer</title>
      <link>http://news.example.org/ferry</link>
      <description>Two extra crossings on weekends from June.</description>
    </item>
    <item>
      <title>Council approves harbour budget after long debate</title>
      <link>http://news.example.org/harbour</link>
      <description>The vote ends a year of hearings; work on the new quay starts in spring and should take two years.</description>
    </item>
  </channel>
</rss>
EOF
timeout 600 python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
http_pid=$!
pids+=("$http_pid")
poll 'grep -q "Serving HTTP on 127.0.0.1 port" "$work/http.log"' 100 || { cat "$work/http.log"; exit 1; }
port=$(sed -n 's/.*Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$work/http.log")
url=http://127.0.0.1:$port/feed.xml

start_desktop BAR
start_desktop FLOOR

export DISPLAY=$BAR_DISPLAY
# Started through a link of another name, so that whatever looks for the
# program by name on this shared machine leaves the measured one alone; it
# still finds its folder (and writes its feed file) beside the real executable.
ln -s "$ticker" "$work/bar-under-measure"
(cd "$BUILD/src/app" && HOME=$BAR_HOME exec "$work/bar-under-measure") >"$work/ticker.log" 2>&1 &
ticker_pid=$!
pids+=("$ticker_pid")
poll '[[ -n $(xdotool search --all --pid $ticker_pid --name "^Tivra News$") ]]' 100 \
    || { echo "the bar never appeared"; cat "$work/ticker.log"; exit 1; }
bar=$(xdotool search --all --pid "$ticker_pid" --name "^Tivra News$" | head -1)
sleep 0.5
eval "$(xwininfo -id "$bar" | awk '/Absolute upper-left X/{print "bar_x=" $NF} /Absolute upper-left Y/{print "bar_y=" $NF}
    /Width:/{print "bar_w=" $NF} /Height:/{print "bar_h=" $NF}')"

menu_open() {
    for w in $(xdotool search --onlyvisible --pid "$ticker_pid" 2>/dev/null); do
        xwininfo -id "$w" | grep -q "Override Redirect State: yes" && return 0
    done
    return 1
}
open_menu() {
    xdotool mousemove $((bar_x + 700)) $((bar_y + bar_h / 2)) click 3
    poll menu_open 30 || { echo "the menu did not open"; exit 1; }
    sleep 0.2
}
form2_window() { xdotool search --all --onlyvisible --pid "$ticker_pid" --name "^Form2$" 2>/dev/null | head -1; }

# The feed address: configure, then replace the text of the focused edit.
open_menu
xdotool key Down Down Right Down Down Return
poll '[[ -n $(form2_window) ]]' 50 || { echo "the configuration window did not open"; exit 1; }
form2=$(form2_window)
xdotool windowactivate --sync "$form2" 2>/dev/null || true
sleep 0.3
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 10 "$url"
xdotool key --clearmodifiers ctrl+a ctrl+c
poll '[[ $(timeout 2 xclip -o -selection clipboard) == "$url" ]]' 30 || true
typed=$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)
[[ $typed == "$url" ]] || { echo "the feed address reads '$typed', not '$url'"; exit 1; }
# Closed through the window manager, so that only the bar is left on screen.
xdotool key --clearmodifiers alt+F4
poll '[[ -z $(form2_window) ]]' 30 || echo "note: the configuration window stays open"

# refresh is the menu's first item.
open_menu
xdotool key Down Return
poll 'grep -q "GET /feed.xml HTTP/1.[01]\" 200" "$work/http.log"' 100 || { echo "the feed was never fetched"; exit 1; }
sleep 1
others=()
for w in $(xdotool search --onlyvisible --pid "$ticker_pid" 2>/dev/null); do
    [[ $w != "$bar" && $w != "$form2" ]] && others+=("$w")
done
if ((${#others[@]})); then
    echo "a window besides the bar is open (an error box?):"
    for w in "${others[@]}"; do xwininfo -id "$w" | sed -n 's/^xwininfo: //p'; done
    import -silent -window root "$BUILD/measure-bar-failure.png" || true
    exit 1
fi
kill "$http_pid" 2>/dev/null || true

# The bar's strip as raw grey pixels, with the time it was taken.
grab() { # display y file -> prints the mid time of the grab
    local t0 t1
    t0=$(date +%s.%N)
    DISPLAY=$1 import -silent -window root -crop "${bar_w}x${bar_h}+0+$2" +repage -depth 8 "gray:$3"
    t1=$(date +%s.%N)
    python3 -c "print(($t0 + $t1) / 2)"
}
# Pixels the line moved per second between two grabs SPAN seconds apart:
# the shift that maps the first strip onto the second exactly.
scroll_rate() { # display y span -> px/s, or "?" when no line was in view
    local display=$1 y=$2 span=$3 ta tb
    for _ in 1 2 3 4 5; do
        ta=$(grab "$display" "$y" "$work/a.gray")
        sleep "$span"
        tb=$(grab "$display" "$y" "$work/b.gray")
        if python3 - "$work/a.gray" "$work/b.gray" "$bar_w" "$bar_h" "$ta" "$tb" >"$work/rate" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
w, h, ta, tb = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
rows = range(3, h - 3)  # clear of the bevel
ra = [a[r * w:(r + 1) * w] for r in rows]
rb = [b[r * w:(r + 1) * w] for r in rows]
face = max(set(ra[0]), key=ra[0].count)
def ink(rs):
    return sorted({x for row in rs for x in range(2, w - 2) if row[x] != face})
inka, inkb = ink(ra), ink(rb)
if len(inka) < 20 or len(inkb) < 20:
    sys.exit(1)
# The line moves left: strip b at x shows what strip a had at x + shift. Its
# left end or its right end is in view in both strips, unless it wrapped.
best = None
for shift in {inka[0] - inkb[0], inka[-1] - inkb[-1]}:
    if shift < 0:
        continue
    lo, hi = max(2, inkb[0]), min(w - 2 - shift, inkb[-1] + 1)
    if hi - lo < 20:
        continue
    bad = sum(1 for r in range(len(ra)) for x in range(lo, hi) if rb[r][x] != ra[r][x + shift])
    if best is None or bad < best[0]:
        best = (bad, shift)
if best is None or best[0] > 0:
    sys.exit(1)
print(f"{best[1] / (tb - ta):.1f}")
PY
        then cat "$work/rate"; return; fi
        sleep 1
    done
    echo "?"
}

line_moves() {
    grab "$BAR_DISPLAY" "$bar_y" "$work/a.gray" >/dev/null
    sleep 0.2
    grab "$BAR_DISPLAY" "$bar_y" "$work/b.gray" >/dev/null
    ! cmp -s "$work/a.gray" "$work/b.gray"
}
poll line_moves 30 || { echo "the line does not scroll"; exit 1; }

(HOME=$FLOOR_HOME DISPLAY=$FLOOR_DISPLAY exec "$work/floor_bar" -f xft) 2>"$work/floor.log" &
floor_pid=$!
pids+=("$floor_pid")
poll '[[ -n $(DISPLAY=$FLOOR_DISPLAY xdotool search --all --pid $floor_pid --onlyvisible --name .) ]]' 100 || sleep 2
floor_y=$(DISPLAY=$FLOOR_DISPLAY xwininfo -id "$(DISPLAY=$FLOOR_DISPLAY xdotool search --all --pid "$floor_pid" --onlyvisible --name . | head -1)" \
    | awk '/Absolute upper-left Y/{print $NF}')
sleep 3

echo "bar: pid $ticker_pid, X server $BAR_XVFB on $BAR_DISPLAY; floor: pid $floor_pid, X server $FLOOR_XVFB on $FLOOR_DISPLAY"
for pid in "$ticker_pid" "$BAR_XVFB" "$floor_pid" "$FLOOR_XVFB"; do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid is gone"; cat "$work/ticker.log" "$work/floor.log"; exit 1; }
done
bar_rate_before=$(scroll_rate "$BAR_DISPLAY" "$bar_y" 4)
floor_rate_before=$(scroll_rate "$FLOOR_DISPLAY" "$floor_y" 4)
echo "== scroll rate before (px/s; 100 expected): bar $bar_rate_before, floor $floor_rate_before"

echo "== $WINDOWS windows of $WINDOW_SECONDS s"
for i in $(seq "$WINDOWS"); do
    python3 "$TOOLS/measure.py" -t "$WINDOW_SECONDS" --json \
        bar="$ticker_pid" bar_x="$BAR_XVFB" floor="$floor_pid" floor_x="$FLOOR_XVFB" >>"$work/windows.json"
    echo "window $i done"
done

bar_rate_after=$(scroll_rate "$BAR_DISPLAY" "$bar_y" 4)
floor_rate_after=$(scroll_rate "$FLOOR_DISPLAY" "$floor_y" 4)
echo "== scroll rate after (px/s): bar $bar_rate_after, floor $floor_rate_after"
kill -TERM "$floor_pid" 2>/dev/null || true
wait "$floor_pid" 2>/dev/null || true
sed -n 's/^floor_bar: /floor bar timer: /p' "$work/floor.log"

python3 - "$work/windows.json" "$MAX_CPU_RATIO" "$MAX_RSS_MB" "$bar_rate_before" "$bar_rate_after" <<'PY'
import json, statistics, sys
windows = [json.loads(line) for line in open(sys.argv[1])]
max_ratio, max_rss = float(sys.argv[2]), float(sys.argv[3])
rates = [float(r) for r in sys.argv[4:6] if r != '?']
print(f"{'window':>6} {'bar%':>7} {'bar X%':>7} {'sum':>7} {'floor%':>7} {'flr X%':>7} {'sum':>7} {'ratio':>6} {'bar RSS MB':>10}")
bars, floors = [], []
for i, w in enumerate(windows, 1):
    b = w['bar']['cpu_pct'] + w['bar_x']['cpu_pct']
    f = w['floor']['cpu_pct'] + w['floor_x']['cpu_pct']
    bars.append(b)
    floors.append(f)
    print(f"{i:>6} {w['bar']['cpu_pct']:>7.2f} {w['bar_x']['cpu_pct']:>7.2f} {b:>7.2f} "
          f"{w['floor']['cpu_pct']:>7.2f} {w['floor_x']['cpu_pct']:>7.2f} {f:>7.2f} "
          f"{b / f if f else float('nan'):>6.2f} {w['bar']['rss_max_mb']:>10.2f}")
mb, mf = statistics.median(bars), statistics.median(floors)
rss = max(w['bar']['rss_max_mb'] for w in windows)
last = windows[-1]['bar']
ratio = mb / mf
print(f"median CPU, program + X server: bar {mb:.2f} %, floor {mf:.2f} % of a core")
print(f"ratio of medians: {ratio:.2f} (target <= {max_ratio})  {'met' if ratio <= max_ratio else 'MISSED'}")
print(f"bar resident: max {rss:.1f} MB, Pss {last['pss_mb']:.1f} MB, private {last['private_mb']:.1f} MB"
      f" (target <= {max_rss} MB resident)  {'met' if rss <= max_rss else 'MISSED'}")
print(f"floor resident: max {max(w['floor']['rss_max_mb'] for w in windows):.1f} MB")
# Lost ticks make a bar cheaper and slower: its figure only counts at full speed.
if not rates:
    print("bar scroll rate: not measured (no line in view)")
elif min(rates) < 98.5:
    print(f"bar scroll rate: {min(rates):.1f} px/s, below 100: the bar drops ticks")
else:
    print(f"bar scroll rate: {min(rates):.1f} px/s, full speed")
PY
