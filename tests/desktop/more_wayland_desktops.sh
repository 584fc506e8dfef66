#!/usr/bin/env bash
# The bar on the Wayland compositors that CI does not install, each headless
# with XWayland: KWin (kwin_wayland --virtual), which offers the layer shell,
# and mutter (--headless), which does not. It installs them first (as root,
# or through sudo), runs the program on each, and prints one line per
# compositor for the README's table:
# - KWin: the bar is a layer surface; the size KWin gives it is read from the
#   program's own protocol log (WAYLAND_DEBUG), as KWin offers no screenshot
#   tool to a headless session;
# - mutter: no layer surface is asked for, and the bar is an X11 dock on
#   XWayland: its place and the screen's size are read from XWayland.
# On both a termination signal ends the program with code 0.
#   tests/desktop/more_wayland_desktops.sh [BUILD_DIR]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
ticker=$build/src/app/tivranews
[[ -x $ticker ]] || { echo "build the program first: $ticker is missing" >&2; exit 2; }

packages=(kwin-wayland mutter xwayland dbus-daemon x11-utils xdotool)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=()
    ((EUID != 0)) && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

artifacts=$build/artifacts/more-wayland-desktops
mkdir -p "$artifacts"
results=()

poll() { # command [tries of 0.1 s]
    local tries=${2:-100}
    for _ in $(seq "$tries"); do
        eval "$1" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# The display of the XWayland that the compositor (a process group) started,
# and its authority file if it has one.
xwayland_of() { # process group
    ps -eo pgid=,args= | awk -v g="$1" '$1 == g && $2 ~ /Xwayland$/ { print $3; exit }'
}
xauthority_of() { # process group
    ps -eo pgid=,args= | awk -v g="$1" '$1 == g && $2 ~ /Xwayland$/ {
        for (i = 3; i < NF; ++i) if ($i == "-auth") print $(i + 1); exit }'
}

run() { # name command...
    local name=$1 home result=() code
    shift
    home=$(mktemp -d)
    mkdir -m 700 "$home/runtime"
    local log=$artifacts/$(tr -cs "a-z0-9\n" - <<<"$name")
    # A session bus of its own; setsid makes the compositor a process
    # group, ended whole at the end.
    setsid env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
        dbus-run-session -- "$@" >"$log-compositor.log" 2>&1 &
    local group=$!
    local socket display
    poll '[[ -S $home/runtime/wayland-test ]]' 150 && socket=$home/runtime/wayland-test
    poll '[[ -n $(xwayland_of $group) ]]' 150 && display=$(xwayland_of "$group")
    export XAUTHORITY=$(xauthority_of "$group")
    [[ -n $XAUTHORITY ]] || unset XAUTHORITY
    if [[ -z ${socket:-} || -z ${display:-} ]]; then
        results+=("| $name | the compositor did not start (see $log-compositor.log) |")
        kill -- -"$group" 2>/dev/null
        rm -rf "$home"
        return
    fi
    (cd "$(dirname "$ticker")" && exec env XDG_RUNTIME_DIR="$home/runtime" WAYLAND_DISPLAY="$socket" \
        DISPLAY="$display" WAYLAND_DEBUG=1 "$ticker") >"$log-ticker.log" 2>&1 &
    local ticker_pid=$!
    # Either a layer surface configured and drawn, or an X11 window.
    poll "grep -q 'zwlr_layer_surface_v1@[0-9]*\.configure' '$log-ticker.log' && grep -q 'wl_surface@[0-9]*\.attach' '$log-ticker.log' ||
          [[ -n \$(DISPLAY=$display xdotool search --all --onlyvisible --pid $ticker_pid --name '^Tivra News\$') ]]" 200
    local configure
    configure=$(grep -o 'zwlr_layer_surface_v1@[0-9]*\.configure([0-9]*, [0-9]*, [0-9]*)' "$log-ticker.log" | tail -1)
    if [[ -n $configure ]]; then
        result=("a layer surface of $(sed 's/.*(\([0-9]*\), \([0-9]*\), \([0-9]*\))/\2 x \3/' <<<"$configure") px on the output's bottom edge")
    else
        local bar screen
        bar=$(DISPLAY=$display xdotool search --all --onlyvisible --pid "$ticker_pid" --name '^Tivra News$' | head -1)
        if [[ -n $bar ]]; then
            # Docking settles once the compositor has placed the window.
            sleep 2
            screen=$(DISPLAY=$display xwininfo -root | awk '/Width:/{w=$NF} /Height:/{h=$NF} END{print w "x" h}')
            result=("no layer surface; an X11 dock at $(DISPLAY=$display xwininfo -id "$bar" |
                awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF}
                     END{print x "," y " " w "x" h}') on XWayland's ${screen} screen")
        else
            result=("the bar never showed (see $log-ticker.log)")
        fi
    fi
    kill -TERM "$ticker_pid"
    poll "! kill -0 $ticker_pid" 100
    if kill -0 "$ticker_pid" 2>/dev/null; then
        result+=("a termination signal did not end the program")
        kill -KILL "$ticker_pid"
    else
        wait "$ticker_pid"
        code=$?
        result+=("a termination signal ends it with code $code")
    fi
    kill -- -"$group" 2>/dev/null
    rm -rf "$home"
    local line
    line=$(printf '%s; ' "${result[@]}")
    results+=("| $name | ${line%; } |")
    echo "$name: ${line%; }"
}

# kwin_wayland carries file capabilities, which a container may refuse to
# exec; a copy of it carries none.
kwin_dir=$(mktemp -d)
cp /usr/bin/kwin_wayland "$kwin_dir/kwin_wayland"
run "KWin 5.27 (kwin_wayland --virtual)" "$kwin_dir/kwin_wayland" --virtual --xwayland --width 1280 --height 720 \
    --socket wayland-test
rm -rf "$kwin_dir"
run "mutter 43 (--headless)" mutter --headless --wayland --virtual-monitor 1280x720 --wayland-display wayland-test

echo
echo "| compositor | result |"
echo "|---|---|"
printf '%s\n' "${results[@]}"
