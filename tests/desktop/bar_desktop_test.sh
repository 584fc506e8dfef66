#!/usr/bin/env bash
# The bar on a real desktop: docking, window-manager hints, stacking, the
# popup menu, the configuration window and a clean exit.
#   bar_desktop_test.sh TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ticker=$1 workdir=$2 artifacts=$3
mkdir -p "$artifacts"
start_desktop bottom
trap stop_desktop EXIT
start_ticker "$ticker" "$workdir" || exit 1

# Docked directly above the bottom panel, as wide as the work area.
poll '[[ $(geometry_of $BAR) == $(docked_geometry) ]]' 30
check "bar docks to the bottom of the work area ($(geometry_of "$BAR") vs $(docked_geometry))" \
    test "$(geometry_of "$BAR")" == "$(docked_geometry)"
check "bar lies directly above the panel" test "$(docked_geometry)" == "0,1031,1920,19"
check "bar stays above other windows" grep -q _NET_WM_STATE_ABOVE <<<"$(net_wm_state "$BAR")"
check "bar has no taskbar entry" grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$(net_wm_state "$BAR")"
screenshot "$artifacts/bar.png" 1920x50+0+1030

# Another window raised over the bar does not cover it.
xlogo -geometry 400x300+100+900 &
other=$!
poll '[[ -n $(xdotool search --class xlogo 2>/dev/null) ]]' 50
other_window=$(xdotool search --class xlogo | tail -1)
xdotool windowactivate --sync "$other_window" 2>/dev/null
stack_index() { # window -> position in the stacking order, bottom first
    local i=0
    for w in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
        (( w == $1 )) && echo "$i"
        i=$((i + 1))
    done
}
xdotool windowraise "$other_window"
poll '(( $(stack_index $BAR) > $(stack_index $other_window) ))' 50
check "bar stacks above an activated window, and stays there" \
    holds '(( $(stack_index $BAR) > $(stack_index $other_window) ))' 5
kill "$other" 2>/dev/null

# Moving the panel to the top moves the bar to the bottom of the screen.
move_panel top
poll '[[ $(geometry_of $BAR) == 0,1061,1920,19 ]]' 30
check "bar follows the work area when the panel moves ($(geometry_of "$BAR"))" \
    test "$(geometry_of "$BAR")" == "0,1061,1920,19"

# The user can't move it: a window-manager move is undone.
xdotool windowmove "$BAR" 300 400
poll '[[ $(geometry_of $BAR) == 0,1061,1920,19 ]]' 50
check "bar returns to its dock after a move and stays ($(geometry_of "$BAR"))" \
    holds '[[ $(geometry_of $BAR) == 0,1061,1920,19 ]]' 5

# A right-click opens the menu at the pointer (above it, at the screen's bottom).
xdotool mousemove 700 1070 click 3
poll '[[ -n $(menu_windows) ]]' 30
menu=$(menu_windows | head -1)
IFS=, read -r mx my mw mh <<<"$(geometry_of "$menu")"
check "menu opens at the pointer ($mx,$my ${mw}x$mh)" test "$mx" -eq 700 -a \( "$my" -eq 1070 -o $((my + mh)) -eq 1070 \)
screenshot "$artifacts/menu-open.png" 400x300+650+800
xdotool key Escape
poll '[[ -z $(menu_windows) ]]' 30

# configure, chosen twice through the keyboard, shows one window.
open_configure() {
    xdotool mousemove 700 1070 click 3
    poll '[[ -n $(menu_windows) ]]' 30
    xdotool key Down Down Right Down Down Return
    poll '[[ -z $(menu_windows) ]]' 50
    poll '[[ -n $(xdotool search --all --onlyvisible --pid $TICKER_PID --name "^Form2$") ]]' 50
}
open_configure
open_configure
config_windows=$(xdotool search --all --onlyvisible --pid "$TICKER_PID" --name "^Form2$" | wc -l)
check "configure shows one configuration window ($config_windows)" test "$config_windows" -eq 1
form2=$(xdotool search --all --onlyvisible --pid "$TICKER_PID" --name "^Form2$" | head -1)
[[ -n $form2 ]] && check "configuration window has no taskbar entry" \
    grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$(net_wm_state "$form2")"
check "bar keeps no taskbar entry" grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$(net_wm_state "$BAR")"

# exit ends the process with code 0.
xdotool mousemove 700 1070 click 3
poll '[[ -n $(menu_windows) ]]' 30
wait_painted "$(menu_windows | head -1)"
xdotool key Up
wait_painted "$(menu_windows | head -1)"
screenshot "$artifacts/menu-exit.png" 400x300+650+800
xdotool key Return
check_exit_code_0

# At 144 dpi the bar is half as high again.
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t144\n')"
start_ticker "$ticker" "$workdir" || exit 1
poll '[[ $(geometry_of $BAR | cut -d, -f4) -ge 28 ]]' 30
IFS=, read -r _ y _ h <<<"$(geometry_of "$BAR")"
check "at 144 dpi the bar is 28 or 29 pixels high ($h) and still docked ($((y + h)))" \
    test \( "$h" -eq 28 -o "$h" -eq 29 \) -a $((y + h)) -eq 1080
xprop -root -remove RESOURCE_MANAGER
finish
