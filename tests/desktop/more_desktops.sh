#!/usr/bin/env bash
# The desktop tests on the desktops CI does not install: see more_desktops.py.
#   tests/desktop/more_desktops.sh [--all] [--runs N] [--jobs N] [--only NAME,...] [BUILD_DIR]
# Ends with code 1 when any desktop failed.
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/more_desktops.py" "$@"
