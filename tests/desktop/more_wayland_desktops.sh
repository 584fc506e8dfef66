#!/usr/bin/env bash
# The bar on headless KWin and mutter, which CI does not install: see more_wayland_desktops.py.
#   tests/desktop/more_wayland_desktops.sh [BUILD_DIR]
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/more_wayland_desktops.py" "$@"
