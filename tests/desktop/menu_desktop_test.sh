#!/usr/bin/env bash
# The owner-drawn menu on a real desktop: reach the language submenu with
# the keyboard, switch to English, open it again; the texts change, the
# widths don't, and the language mark moves to the English item.
#   menu_desktop_test.sh TICKER_EXECUTABLE WORKDIR ARTIFACT_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ticker=$1 workdir=$2 artifacts=$3
mkdir -p "$artifacts"
start_desktop bottom
trap stop_desktop EXIT
start_ticker "$ticker" "$workdir" || exit 1

# Opens the language submenu from the keyboard; prints the geometry of each
# open popup, top level first.
open_language_menu() {
    IFS=, read -r _ bar_y _ _ <<<"$(geometry_of "$BAR")"
    xdotool mousemove 700 $((bar_y + 9)) click 3
    wait_popups 1 && xdotool key Down Down Right
    wait_popups 2 && xdotool key Down Right
    wait_popups 3
    for w in $(menu_windows); do geometry_of "$w"; done | sort -t, -k1,1n
}

# Waits until the given number of popups are open and all drawn.
wait_popups() { # count
    poll "[[ \$(menu_windows | wc -l) -ge $1 ]]" 100 || { echo "only $(menu_windows | wc -l) of $1 popups opened" >&2; return 1; }
    for w in $(menu_windows); do
        wait_painted "$w" || { echo "popup $w never finished drawing" >&2; return 1; }
    done
}

# Pixel colour at screen (x, y) in a screenshot taken of the whole screen.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }

mark_column() { # screenshot submenu-geometry row -> colour of the language box's left edge
    IFS=, read -r x y _ _ <<<"$2"
    pixel "$1" $((x + 2)) $((y + 19 * $3 + 9))
}

before=$(open_language_menu)
screenshot "$DESK_HOME/italian.png"
screenshot "$artifacts/menu-italian.png" 700x300+650+760
language_menu=$(sed -n 3p <<<"$before")
check "three popups open from the keyboard" test "$(wc -l <<<"$before")" -eq 3
check "Italian is marked" test "$(mark_column "$DESK_HOME/italian.png" "$language_menu" 0)" == "0,0,0"
check "English is not marked" test "$(mark_column "$DESK_HOME/italian.png" "$language_menu" 1)" != "0,0,0"

xdotool key Down Return # english
poll '[[ -z $(menu_windows) ]]' 100 || fail "choosing English left the menu open"
after=$(open_language_menu)
screenshot "$DESK_HOME/english.png"
screenshot "$artifacts/menu-english.png" 700x300+650+760
language_menu=$(sed -n 3p <<<"$after")
check "English is marked" test "$(mark_column "$DESK_HOME/english.png" "$language_menu" 1)" == "0,0,0"
check "Italian is no longer marked" test "$(mark_column "$DESK_HOME/english.png" "$language_menu" 0)" != "0,0,0"

# Same popups, same sizes: only the texts changed.
sizes() { cut -d, -f3,4 <<<"$1"; }
check "a language switch keeps every popup's size" test "$(sizes "$before")" == "$(sizes "$after")"
IFS=, read -r x y w h <<<"$(sed -n 1p <<<"$after")"
text_area=$((w - 45))x$h+$((x + 45))+$y
convert "$DESK_HOME/italian.png" -crop "$text_area" +repage "$DESK_HOME/italian-texts.png"
convert "$DESK_HOME/english.png" -crop "$text_area" +repage "$DESK_HOME/english-texts.png"
difference=$(compare -metric AE "$DESK_HOME/italian-texts.png" "$DESK_HOME/english-texts.png" null: 2>&1)
check "the top-level texts changed ($difference pixels)" test "${difference%%.*}" -gt 100
xdotool key Escape Escape Escape
finish
