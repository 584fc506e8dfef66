#!/usr/bin/env bash
# The dock checks of dock_desktop_test.sh on the desktops that CI does not
# install: fluxbox, marco + mate-panel, kwin_x11 + tint2, mutter + tint2, and
# openbox + tint2 on two RandR monitors (the primary one on the right). It
# installs the window managers first (as root, or through sudo), then prints
# one line per desktop for the README's table.
#   tests/desktop/more_desktops.sh [--all] [BUILD_DIR]   (--all: the CI desktops too)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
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
    timeout -k 10 "$limit" env "$@" bash "$here/dock_desktop_test.sh" "$setup" "$ticker" \
        "$(dirname "$ticker")" "$artifacts" >"$log" 2>&1
    local code=$? failed note
    failed=$(grep '^FAIL' "$log" | sed 's/^FAIL: //' | paste -sd ';' -)
    ((code == 124 || code == 137)) && failed="${failed:+$failed;}stopped after $limit s at: $(grep -E '^(ok|FAIL|note):' "$log" | tail -1)"
    ((code != 0 && code != 124 && code != 137)) && [[ -z $failed ]] && failed="exit code $code: $(tail -1 "$log")"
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
