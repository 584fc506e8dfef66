#!/usr/bin/env bash
# Whether the bar keeps its pace while it refreshes from large and hostile
# feeds, and how much memory that costs the program.
#
# The real tivranews runs on a virtual desktop (Xvfb + openbox + tint2); its
# feed address, typed into the configuration window, points at a web server
# on 127.0.0.1 that serves whichever feed is being measured. Each refresh is
# started from the bar's menu like a user would, and counts as over once an
# error box (if any) is read and closed and the program has gone back to idle.
# While the program works, this script leaves the X server alone: it learns
# of an error box from the server's report of a new window (xev), not by
# searching the window tree, and waits a moment before it touches the box.
#
#     bench/measure_refresh.sh [BUILD_DIR]        (default: build)
#
# Ticks, seen from outside: bench/tick_watch asks the X server (DAMAGE
# extension) to report every drawing into the bar's window and its
# subwindows. The bar draws on every tick (the line moves 1 px per 10 ms), so
# the reports are its ticks, whatever its drawing path, with no tracing of
# the program and no change to it. The gap between the server's time stamps
# of two reports is the time the screen stood still: measured while the line scrolls steadily, then
# during a refresh from a 10 MB feed and from a feed with 100,000 attributes
# on one item, and from the feeds of hostile descriptions (bench/make_feeds.py
# writes them all), from the click on refresh
# until the download, the load and the walk are over and the error box they
# end in (if any) has been open for BOX_SETTLE_SECONDS. A bar whose pixels stay the
# same need not draw, so those feeds (and the one shown before them) keep a
# line of wide letters in view all along; the other feeds' gaps are not
# measured, as their lines may leave the bar blank for seconds.
#
# Memory: the kernel's peak resident size of the program (VmHWM in
# /proc/PID/status), read after each refresh, over those two and the hostile
# feeds: tests/data/feeds/hostile, a million empty items, a 3 MiB one-word
# title (last, since it may end the program).
#
# Targets: no gap over 30 ms during a refresh, peak under 300 MB. Prints
# PASS or FAIL for each and exits 1 on a FAIL. A measurement, not a test: run
# it by hand, never from ctest.
#
# Needs the tivranews, urlfetch and tick_watch targets built.
# Environment: STEADY_SECONDS (default 5) of steady scrolling; SETTLE_SECONDS
# (default 300), the longest a refresh may take before it is reported as
# still running; BOX_SETTLE_SECONDS (default 0.5), how long an error box is
# left to open before it is read.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-${BUILD_DIR:-$ROOT/build}}" && pwd)
STEADY_SECONDS=${STEADY_SECONDS:-5}
SETTLE_SECONDS=${SETTLE_SECONDS:-300}
BOX_SETTLE_SECONDS=${BOX_SETTLE_SECONDS:-0.5}
MAX_GAP_MS=30
MAX_PEAK_MB=300
IDLE_CPU_PCT=10 # a scrolling bar uses a few per cent of a core

source "$ROOT/bench/lib.sh"
need_built "$BUILD/src/app/tivranews" tivranews
need_built "$BUILD/bench/tick_watch" tick_watch
need_tools Xvfb openbox tint2 xdotool xwininfo xprop xclip xev import python3
bench_init measure-refresh

echo "== setting up"
python3 "$ROOT/bench/make_feeds.py" "$WORK/feeds"
mkdir "$WORK/www"
serve_folder "$WORK/www"
desktop_up BAR
export DISPLAY=$BAR_DISPLAY HOME=$BAR_HOME
DESK_HOME=$BAR_HOME
start_program
configure_feed "http://127.0.0.1:$WEB_PORT/feed.xml"

now() { date +%s.%N; }

# Windows mapped on the root window (the window manager's frames, menus), as
# the X server reports them.
xev -root -event substructure >"$WORK/maps" 2>/dev/null &
BENCH_PIDS+=("$!")
maps() { grep -c '^MapNotify' "$WORK/maps" || true; }

# Waits until the refresh is over: reads and closes an error box, and
# requires two idle half-seconds in a row. Sets OUTCOME, and BOX_AT, the
# wall-clock time the script first touched an error box (empty without one).
settle() {
    local deadline=$((SECONDS + SETTLE_SECONDS)) idle=0 box cpu
    OUTCOME=walked
    BOX_AT=
    while ((idle < 2)); do
        kill -0 "$TICKER_PID" 2>/dev/null || { OUTCOME="the program died"; return; }
        ((SECONDS < deadline)) || { OUTCOME="still running after $SETTLE_SECONDS s"; return; }
        if (($(maps) > MAPS_SEEN)); then
            # A new window: the error box, left alone while it opens.
            sleep "$BOX_SETTLE_SECONDS"
            MAPS_SEEN=$(maps)
            [[ -n $BOX_AT ]] || BOX_AT=$(now)
            box=
            poll '[[ -n $(box_windows) ]]' 30 && box=$(box_windows | head -1)
            if [[ -n $box ]]; then
                OUTCOME="error box: $(copy_box "$box" | sed -n 4p)"
                xdotool key Return
                poll '[[ -z $(box_windows) ]]' 30 || true
                MAPS_SEEN=$(maps)
            fi
            idle=0
            continue
        fi
        cpu=$(python3 "$FIGURES" cpu "$TICKER_PID" 0.5 2>/dev/null) || continue
        if python3 -c "import sys; sys.exit(0 if $cpu < $IDLE_CPU_PCT else 1)"; then
            idle=$((idle + 1))
        else
            idle=0
        fi
    done
}

