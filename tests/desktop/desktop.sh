#!/usr/bin/env bash
# A virtual X desktop for running the ticker: Xvfb with the openbox window
# manager and a tint2 panel, or the same desktop stopped again.
#
#   desktop.sh start :N [WxHxD] [top|bottom]  prints XVFB_PID= OPENBOX_PID= TINT2_PID= DESK_HOME=
#   desktop.sh panel top|bottom HOME OLDPID   moves the panel to that edge, prints TINT2_PID=
#   desktop.sh stop PID...                    stops exactly those processes
#
# The printed lines are shell assignments: eval "$(desktop.sh start :77)".
set -euo pipefail

wait_for() { # tries a command for up to 10 s
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

work_area() { xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | cut -d, -f1-4; }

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

case ${1:-} in
start)
    disp=${2:?display, e.g. :77}
    geom=${3:-1920x1080x24}
    edge=${4:-bottom}
    num=${disp#:}
    if [[ -e /tmp/.X11-unix/X$num || -e /tmp/.X$num-lock ]]; then
        echo "display $disp looks taken" >&2
        exit 1
    fi
    home=$(mktemp -d -t desk.XXXXXX)
    mkdir -p "$home/.config" "$home/.cache"
    Xvfb "$disp" -screen 0 "$geom" -nolisten tcp -noreset >"$home/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$disp HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
    if ! wait_for xdpyinfo; then
        echo "Xvfb did not come up on $disp" >&2
        kill "$xvfb_pid" 2>/dev/null || true
        exit 1
    fi
    openbox >"$home/openbox.log" 2>&1 &
    ob_pid=$!
    wait_for sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
    t2_pid=$(start_panel "$edge" "$home")
    sleep 0.3
    echo "XVFB_PID=$xvfb_pid"
    echo "OPENBOX_PID=$ob_pid"
    echo "TINT2_PID=$t2_pid"
    echo "DESK_HOME=$home"
    ;;
panel)
    edge=${2:?top or bottom}
    home=${3:?desktop home}
    old=${4:?pid of the running panel}
    full=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) .*/0, 0, \1, \2/p')
    kill "$old" 2>/dev/null || true
    for _ in $(seq 100); do [[ $(work_area) == "$full" ]] && break; sleep 0.1; done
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
    sed -n '2,9p' "$0"
    exit 2
    ;;
esac
