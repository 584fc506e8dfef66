#!/usr/bin/env bash
# Ticks and memory while the bar refreshes from large and hostile feeds: see measure_refresh.py.
#     bench/measure_refresh.sh [BUILD_DIR]        (default: build)
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/measure_refresh.py" "$@"