# Serves a feed and refreshes from it through the menu; sets OUTCOME, and
# REFRESH_FROM and REFRESH_TO, the wall-clock times of the click and of the end.
requests=0
refresh_from() { # feed file
    cp "$1" "$WORK/www/feed.tmp"
    mv -f "$WORK/www/feed.tmp" "$WORK/www/feed.xml"
    open_menu_patiently || { OUTCOME="the menu did not open"; REFRESH_FROM=$(now) REFRESH_TO=$(now); return; }
    MAPS_SEEN=$(maps)
    REFRESH_FROM=$(now)
    xdotool key Down Return # refresh is the first item
    requests=$((requests + 1))
    if poll "served /feed.xml $requests" 300; then
        settle
    else
        OUTCOME="the feed was never fetched"
    fi
    REFRESH_TO=$(now)
}

peak_mb() { python3 "$FIGURES" memory "$TICKER_PID" 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin)["hwm_mb"])'; }
field() { python3 -c "import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
size_mb() { python3 -c "import os, sys; print(f'{os.path.getsize(sys.argv[1]) / 1e6:.1f} MB')" "$1"; }

# A line on the bar first, so that it scrolls when the measuring starts.
refresh_from "$WORK/feeds/small.xml"
[[ $OUTCOME == walked ]] || { echo "the first refresh failed: $OUTCOME"; cat "$DESK_HOME/ticker.log"; exit 1; }
poll line_moves 30 || { echo "the line does not scroll"; exit 1; }
"$BUILD/bench/tick_watch" "$BAR" >"$WORK/ticks" 2>"$WORK/tick_watch.log" &
BENCH_PIDS+=("$!")
poll '[[ -s $WORK/ticks ]]' 50 || { echo "no tick seen"; cat "$WORK/tick_watch.log"; exit 1; }
echo "bar: pid $TICKER_PID, X server $BAR_XVFB on $BAR_DISPLAY; start peak $(peak_mb) MB"

echo "== $STEADY_SECONDS s of steady scrolling"
steady_from=$(now)
sleep "$STEADY_SECONDS"
steady=$(python3 "$FIGURES" gaps "$WORK/ticks" "$steady_from" "$(now)")
echo "steady: longest gap $(field "$steady" longest_ms) ms, median $(field "$steady" median_ms) ms over $(field "$steady" ticks) ticks"

longest_gap=0
last_peak=0
died_on=
stuck_on=
printf '== refreshes\n%-36s %9s %14s %10s %14s  %s\n' feed size "longest gap" median "peak so far" outcome
measure() { # feed file, "gap" to measure the ticks during its refresh
    local name size longest=- median=- gaps peak
    name=$(basename "$1")
    size=$(size_mb "$1")
    refresh_from "$1"
    if [[ ${2:-} == gap ]]; then
        # The refresh ends once its error box (if any) is open: the box's
        # copying and closing, the script's doing, are counted apart.
        gaps=$(python3 "$FIGURES" gaps "$WORK/ticks" "$REFRESH_FROM" "${BOX_AT:-$REFRESH_TO}")
        longest=$(field "$gaps" longest_ms) median=$(field "$gaps" median_ms)
        longest_gap=$(python3 -c "print(max($longest_gap, $longest))")
        if [[ -n $BOX_AT ]]; then
            gaps=$(python3 "$FIGURES" gaps "$WORK/ticks" "$BOX_AT" "$REFRESH_TO")
            box_gap=$(python3 -c "print(max(${box_gap:-0}, $(field "$gaps" longest_ms)))")
        fi
    fi
    if [[ $OUTCOME == "the program died" ]]; then
        peak="-"
        died_on=$name
    elif [[ $OUTCOME == still* ]]; then
        stuck_on=$name
        last_peak=$(peak_mb)
        peak="$last_peak MB"
    else
        last_peak=$(peak_mb)
        peak="$last_peak MB"
    fi
    printf '%-36s %9s %11s ms %7s ms %14s  %s\n' "$name" "$size" "$longest" "$median" "$peak" "$OUTCOME"
}
measure "$WORK/feeds/large.xml" gap
measure "$WORK/feeds/attributes.xml" gap
for feed in "$WORK"/feeds/desc-*.xml; do
    measure "$feed" gap
done
for feed in "$ROOT"/tests/data/feeds/hostile/*.xml "$WORK/feeds/items.xml" "$WORK/feeds/long-title.xml"; do
    [[ -n $died_on || -n $stuck_on ]] && break
    measure "$feed"
done

echo "== verdict"
verdict=0
if python3 -c "import sys; sys.exit(0 if $longest_gap <= $MAX_GAP_MS else 1)"; then gap_result=PASS; else gap_result=FAIL verdict=1; fi
echo "longest gap between two ticks while the large, attribute and description feeds load, are walked and their box opens: $longest_gap ms" \
    "(steady $(field "$steady" longest_ms) ms; target <= $MAX_GAP_MS ms)  $gap_result"
[[ -z ${box_gap:-} ]] || echo "longest gap while an error box is copied and closed: $box_gap ms (not a target)"
if [[ -n $died_on ]]; then
    echo "peak resident (VmHWM): at least $last_peak MB, then the program died on $died_on (target < $MAX_PEAK_MB MB)  FAIL"
    verdict=1
elif [[ -n $stuck_on ]]; then
    echo "peak resident (VmHWM): at least $last_peak MB; the refresh from $stuck_on never ended and the feeds" \
        "after it were not tried (target < $MAX_PEAK_MB MB)  FAIL"
    verdict=1
elif python3 -c "import sys; sys.exit(0 if $last_peak < $MAX_PEAK_MB else 1)"; then
    echo "peak resident (VmHWM) over the hostile feeds: $last_peak MB (target < $MAX_PEAK_MB MB)  PASS"
else
    echo "peak resident (VmHWM) over the hostile feeds: $last_peak MB (target < $MAX_PEAK_MB MB)  FAIL"
    verdict=1
fi
exit "$verdict"
