# Workarounds for faults of Debian's JUCE 7.0.5 in the plug-in's format
# wrappers. The framework's files are never edited; each fix checks at
# configure time that the code it works around is still the code it expects,
# and stops the configure otherwise, so that another JUCE is never built
# silently unfixed.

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
