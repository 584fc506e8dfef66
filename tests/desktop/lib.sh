# Helpers for desktop tests (sourced): a virtual desktop, the ticker on it,
# and checks that read the windows back with xprop, xwininfo and xdotool.

DESKTOP_SH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/desktop.sh
failures=0
# The desktop under test is the virtual X server alone: in a Wayland session
# the bar would otherwise be a layer surface of the session's compositor.
unset WAYLAND_DISPLAY

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { # description command...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# Polls a command for up to $2 tenths of a second.
poll() {
    local cmd=$1 tries=${2:-50}
    for _ in $(seq "$tries"); do
        eval "$cmd" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Starts a web server that takes a free port on 127.0.0.1 itself and says
# "port N" on its output (python3 -u -m http.server 0 does); sets WEB_PID
# and WEB_PORT. A port picked beforehand could be taken by another run.
start_web_server() { # log command...
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    WEB_PID=$!
    poll 'grep -q " port [0-9]" "$log"' 100 || { echo "the web server never listened"; cat "$log"; return 1; }
    WEB_PORT=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$log" | head -1)
}

# A desktop on a display that its X server chooses (desktop.sh start -).
start_desktop() { # [edge] [setup, see desktop.sh]
    eval "$("$DESKTOP_SH" start - "${DESK_GEOMETRY:-1920x1080x24}" "${1:-bottom}" "${2:-openbox}")"
    export DISPLAY=$DESK_DISPLAY HOME=$DESK_HOME XDG_CONFIG_HOME=$DESK_HOME/.config XDG_CACHE_HOME=$DESK_HOME/.cache
    [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] && export DBUS_SESSION_BUS_ADDRESS
    read -ra DESKTOP_PIDS <<<"$DESK_PIDS"
}

stop_desktop() {
    [[ -n ${TICKER_PID:-} ]] && kill "$TICKER_PID" 2>/dev/null
    "$DESKTOP_SH" stop "${DESKTOP_PIDS[@]}" "${TINT2_PID:-}" 2>/dev/null || true
    [[ -n ${DESK_HOME:-} ]] && rm -rf "$DESK_HOME"
}

move_panel() { # edge
    eval "$("$DESKTOP_SH" panel "$1" "$DESK_HOME" "${TINT2_PID:-$PANEL_PID}")"
    PANEL_PID=$TINT2_PID
    find_panels
}

# Starts the ticker from a working directory; sets TICKER_PID and BAR.
start_ticker() { # executable workdir
    (cd "$2" && exec "$1") >"$DESK_HOME/ticker.log" 2>&1 &
    TICKER_PID=$!
    poll '[[ -n $(xdotool search --all --pid $TICKER_PID --name "^Tivra News$" 2>/dev/null) ]]' 100 \
        || { echo "the bar never appeared"; cat "$DESK_HOME/ticker.log"; return 1; }
    BAR=$(xdotool search --all --pid "$TICKER_PID" --name "^Tivra News$" | head -1)
}

work_area() { xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' '; }

geometry_of() { # window -> "x,y,w,h"
    [[ -n $1 ]] || return 1 # xwininfo without a window waits for a click
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /Width:/{w=$NF} /Height:/{h=$NF} END{print x "," y "," w "," h}'
}

# Finds the windows other than the bar that reserve an edge of the screen
# (panels), and the docks that reserve nothing (a panel that hides itself);
# slow on a busy desktop, so panels lists what it found last.
PANELS=() QUIET_DOCKS=()
find_panels() {
    local w props
    PANELS=() QUIET_DOCKS=()
    PANELS_SCANNED=1 # a desktop without panels is not scanned again and again
    for w in $(xwininfo -root -tree | awk '/^ +0x/{print $1}'); do
        ((w == BAR)) && continue
        props=$(xprop -id "$w" _NET_WM_STRUT_PARTIAL _NET_WM_STRUT _NET_WM_WINDOW_TYPE _PLAT_DOCK_ORDER 2>/dev/null)
        if grep -q "STRUT.*=" <<<"$props"; then
            is_viewable "$w" && PANELS+=("$w")
        elif grep -q _NET_WM_WINDOW_TYPE_DOCK <<<"$props" && ! grep -q "ORDER.*=" <<<"$props"; then
            QUIET_DOCKS+=("$w")
        fi
    done
}
panels() {
    [[ -n ${PANELS_SCANNED:-} ]] || find_panels
    printf '%s\n' "${PANELS[@]}"
}

# The primary monitor: "x,y,w,h"; the whole screen unless RandR says otherwise.
primary_monitor() {
    local line
    line=$(xrandr --listmonitors 2>/dev/null | awk '$2 ~ /^\+?\*/ {print $3}')
    if [[ $line =~ ^([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+)$ ]]; then
        echo "${BASH_REMATCH[3]},${BASH_REMATCH[4]},${BASH_REMATCH[1]},${BASH_REMATCH[2]}"
    else
        xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) .*/0,0,\1,\2/p'
    fi
}

# The primary monitor less what the panels on it reserve at the bottom of
# the screen: "x,y,w,h".
free_area() {
    local x y w h screen_h bottom=0 strut
    IFS=, read -r x y w h <<<"$(primary_monitor)"
    screen_h=$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) .*/\1/p')
    for p in $(panels); do
        strut=$(xprop -id "$p" _NET_WM_STRUT_PARTIAL _NET_WM_STRUT | grep = | head -1 | sed 's/.*= //; s/ //g')
        IFS=, read -r -a s <<<"$strut"
        # Over the monitor's columns (a plain strut spans them all).
        ((${#s[@]} >= 12 && (s[10] >= x + w || s[11] < x))) && continue
        ((s[3] > bottom)) && bottom=${s[3]}
    done
    # A dock that reserves nothing along the monitor's bottom edge keeps its
    # rows all the same (where it stands now: shown, or its strip).
    local dx dy dw dh
    for p in "${QUIET_DOCKS[@]}"; do
        is_viewable "$p" || continue
        IFS=, read -r dx dy dw dh <<<"$(geometry_of "$p")"
        ((dy + dh == y + h && dx < x + w && dx + dw > x && screen_h - dy > bottom)) && bottom=$((screen_h - dy))
    done
    # On the only monitor the window manager's work area counts too, with
    # the bar's own rows given back: a toolbar it draws itself reserves no
    # edge (DESK_WM_BOTTOM, read before the bar came), and a work area that
    # ends above the bar's top has another reservation in it.
    if [[ $(xrandr --listmonitors 2>/dev/null | sed -n 's/^Monitors: //p') == 1 ]]; then
        ((${DESK_WM_BOTTOM:-0} > bottom)) && bottom=$DESK_WM_BOTTOM
        local area_bottom bar_top
        area_bottom=$(work_area 2>/dev/null | awk -F, 'NF == 4 {print $2 + $4}')
        bar_top=$(geometry_of "${BAR:-}" 2>/dev/null | cut -d, -f2)
        [[ -n $area_bottom && -n $bar_top ]] && ((area_bottom < bar_top && screen_h - area_bottom > bottom)) &&
            bottom=$((screen_h - area_bottom))
    fi
    echo "$x,$y,$w,$((screen_h - bottom - y))"
}

# The bar's expected geometry: the bottom 19 rows of the free area.
docked_geometry() {
    IFS=, read -r x y w h <<<"$(free_area)"
    echo "$x,$((y + h - 19)),$w,19"
}

net_wm_state() { xprop -id "$1" _NET_WM_STATE; }

# Mapped popup menus of the ticker (override-redirect windows).
menu_windows() {
    for w in $(xdotool search --onlyvisible --pid "$TICKER_PID" 2>/dev/null); do
        xwininfo -id "$w" | grep -q "Override Redirect State: yes" && echo "$w"
    done
}

# Opens the bar's menu with a right-click on the bar. A click that comes
# while a menu just closed can be taken for the end of that menu's own
# click: three tries.
open_menu() {
    local bar_y bar_h opened=0
    IFS=, read -r _ bar_y _ bar_h <<<"$(geometry_of "$BAR")"
    for _ in 1 2 3; do
        xdotool mousemove 700 $((bar_y + bar_h / 2)) click 3
        poll '[[ -n $(menu_windows) ]]' 50 && { opened=1; break; }
    done
    ((opened)) || { fail "the menu did not open"; return 1; }
    wait_painted "$(menu_windows | head -1)" || { fail "the menu never finished drawing"; return 1; }
}

# Types address into the configuration window's edit box (menu: option,
# configure), reads it back through the clipboard and closes the window.
set_feed_address() { # address
    open_menu || return 1
    xdotool key Down Down Right Down Down Return
    local form2
    poll '[[ -n $(xdotool search --all --onlyvisible --pid $TICKER_PID --name "^Form2$") ]]' 100
    form2=$(xdotool search --all --onlyvisible --pid "$TICKER_PID" --name "^Form2$" | head -1)
    [[ -n $form2 ]] || { fail "configure showed no configuration window"; return 1; }
    xdotool windowactivate --sync "$form2" 2>/dev/null
    poll "has_focus $form2" 100 || fail "the configuration window never took the keyboard focus"
    echo -n | xclip -selection clipboard
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key ctrl+a ctrl+c
    poll '[[ -n $(xclip -o -selection clipboard 2>/dev/null) ]]' 100
    check "the feed address reads back as typed" test "$(xclip -o -selection clipboard 2>/dev/null)" == "$1"
    xdotool key alt+F4
    poll '[[ -z $(xdotool search --all --onlyvisible --pid $TICKER_PID --name "^Form2$") ]]' 100
    # The window that closes under the key takes its release with it: Alt
    # stays down for the X server, and the next right-click on the bar is
    # Alt+click, the window manager's.
    xdotool keyup alt
    check "alt+F4 closes the configuration window" \
        test -z "$(xdotool search --all --onlyvisible --pid "$TICKER_PID" --name "^Form2$")"
}

refresh() {
    open_menu || return 1
    xdotool key Down Return # refresh is the first item
}

# The error box is titled with the application title.
box_windows() { xdotool search --all --onlyvisible --pid "$TICKER_PID" --name '^tivranews$'; }

# What Ctrl+C copies from a message box: rule, title, rule, text, rule,
# button, rule, one per line.
copy_box() { # window
    echo -n | xclip -selection clipboard
    xdotool windowactivate --sync "$1" 2>/dev/null
    xdotool key ctrl+c
    poll '[[ -n $(xclip -o -selection clipboard 2>/dev/null) ]]' 100
    xclip -o -selection clipboard 2>/dev/null
}

screenshot() { # file [crop geometry]
    if [[ -n ${2:-} ]]; then
        import -silent -window root -crop "$2" +repage "$1"
    else
        import -silent -window root "$1"
    fi
}

finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}

# Waiting for conditions ---------------------------------------------------
# Bounded polls for what the checks wait on. Bounds count tries of at least
# a tenth of a second each: on a loaded machine a try takes longer, and the
# bound stretches with it.

# Succeeds when a command holds on every try for $2 tenths of a second.
holds() { # command tenths
    local cmd=$1 tries=$2
    for _ in $(seq "$tries"); do
        eval "$cmd" >/dev/null 2>&1 || return 1
        sleep 0.1
    done
}

is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

# The window, or one of its children, has the keyboard focus.
has_focus() { # window
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [[ $focus == "$1" ]] || xwininfo -id "$1" -children 2>/dev/null | grep -q "^ *$(printf '0x%x' "$focus") "
}

# Waits until the bar stands where it docks on two reads in a row: the
# window manager is done placing it.
wait_docked() { # [tries]
    local last="" now
    for _ in $(seq "${1:-150}"); do
        now=$(geometry_of "$BAR")
        [[ $now == "$(docked_geometry)" && $now == "$last" ]] && return 0
        last=$now
        sleep 0.1
    done
    echo "the bar never settled where it docks: at $now, docked is $(docked_geometry)"
    return 1
}

differing_pixel_count() { # image image -> pixels that differ; -1 for sizes that differ
    local count
    count=$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)
    [[ $count =~ ^[0-9.e+]+$ ]] && awk -v n="$count" 'BEGIN { printf "%d", n }' || echo -1
}

# Waits until a window is drawn and still: two shots of it in a row are the
# same and hold more than one colour.
wait_painted() { # window [tries]
    local shot=$DESK_HOME/painted-$1 x y w h
    [[ -n $1 ]] || return 1
    for i in $(seq "${2:-100}"); do
        IFS=, read -r x y w h <<<"$(geometry_of "$1")"
        screenshot "$shot-$((i % 2)).png" "${w}x${h}+${x}+${y}" 2>/dev/null
        if ((i > 1)) && [[ $(differing_pixel_count "$shot-0.png" "$shot-1.png") == 0 ]] \
            && (($(convert "$shot-0.png" -format '%k' info: 2>/dev/null || echo 0) > 1)); then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Shoots an area, then again until the second shot differs from the first:
# something in it moves. Prints how many pixels differ (0: nothing moved
# within the bound).
shoot_until_moved() { # first second crop [tries]
    local moved=0
    screenshot "$1" "$3"
    for _ in $(seq "${4:-50}"); do
        sleep 0.1
        screenshot "$2" "$3"
        moved=$(differing_pixel_count "$1" "$2")
        ((moved > 0)) && break
    done
    echo "$moved"
}

# The width of the box around an image's pixels darker than a quarter of
# full brightness: the ticker's text.
text_width() { # image
    local w
    w=$(convert "$1" -colorspace Gray -threshold 25% -negate -trim -format '%w' info: 2>/dev/null)
    echo "${w:-0}"
}

# The width of the text the bar shows now.
bar_text_width() {
    local x y w h
    IFS=, read -r x y w h <<<"$(geometry_of "$BAR")"
    screenshot "$DESK_HOME/bar-now.png" "${w}x${h}+${x}+${y}"
    text_width "$DESK_HOME/bar-now.png"
}

# After exit was chosen: the program ends, with code 0.
check_exit_code_0() {
    poll '! kill -0 $TICKER_PID' 150
    if kill -0 "$TICKER_PID" 2>/dev/null; then
        fail "exit did not end the process"
    else
        wait "$TICKER_PID"
        local code=$?
        TICKER_PID=
        check "exit ends the process with code 0 ($code)" test "$code" -eq 0
    fi
}
