#!/usr/bin/env bash
# Runs the whole test suite several times in a row beside a CPU load, to catch tests that depend
# on how fast a thread runs.
#   scripts/stress-tests.sh [options] [BUILD_DIR]     BUILD_DIR defaults to build/
#     --rounds N    rounds of the suite (default 3)
#     --load N      busy processes beside it (default 8)
#     --jobs N      ctest -j (default 16)
#     --no-build    test BUILD_DIR as it is (default: configure and build it first)
# Prints the tally of each round and a last line "N passed, N failed"; exits non-zero when any
# round had a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

rounds=3 load=8 jobs=16 do_build=1 dir=
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "stress-tests.sh: unknown option $1" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
dir=${dir:-$root/build}
for n in "$rounds" "$load" "$jobs"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "stress-tests.sh: not a count: $n" >&2; exit 2; }
done

if ((do_build)); then
  if [[ ! -f $dir/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUIL_WERROR=$([[ ${QUIL_WERROR:-0} == 1 ]] && echo ON || echo OFF)
  fi
  cmake --build "$dir" -j "$(nproc)"
fi
[[ -f $dir/CTestTestfile.cmake ]] || { echo "stress-tests.sh: no test tree in $dir" >&2; exit 2; }

load_pids=() ctest_pid=
stop_load() {
  local pid
  [[ -n $ctest_pid ]] && kill "$ctest_pid" 2>/dev/null || true
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < load; i++)); do
  sh -c 'while :; do :; done' &
  load_pids+=($!)
done
echo "== load: $load busy processes, $(nproc) cores"

tallies=() total_passed=0 total_failed=0
for ((r = 1; r <= rounds; r++)); do
  log=$dir/stress-round-$r.log
  echo "== round $r of $rounds: ctest -j$jobs ($(cut -d' ' -f1-3 /proc/loadavg) load)"
  # in the background, so that a signal stops the round at once
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 > "$log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid" || true
  ctest_pid=
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ -z $line ]]; then
    tail -30 "$log"
    echo "stress-tests.sh: round $r gave no tally (see $log)" >&2
    tallies+=("round $r: no tally")
    total_failed=$((total_failed + 1))
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((total - failed))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  tallies+=("round $r: $passed passed, $failed failed")
  echo "${tallies[-1]}"
  if ((failed)); then
    sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true
  fi
done

stop_load
printf '%s\n' "${tallies[@]}"
echo "$total_passed passed, $total_failed failed"
((total_failed == 0))
