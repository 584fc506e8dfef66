# Sourced by the measuring scripts: virtual desktops, a feed server on
# 127.0.0.1 and the real program on a desktop, all stopped again at exit.
# The desktop itself and the bar's menu are driven by the desktop tests'
# helpers (tests/desktop/lib.sh, desktop.sh), so both stay in step.
#
# Expects ROOT (the repository) and BUILD (the build folder); sets WORK, a
# scratch folder removed at exit. Call bench_init first.

source "$ROOT/tests/desktop/lib.sh"
FIGURES=$ROOT/bench/figures.py

bench_init() { # name
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    BENCH_PIDS=()     # our own processes
    BENCH_DESKTOP=()  # the processes desktop.sh started
    BENCH_HOMES=()
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_cleanup() {
    local pid
    for pid in "${BENCH_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${BENCH_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    ((${#BENCH_DESKTOP[@]})) && "$DESKTOP_SH" stop "${BENCH_DESKTOP[@]}"
    for home in "${BENCH_HOMES[@]}"; do rm -rf "$home"; done
    rm -rf "$WORK"
}

need_tools() { # command...
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/packages.txt lists its package)" >&2; exit 2; }
    done
}

need_built() { # path target
    [[ -x $1 ]] || { echo "no $1: build the $2 target first (cmake --build $BUILD --target $2)" >&2; exit 2; }
}

# Starts Xvfb + openbox + tint2 on a display the X server chooses; sets
# <prefix>_DISPLAY, <prefix>_XVFB (the X server's PID) and <prefix>_HOME.
desktop_up() { # prefix
    eval "$("$DESKTOP_SH" start -)" || { echo "the desktop did not come up" >&2; exit 1; }
    BENCH_DESKTOP+=("$XVFB_PID" "$OPENBOX_PID" "$TINT2_PID")
    BENCH_HOMES+=("$DESK_HOME")
    printf -v "$1_DISPLAY" %s "$DESK_DISPLAY"
    printf -v "$1_XVFB" %s "$XVFB_PID"
    printf -v "$1_HOME" %s "$DESK_HOME"
}

# Serves a folder over HTTP on 127.0.0.1; sets WEB_PORT and WEB_LOG.
serve_folder() { # folder
    WEB_LOG=$WORK/http.log
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >"$WEB_LOG" 2>&1 &
    BENCH_PIDS+=("$!")
    poll 'grep -q "Serving HTTP on 127.0.0.1 port" "$WEB_LOG"' 100 || { cat "$WEB_LOG"; exit 1; }
    WEB_PORT=$(sed -n 's/.*Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$WEB_LOG")
}

# Whether the server has answered a GET of that path with 200, COUNT times.
served() { # path [count]
    (($(grep -c "\"GET $1 HTTP/1.[01]\" 200" "$WEB_LOG") >= ${2:-1}))
}

# Starts the real program on the current DISPLAY, with HOME and DESK_HOME
# set to that desktop's; sets TICKER_PID and BAR (its window). It runs
# through a link of another name, so that whatever looks for the program by
# name on this shared machine leaves the measured one alone; it still finds
# its folder (and its download helper) beside the real executable.
start_program() {
    ln -sf "$BUILD/src/app/tivranews" "$WORK/bar-under-measure"
    start_ticker "$WORK/bar-under-measure" "$BUILD/src/app" || exit 1
    BENCH_PIDS+=("$TICKER_PID")
    poll '[[ $(geometry_of $BAR) == $(docked_geometry) ]]' 50 || true
    IFS=, read -r BAR_X BAR_Y BAR_W BAR_H <<<"$(geometry_of "$BAR")"
}

# Opens the bar's menu, more patiently than the desktop tests do: on a busy
# machine the program can take seconds to answer a click.
open_menu_patiently() {
    for _ in 1 2 3; do
        xdotool mousemove 700 $((BAR_Y + BAR_H / 2)) click 3
        poll '[[ -n $(menu_windows) ]]' 100 && { sleep 0.2; return 0; }
    done
    return 1
}

# Points the program at a feed address through its configuration window,
# once the bar answers clicks.
configure_feed() { # address
    open_menu_patiently || { echo "the menu never opened"; exit 1; }
    xdotool key Escape
    poll '[[ -z $(menu_windows) ]]' 50 || true
    # A right-click at once after the menu closed went unanswered here, time
    # after time; a moment later it opens the menu.
    sleep 1
    set_feed_address "$1"
    ((failures == 0)) || exit 1
}

# Windows of the program besides the bar: an error box, a leftover window.
other_windows() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$TICKER_PID" 2>/dev/null); do
        [[ $w != "$BAR" ]] && echo "$w"
    done
}

# The bar's strip on a display as raw grey pixels; prints the grab's mid time.
grab_strip() { # display y file
    local t0 t1
    t0=$(date +%s.%N)
    DISPLAY=$1 import -silent -window root -crop "${BAR_W}x${BAR_H}+0+$2" +repage -depth 8 "gray:$3"
    t1=$(date +%s.%N)
    python3 -c "print(($t0 + $t1) / 2)"
}

# Pixels per second the line on a display moves, from two grabs SPAN seconds
# apart; "?" when no line was in view in five tries.
scroll_rate() { # display y span
    local ta tb
    for _ in 1 2 3 4 5; do
        ta=$(grab_strip "$1" "$2" "$WORK/a.gray")
        sleep "$3"
        tb=$(grab_strip "$1" "$2" "$WORK/b.gray")
        python3 "$FIGURES" scroll "$WORK/a.gray" "$WORK/b.gray" "$BAR_W" "$BAR_H" "$ta" "$tb" && return
        sleep 1
    done
    echo "?"
}

# Whether the bar's pixels change within 0.2 s.
line_moves() {
    grab_strip "$DISPLAY" "$BAR_Y" "$WORK/a.gray" >/dev/null
    sleep 0.2
    grab_strip "$DISPLAY" "$BAR_Y" "$WORK/b.gray" >/dev/null
    ! cmp -s "$WORK/a.gray" "$WORK/b.gray"
}
