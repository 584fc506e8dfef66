#!/usr/bin/env bash
# Whether the bar gives back the memory of its refreshes: see soak_refresh.py.
#     bench/soak_refresh.sh [BUILD_DIR]        (default: build)
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/soak_refresh.py" "$@"
