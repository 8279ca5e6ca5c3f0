#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time
# (default 60 s each, all three side by side; `fuzz/run.sh 20` for 20 s). Fails on any finding,
# leaving the crashing input in build-fuzz/findings/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

# clang and its fuzzer runtime, from Debian's packages, when missing.
bash scripts/deps.sh clang libclang-rt-14-dev

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DTESSARIN_FUZZ=ON -DTESSARIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_datagram fuzz_variable fuzz_config fuzz_announcement fuzz_browser

# Runs one harness for the given time; its summary goes to $build/fuzz_<h>.summary.
run_harness() {
  local harness=$1
  local work="$build/corpus/$harness" findings="$build/findings/$harness"
  local log="$build/fuzz_$harness.log" summary="$build/fuzz_$harness.summary"
  mkdir -p "$work" "$findings"
  local dict=()
  [ -f "fuzz/$harness.dict" ] && dict=(-dict="fuzz/$harness.dict")
  # -timeout: an input that runs longer than 10 s counts as a hang.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "./$build/fuzz_$harness" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=70000 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" "fuzz/corpus/$harness" >"$log" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz_$harness: no finding, ${runs:-?} executions" >"$summary"
    return 0
  fi
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  {
    echo "fuzz_$harness: FINDING (log: $log, input in $findings/)"
    grep -E 'ERROR|SUMMARY|invariant|property|runtime error' "$log" | head -20 || true
    echo "fuzz_$harness: ${runs:-?} executions before the finding"
  } >"$summary"
  return 1
}

# The three harnesses run side by side, each for the full time.
status=0
pids=()
for harness in datagram variable config announcement browser; do
  echo "== fuzz_$harness for ${seconds}s"
  run_harness "$harness" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
cat "$build"/fuzz_{datagram,variable,config,announcement,browser}.summary
exit "$status"
