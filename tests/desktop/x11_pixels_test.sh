#!/usr/bin/env bash
# The bar's pixels on a real X server: the ticker's pixel tests, run on the
# xcb platform of a virtual desktop instead of offscreen. There the bar draws
# through its own child window and server-side pixmap, not through Qt.
#   x11_pixels_test.sh TEST_EXECUTABLE [test arguments...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

trap stop_desktop EXIT
start_desktop
QT_QPA_PLATFORM=xcb "$@"
