#!/usr/bin/env bash
# ninja-times.sh <build dir> <label>: sums the compile, link and other steps of the build from its
# .ninja_log (each step's duration, so these are CPU-side times, not wall time) and appends them to
# BREVANTO_PHASE_LOG as "<label>-compile-cpu", "<label>-link-cpu" and "<label>-other-cpu"; then prints
# the ten slowest compile steps.
set -euo pipefail
log=$1/.ninja_log
[ -f "$log" ] || exit 0
# A log line: start-ms end-ms mtime output command-hash. A step with several outputs has a line for
# each, with one hash; a later run's line for an output replaces the earlier one.
read -r compile link other steps < <(awk -F'\t' 'NR > 1 { last[$4] = $1 "\t" $2 "\t" $5 }
  END {
    for (o in last) {
      split(last[o], f, "\t")
      key = f[3] " " f[1]
      duration[key] = f[2] - f[1]
      base = o; sub(/.*\//, "", base)
      if (o ~ /\.(o|gch)$/) kind[key] = "compile"
      else if (kind[key] != "compile" && (o ~ /\.so(\.[0-9]+)*$/ || (base !~ /\./ && o !~ /^\//))) kind[key] = "link"
      else if (kind[key] == "") kind[key] = "other"
    }
    for (k in duration) { total[kind[k]] += duration[k]; n++ }
    printf "%d %d %d %d\n", total["compile"] / 1000, total["link"] / 1000, total["other"] / 1000, n
  }' "$log")
echo "ninja ($2): $steps steps; compile ${compile} s, link ${link} s, other ${other} s (step durations summed)"
# The objects that took longest: where a build's compile time goes. (sed reads to the end: head would
# close the pipe early and sort would die of SIGPIPE under pipefail.)
echo "ninja ($2): the ten slowest compile steps (seconds)"
awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { last[$4] = $2 - $1 }
  END { for (o in last) printf "%8.1f  %s\n", last[o] / 1000, o }' "$log" | sort -rn | sed -n 1,10p
if [ -n "${BREVANTO_PHASE_LOG:-}" ]; then
  printf '%s-compile-cpu %s\n%s-link-cpu %s\n%s-other-cpu %s\n' "$2" "$compile" "$2" "$link" "$2" "$other" >>"$BREVANTO_PHASE_LOG"
fi
