# ZINTRA_FUZZ: every target of the tree, the framework's modules included, is
# compiled with libFuzzer's coverage feedback, AddressSanitizer and
# UndefinedBehaviorSanitizer, so that a fault on any path an input reaches
# stops the run where it happens. Only the fuzz targets link libFuzzer itself.
# Included after find_package(JUCE) and before the first target.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR
    "ZINTRA_FUZZ needs clang's libFuzzer; configure a separate tree with "
    "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ (tools/fuzz.sh does).")
endif()

add_compile_options(
  -fsanitize=fuzzer-no-link,address,undefined
  # An undefined operation ends the input like a crash, so libFuzzer keeps it.
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

# The framework's own code is not what is being fuzzed: its comparisons feed
# the mutator nothing useful and tracing them costs a third of each input's
# time. Its edges still count as coverage.
file(GLOB framework_sources "${JUCE_MODULES_DIR}/*/juce_*.cpp")
set_source_files_properties(${framework_sources} PROPERTIES
  COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp")
