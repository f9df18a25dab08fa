#!/usr/bin/env bash
# Log analysis against ripgrep and lnav (Debian's terminal log viewer), on the
# same page-cached 1 GiB log, in one run:
#   1. regular-expression counts for a table of patterns (with and without a
#      literal every match must hold) against rg --count-matches;
#   2. the filter of matching lines: time to the first screen (50 lines read
#      back) and to the whole list, against the engine's own count, rg -c and
#      lnav's filter (lnav -n -c ':filter-in …', which prints the filtered view);
#   3. the host's memory with about a million matching lines;
#   4. go to a time on a 10 GiB time-ordered log.
#
#   bench/analysis/compare.sh [--clean]
#
# Makes /tmp/tavlo-search-1g.log (bench/matcher/make_log.py) and
# /tmp/tavlo-timed-10g.log (make_timed_log.py here) once and reuses them;
# --clean deletes them at the end. Installs lnav from Debian when it is
# missing and the script runs as root; otherwise lnav's column is left out.
#
# Environment: TAVLO_BUILD (folder holding tavlo-logbench, default build),
# RUNS (hyperfine runs, default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TAVLO_BUILD:-$root/build}
bench=$build/tavlo-logbench
log=/tmp/tavlo-search-1g.log
timed=/tmp/tavlo-timed-10g.log
runs=${RUNS:-5}
clean=0
[[ ${1:-} == --clean ]] && clean=1

if ! command -v lnav >/dev/null && [[ $(id -u) == 0 ]]; then
  apt-get install -y lnav >/dev/null 2>&1 || true
fi
for tool in "$bench" rg hyperfine jq python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool not found" >&2; exit 1; }
done
haveLnav=0
command -v lnav >/dev/null && haveLnav=1

[[ -f $log ]] || python3 "$root/bench/matcher/make_log.py" "$log"
[[ -f $timed ]] || python3 "$here/make_timed_log.py" "$timed"
cat "$log" >/dev/null
out=$(mktemp -d)
cleanup() {
  rm -rf "$out"
  if ((clean)); then rm -f "$log" "$timed"; fi
}
trap cleanup EXIT

if pgrep -f 'ninja|cc1plus|vite' >/dev/null; then echo "warning: builds are running; timings will be noisy" >&2; fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
median() { jq -r ".results[$2].median" "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo
echo "## 1. regular-expression counts, letter case ignored (1 GiB, medians in s)"
printf '%-34s %-9s %10s %8s %8s %7s\n' pattern literal matches ours rg rg/ours
# Pattern and whether every match must hold a literal.
patterns=(
  'ERROR|WARN::yes'
  'Timeout waiting for connection::yes'
  'user=(alice|bob) ::yes'
  'straße::yes'
  '\bcode=5\d\d\b::yes'
  'http-nio-\d+-exec-\d+::yes'
  '\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}::no'
  '[A-Z]{5} +\[::no'
  '\p{Cyrillic}+::no'
)
for entry in "${patterns[@]}"; do
  p=${entry%%::*}
  literal=${entry##*::}
  ours=$("$bench" count "$log" "$p" --regex | jq -r .matches)
  theirs=$(rg --count-matches -i -e "$p" "$log" || echo 0)
  [[ $ours == "$theirs" ]] || echo "warning: counts differ for $p: $ours vs $theirs" >&2
  qp=$(printf '%q' "$p")
  hyperfine --shell=bash -i --warmup 1 --runs "$runs" --export-json "$out/re.json" \
    "$bench count $log $qp --regex" "rg --count-matches -i -e $qp $log" >/dev/null
  a=$(median "$out/re.json" 0)
  b=$(median "$out/re.json" 1)
  printf '%-34s %-9s %10s %8.3f %8.3f %7s\n' "$p" "$literal" "$ours" "$a" "$b" "$(ratio "$b" "$a")"
done

echo
echo "## 2. filter of matching lines (1 GiB, medians of $runs runs in s)"
printf '%-10s %9s %9s %9s %9s %9s %9s %10s\n' query lines first all count all/count rg_-c lnav
for q in ERROR Timeout quokka; do
  firsts=()
  alls=()
  lines=0
  for ((i = 0; i < runs; i++)); do
    j=$("$bench" filter "$log" "$q")
    firsts+=("$(jq -r .first_screen_seconds <<<"$j")")
    alls+=("$(jq -r .seconds <<<"$j")")
    lines=$(jq -r .lines <<<"$j")
  done
  med() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  first=$(med "${firsts[@]}")
  all=$(med "${alls[@]}")
  counts=()
  for ((i = 0; i < runs; i++)); do counts+=("$("$bench" count "$log" "$q" | jq -r .seconds)"); done
  count=$(med "${counts[@]}")
  hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$out/rgc.json" "rg -c -i -F -- $q $log" >/dev/null
  rgc=$(median "$out/rgc.json" 0)
  lnavTime=-
  if ((haveLnav)); then
    # One run: lnav reads and indexes the whole log before it filters.
    t0=$(date +%s.%N)
    n=$(lnav -n -c ":filter-in (?i)$q" "$log" | wc -l)
    lnavTime=$(python3 -c "print(f'{$(date +%s.%N) - $t0:.2f}')")
    [[ $n == "$lines" ]] || echo "note: lnav printed $n lines for $q, ours $lines" >&2
  fi
  printf '%-10s %9s %9.4f %9.3f %9.3f %9s %9.3f %10s\n' "$q" "$lines" "$first" "$all" "$count" \
    "$(ratio "$all" "$count")" "$rgc" "$lnavTime"
done

echo
echo "## 3. host memory with many matching lines (1 GiB)"
for q in Timeout 'INFO'; do
  j=$("$bench" filter "$log" "$q")
  printf '%-10s lines %9s  peak RSS %6s KiB\n' "$q" "$(jq -r .lines <<<"$j")" "$(jq -r .peak_rss_kib <<<"$j")"
done

echo
echo "## 4. go to a time (10 GiB, median and slowest of 20 in µs)"
cat "$timed" >/dev/null 2>&1 || true
for when in '2026-12-17 00:00:05' '2026-12-17 01:23:45' '02:30' '2026-12-17 23:00:00'; do
  "$bench" time "$timed" "$when" | jq -r '"\(.query)  offset \(.offset)  found \(.found)  median \(.median_us)  max \(.max_us)"'
done
