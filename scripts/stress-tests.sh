#!/usr/bin/env bash
# Runs the whole test suite several times in a row beside a CPU load, to catch tests that depend
# on how fast a thread runs.
#   scripts/stress-tests.sh [options] [BUILD_DIR]     BUILD_DIR defaults to build/
#     --rounds N    rounds of the suite (default 3)
#     --load N      busy processes beside it (default 8)
#     --jobs N      ctest -j (default 16)
#     --no-build    test BUILD_DIR as it is (default: configure and build it first)
#     --tests REGEX only the tests whose names match REGEX (ctest -R)
#     --repeat N    with --tests: each round runs N copies of the chosen tests side by side
#                   (N ctest runs at once, each with its own log), every run counted
# Prints the tally of each round and a last line "N passed, N failed"; exits non-zero when any
# round had a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

rounds=3 load=8 jobs=16 do_build=1 dir= tests= repeat=1
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --tests) tests=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "stress-tests.sh: unknown option $1" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
dir=${dir:-$root/build}
for n in "$rounds" "$load" "$jobs" "$repeat"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "stress-tests.sh: not a count: $n" >&2; exit 2; }
done
((repeat >= 1)) || { echo "stress-tests.sh: --repeat takes 1 or more" >&2; exit 2; }
((repeat == 1)) || [[ -n $tests ]] || { echo "stress-tests.sh: --repeat needs --tests" >&2; exit 2; }

if ((do_build)); then
  if [[ ! -f $dir/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUIL_WERROR=$([[ ${QUIL_WERROR:-0} == 1 ]] && echo ON || echo OFF)
  fi
  cmake --build "$dir" -j "$(nproc)"
fi
[[ -f $dir/CTestTestfile.cmake ]] || { echo "stress-tests.sh: no test tree in $dir" >&2; exit 2; }

load_pids=() ctest_pids=()
stop_load() {
  local pid
  for pid in "${ctest_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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

select=()
[[ -n $tests ]] && select=(-R "$tests")
# each copy's share of the jobs, at least one
copy_jobs=$(( jobs / repeat > 0 ? jobs / repeat : 1 ))

tallies=() total_passed=0 total_failed=0
for ((r = 1; r <= rounds; r++)); do
  echo "== round $r of $rounds: $repeat x ctest -j$copy_jobs ${tests:+-R '$tests' }($(cut -d' ' -f1-3 /proc/loadavg) load)"
  logs=()
  # in the background, so that a signal stops the round at once
  for ((c = 1; c <= repeat; c++)); do
    log=$dir/stress-round-$r.log
    ((repeat == 1)) || log=$dir/stress-round-$r-copy-$c.log
    logs+=("$log")
    ctest --test-dir "$dir" --output-on-failure -j "$copy_jobs" --timeout 300 "${select[@]}" > "$log" 2>&1 &
    ctest_pids+=($!)
  done
  for pid in "${ctest_pids[@]}"; do wait "$pid" || true; done
  ctest_pids=()
  passed=0 failed=0
  for log in "${logs[@]}"; do
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
    if [[ -z $line ]]; then
      tail -30 "$log"
      echo "stress-tests.sh: round $r gave no tally (see $log)" >&2
      failed=$((failed + 1))
      continue
    fi
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    f=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - f))
    failed=$((failed + f))
    if ((f)); then
      sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true
    fi
  done
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  tallies+=("round $r: $passed passed, $failed failed")
  echo "${tallies[-1]}"
done

stop_load
printf '%s\n' "${tallies[@]}"
echo "$total_passed passed, $total_failed failed"
((total_failed == 0))
