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
# leave the sidechain's ports unconnected; it announces no parameter value to
# the host until one changes; and it reads the processor's latency, a plain
# int the message thread may write, on the audio thread. The framework's
# entry points are renamed in their own translation unit, and the project's
# lv2_descriptor and lv2ui_descriptor (formats/Lv2Entry.cpp) hand out the same
# descriptors wrapped: zeros for an unconnected audio input, every value
# announced, the latency port written from the processor's own atomic. The
# wrapper numbers the ports as the framework does after its audio ports.
function(zintra_wrap_lv2_entry target)
  set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
  set(definition_file "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
  set(expected_definition "LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)")
  set(expected_ui_definition "LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)")
  set(unchecked_copy "audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());")
  set(port_order "enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };")
  set(latency_write "ports.writeLatency (processor->getLatencySamples());")

  file(READ "${definition_file}" text)
  foreach(expected IN ITEMS "${expected_definition}" "${expected_ui_definition}" "${unchecked_copy}"
                            "${port_order}" "${latency_write}")
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR
        "${definition_file} no longer contains\n${expected}\nThis is not the "
        "JUCE 7.0.5 the LV2 entry wrapper was written for: check each of its "
        "workarounds (formats/Lv2Entry.cpp) and update cmake/JuceFixes.cmake.")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${definition_file}")

  set_source_files_properties("${client}" PROPERTIES
    COMPILE_DEFINITIONS "lv2_descriptor=zintraFrameworkLv2Descriptor;lv2ui_descriptor=zintraFrameworkLv2UiDescriptor")
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/formats/Lv2Entry.cpp")
endfunction()
