#!/usr/bin/env bash
# The bar keeps its place while the desktop changes under it: another
# workspace, a screen that changes size, the panel going and coming back,
# and a second instance of the program.
#   dock_events_desktop_test.sh SETUP TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
# SETUP names the desktop (see desktop.sh); openbox runs every step, the
# others the second instance only.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

setup=$1 ticker=$2 workdir=$3 artifacts=$4
mkdir -p "$artifacts"
start_desktop bottom "$setup"
trap 'kill "${FIRST_PID:-}" 2>/dev/null; stop_desktop' EXIT
start_ticker "$ticker" "$workdir" || exit 1
find_panels
wait_docked || fail "the bar is not docked at start"
start_geometry=$(geometry_of "$BAR")
echo "desktop: $setup, bar at $start_geometry, work area $(work_area)"

strut_bottom() { xprop -id "$1" _NET_WM_STRUT_PARTIAL | sed -n 's/.*= //p' | cut -d, -f4 | tr -d ' '; }
screen_size() { xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*x[0-9]*\) .*/\1/p'; }
# The top of the panel at the bottom of the screen.
panel_top() {
    local p
    for p in $(panels); do
        IFS=, read -r _ y _ h <<<"$(geometry_of "$p")"
        ((y + h == ${1:-1080})) && echo "$y" && return
    done
    return 1
}
# Every workspace's work area, one line each.
work_areas() { xprop -root _NET_WORKAREA | sed 's/.*= //' | tr -d ' ' | tr , '\n' | paste -d, - - - - | sort -u; }

# Xvfb has one mode; RandR switches to another that the test adds.
resize_screen() { # width height
    local mode=$1x$2 output
    output=$(xrandr --query | awk '$2 == "connected" {print $1; exit}')
    xrandr --query | grep -q "^ *$mode " || {
        xrandr --newmode "$mode" 10 "$1" $(($1 + 1)) $(($1 + 2)) $(($1 + 3)) "$2" $(($2 + 1)) $(($2 + 2)) $(($2 + 3))
        xrandr --addmode "$output" "$mode"
    }
    xrandr --output "$output" --mode "$mode" --fb "$mode"
}

if [[ $setup == openbox ]]; then
    # Another workspace: the bar is there too, and reserves its row there.
    wmctrl -s 1
    poll '[[ $(xprop -root _NET_CURRENT_DESKTOP | sed "s/.*= //") == 1 ]]' 50
    check "the bar is on every desktop ($(xprop -id "$BAR" _NET_WM_DESKTOP))" \
        test "$(xprop -id "$BAR" _NET_WM_DESKTOP | sed 's/.*= //')" == 4294967295
    check "the bar is viewable on workspace 2" is_viewable "$BAR"
    check "the work area is the same on every workspace ($(work_areas | tr '\n' ' '))" \
        test "$(work_areas | wc -l)" -eq 1
    screenshot "$artifacts/dock-events-workspace2.png"
    wmctrl -s 0

    # A smaller screen: on the panel, 1600 wide, its own row reserved.
    resize_screen 1600 900
    poll '[[ $(screen_size) == 1600x900 ]] && panel_top 900' 50
    find_panels
    poll '[[ $(geometry_of $BAR) == 0,$(($(panel_top 900) - 19)),1600,19 ]]' 50
    check "after a resize to 1600x900 the bar sits on the panel ($(geometry_of "$BAR"), panel top $(panel_top 900))" \
        test "$(geometry_of "$BAR")" == "0,$(($(panel_top 900) - 19)),1600,19"
    check "it reserves its row and the panel's ($(strut_bottom "$BAR"))" \
        test "$(strut_bottom "$BAR")" == $((900 - $(panel_top 900) + 19))
    screenshot "$artifacts/dock-events-1600x900.png"
    resize_screen 1920 1080
    poll '[[ $(screen_size) == 1920x1080 ]]' 50
    find_panels
    poll '[[ $(geometry_of $BAR) == $start_geometry ]]' 50
    check "back at 1920x1080 the bar is where it began ($(geometry_of "$BAR"))" \
        test "$(geometry_of "$BAR")" == "$start_geometry"

    # The panel goes: the bar drops to the bottom within 2 s; it comes back:
    # the bar stands on it again.
    kill "$TINT2_PID"
    poll '[[ $(geometry_of $BAR) == 0,1061,1920,19 ]]' 20
    check "without the panel the bar drops to the bottom ($(geometry_of "$BAR"))" \
        test "$(geometry_of "$BAR")" == 0,1061,1920,19
    check "and reserves its row only ($(strut_bottom "$BAR"))" test "$(strut_bottom "$BAR")" == 19
    eval "$("$DESKTOP_SH" panel bottom "$DESK_HOME" "$TINT2_PID")"
    find_panels
    poll '[[ $(geometry_of $BAR) == $start_geometry ]]' 50
    check "a panel started again has the bar on it ($(geometry_of "$BAR"))" \
        test "$(geometry_of "$BAR")" == "$start_geometry"
fi

# A second instance stands on the first; they stay still; when the lower one
# exits, the upper comes down.
FIRST_PID=$TICKER_PID FIRST_BAR=$BAR
start_ticker "$ticker" "$workdir" || exit 1
SECOND_BAR=$BAR BAR=$FIRST_BAR
IFS=, read -r x y w h <<<"$start_geometry"
lower=$start_geometry upper="$x,$((y - 19)),$w,19"
stacked() { [[ $(geometry_of "$FIRST_BAR") == "$lower" && $(geometry_of "$SECOND_BAR") == "$upper" ]]; }
poll stacked 30
check "two bars stand one on the other ($(geometry_of "$FIRST_BAR") and $(geometry_of "$SECOND_BAR"))" stacked
check "and stay still" holds stacked 20
IFS=, read -r _ area_y _ area_h <<<"$(work_area)"
check "the work area ends above the two bars, no more than 2 px higher ($(work_area))" \
    test $((area_y + area_h)) -ge $((y - 19 - 2)) -a $((area_y + area_h)) -le $((y - 19))
screenshot "$artifacts/dock-events-$setup-two-bars.png"
kill -TERM "$FIRST_PID"
poll '! kill -0 $FIRST_PID' 50
wait "$FIRST_PID"
code=$?
check "the first instance ends with code 0 on SIGTERM ($code)" test "$code" -eq 0
FIRST_PID=
BAR=$SECOND_BAR
poll '[[ $(geometry_of $BAR) == $lower ]]' 30
check "the upper bar comes down ($(geometry_of "$BAR"))" test "$(geometry_of "$BAR")" == "$lower"
finish
