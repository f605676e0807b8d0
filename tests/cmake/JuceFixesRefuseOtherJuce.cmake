# Runs each JUCE workaround of cmake/JuceFixes.cmake against a copy of its
# JUCE file in which the fault is mended, as a later JUCE might have it, and
# expects the configure to stop and say why rather than build on.
#
#   cmake -DFIXES=cmake/JuceFixes.cmake -DMODULES=<JUCE modules> -DWORK=<scratch> -P this file

# The JUCE files the LV2 entry's checks read besides the one mended.
set(lv2_entry_reads
  "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp"
  "juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
  "juce_audio_processors/format_types/juce_LV2Common.h"
  "juce_core/memory/juce_MemoryBlock.cpp")

function(expect_refusal fix relative_path faulty mended)
  set(modules "${WORK}/${fix}/modules")
  if(fix STREQUAL "zintra_wrap_lv2_entry")
    foreach(read IN LISTS lv2_entry_reads)
      configure_file("${MODULES}/${read}" "${modules}/${read}" COPYONLY)
    endforeach()
  endif()
  file(READ "${MODULES}/${relative_path}" text)
  string(FIND "${text}" "${faulty}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MODULES}/${relative_path} lacks the code this test mends:\n${faulty}")
  endif()
  string(REPLACE "${faulty}" "${mended}" text "${text}")
  file(WRITE "${modules}/${relative_path}" "${text}")

  file(WRITE "${WORK}/${fix}/configure.cmake"
    "set(JUCE_MODULES_DIR \"${modules}\")\n"
    "set(CMAKE_BINARY_DIR \"${WORK}/${fix}/build\")\n"
    "include(\"${FIXES}\")\n"
    "${fix}(Zintra_target)\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/${fix}/configure.cmake"
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)

  if(result EQUAL 0)
    message(FATAL_ERROR "${fix} accepted a JUCE whose fault is mended")
  endif()
  if(NOT errors MATCHES "update[ \t\r\n]+cmake/JuceFixes\\.cmake")
    message(FATAL_ERROR "${fix} failed, but not with its own message:\n${errors}")
  endif()
  message(STATUS "${fix} refuses a mended ${relative_path}")
endfunction()

file(REMOVE_RECURSE "${WORK}")

expect_refusal(zintra_patch_vst3_common
  "juce_audio_processors/format_types/juce_VST3Common.h"
  "const auto mapping = map[busIndex];"
  "const auto& mapping = map[busIndex];")

expect_refusal(zintra_patch_vst3_common
  "juce_audio_processors/format_types/juce_VST3Common.h"
  "            clearHostOutputBuses (vstOutputs);\n    }"
  "            clearHostOutputBuses (vstOutputs);\n        clearWiderChannels();\n    }")

expect_refusal(zintra_wrap_lv2_entry
  "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp"
  "audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());"
  "if (const auto* in = ports.getBufferForAudioInput (i)) audio.copyFrom (i, 0, in, audio.getNumSamples());")

expect_refusal(zintra_wrap_lv2_entry
  "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp"
  "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);"
  "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), false, false, true);")

expect_refusal(zintra_wrap_lv2_entry
  "juce_core/memory/juce_MemoryBlock.cpp"
  "0123456789+\";"
  "0123456789+/\";")

expect_refusal(zintra_wrap_lv2_entry
  "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp"
  "block.fromBase64Encoding (text);"
  "if (! block.fromBase64Encoding (text)) return LV2_STATE_ERR_UNKNOWN;")

expect_refusal(zintra_wrap_lv2_entry
  "juce_audio_processors/format_types/juce_LV2Common.h"
  "Tag<int32_t> { mLV2_ATOM__Bool },"
  "")
