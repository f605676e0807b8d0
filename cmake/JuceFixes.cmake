# Workarounds for faults of Debian's JUCE 7.0.5 in the plug-in's format
# wrappers. The framework's files are never edited; each fix checks at
# configure time that the code it works around is still the code it expects,
# and stops the configure otherwise, so that another JUCE is never built
# silently unfixed.

# Replaces `faulty` in the variable named by `text_var` by `fixed`, stopping
# the configure unless `faulty` occurs exactly once.
function(zintra_replace_once text_var file faulty fixed what)
  string(REPLACE "${faulty}" "" without_fault "${${text_var}}")
  string(LENGTH "${${text_var}}" text_length)
  string(LENGTH "${without_fault}" without_length)
  string(LENGTH "${faulty}" faulty_length)
  math(EXPR occurrences "(${text_length} - ${without_length}) / ${faulty_length}")
  if(NOT occurrences EQUAL 1)
    message(FATAL_ERROR
      "${file} does not contain\n${faulty}\nexactly once (found ${occurrences}). "
      "This is not the JUCE 7.0.5 the ${what} was written for: check whether "
      "the fault is still there and update cmake/JuceFixes.cmake.")
  endif()
  string(REPLACE "${faulty}" "${fixed}" patched "${${text_var}}")
  set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# VST3, in a copy of juce_VST3Common.h that sits ahead of the system include
