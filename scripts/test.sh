#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   scripts/test.sh            build in ./build and test
# Environment: QUIL_WERROR=1 (warnings are errors), QUIL_SANITIZE=1 (a second build tree under
# ASan+UBSan, tested too), QUIL_FUZZ_SECONDS=N (build the fuzz targets with clang, run each N s).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh

jobs=$(nproc)
werror=${QUIL_WERROR:-0}
common=(-G Ninja -DQUIL_WERROR=$([[ $werror == 1 ]] && echo ON || echo OFF))

configure() {  # configure <dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "${common[@]}" "$@"
}
build() {  # build <dir> <extra cmake args...>
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

summary=()
run_tests() {  # run_tests <dir>
  local log="$1/ctest-summary.log"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300 | tee "$log"
  local line total failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  summary+=("$(basename "$1"): $((total - failed)) passed, $failed failed")
}

# A later tree builds in the background, at low priority, while the tests of the one before run
# (the suite is made to pass beside a busy machine); its output goes to a log shown on failure.
background_pid= background_log=
start_background() {  # start_background <log> <command...>
  background_log=$1; shift
  ( renice -n 15 -p "$BASHPID" > /dev/null; "$@" ) > "$background_log" 2>&1 &
  background_pid=$!
}
finish_background() {
  [[ -z $background_pid ]] && return 0
  # nothing runs beside it now: back to normal priority where allowed (what it starts inherits it)
  renice_tree "$background_pid"
  if ! wait "$background_pid"; then
    tail -80 "$background_log"
    echo "background step failed (log: $background_log)"
    exit 1
  fi
  background_pid=
}
renice_tree() {  # renice_tree <pid>: the process and everything it started, to priority 0
  local child
  for child in $(pgrep -P "$1"); do renice_tree "$child"; done
  renice -n 0 -p "$1" > /dev/null 2>&1 || true
}
kill_tree() {  # kill_tree <pid>: the process and everything it started
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap '[[ -n $background_pid ]] && kill_tree "$background_pid"; true' EXIT

sanitize=${QUIL_SANITIZE:-0}
fuzz=0
if [[ -n ${QUIL_FUZZ_SECONDS:-} ]] && grep -rqs --include=CMakeLists.txt "quil_add_fuzzer(" "$root"/{protocol,comm,device,card,host,platform,toolkit}; then
  fuzz=1
fi
# Line tables are all a sanitizer report needs; full debug information would double the tree.
build_asan() {
  build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUIL_SANITIZE=ON -DQUIL_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
}
build_fuzz() {
  configure "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIL_FUZZ=ON -DQUIL_BUILD_TESTS=OFF \
    -DQUIL_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  if [[ -f "$root/build-fuzz/fuzzers.txt" ]]; then
    # only the fuzz targets and what they link: the rest was built and tested above
    mapfile -t fuzz_targets < <(grep -v '^$' "$root/build-fuzz/fuzzers.txt")
    cmake --build "$root/build-fuzz" -j "$jobs" --target "${fuzz_targets[@]}"
  fi
}

# The emulated cards' memory files and three build trees share this disk: say what was free.
df -h "$root" /tmp 2>/dev/null || true
build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ $sanitize == 1 ]]; then
  start_background "$root/build-asan.log" build_asan
elif ((fuzz)); then
  start_background "$root/build-fuzz.log" build_fuzz
fi
run_tests "$root/build"

if [[ $sanitize == 1 ]]; then
  finish_background
  ((fuzz)) && start_background "$root/build-fuzz.log" build_fuzz
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_tests "$root/build-asan"
fi

if ((fuzz)); then
  finish_background
  if [[ -f "$root/build-fuzz/fuzzers.txt" ]]; then
    while read -r fuzzer; do
      [[ -z $fuzzer ]] && continue
      echo "== fuzzing $fuzzer for ${QUIL_FUZZ_SECONDS}s"
      mkdir -p "$root/build-fuzz/corpus/$fuzzer"
      # the decoders log every refused input: keep that in a file, show its end on failure
      if ! "$root/build-fuzz/fuzzers/$fuzzer" -max_total_time="$QUIL_FUZZ_SECONDS" -rss_limit_mb=2048 \
        "$root/build-fuzz/corpus/$fuzzer" > "$root/build-fuzz/$fuzzer.log" 2>&1; then
        grep -v '^\[' "$root/build-fuzz/$fuzzer.log" | tail -60
        echo "fuzzer $fuzzer failed"
        exit 1
      fi
      grep -E '^Done [0-9]+ runs' "$root/build-fuzz/$fuzzer.log" || true
    done < "$root/build-fuzz/fuzzers.txt"
  fi
fi

printf '%s\n' "${summary[@]}"
