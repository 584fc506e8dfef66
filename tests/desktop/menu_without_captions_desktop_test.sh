#!/usr/bin/env bash
# The menu without its captions on a real desktop: the program started from
# a folder without Language1.dat. The menu opens and stays open, its failure
# is told once it has closed, and exit still ends the program with code 0.
#   menu_without_captions_desktop_test.sh TICKER_EXECUTABLE ARTIFACT_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ticker=$1 artifacts=$2
mkdir -p "$artifacts"
start_desktop bottom
trap stop_desktop EXIT
workdir=$DESK_HOME/no-captions
mkdir -p "$workdir"
start_ticker "$ticker" "$workdir" || exit 1

# Waits for the error box, checks its text and closes it with Return.
expect_box() { # text
    poll '[[ -n $(box_windows) ]]' 150
    local box
    box=$(box_windows | head -1)
    [[ -n $box ]] || { fail "no error box saying \"$1\""; return 1; }
    local said
    said=$(copy_box "$box" | sed -n 4p)
    check "the error box says \"$1\" ($said)" test "$said" == "$1"
    xdotool key Return
    poll '[[ -z $(box_windows) ]]' 100
    check "Return closes the error box" test -z "$(box_windows)"
}

expect_box "Cannot open file Language1.dat."

# Holds on purpose: the menu must still be there 1.5 s after it opened, with
# no error box over it.
open_menu || exit 1
check "the menu stays open without its captions" holds '[[ -n $(menu_windows) && -z $(box_windows) ]]' 15
menu=$(menu_windows | head -1)
if [[ -n $menu ]]; then
    IFS=, read -r x y w h <<<"$(geometry_of "$menu")"
    screenshot "$DESK_HOME/menu.png"
    screenshot "$artifacts/menu-without-captions.png" "${w}x${h}+${x}+${y}"
    pixel() { convert "$DESK_HOME/menu.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
    check "the banner is there" test "$(pixel "$x" $((y + 88)))" == "128,128,128"
    check "the exit icon is there" test "$(pixel $((x + 31)) $((y + 73 + 2 + 8)))" != "$(pixel $((x + 60)) $((y + 73 + 9)))"
fi

# Closed, the menu tells its failure, once. (The box adds no full stop after
# a closing parenthesis.)
xdotool key Escape
poll '[[ -z $(menu_windows) ]]' 100 || fail "Escape left the menu open"
expect_box "List index out of bounds (0)"

# Up from no item reaches exit.
open_menu || exit 1
xdotool key Up Return
check_exit_code_0
finish
