#!/usr/bin/env bash
# timed.sh <phase> <command...>: runs the command and, when BREVANTO_PHASE_LOG names a file, appends
# "<phase> <seconds>" to it (failed runs too, marked "failed"). .ci/run prints the file at its end.
set -uo pipefail
phase=$1
shift
start=$(date +%s)
"$@"
status=$?
if [ -n "${BREVANTO_PHASE_LOG:-}" ]; then
  mark=""
  [ "$status" -eq 0 ] || mark=" failed"
  echo "$phase $(($(date +%s) - start))$mark" >>"$BREVANTO_PHASE_LOG"
fi
exit "$status"
