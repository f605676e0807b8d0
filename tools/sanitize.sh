#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-asan and runs it through CTest, then
# builds the unit and host tests with ThreadSanitizer in ./build-tsan and runs
# the tests that race threads against each other (state save and restore
# against the audio thread and the editor's commands, instances built and
# deleted on host threads, directly and through the LV2 entry, the scope's
# copy). Neither tree
# installs anything. Any report fails the run; the few reports that are the
# framework's or a system library's, not Zintra's, are suppressed one by one
# in tools/sanitize/, each with the reason.
set -euo pipefail
. "$(dirname "$0")/no-options.sh"
zintra_no_options "$0" "$@"
cd "$(dirname "$0")/.."

bash tools/install-build-deps.sh
here=$(pwd)

# The tests that race threads; TSan runs only these, the rest are serial.
race_tests='*Race*:*Stress*:*Concurren*:*Thread*'

common_flags="-fno-omit-frame-pointer -g"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINTRA_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all $common_flags" \
  "-DCMAKE_C_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all $common_flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined" > /dev/null
cmake --build build-asan -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$here/tools/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite but Ardour's"
# Ardour is not built with the sanitizers' runtime and cannot load an
# instrumented plug-in; the normal build runs those tests.
(cd build-asan && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"$(nproc)" -LE ardour)

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINTRA_BUILD_BENCHMARKS=OFF \
  -DZINTRA_SCOPE_TSAN=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread $common_flags" "-DCMAKE_C_FLAGS=-fsanitize=thread $common_flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" > /dev/null
cmake --build build-tsan -j"$(nproc)" --target zintra_tests zintra_scope_tsan_tests zintra_host_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Instances built and deleted on host threads: enough lifetimes for their
# deletions to meet the message thread's timers at every phase.
export ZINTRA_RACE_LIFETIMES="${ZINTRA_RACE_LIFETIMES:-2000}"
echo "== ThreadSanitizer: $race_tests"
xvfb-run -a -s "-noreset" build-tsan/tests/zintra_tests --gtest_filter="$race_tests"
# Console apps of the framework's: they land in their artefacts folders. The
# host tests load the bundles this tree built, instrumented as they are.
xvfb-run -a -s "-noreset" \
  build-tsan/tests/editor/zintra_scope_tsan_tests_artefacts/RelWithDebInfo/zintra_scope_tsan_tests \
  --gtest_filter="$race_tests"
xvfb-run -a -s "-noreset" \
  build-tsan/tests/host/zintra_host_tests_artefacts/RelWithDebInfo/zintra_host_tests \
  --gtest_filter="$race_tests"
echo "sanitizers: clean"
