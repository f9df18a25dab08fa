#!/usr/bin/env bash
# Compares `tavlo-matchbench count` with ripgrep and `wc -l` on a 1 GiB
# synthetic log (made once by make_log.py and reused; delete it when done, or
# pass --clean to delete it at the end).
#
#   bench/matcher/compare.sh [--clean] [QUERY...]
#
# Without queries it runs the four standard ones: an absent word, a level
# name, a non-ASCII word and a word with about 5 million matches.
#
# Environment: TAVLO_BUILD (build folder holding tavlo-matchbench, default
# build-matcher), TAVLO_BENCH_LOG (log path), RUNS (hyperfine runs, default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TAVLO_BUILD:-$root/build-matcher}
bench=$build/tavlo-matchbench
log=${TAVLO_BENCH_LOG:-/tmp/tavlo-matchbench-1g.log}
runs=${RUNS:-10}
clean=0
if [[ ${1:-} == --clean ]]; then
  clean=1
  shift
fi
queries=("$@")
((${#queries[@]})) || queries=(quokka ERROR straße Timeout)

for tool in "$bench" rg hyperfine jq python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool not found" >&2; exit 1; }
done
[[ -f $log ]] || python3 "$here/make_log.py" "$log"
cat "$log" >/dev/null  # warm the page cache

if pgrep -f 'ninja|cc1plus|vite' >/dev/null; then
  echo "warning: builds are running; timings will be noisy" >&2
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Wall-clock median, and mean CPU time (user + system), which a busy machine
# disturbs less.
median() { jq -r ".results[$2].median" "$1"; }
cpu() { jq -r ".results[$2] | .user + .system" "$1"; }

printf '%-8s %8s %8s | %-22s | %-22s | %-22s | %s\n' query ours rg "wall/cpu ours (s)" "wall/cpu rg (s)" \
  "wall/cpu wc -l (s)" "rg/ours wall cpu"
for q in "${queries[@]}"; do
  ours=$("$bench" count "$log" "$q" | jq -r .matches)
  theirs=$(rg --count-matches -i -F -- "$q" "$log" || echo 0)
  [[ $ours == "$theirs" ]] || echo "warning: counts differ for $q: $ours vs $theirs" >&2
  # rg exits with 1 when it finds nothing, hence -i.
  hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$out/$q.json" \
    "$bench count $log $q" "rg --count-matches -i -F -- $q $log" "wc -l $log" >/dev/null 2>&1
  j=$out/$q.json
  python3 - "$q" "$ours" "$theirs" "$(median "$j" 0)" "$(cpu "$j" 0)" "$(median "$j" 1)" "$(cpu "$j" 1)" \
    "$(median "$j" 2)" "$(cpu "$j" 2)" <<'PY'
import sys
q, ours, theirs = sys.argv[1:4]
a, ac, b, bc, w, wc = map(float, sys.argv[4:])
print(f"{q:<8} {ours:>8} {theirs:>8} | {a:8.3f} / {ac:8.3f}    | {b:8.3f} / {bc:8.3f}    | "
      f"{w:8.3f} / {wc:8.3f}    | {b / a:5.2f} {bc / ac:5.2f}")
PY
done

if ((clean)); then rm -f "$log"; fi
