#!/usr/bin/env bash
# A virtual X desktop for running the ticker: Xvfb with a window manager and
# its usual panel, or the same desktop stopped again.
#
#   desktop.sh start :N|- [WxHxD] [top|bottom] [SETUP]   prints DESK_DISPLAY= XVFB_PID= WM_PID=
#                     PANEL_PID= DESK_PIDS= DESK_HOME= (and OPENBOX_PID= TINT2_PID=); with -
#                     the X server chooses a free display itself
#   desktop.sh panel top|bottom HOME OLDPID   moves the tint2 panel to that edge, prints TINT2_PID=
#   desktop.sh stop PID...                    stops exactly those processes
#
# SETUP is one of
#   openbox   openbox with a tint2 panel at the given edge (the default)
#   xfce      xfwm4 with xfce4-panel in its default layout (panels at the top and bottom)
#   i3        i3 with i3bar at the bottom
#   icewm     IceWM with its own taskbar at the bottom
#   fluxbox   fluxbox with its own toolbar at the bottom
#   marco     marco with mate-panel (panels at the top and bottom)
#   kwin      kwin_x11 with a tint2 panel at the given edge
#   mutter    mutter with a tint2 panel at the given edge
# DESK_MONITORS=2 splits a 3840-pixel-wide screen into two RandR monitors,
# the primary one on the right.
#
# The printed lines are shell assignments: eval "$(desktop.sh start -)".
set -euo pipefail

wait_for() { # tries a command for up to 10 s
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

work_area() { xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | cut -d, -f1-4; }

# Every reservation on the desktop, one line per window: left, right, top, bottom.
struts() {
    local w
    for w in $(xwininfo -root -tree 2>/dev/null | awk '/^ +0x/{print $1}'); do
        xprop -id "$w" _NET_WM_STRUT_PARTIAL _NET_WM_STRUT 2>/dev/null | sed -n 's/.*= //p' | head -1
    done | sort
}

start_panel() { # edge home -> pid; waits until the work area leaves the panel out
    local edge=$1 home=$2 before
    before=$(work_area)
    sed -e "s/^panel_position = .*/panel_position = $edge center horizontal/" \
        -e "s/^autohide = .*/autohide = 0/" \
        /etc/xdg/tint2/tint2rc >"$home/tint2-$edge.rc"
    tint2 -c "$home/tint2-$edge.rc" >>"$home/tint2.log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        local now
        now=$(work_area)
        [[ -n $now && $now != "$before" ]] && break
        sleep 0.1
    done
    echo "$pid"
}

# Waits until some window reserves an edge (a panel is up), for up to 15 s.
wait_for_struts() {
    local until=$((SECONDS + 15))
    while ((SECONDS < until)); do
        [[ -n $(struts) ]] && return 0
        sleep 0.2
    done
    return 1
}

wm_is_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# A session bus of the desktop's own, stopped with it; echoes its address
# for the caller's environment.
start_session_bus() {
    eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
        read -r address; read -r pid; echo "DBUS_SESSION_BUS_ADDRESS='$address' dbus_pid=$pid"; })"
    export DBUS_SESSION_BUS_ADDRESS
    echo "DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
    extra_pids+=("$dbus_pid")
    export NO_AT_BRIDGE=1 # no accessibility bus that would outlive the desktop
}

start_xfce() { # home
    local conf=$1/.config/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$conf"
    # The panel's own first-start layout, without asking.
    cp /etc/xdg/xfce4/panel/default.xml "$conf/xfce4-panel.xml"
    start_session_bus
    xfwm4 --compositor=off >"$1/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_is_up
    xfce4-panel >"$1/panel.log" 2>&1 &
    panel_pid=$!
    wait_for_struts
}

start_i3() { # home
    cat >"$1/i3.conf" <<'CONF'
# i3 config file (v4)
font pango:DejaVu Sans 9
bar {
    position bottom
    tray_output none
    workspace_buttons yes
}
CONF
    i3 -c "$1/i3.conf" >"$1/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_is_up
    wait_for_struts
}

start_icewm() { # home
    icewm >"$1/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_is_up
    wait_for_struts
}

start_fluxbox() { # home
    # No wallpaper: its helper complains in a window of its own.
    mkdir -p "$1/.fluxbox"
    echo "background: none" >"$1/.fluxbox/overlay"
    fluxbox >"$1/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_is_up
    # Its toolbar reserves no edge; the work area says when it is up.
    local until=$((SECONDS + 15))
    while ((SECONDS < until)); do
        [[ -n $(work_area) && $(work_area) != "0, 0, $(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) .*/\1, \2/p')" ]] && break
        sleep 0.2
    done
    # What the toolbar keeps: the test's free area cannot read it elsewhere.
    local screen_h area
    screen_h=$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) .*/\1/p')
    area=$(work_area | tr -d ' ')
    if [[ -n $area ]]; then
        echo "DESK_WM_BOTTOM=$((screen_h - $(cut -d, -f2 <<<"$area") - $(cut -d, -f4 <<<"$area")))"
    fi
}