# path for the VST3 target only:
# - ClientBufferMapperData::setUpInputChannels copies each bus's channel
#   mapping, with its std::vector, by value, so every process call allocates;
#   the copy takes the mapping by reference.
# - ClientRemappedBuffer silences every output when a host passes an output
#   bus with more channels than the arrangement it set. Ardour 7 does so on a
#   mono track: it arranges a mono output and passes the stereo buffers of the
#   plug-in's default layout. The copy fills the arranged channels and clears
#   the host's further ones instead.
function(zintra_patch_vst3_common target)
  set(header "juce_audio_processors/format_types/juce_VST3Common.h")
  set(original "${JUCE_MODULES_DIR}/${header}")
  file(READ "${original}" text)

  zintra_replace_once(text "${original}"
    "            const auto mapping = map[busIndex];"
    "            const auto& mapping = map[busIndex];"
    "VST3 allocation fix")

  zintra_replace_once(text "${original}" [=[
        if (validateLayouts<FloatType> (data.outputs, data.outputs + vstOutputs, *outputMap))
            copyToHostOutputBuses (vstOutputs);
        else
            clearHostOutputBuses (vstOutputs);
    }
]=] [=[
        if (validateLayouts<FloatType> (data.outputs, data.outputs + vstOutputs, *outputMap))
        {
            copyToHostOutputBuses (vstOutputs);
        }
        else if (hostOutputBusesAreOnlyWider (vstOutputs))
        {
            copyToHostOutputBuses (vstOutputs);
            clearHostChannelsBeyondTheLayout (vstOutputs);
        }
        else
        {
            clearHostOutputBuses (vstOutputs);
        }
    }

    // Every active output bus of the host has all the channels of the
    // plug-in's bus, and perhaps more, none of them missing.
    bool hostOutputBusesAreOnlyWider (size_t vstOutputs) const
    {
        if (vstOutputs > outputMap->size())
            return false;

        for (size_t i = 0; i < vstOutputs; ++i)
        {
            const auto& mapping = (*outputMap)[i];
            auto& bus = data.outputs[i];
            auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, bus);

            if (mapping.isHostActive()
                && ((int) mapping.size() > bus.numChannels
                    || std::any_of (channels, channels + bus.numChannels, [] (auto* ptr) { return ptr == nullptr; })))
                return false;
        }

        return std::none_of (outputMap->begin() + (std::ptrdiff_t) vstOutputs, outputMap->end(),
                             [] (const auto& item) { return item.isHostActive(); });
    }

    void clearHostChannelsBeyondTheLayout (size_t vstOutputs) const
    {
        for (size_t i = 0; i < vstOutputs; ++i)
        {
            const auto& mapping = (*outputMap)[i];
            auto& bus = data.outputs[i];

            if (mapping.isHostActive())
                for (auto j = (int) mapping.size(); j < bus.numChannels; ++j)
                    FloatVectorOperations::clear (getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j],
                                                  (size_t) data.numSamples);
        }
    }
]=] "VST3 output fix")

  set(patched_root "${CMAKE_BINARY_DIR}/juce-patched")
  # Written through a scratch file so that an unchanged copy keeps its time
  # stamp and a reconfigure does not rebuild the wrapper.
  file(WRITE "${CMAKE_BINARY_DIR}/juce-patched-scratch/${header}" "${text}")
  configure_file("${CMAKE_BINARY_DIR}/juce-patched-scratch/${header}" "${patched_root}/${header}" COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

  target_include_directories(${target} BEFORE PRIVATE "${patched_root}")
endfunction()

# LV2, in a copy of the framework's client compiled in place of its own:
# - its run() copies every audio input port without checking that the host
#   connected it, although the exported description lets a host leave the
#   sidechain's ports unconnected; it announces no parameter value to the host
#   until one changes; and it reads the processor's latency, a plain int the
#   message thread may write, on the audio thread. Its entry points are
#   renamed, and the project's lv2_descriptor and lv2ui_descriptor
#   (formats/Lv2Entry.cpp) hand out the same descriptors wrapped: zeros for an
#   unconnected audio input, every value announced, the latency port written
#   from the processor's own atomic. The wrapper numbers the ports as the
#   framework does after its audio ports.
# - its run() resizes its audio buffer to each block keeping the content, which
#   allocates on the audio thread whenever a block is longer than the one
#   before (hosts vary their block lengths); the copy resizes it without
#   keeping the content, which it overwrites at once, within what prepare
#   allocated.
# - its instantiate prepares with the host's maximum block length and sample
#   rate unchecked, and its state restore sizes a memory block from the text
#   of the state string unchecked. The wrapper checks both before the
#   framework sees them (formats/Lv2HostOptions.cpp reads the block length as
#   the framework's option parser does) and restores the state itself
#   (formats/Lv2StateString.cpp decodes the framework's own encoding of it,
#   from the properties the framework names).
function(zintra_wrap_lv2_entry target)
  set(client_name "juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
  set(definition_name "juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
  set(client "${JUCE_MODULES_DIR}/${client_name}")
  set(definition_file "${JUCE_MODULES_DIR}/${definition_name}")
  set(expected_definition "LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)")
  set(expected_ui_definition "LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)")
  set(unchecked_copy "audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());")
  set(port_order "enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };")
  set(latency_write "ports.writeLatency (processor->getLatencySamples());")

  set(state_uris [=[
constexpr auto uriSeparator = ":";
const auto JucePluginLV2UriUi      = String (JucePlugin_LV2URI) + uriSeparator + "UI";
const auto JucePluginLV2UriState   = String (JucePlugin_LV2URI) + uriSeparator + "StateString";
const auto JucePluginLV2UriProgram = String (JucePlugin_LV2URI) + uriSeparator + "Program";
]=])
  set(state_write "const auto text = block.toBase64Encoding();")
  set(state_read [=[
        String text (static_cast<const char*> (data), (size_t) size);
        MemoryBlock block;
        block.fromBase64Encoding (text);
        processor->setStateInformation (block.getData(), (int) block.getSize());
]=])
  set(block_length_read
    "const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid));")
  set(option_search "for (auto option = options; option->value != nullptr; ++option)")
  set(atom_parser_types [=[
                                 Tag<int32_t> { mLV2_ATOM__Bool },
                                 Tag<int32_t> { mLV2_ATOM__Int },
                                 Tag<int64_t> { mLV2_ATOM__Long },
                                 Tag<float>   { mLV2_ATOM__Float },
                                 Tag<double>  { mLV2_ATOM__Double });
]=])
  set(encoding_table
    "static const char base64EncodingTable[] = \".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+\";")

  file(READ "${definition_file}" text)
  file(READ "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_LV2Common.h" common_text)
  file(READ "${JUCE_MODULES_DIR}/juce_core/memory/juce_MemoryBlock.cpp" memory_block_text)
  foreach(pair IN ITEMS "text|expected_definition" "text|expected_ui_definition" "text|unchecked_copy"
                        "text|port_order" "text|latency_write" "text|state_uris" "text|state_write"
                        "text|state_read" "text|block_length_read" "text|option_search"
                        "common_text|atom_parser_types" "memory_block_text|encoding_table")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 haystack)
    list(GET pair 1 needle)
    string(FIND "${${haystack}}" "${${needle}}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR
        "The JUCE modules in ${JUCE_MODULES_DIR} no longer contain\n${${needle}}\nThis is not the "
        "JUCE 7.0.5 the LV2 entry wrapper was written for: check each of its "
        "workarounds (formats/Lv2Entry.cpp) and update cmake/JuceFixes.cmake.")
    endif()
  endforeach()

  zintra_replace_once(text "${definition_file}"
    "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);"
    "audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), false, false, true);"
    "LV2 allocation fix")

  file(READ "${client}" client_text)
  string(FIND "${client_text}" "#include \"LV2/juce_LV2_Client.cpp\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR
      "${client} no longer includes LV2/juce_LV2_Client.cpp. This is not the "
      "JUCE 7.0.5 the LV2 fixes were written for: update cmake/JuceFixes.cmake.")
  endif()

  # The copy of the client includes the copy of its definitions beside it.
  set(patched_root "${CMAKE_BINARY_DIR}/juce-patched")
  foreach(pair IN ITEMS "client_text|${client_name}" "text|${definition_name}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 variable)
    list(GET pair 1 name)
    file(WRITE "${CMAKE_BINARY_DIR}/juce-patched-scratch/${name}" "${${variable}}")
    configure_file("${CMAKE_BINARY_DIR}/juce-patched-scratch/${name}" "${patched_root}/${name}" COPYONLY)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${definition_file}" "${client}"
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_LV2Common.h"
    "${JUCE_MODULES_DIR}/juce_core/memory/juce_MemoryBlock.cpp")

  set_source_files_properties("${client}" PROPERTIES HEADER_FILE_ONLY TRUE)
  set_source_files_properties("${patched_root}/${client_name}" PROPERTIES
    COMPILE_DEFINITIONS "lv2_descriptor=zintraFrameworkLv2Descriptor;lv2ui_descriptor=zintraFrameworkLv2UiDescriptor")
  target_sources(${target} PRIVATE "${patched_root}/${client_name}" "${PROJECT_SOURCE_DIR}/formats/Lv2Entry.cpp")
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
