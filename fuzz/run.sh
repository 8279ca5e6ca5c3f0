#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs them for a bounded time in
# all: `fuzz/run.sh` for 120 s of wall time, `fuzz/run.sh 40` for 40 s. Fails
# on any finding, leaving the crashing input in build-fuzz/findings/<harness>/.
#
# The time is shared in two rounds, each with its harnesses side by side:
#   the datagram harnesses (protocol, game)  three quarters of the time;
#   the text harnesses (variable, config, and any added to TEXT_HARNESSES)
#                                            the last quarter.
# The datagram harnesses reach their states slowly and get the most; the text
# harnesses are small and saturate within seconds. A new harness joins one of
# the two lists and changes no time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"
DATAGRAM_HARNESSES=(protocol game)
TEXT_HARNESSES=(variable config announcement browser challenge_request challenge_answer recording)

# Each round needs a whole second at least: libFuzzer reads -max_total_time=0
# as "no limit", and the run would never end. Refused before anything builds.
rounds=2
shortest=4  # the text round's quarter of it is then 1 s
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "fuzz/run.sh: \"$seconds\" is not a number of seconds" >&2
  exit 2
fi
if (( seconds < shortest )); then
  echo "fuzz/run.sh: $seconds s is too short: each of the $rounds rounds needs at least 1 s (give $shortest or more)" >&2
  exit 2
fi

# clang and its fuzzer runtime, from Debian's packages, when missing.
bash scripts/deps.sh clang libclang-rt-14-dev

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DTESSARIN_FUZZ=ON -DTESSARIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for harness in "${DATAGRAM_HARNESSES[@]}" "${TEXT_HARNESSES[@]}"; do targets+=("fuzz_$harness"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

text_seconds=$(( seconds / 4 ))
datagram_seconds=$(( seconds - text_seconds ))

# The seeds of a harness: the datagram harnesses read the same inputs and
# share theirs.
seeds_of() {
  case "$1" in
    protocol|game) echo fuzz/corpus/datagram ;;
    *) echo "fuzz/corpus/$1" ;;
  esac
}

# The protocol harness's inputs stay short: its operations are the point, and
# long inputs mostly repeat them; the others take datagrams up to 64 KiB.
max_len_of() {
  case "$1" in
    protocol) echo 512 ;;
    *) echo 70000 ;;
  esac
}

dict_of() {
  case "$1" in
    protocol|game) echo fuzz/datagram.dict ;;
    *) echo "fuzz/$1.dict" ;;
  esac
}

# Runs one harness for the given time; its summary goes to $build/fuzz_<h>.summary.
run_harness() {
  local harness=$1 time=$2
  local work="$build/corpus/$harness" findings="$build/findings/$harness"
  local log="$build/fuzz_$harness.log" summary="$build/fuzz_$harness.summary"
  local seeds dict
  seeds=$(seeds_of "$harness")
  dict=$(dict_of "$harness")
  mkdir -p "$work" "$findings" "$seeds"
  local dict_option=()
  [ -f "$dict" ] && dict_option=(-dict="$dict")
  # -timeout: an input that runs longer than 10 s counts as a hang.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "./$build/fuzz_$harness" "${dict_option[@]}" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
       -max_len="$(max_len_of "$harness")" -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" "$seeds" >"$log" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    rate=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
    echo "fuzz_$harness: no finding, ${runs:-?} executions in ${time} s (${rate:-?}/s)" >"$summary"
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

# Runs the given harnesses side by side, each for the given time.
run_round() {
  local time=$1
  shift
  local status=0 pids=() harness
  for harness in "$@"; do
    echo "== fuzz_$harness for ${time}s"
    run_harness "$harness" "$time" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  return "$status"
}

status=0
run_round "$datagram_seconds" "${DATAGRAM_HARNESSES[@]}" || status=1
run_round "$text_seconds" "${TEXT_HARNESSES[@]}" || status=1
for harness in "${DATAGRAM_HARNESSES[@]}" "${TEXT_HARNESSES[@]}"; do
  cat "$build/fuzz_$harness.summary"
done
exit "$status"
