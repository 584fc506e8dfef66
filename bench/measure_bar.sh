#!/usr/bin/env bash
# What the scrolling bar costs as a whole program, next to the reference bar.
#
# The real tivranews runs on a virtual desktop (Xvfb + openbox + tint2), is
# pointed through its configuration window at a small feed served on
# 127.0.0.1 and refreshed from its menu; once its line scrolls, its CPU share
# plus its X server's is measured next to bench/reference_bar.cpp (raw Xlib +
# Xft, the least a bar doing this job can cost) on an X server of its own, in
# the same windows of time. The verdict is the ratio of the medians over the
# windows; both bars' scroll rates are checked too, as a bar that drops ticks
# looks cheaper than it is.
#
#     bench/measure_bar.sh [BUILD_DIR]        (default: build)
#
# Needs the tivranews, urlfetch and reference_bar targets built.
# Environment: WINDOWS (default 5) windows of WINDOW_SECONDS (default 20) s.
# Targets: at most 0.7 times the reference bar's CPU, at most 30 MB resident.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-${BUILD_DIR:-$ROOT/build}}" && pwd)
WINDOWS=${WINDOWS:-5}
WINDOW_SECONDS=${WINDOW_SECONDS:-20}
MAX_CPU_RATIO=0.7
MAX_RSS_MB=30

source "$ROOT/bench/lib.sh"
need_built "$BUILD/src/app/tivranews" tivranews
need_built "$BUILD/bench/reference_bar" reference_bar
need_tools Xvfb openbox tint2 xdotool xwininfo xprop xclip import python3
bench_init measure-bar

echo "== setting up"
# The feed: a few items; the last one's line is what the bar shows.
mkdir "$WORK/www"
cat >"$WORK/www/feed.xml" <<'XML'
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
XML
serve_folder "$WORK/www"
url=http://127.0.0.1:$WEB_PORT/feed.xml

desktop_up BAR
desktop_up REFERENCE

export DISPLAY=$BAR_DISPLAY HOME=$BAR_HOME
DESK_HOME=$BAR_HOME
start_program
configure_feed "$url"
open_menu_patiently || { echo "the menu did not open"; exit 1; }
xdotool key Down Return # refresh is the first item
poll 'served /feed.xml' 100 || { echo "the feed was never fetched"; exit 1; }
sleep 1
if [[ -n $(other_windows) ]]; then
    echo "a window besides the bar is open (an error box?):"
    for w in $(other_windows); do xwininfo -id "$w" | sed -n 's/^xwininfo: //p'; done
    screenshot "$BUILD/measure-bar-failure.png" || true
    exit 1
fi
poll line_moves 30 || { echo "the line does not scroll"; exit 1; }

(HOME=$REFERENCE_HOME DISPLAY=$REFERENCE_DISPLAY exec "$BUILD/bench/reference_bar") 2>"$WORK/reference.log" &
reference_pid=$!
BENCH_PIDS+=("$reference_pid")
reference_window() { DISPLAY=$REFERENCE_DISPLAY xdotool search --all --pid "$reference_pid" --onlyvisible --name . | head -1; }
poll '[[ -n $(reference_window) ]]' 100 || { echo "the reference bar never appeared"; cat "$WORK/reference.log"; exit 1; }
reference_y=$(DISPLAY=$REFERENCE_DISPLAY xwininfo -id "$(reference_window)" | awk '/Absolute upper-left Y/{print $NF}')
sleep 3

echo "bar: pid $TICKER_PID, X server $BAR_XVFB on $BAR_DISPLAY; reference: pid $reference_pid, X server $REFERENCE_XVFB on $REFERENCE_DISPLAY"
for pid in "$TICKER_PID" "$BAR_XVFB" "$reference_pid" "$REFERENCE_XVFB"; do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid is gone"; cat "$DESK_HOME/ticker.log" "$WORK/reference.log"; exit 1; }
done
bar_rate_before=$(scroll_rate "$BAR_DISPLAY" "$BAR_Y" 4)
reference_rate_before=$(scroll_rate "$REFERENCE_DISPLAY" "$reference_y" 4)
echo "== scroll rate before (px/s; 100 expected): bar $bar_rate_before, reference $reference_rate_before"

echo "== $WINDOWS windows of $WINDOW_SECONDS s"
for i in $(seq "$WINDOWS"); do
    python3 "$FIGURES" usage "$WINDOW_SECONDS" \
        bar="$TICKER_PID" bar_x="$BAR_XVFB" reference="$reference_pid" reference_x="$REFERENCE_XVFB" >>"$WORK/windows.json"
    echo "window $i done"
done

bar_rate_after=$(scroll_rate "$BAR_DISPLAY" "$BAR_Y" 4)
reference_rate_after=$(scroll_rate "$REFERENCE_DISPLAY" "$reference_y" 4)
echo "== scroll rate after (px/s): bar $bar_rate_after, reference $reference_rate_after"
kill -TERM "$reference_pid" 2>/dev/null || true
wait "$reference_pid" 2>/dev/null || true
sed -n 's/^reference_bar: /reference bar timer: /p' "$WORK/reference.log"

python3 "$FIGURES" bar-report "$WORK/windows.json" "$MAX_CPU_RATIO" "$MAX_RSS_MB" "$bar_rate_before" "$bar_rate_after"
