#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset's build at once, each for the given time (default 1800
# seconds), from its seed corpus (fuzz/corpus/<target>, read only) and a working corpus of its own
# (build/fuzz/corpus/<target>, kept between runs). Findings go to build/fuzz/findings/<target>/,
# each target's output to build/fuzz/logs/<target>.log. Prints each target's executions, rate and
# coverage, and exits non-zero when any target found something.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# Build first: cmake --preset fuzz -DVNKM_WERROR=ON && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-1800}
shift || true
bin=build/fuzz/fuzz
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
for t in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$t" ]; then
    echo "no $bin/fuzz_$t: build the fuzz preset first" >&2
    exit 2
  fi
done

mkdir -p build/fuzz/logs
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/findings/$t"
  # A run that takes 10 s is a hang: the targets' clocks never wait.
  "$bin/fuzz_$t" "build/fuzz/corpus/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$t/" \
    >"build/fuzz/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-16s %-8s %12s %10s  %s\n' target result executions "exec/s" coverage
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=build/fuzz/logs/$t.log
  result=ok
  if ! wait "${pids[$i]}"; then
    result=FINDING
    status=1
  fi
  runs=$(grep -a 'stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -1)
  rate=$(grep -a 'stat::average_exec_per_sec' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -aoE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -1)
  printf '%-16s %-8s %12s %10s  %s\n' "$t" "$result" "${runs:--}" "${rate:--}" "${cov:--}"
done
if [ "$status" -ne 0 ]; then
  for t in "${targets[@]}"; do
    if grep -aqE '^(==[0-9]+==ERROR|SUMMARY|==fuzz finding==)' "build/fuzz/logs/$t.log"; then
      echo "=== $t: see build/fuzz/logs/$t.log; the input is in build/fuzz/findings/$t/"
      grep -aE '==fuzz finding==|ERROR:|SUMMARY:|#[0-9]+ 0x[0-9a-f]+ in vnkm' "build/fuzz/logs/$t.log" | head -20
    fi
  done
fi
exit "$status"
