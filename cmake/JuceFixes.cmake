# Workarounds for faults of Debian's JUCE 7.0.5 in the plug-in's format
# wrappers. The framework's files are never edited; each fix checks at
# configure time that the code it works around is still the code it expects,
# and stops the configure otherwise, so that another JUCE is never built
# silently unfixed.

# VST3: ClientBufferMapperData::setUpInputChannels copies each bus's channel
# mapping, with its std::vector, by value, so every process call allocates.
# A copy of the header that takes the mapping by reference sits ahead of the
# system include path for the VST3 target only.
function(zintra_patch_vst3_common target)
  set(header "juce_audio_processors/format_types/juce_VST3Common.h")
  set(original "${JUCE_MODULES_DIR}/${header}")
  set(faulty_line "            const auto mapping = map[busIndex];")
  set(fixed_line "            const auto& mapping = map[busIndex];")

  file(READ "${original}" text)
  string(REPLACE "${faulty_line}" "" without_fault "${text}")
  string(LENGTH "${text}" text_length)
  string(LENGTH "${without_fault}" without_length)
  string(LENGTH "${faulty_line}" line_length)
  math(EXPR occurrences "(${text_length} - ${without_length}) / ${line_length}")
  if(NOT occurrences EQUAL 1)
    message(FATAL_ERROR
      "${original} does not contain the line\n${faulty_line}\nexactly once "
      "(found ${occurrences}). This is not the JUCE 7.0.5 the VST3 allocation "
      "fix was written for: check whether the fault is still there and update "
      "cmake/JuceFixes.cmake.")
  endif()

  string(REPLACE "${faulty_line}" "${fixed_line}" patched "${text}")
  set(patched_root "${CMAKE_BINARY_DIR}/juce-patched")
  # Written through a scratch file so that an unchanged copy keeps its time
  # stamp and a reconfigure does not rebuild the wrapper.
  file(WRITE "${CMAKE_BINARY_DIR}/juce-patched-scratch/${header}" "${patched}")
  configure_file("${CMAKE_BINARY_DIR}/juce-patched-scratch/${header}" "${patched_root}/${header}" COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

  target_include_directories(${target} BEFORE PRIVATE "${patched_root}")
endfunction()

# LV2: the framework's run() copies every audio input port without checking
# that the host connected it, although the exported description lets a host
# leave the sidechain's ports unconnected. The framework's entry point is
# renamed in its own translation unit, and the project's lv2_descriptor
# (formats/Lv2Entry.cpp) hands out the same descriptor with a connect step
# that gives an unconnected audio input zeros to read.
function(zintra_wrap_lv2_entry target)
  set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
  set(definition_file "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
  set(expected_definition "LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)")
  set(unchecked_copy "audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());")

  file(READ "${definition_file}" text)
  foreach(expected IN ITEMS "${expected_definition}" "${unchecked_copy}")
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR
        "${definition_file} no longer contains\n${expected}\nThis is not the "
        "JUCE 7.0.5 the LV2 entry wrapper was written for: check whether an "
        "unconnected input still crashes and update cmake/JuceFixes.cmake.")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${definition_file}")

  set_source_files_properties("${client}" PROPERTIES
    COMPILE_DEFINITIONS "lv2_descriptor=zintraFrameworkLv2Descriptor")
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/formats/Lv2Entry.cpp")
endfunction()

# VST3: the wrapper's setStateInformation takes the size of the framework's
# private data from the last bytes of the component state and subtracts it
# from the state's size in unsigned 64-bit arithmetic without checking it, so
# a state of a few bytes reaches the processor claiming hundreds of
# megabytes, and the processor reads past the host's buffer. The wrapper is
# compiled from a copy that refuses such a state (restores nothing) before
# subtracting; its relative includes point at the framework's own files.
function(zintra_patch_vst3_wrapper target)
  set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
  set(wrapper "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
  set(faulty_line "                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")
  set(fixed_lines
"                // Zintra's build: a private-data size larger than the state \
itself would wrap the subtraction below.
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

${faulty_line}")

  file(READ "${wrapper}" text)
  file(READ "${client}" client_text)
  string(REPLACE "${faulty_line}" "" without_fault "${text}")
  string(LENGTH "${text}" text_length)
  string(LENGTH "${without_fault}" without_length)
  string(LENGTH "${faulty_line}" line_length)
  math(EXPR occurrences "(${text_length} - ${without_length}) / ${line_length}")
  string(FIND "${client_text}" "#include \"VST3/juce_VST3_Wrapper.cpp\"" includes_wrapper)
  if(NOT occurrences EQUAL 1 OR includes_wrapper EQUAL -1)
    message(FATAL_ERROR
      "${wrapper} does not contain the line\n${faulty_line}\nexactly once "
      "(found ${occurrences}), or ${client} no longer includes it. This is not "
      "the JUCE 7.0.5 the VST3 state size fix was written for: check whether "
      "the fault is still there and update cmake/JuceFixes.cmake.")
  endif()

  string(REPLACE "${faulty_line}" "${fixed_lines}" patched "${text}")
  string(REPLACE "#include \"../utility/" "#include <juce_audio_plugin_client/utility/" patched "${patched}")
  string(REGEX REPLACE "(#include <juce_audio_plugin_client/utility/[A-Za-z_]+\\.h)\"" "\\1>" patched "${patched}")
  string(FIND "${patched}" "#include \"../" relative_left)
  if(NOT relative_left EQUAL -1)
    message(FATAL_ERROR "${wrapper} includes a file by a relative path the VST3 state size fix does not know.")
  endif()

  set(patched_file "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client/juce_VST3_Wrapper_checked.cpp")
  file(WRITE "${CMAKE_BINARY_DIR}/juce-patched-scratch/juce_VST3_Wrapper_checked.cpp" "${patched}")
  configure_file("${CMAKE_BINARY_DIR}/juce-patched-scratch/juce_VST3_Wrapper_checked.cpp" "${patched_file}" COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}" "${client}")

  # The framework's client file only includes the wrapper; the copy replaces it.
  set_source_files_properties("${client}" PROPERTIES HEADER_FILE_ONLY TRUE)
  target_sources(${target} PRIVATE "${patched_file}")
endfunction()
