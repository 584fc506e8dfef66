#!/usr/bin/env bash
# What the scrolling bar costs next to the reference bar: see measure_bar.py.
#     bench/measure_bar.sh [BUILD_DIR]        (default: build)
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/measure_bar.py" "$@"
