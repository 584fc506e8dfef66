#!/usr/bin/env bash
# The bar's place on a desktop with its usual panels: docked at the bottom of
# the area the panels leave, over none of them, with maximized windows ending
# above it; following a panel that moves; its menu from the mouse and the
# keyboard; off every taskbar; not movable; a clean exit. One program start.
#   dock_desktop_test.sh SETUP TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
# SETUP names the desktop (see desktop.sh); DESK_MONITORS=2 splits the
# screen into two monitors.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

setup=$1 ticker=$2 workdir=$3 artifacts=$4
mkdir -p "$artifacts"
start_desktop bottom "$setup"
trap 'kill "${other:-}" 2>/dev/null; stop_desktop' EXIT
start_ticker "$ticker" "$workdir" || exit 1
find_panels
echo "desktop: $setup, panels: $(for p in $(panels); do echo -n "$(geometry_of "$p") "; done)"

bar_geometry() { geometry_of "$BAR"; }
overlaps() { # "x,y,w,h" "x,y,w,h"
    local ax ay aw ah bx by bw bh
    IFS=, read -r ax ay aw ah <<<"$1"
    IFS=, read -r bx by bw bh <<<"$2"
    ((ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah))
}
overlapped_panels() { # and docks that reserve nothing, where they are shown
    local p
    for p in $(panels) "${QUIET_DOCKS[@]}"; do
        is_viewable "$p" && overlaps "$(bar_geometry)" "$(geometry_of "$p")" && echo -n "$(geometry_of "$p") "
    done
}
# i3 stacks the dock windows of its dock area by their class names itself:
# i3bar above, the bar at the screen's bottom.
[[ $setup == i3 ]] && docked_geometry() { primary_monitor | awk -F, '{print $1 "," $2 + $4 - 19 "," $3 ",19"}'; }
check_docked() { # what
    poll '[[ $(bar_geometry) == $(docked_geometry) && -z $(overlapped_panels) ]]' 50
    check "$1: bar at the bottom of the free area ($(bar_geometry) vs $(docked_geometry))" \
        test "$(bar_geometry)" == "$(docked_geometry)"
    check "$1: bar over no panel ($(overlapped_panels))" test -z "$(overlapped_panels)"
}

check_docked "at start"
screenshot "$artifacts/dock-$setup.png"
check "bar is a dock" grep -q _NET_WM_WINDOW_TYPE_DOCK <<<"$(xprop -id "$BAR" _NET_WM_WINDOW_TYPE)"
check "bar asks to stay off taskbars" grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$(net_wm_state "$BAR")"
IFS=, read -r bx by bw bh <<<"$(bar_geometry)"
screen_h=$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) .*/\1/p')
[[ $setup != i3 ]] && check "bar reserves its rows ($(xprop -id "$BAR" _NET_WM_STRUT_PARTIAL))" \
    test "$(xprop -id "$BAR" _NET_WM_STRUT_PARTIAL | sed 's/.*= //')" \
    == "0, 0, 0, $((screen_h - by)), 0, 0, 0, 0, 0, 0, $bx, $((bx + bw - 1))"

# A maximized window ends at or above the bar's top (i3 tiles it instead).
xlogo -bg red -fg red &
other=$!
poll '[[ -n $(xdotool search --onlyvisible --class xlogo 2>/dev/null) ]]' 50
window=$(xdotool search --onlyvisible --class xlogo | tail -1)
[[ $setup != i3 ]] && wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
window_bottom() { # of its contents (IceWM puts a maximized window's border off the work area)
    IFS=, read -r _ y _ h <<<"$(geometry_of "$window")"
    echo $((y + h))
}
bar_top() { bar_geometry | cut -d, -f2; }
poll '(( $(window_bottom) <= $(bar_top) && $(window_bottom) > 900 ))' 50
check "a maximized window ends above the bar ($(window_bottom) <= $(bar_top))" test "$(window_bottom)" -le "$(bar_top)"
screenshot "$artifacts/dock-$setup-maximized.png"

