#!/usr/bin/env bash
# Started where no X display can be opened, the program says so in one line
# that names DISPLAY and exits with code 1, instead of Qt's abort. Its
# command-line answers need no display at all: --help and --version print
# and exit 0, anything else is refused with the usage and code 2.
#   no_display_test.sh TIVRANEWS
set -uo pipefail
program=$1 failures=0
report() { # report WHAT OK DETAILS
    if [[ $2 == yes ]]; then echo "ok: $1"; else echo "FAIL: $1: $3"; failures=$((failures + 1)); fi
}
for display in unset ":4095.0" "/nonexistent/socket:0"; do
    if [[ $display == unset ]]; then
        err=$(env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY timeout 5 "$program" 2>&1 >/dev/null)
    else
        err=$(env -u QT_QPA_PLATFORM DISPLAY="$display" timeout 5 "$program" 2>&1 >/dev/null)
    fi
    code=$?
    lines=$(grep -c . <<<"$err")
    ok=no; [[ $code == 1 && $lines == 1 && $err == *DISPLAY* ]] && ok=yes
    report "DISPLAY $display: $err" $ok "exit code $code, stderr: $err"
done

no_display() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 5 "$program" "$@"; }
out=$(no_display --help 2>/dev/null); code=$?
ok=no; [[ $code == 0 && $out == Usage:* && $out == *--menu* ]] && ok=yes
report "--help prints the usage, naming --menu" $ok "exit code $code, stdout: $out"
out=$(no_display --version 2>/dev/null); code=$?
ok=no; [[ $code == 0 && $out =~ ^tivranews\ [0-9]+\.[0-9]+ ]] && ok=yes
report "--version prints the version ($out)" $ok "exit code $code, stdout: $out"
err=$(no_display --bogus 2>&1 >/dev/null); code=$?
ok=no; [[ $code == 2 && $err == *Usage:* ]] && ok=yes
report "another argument is refused with the usage and code 2" $ok "exit code $code, stderr: $err"
exit $((failures > 0))
