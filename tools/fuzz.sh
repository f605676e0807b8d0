#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-fuzz (nothing is installed), fuzzes
# each one, and prints its executions, coverage and findings.
#
#   tools/fuzz.sh                  about 40 s a target, one process each
#   tools/fuzz.sh --long           until each parsing target has run 10 million
#                                  inputs, restore_and_process and
#                                  lv2_state_string 1 million and session 300
#                                  thousand
#   tools/fuzz.sh --seconds N --jobs J [TARGET...]
#
# Targets: state_round_trip, restore_and_process, preset_reader, model_loader,
# session, lv2_state_string (tests/fuzz/). Each starts from its committed
# seeds in tests/fuzz/corpus/TARGET and keeps what it finds new in
# build-fuzz/corpus/TARGET; a crash, hang (over 2 s) or leak goes to
# build-fuzz/findings/TARGET. Copy a finding into the committed corpus once it
# is fixed: CTest replays that corpus in every normal build.
set -euo pipefail

name=$(basename "$0")
usage_error() {
  echo "$name: $1 (see --help)" >&2
  exit 2
}

all_targets=(state_round_trip restore_and_process preset_reader model_loader session lv2_state_string)
seconds=40
jobs=1
long=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      printf 'usage: %s [--long] [--seconds N] [--jobs J] [TARGET...]\n\n' "$name"
      sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
      exit 0 ;;
    --long) long=1 ;;
    --seconds)
      [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage_error "--seconds needs a whole number of seconds"
      seconds=$2
      shift ;;
    --jobs)
      [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage_error "--jobs needs a whole number"
      jobs=$2
      shift ;;
    -*) usage_error "unknown option $1" ;;
    *)
      [[ " ${all_targets[*]} " == *" $1 "* ]] || usage_error "unknown target $1"
      targets+=("$1") ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

cd "$(dirname "$0")/.."
bash tools/install-build-deps.sh
# The fuzz build is its own tree: instrumented, never installing plug-ins.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZINTRA_FUZZ=ON -DZINTRA_BUILD_TESTS=OFF -DZINTRA_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/zintra_fuzz_}"

# The goals of a long run, in inputs: the parsers' share of a run is small,
# so they need many more than the targets that also process audio, and the
# session, which runs a dozen host operations an input, fewer still.
goal() {
  case "$1" in
    restore_and_process | lv2_state_string) echo 1000000 ;;
    session) echo 300000 ;;
    *) echo 10000000 ;;
  esac
}

# Longer inputs than the seeds give the mutator room; the model loader's
# seeds include the 681 KB trained blobs, of which it fuzzes the start (the
# small seed blob fits whole).
max_len() {
  case "$1" in
    model_loader) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

run_target() {
  local target=$1 work=build-fuzz
  local corpus=$work/corpus/$target findings=$work/findings/$target log=$work/logs/$target.log
  mkdir -p "$corpus" "$findings"
  touch "$work/logs/$target.started"
  local limit=(-max_total_time="$seconds")
  [ "$long" -eq 1 ] && limit=(-runs="$(goal "$target")")
  local dict=()
  # The state string's chunk is encoded: no XML token appears in it.
  case "$target" in
    model_loader | lv2_state_string) ;;
    *) dict=(-dict=tests/fuzz/xml.dict) ;;
  esac
  # Fork mode keeps fuzzing after a crash, so one run reports every finding.
  "$work/tests/fuzz/zintra_fuzz_$target" "$corpus" "tests/fuzz/corpus/$target" \
    -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -timeout=2 -rss_limit_mb=2048 -max_len="$(max_len "$target")" "${dict[@]}" \
    -artifact_prefix="$findings/" "${limit[@]}" > "$log" 2>&1 || true
}

mkdir -p build-fuzz/logs
for target in "${targets[@]}"; do
  run_target "$target" &
done
wait

printf '\n%-20s %12s %8s %8s %9s\n' target executions cov ft findings
status=0
for target in "${targets[@]}"; do
  last=$(grep -E '^#[0-9]+: cov:' "build-fuzz/logs/$target.log" | tail -1 || true)
  executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$last")
  cov=$(sed -E 's/.* cov: ([0-9]+) .*/\1/' <<< "$last")
  ft=$(sed -E 's/.* ft: ([0-9]+) .*/\1/' <<< "$last")
  found=$(find "build-fuzz/findings/$target" -type f -newer "build-fuzz/logs/$target.started" | wc -l)
  printf '%-20s %12s %8s %8s %9s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$found"
  [ "$found" -eq 0 ] && [ -n "$last" ] || status=1
done
echo "logs in build-fuzz/logs/, findings in build-fuzz/findings/"
exit $status
