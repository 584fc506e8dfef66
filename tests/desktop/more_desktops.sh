#!/usr/bin/env bash
# The dock checks on the desktops CI does not install: see more_desktops.py.
#   tests/desktop/more_desktops.sh [--all] [BUILD_DIR]   (--all: the CI desktops too)
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/more_desktops.py" "$@"
