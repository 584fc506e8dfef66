#!/usr/bin/env bash
# Started where no X display can be opened, the program says so in one line
# that names DISPLAY and exits with code 1, instead of Qt's abort.
#   no_display_test.sh TIVRANEWS
set -uo pipefail
program=$1 failures=0
for display in unset ":4095.0" "/nonexistent/socket:0"; do
    if [[ $display == unset ]]; then
        err=$(env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY timeout 5 "$program" 2>&1 >/dev/null)
    else
        err=$(env -u QT_QPA_PLATFORM DISPLAY="$display" timeout 5 "$program" 2>&1 >/dev/null)
    fi
    code=$?
    lines=$(grep -c . <<<"$err")
    if [[ $code == 1 && $lines == 1 && $err == *DISPLAY* ]]; then
        echo "ok: DISPLAY $display: $err"
    else
        echo "FAIL: DISPLAY $display: exit code $code, stderr: $err"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