# Fullscreen windows are the window manager's business: say what it does.
wmctrl -i -r "$window" -b add,fullscreen
poll '[[ $(geometry_of $window | cut -d, -f3,4) == $(primary_monitor | cut -d, -f3,4) ]]' 30
IFS=, read -r bx by bw bh <<<"$(bar_geometry)"
screenshot "$artifacts/dock-$setup-fullscreen.png"
if [[ $(convert "$artifacts/dock-$setup-fullscreen.png" -format "%[pixel:p{$((bx + bw / 2)),$((by + bh - 1))}]" info:) =~ red|255,0,0 ]]; then
    echo "note: a fullscreen window covers the bar"
else
    echo "note: the bar stays over a fullscreen window"
fi
kill "$other" 2>/dev/null
other=

# The bar follows a panel that moves, where the desktop lets a script move one.
case $setup in
openbox | kwin | mutter)
    move_panel top
    check_docked "panel moved to the top"
    ;;
xfce)
    xfconf-query -c xfce4-panel -p /panels/panel-1/position -s "p=10;x=960;y=1066"
    poll '[[ $(free_area) != 0,0,1920,1080 ]]' 50
    check_docked "top panel moved to the bottom"
    ;;
esac

# The user can't move it.
xdotool windowmove "$BAR" 300 400
poll '[[ $(bar_geometry) == $(docked_geometry) ]]' 30
check "bar returns to its dock after a move ($(bar_geometry))" test "$(bar_geometry)" == "$(docked_geometry)"

# The menu opens at the pointer.
IFS=, read -r bx by bw bh <<<"$(bar_geometry)"
echo "bar at $bx,$by ${bw}x$bh"
# Clicks land on the bar, whichever monitor it is on.
px=$((bx + 700))
xdotool mousemove "$px" $((by + 9)) click 3
poll '[[ -n $(menu_windows) ]]' 30
IFS=, read -r mx my mw mh <<<"$(geometry_of "$(menu_windows | head -1)")"
check "menu opens at the pointer ($mx,$my ${mw}x$mh)" \
    test "$mx" -eq "$px" -a \( "$my" -eq $((by + 9)) -o $((my + mh)) -eq $((by + 9)) \)
xdotool key Escape
poll '[[ -z $(menu_windows) ]]' 30

# After a click on the bar, the keyboard opens the menu at its corner.
xdotool mousemove "$px" $((by + 9)) click 1
poll '(( $(xdotool getwindowfocus 2>/dev/null) == BAR ))' 30
check "a click gives the bar the keyboard" test "$(xdotool getwindowfocus 2>/dev/null)" == "$BAR"
xdotool key shift+F10
poll '[[ -n $(menu_windows) ]]' 30
menu=$(menu_windows | head -1)
check "shift+F10 opens the menu" test -n "$menu"
if [[ -n $menu ]]; then
    IFS=, read -r mx my mw mh <<<"$(geometry_of "$menu")"
    if [[ $setup == i3 ]]; then
        # i3 does not tell a dock where it put it, so Qt takes the bar
        # for where it asked to be.
        echo "note: the keyboard's menu opens at $mx,$my (${mw}x$mh)"
    else
        check "the keyboard's menu opens at the bar's corner ($mx,$my ${mw}x$mh)" \
            test "$mx" -eq "$bx" -a \( "$my" -eq "$by" -o $((my + mh)) -eq "$by" \)
    fi
    xdotool key Escape
    poll '[[ -z $(menu_windows) ]]' 30
fi

# exit ends the process with code 0.
xdotool mousemove "$px" $((by + 9)) click 3
poll '[[ -n $(menu_windows) ]]' 30
wait_painted "$(menu_windows | head -1)"
xdotool key Up Return
check_exit_code_0
finish
