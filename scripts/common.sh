# Shared helpers for scripts/run and scripts/test (sourced, not executed).

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# Installs the Debian packages from scripts/packages.txt that are not there yet.
install_missing_packages() {
    local missing=()
    local pkg
    while read -r pkg; do
        [[ -z $pkg || $pkg == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done <"$ROOT/scripts/packages.txt"
    ((${#missing[@]} == 0)) && return 0

    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    ((EUID != 0)) && sudo=(sudo)
    # Another run installing at the same moment holds dpkg's lock: wait for it.
    local wait_for_lock=(-o DPkg::Lock::Timeout=600)
    "${sudo[@]}" apt-get "${wait_for_lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_for_lock[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# Runs the calling script again ("$0" "$@") holding the build folder, so
# that another run of scripts/test or scripts/run in the same folder waits
# until it is done. flock -o keeps the lock out of the processes the run
# starts: one that outlives it cannot hold the folder.
hold_build_dir() { # "$0" "$@"
    [[ -n ${TIVRA_HOLDS_BUILD_DIR:-} ]] && return 0
    mkdir -p "$BUILD_DIR"
    local lock=$BUILD_DIR/.build.lock
    flock -n "$lock" true || echo "Another run is using $BUILD_DIR: waiting for it to finish."
    TIVRA_HOLDS_BUILD_DIR=1 exec flock -o "$lock" "$@"
}

# configure_and_build [TARGET...]: the whole tree when no target is named.
configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DBUILD_TESTING=ON
    if (($#)); then
        cmake --build "$BUILD_DIR" --target "$@"
    else
        cmake --build "$BUILD_DIR"
    fi
}
