#!/usr/bin/env bash
# ninja-times.sh <build dir> <label>: sums the compile, link and other steps of the build from its
# .ninja_log (each output's last step; durations summed, so these are CPU-side times, not wall time) and
# appends them to BREVANTO_PHASE_LOG as "<label>-compile-cpu", "<label>-link-cpu", "<label>-other-cpu".
set -euo pipefail
log=$1/.ninja_log
[ -f "$log" ] || exit 0
# A log line: start-ms end-ms mtime output hash; a later run's line for an output replaces the earlier.
read -r compile link other steps < <(awk -F'\t' 'NR > 1 { step[$4] = $2 - $1 }
  END {
    for (o in step) {
      base = o; sub(/.*\//, "", base)
      if (o ~ /\.(o|gch)$/) compile += step[o]
      else if (o ~ /\.so(\.[0-9]+)*$/ || (base !~ /\./ && o !~ /^\//)) link += step[o]  # executables, shared objects
      else other += step[o]  # archives, custom commands
      n++
    }
    printf "%d %d %d %d\n", compile / 1000, link / 1000, other / 1000, n
  }' "$log")
echo "ninja ($2): $steps steps; compile ${compile} s, link ${link} s, other ${other} s (step durations summed)"
if [ -n "${BREVANTO_PHASE_LOG:-}" ]; then
  printf '%s-compile-cpu %s\n%s-link-cpu %s\n%s-other-cpu %s\n' "$2" "$compile" "$2" "$link" "$2" "$other" >>"$BREVANTO_PHASE_LOG"
fi
