#!/usr/bin/env bash
# ci-times.sh <phase log> [<label>=<ctest log>...]: the summary .ci/run prints last: the wall time of each
# phase, then the ten slowest tests of each ctest run (logs written with ctest's --output-log).
set -uo pipefail
phase_log=$1
shift
echo "== phase times (wall, seconds)"
if [ -f "$phase_log" ]; then
  awk '$1 !~ /-cpu$/ { printf "  %-28s %6d s%s\n", $1, $2, ($3 == "" ? "" : " (" $3 ")"); total += $2 }
       END { printf "  %-28s %6d s (%d min %d s)\n", "total", total, total / 60, total % 60 }' "$phase_log"
  echo "== build steps from the ninja logs (step durations summed, seconds)"
  awk '$1 ~ /-cpu$/ { printf "  %-28s %6d s\n", $1, $2 }' "$phase_log"
fi
for entry in "$@"; do
  label=${entry%%=*}
  log=${entry#*=}
  [ -f "$log" ] || continue
  # ctest's lines look like "  12/2450 Test  #345: name ......   Passed    1.23 sec".
  echo "== ten slowest tests: $label ($(grep -cE 'Test +#[0-9]+: ' "$log") run)"
  grep -E 'Test +#[0-9]+: .* sec$' "$log" |
    sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
    sort -rn | awk 'NR <= 10 { printf "  %8.2f s  %s\n", $1, $2 }'
done
