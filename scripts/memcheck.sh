#!/usr/bin/env bash
# Runs every test executable of the suite, and the soak (short), under
# valgrind memcheck. The real server binary started by the tests runs under
# memcheck too (--trace-children); the tests end it with SIGTERM so that its
# report is written. Fails on any invalid access or leak in any process.
# Usage: scripts/memcheck.sh            (soak of TESSARIN_SOAK_SECONDS, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh valgrind

# CI passes the folder it has just built (MEMCHECK_BUILD=build); on its own the
# script makes a Debug build of its own.
build="${MEMCHECK_BUILD:-build-memcheck}"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
status=0
# Keep going past a target that fails to build, check what was built, and
# fail at the end.
if ! cmake --build "$build" -j"$(nproc)" -- -k >"$build/build.log" 2>&1; then
  echo "memcheck: the build failed (see $build/build.log); checking what was built"
  grep -E 'error' "$build/build.log" | head -5 || true
  status=1
fi

logs="$PWD/$build/memcheck-logs"
rm -rf "$logs" && mkdir -p "$logs"
# SDL 1.2's timer thread, where a program starts it (the server and the tests
# do not), is never joined; its thread-local block shows as "possibly lost".
suppressions="$logs/sdl-timer-thread.supp"
cat >"$suppressions" <<'SUPP'
{
   sdl-timer-thread-never-joined
   Memcheck:Leak
   match-leak-kinds: possible
   fun:calloc
   ...
   fun:pthread_create*
   ...
   fun:SDL_CreateThread
}
SUPP
# Under memcheck the server runs many times slower: a short soak at the usual
# rates, and a short overload phase.
export TESSARIN_SOAK_SECONDS="${TESSARIN_SOAK_SECONDS:-10}"
export TESSARIN_SOAK_OVERLOAD_SECONDS="${TESSARIN_SOAK_OVERLOAD_SECONDS:-2}"
export TESSARIN_SOAK_OVERLOAD_JUNK_PER_SECOND="${TESSARIN_SOAK_OVERLOAD_JUNK_PER_SECOND:-300}"
# The drops are checked for timeliness in the plain pass; here a busy machine
# may delay the server under memcheck by seconds, and only memory is checked.
export TESSARIN_SOAK_SLACK_MS="${TESSARIN_SOAK_SLACK_MS:-5000}"

vg=(valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible
    --show-leak-kinds=definite,possible --suppressions="$suppressions")
start=$(date +%s)

# One test executable (and every child it starts) under memcheck. Shells
# and Python (the tools' tests serve a stand-in server list with it) are not
# ours to check.
check_one() {
  local test=$1 name
  name=$(basename "$test")
  timeout 1200 "${vg[@]}" --trace-children=yes \
    --trace-children-skip='*/sh,*/bash,*/dash,*/timeout,*/python3*' \
    --log-file="$logs/$name.%p.log" "$test" >"$logs/$name.out" 2>&1 ||
    { echo "$name: FAILED (see $logs/$name.*)"; tail -20 "$logs/$name.out"; return 1; }
}

# The untimed suites run side by side, one per core.
jobs=$(nproc)
running=0
for test in "$build"/*_test; do
  [ -x "$test" ] || continue
  case "$(basename "$test")" in badinput_test|soak_test|tools_end_to_end_test|tools_replay_test) continue ;; esac
  # The history killed mid-write (CTest label kill): a process killed by
  # SIGKILL writes no report; it runs once, in the plain pass.
  case "$(basename "$test")" in game_store_kill_test) continue ;; esac
  echo "== memcheck $(basename "$test")"
  check_one "$test" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

# The tools' end-to-end games (and the replay's, with a metaserver that
# keeps the game) wait for bots, a spectator and a terminal, all under
# memcheck: alone, so that a busy core does not make them time out.
for name in tools_end_to_end_test tools_replay_test; do
  [ -x "$build/$name" ] || continue
  echo "== memcheck $name"
  check_one "$build/$name" || status=1
done

# Timed suites, one at a time: their own many-threaded clients run natively
# and only the server under test runs under memcheck.
for name in badinput_test soak_test; do
  [ -x "$build/$name" ] || continue
  echo "== memcheck $name (server)"
  TESSARIN_SERVER_WRAPPER="${vg[*]} --log-file=$logs/$name.server.%p.log" \
    timeout 1200 "$build/$name" >"$logs/$name.out" 2>&1 || { echo "$name: FAILED"; tail -60 "$logs/$name.out"; status=1; }
done
# The server processes were ended by a signal, so their exit status says
# nothing: read their reports.
if grep -lE 'ERROR SUMMARY: [1-9]|definitely lost: [1-9]|possibly lost: [1-9]|Invalid (read|write)' \
     "$logs"/*.log 2>/dev/null; then
  echo "memcheck: errors in the reports listed above"
  status=1
fi
echo "memcheck: $(( $(date +%s) - start )) s, status $status"
exit "$status"