start_marco() { # home
    start_session_bus
    marco --no-composite >"$1/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_is_up
    mate-panel >"$1/panel.log" 2>&1 &
    panel_pid=$!
    wait_for_struts
}

start_wm_with_tint2() { # home edge command...
    local home=$1 edge=$2
    shift 2
    "$@" >"$home/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_is_up
    panel_pid=$(start_panel "$edge" "$home")
}

stop_half_started() {
    [[ -n $started ]] && return
    echo "desktop $setup did not come up on $disp: $(tail -2 "$home/wm.log" 2>/dev/null)" >&2
    for p in $panel_pid $wm_pid "${extra_pids[@]}" $xvfb_pid; do kill "$p" 2>/dev/null || true; done
    rm -rf "$home"
}

split_monitors() { # WxH of the screen: two RandR monitors side by side, the right one primary
    local w=${1%x*} h=${1#*x}
    local half=$((w / 2))
    # The right one takes the screen's output, which drops the output's own
    # monitor over the whole screen: two monitors, not three.
    local output
    output=$(xrandr --query | awk '$2 == "connected" {print $1; exit}')
    xrandr --setmonitor left "$half/254x$h/286+0+0" none
    xrandr --setmonitor '*right' "$half/254x$h/286+$half+0" "${output:-none}"
}

case ${1:-} in
start)
    disp=${2:?display, e.g. :77, or - for one the server chooses}
    geom=${3:-1920x1080x24}
    edge=${4:-bottom}
    setup=${5:-openbox}
    if [[ $disp != - ]] && [[ -e /tmp/.X11-unix/X${disp#:} || -e /tmp/.X${disp#:}-lock ]]; then
        echo "display $disp looks taken" >&2
        exit 1
    fi
    home=$(mktemp -d -t desk.XXXXXX)
    mkdir -p "$home/.config" "$home/.cache"
    if [[ $disp == - ]]; then
        # The server takes a free display itself and writes its number once
        # it accepts connections: no other server can take the same one.
        Xvfb -displayfd 3 -screen 0 "$geom" -nolisten tcp -noreset 3>"$home/display" >"$home/xvfb.log" 2>&1 &
        xvfb_pid=$!
        wait_for grep -q '^[0-9][0-9]*$' "$home/display" || true
        disp=:$(head -1 "$home/display")
    else
        Xvfb "$disp" -screen 0 "$geom" -nolisten tcp -noreset >"$home/xvfb.log" 2>&1 &
        xvfb_pid=$!
    fi
    export DISPLAY=$disp HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
    if ! wait_for xdpyinfo; then
        echo "Xvfb did not come up on $disp" >&2
        kill "$xvfb_pid" 2>/dev/null || true
        exit 1
    fi
    wm_pid= panel_pid= extra_pids=() started=
    # A desktop that does not come up leaves nothing behind, and says why.
    trap 'stop_half_started' EXIT
    [[ ${DESK_MONITORS:-1} == 2 ]] && split_monitors "${geom%x*}" >"$home/xrandr.log" 2>&1
    case $setup in
    openbox) start_wm_with_tint2 "$home" "$edge" openbox ;;
    kwin) start_wm_with_tint2 "$home" "$edge" kwin_x11 ;;
    mutter) start_wm_with_tint2 "$home" "$edge" mutter --x11 ;;
    xfce) start_xfce "$home" ;;
    i3) start_i3 "$home" ;;
    icewm) start_icewm "$home" ;;
    fluxbox) start_fluxbox "$home" ;;
    marco) start_marco "$home" ;;
    *)
        echo "unknown desktop $setup" >&2
        kill "$xvfb_pid"
        exit 2
        ;;
    esac
    echo "DESK_DISPLAY=$disp"
    echo "XVFB_PID=$xvfb_pid"
    echo "WM_PID=$wm_pid"
    echo "PANEL_PID=$panel_pid"
    if [[ $setup == openbox ]]; then
        echo "OPENBOX_PID=$wm_pid"
        echo "TINT2_PID=$panel_pid"
    fi
    echo "DESK_PIDS='$xvfb_pid $wm_pid $panel_pid ${extra_pids[*]}'"
    echo "DESK_HOME=$home"
    started=1
    ;;
panel)
    edge=${2:?top or bottom}
    home=${3:?desktop home}
    old=${4:?pid of the running panel}
    kill "$old" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
    echo "TINT2_PID=$(start_panel "$edge" "$home")"
    ;;
stop)
    shift
    for p in "$@"; do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq 30); do
        alive=0
        for p in "$@"; do kill -0 "$p" 2>/dev/null && alive=1; done
        ((alive == 0)) && break
        sleep 0.1
    done
    for p in "$@"; do kill -KILL "$p" 2>/dev/null || true; done
    ;;
*)
    sed -n '2,22p' "$0"
    exit 2
    ;;
esac
