#!/usr/bin/env bash
# Compares the log store's background count, find and save (through
# tavlo-logbench, i.e. the public LogStore API with its worker threads and
# polling) with ripgrep, wc -l and cp on page-cached files.
#
#   bench/search_compare.sh [--clean] [QUERY...]
#
# Makes, once, a 1 GiB synthetic service log (bench/matcher/make_log.py) and a
# 2 GiB log (bench/logbench/gen_log.py) in /tmp and reuses them on later runs;
# --clean deletes both at the end. Without queries the counts use the four
# standard ones: an absent word, a level name, a non-ASCII word and a word with
# about 5 million matches.
#
# Environment: TAVLO_BUILD (build folder holding tavlo-logbench, default
# build-logstore), RUNS (hyperfine runs, default 10), SAVE_RUNS (default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${TAVLO_BUILD:-$root/build-logstore}
bench=$build/tavlo-logbench
log=/tmp/tavlo-search-1g.log
big=/tmp/tavlo-search-2g.log
saved=/tmp/tavlo-search-saved.log
copied=/tmp/tavlo-search-copied.log
runs=${RUNS:-10}
saveRuns=${SAVE_RUNS:-5}
clean=0
if [[ ${1:-} == --clean ]]; then
  clean=1
  shift
fi
queries=("$@")
((${#queries[@]})) || queries=(quokka ERROR straße Timeout)

for tool in "$bench" rg hyperfine jq python3; do
  command -v "$tool" >/dev/null || { echo "search_compare.sh: $tool not found" >&2; exit 1; }
done
[[ -f $log ]] || python3 "$root/bench/matcher/make_log.py" "$log"
[[ -f $big ]] || python3 "$root/bench/logbench/gen_log.py" "$big" 2048
cat "$log" "$big" >/dev/null  # page-cache both

if pgrep -f 'ninja|cc1plus|vite' >/dev/null; then
  echo "warning: builds are running; timings will be noisy" >&2
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

out=$(mktemp -d)
cleanup() {
  rm -rf "$out"
  rm -f "$saved" "$copied"
  if ((clean)); then rm -f "$log" "$big"; fi
}
trap cleanup EXIT

median() { jq -r ".results[$2].median" "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo
hyperfine -N --warmup 2 --runs "$runs" --export-json "$out/wc.json" "wc -l $log" >/dev/null
w=$(median "$out/wc.json" 0)
printf 'wc -l %.3f s\n' "$w"

echo
echo "## count: tavlo-logbench count vs rg --count-matches -i -F (1 GiB, medians in s)"
printf '%-10s %10s %10s %8s %8s %8s %8s %9s\n' query ours rg ours_s rg_s rg/ours ours/wc rss_kib
for q in "${queries[@]}"; do
  line=$("$bench" count "$log" "$q")
  ours=$(jq -r .matches <<<"$line")
  rss=$(jq -r .peak_rss_kib <<<"$line")
  # rg exits with 1 when it finds nothing, hence -i for hyperfine below.
  theirs=$(rg --count-matches -i -F -- "$q" "$log" || echo 0)
  [[ $ours == "$theirs" ]] || echo "warning: counts differ for $q: $ours vs $theirs" >&2
  hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$out/count.json" \
    "$bench count $log $q" "rg --count-matches -i -F -- $q $log" >/dev/null
  a=$(median "$out/count.json" 0)
  b=$(median "$out/count.json" 1)
  printf '%-10s %10s %10s %8.3f %8.3f %8s %8s %9s\n' "$q" "$ours" "$theirs" "$a" "$b" "$(ratio "$b" "$a")" \
    "$(ratio "$a" "$w")" "$rss"
done

echo
echo "## find: forward find of an absent word vs count of it (1 GiB, medians in s)"
hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$out/find.json" \
  "$bench find $log quokka" "$bench count $log quokka" >/dev/null
f=$(median "$out/find.json" 0)
c=$(median "$out/find.json" 1)
printf 'find %.3f  count %.3f  find/count %s  peak RSS %s KiB\n' "$f" "$c" "$(ratio "$f" "$c")" \
  "$("$bench" find "$log" quokka | jq -r .peak_rss_kib)"

echo
echo "## save: tavlo-logbench save (2 GiB, 10 edits, fsync) vs cp, same disk (medians in s)"
# Flushing before each run keeps the write-back of one run out of the next.
hyperfine -N --warmup 1 --runs "$saveRuns" --prepare sync --export-json "$out/save.json" \
  "$bench save $big $saved --edits 10" "cp $big $copied" "sh -c 'cp $big $copied && sync $copied'" >/dev/null
s=$(median "$out/save.json" 0)
p=$(median "$out/save.json" 1)
ps=$(median "$out/save.json" 2)
printf 'save %.3f  cp %.3f  cp+fsync %.3f  save speed vs cp %s  vs cp+fsync %s\n' "$s" "$p" "$ps" \
  "$(ratio "$p" "$s")" "$(ratio "$ps" "$s")"
