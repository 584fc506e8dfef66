#!/usr/bin/env bash
# The dock checks of dock_desktop_test.py on the desktops that CI does not
# install: fluxbox, marco + mate-panel, kwin_x11 + tint2, mutter + tint2, and
# openbox + tint2 on two RandR monitors (the primary one on the right). It
# installs the window managers first (as root, or through sudo), then prints
# one line per desktop for the README's table. Each desktop also gets a
# window moved onto the bar's row and activated (--over-window).
#   tests/desktop/more_desktops.sh [--all] [BUILD_DIR]   (--all: the CI desktops too)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

# The bar stays over a normal window that is moved onto its row and
# activated (run by the script itself, one desktop per run):
#   more_desktops.sh --over-window SETUP TICKER ARTIFACT_DIR
over_window() {
    local setup=$1 ticker=$2 artifacts=$3 window bx by bw bh
    source "$here/lib.sh"
    start_desktop bottom "$setup"
    trap 'kill "${other:-}" 2>/dev/null; stop_desktop' EXIT
    start_ticker "$ticker" "$(dirname "$ticker")" || exit 1
    # The window goes onto the row where the bar docks, not where it first
    # appears.
    wait_docked 50 >/dev/null || true # i3 stacks its docks itself
    IFS=, read -r bx by bw bh <<<"$(geometry_of "$BAR")"
    xlogo -bg red -fg red -geometry 600x300+$((bx + 100))+$((by - 150)) 2>/dev/null &
    other=$!
    poll '[[ -n $(xdotool search --onlyvisible --class xlogo 2>/dev/null) ]]' 50
    window=$(xdotool search --onlyvisible --class xlogo | tail -1)
    [[ -n $window ]] || { fail "no window to activate"; finish; }
    local wx wy ww wh shot=$artifacts/over-$setup.png
    # Asked again until it gets there: a window manager may place the
    # window itself once it maps it; some keep it off the bar's row.
    poll 'xdotool windowmove "$window" $((bx + 100)) $((by - 150)) &&
        IFS=, read -r wx wy ww wh <<<"$(geometry_of "$window")" && ((wy + wh > by))' 20
    xdotool windowactivate "$window" 2>/dev/null
    wmctrl -i -a "$window"
    poll '(( $(xdotool getactivewindow 2>/dev/null) == window ))' 30
    red_at() { convert "$shot" -format "%[pixel:p{$1,$2}]" info: | grep -qE 'red|255,0,0'; }
    # Once the window shows where it is now (red), the stacking is done.
    poll 'IFS=, read -r wx wy ww wh <<<"$(geometry_of "$window")" &&
        screenshot "$shot" && red_at $((wx + 5)) $((wy + 5))' 30
    if ((wy + wh <= by)); then
        echo "note: the window manager keeps the window off the bar's row ($wx,$wy ${ww}x$wh)"
    else
        check "the bar stays over an activated window ($wx,$wy ${ww}x$wh)" \
            test -n "$(red_at $((wx + 5)) $((wy + 5)) && ! red_at $((wx + 100)) $((by + bh - 1)) && echo yes)"
    fi
    finish
}
if [[ ${1:-} == --over-window ]]; then
    shift
    over_window "$@"
    exit
fi
all=
[[ ${1:-} == --all ]] && { all=--all; shift; }
build=${1:-$root/build}
ticker=$build/src/app/tivranews
[[ -x $ticker ]] || { echo "build the program first: $ticker is missing" >&2; exit 2; }

# marco aborts without the MATE settings' schemas.
packages=(fluxbox marco mate-settings-daemon-common mate-panel kwin-x11 mutter x11-xserver-utils)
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

artifacts=$build/artifacts/more-desktops
mkdir -p "$artifacts"
results=()
limit=${MORE_DESKTOPS_LIMIT:-300} # seconds per desktop, as in CI
run() { # name setup [VAR=value...]
    local name=$1 setup=$2 log
    shift 2
    log=$artifacts/$(tr -cs "a-z0-9\n" - <<<"$name").log
    # Every wait in the test is bounded; the whole run is too, so that a
    # desktop that hangs a tool costs minutes, not the evening. timeout
    # ends the test's whole process group: its desktop goes with it.
    timeout -k 10 "$limit" env "$@" /usr/bin/python3 "$here/dock_desktop_test.py" "$setup" "$ticker" \
        "$(dirname "$ticker")" "$artifacts" >"$log" 2>&1
    local code=$? failed note broken=
    ((code == 124 || code == 137)) && broken="stopped after $limit s at: $(grep -E '^(ok|FAIL|note):' "$log" | tail -1)"
    ((code != 0 && code != 124 && code != 137)) && ! grep -q '^FAIL' "$log" && broken="exit code $code: $(tail -1 "$log")"
    timeout -k 10 120 env "$@" bash "$0" --over-window "$setup" "$ticker" "$artifacts" >"$log.over" 2>&1
    code=$?
    cat "$log.over" >>"$log"
    ((code != 0)) && ! grep -q '^FAIL' "$log.over" &&
        broken="${broken:+$broken;}the check over an activated window ended with $code: $(tail -1 "$log.over")"
    rm -f "$log.over"
    failed=$(grep '^FAIL' "$log" | sed 's/^FAIL: //' | paste -sd ';' -)${broken:+;$broken}
    failed=${failed#;}
    note=$(grep '^note: ' "$log" | sed 's/^note: //' | paste -sd ';' -)
    results+=("| $name | ${failed:-all checks pass} | $note |")
    echo "$name: ${failed:-all checks pass} ($note)"
}

if [[ -n $all ]]; then # the CI desktops too
    run "openbox + tint2" openbox
    run "xfwm4 + xfce4-panel" xfce
    run "i3 + i3bar" i3
    run icewm icewm
fi
run fluxbox fluxbox
run "marco + mate-panel" marco
run "kwin_x11 + tint2" kwin
run "mutter + tint2" mutter
run "openbox + tint2, two monitors" openbox DESK_MONITORS=2 DESK_GEOMETRY=3840x1080x24

echo
echo "| desktop | result | fullscreen |"
echo "|---|---|---|"
printf '%s\n' "${results[@]}"
