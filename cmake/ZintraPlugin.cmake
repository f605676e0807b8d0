# The plug-in: one shared-code target (Zintra) plus one wrapper per format.

set(ZINTRA_LV2_URI "https://tervalisco.com/plugins/zintra")

set(ZINTRA_FORMATS VST3 LV2 Standalone)
if(APPLE)
  list(APPEND ZINTRA_FORMATS AU)
endif()

juce_add_plugin(Zintra
  COMPANY_NAME "TerValisco"
  COMPANY_WEBSITE "https://tervalisco.com"
  PRODUCT_NAME "Zintra"
  VERSION ${PROJECT_VERSION}
  PLUGIN_MANUFACTURER_CODE Tval
  PLUGIN_CODE Zntr
  FORMATS ${ZINTRA_FORMATS}
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD ${ZINTRA_INSTALL_TO_USER_FOLDERS}
  AU_EXPORT_PREFIX ZintraAU
  AU_MAIN_TYPE kAudioUnitType_Effect
  VST3_CATEGORIES Fx Dynamics
  LV2URI "${ZINTRA_LV2_URI}"
  BUNDLE_ID com.tervalisco.zintra)

include(cmake/JuceFixes.cmake)
zintra_wrap_lv2_entry(Zintra_LV2)
zintra_patch_vst3_common(Zintra_VST3)
zintra_patch_vst3_wrapper(Zintra_VST3)

target_compile_definitions(Zintra
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    # FFTW's transforms are several times faster than JUCE's fallback; linking
    # it directly (not dlopen'ing the -dev symlink) keeps the runtime dependency
    # on the ordinary libfftw3f.so.3.
    JUCE_DSP_USE_STATIC_FFTW=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    # Debian's JUCE reads its settings header before the generated LV2 defines,
    # so without this the bundle declares the relative URI <Zintra>.
    "JucePlugin_LV2URI=\"${ZINTRA_LV2_URI}\"")

target_link_libraries(Zintra
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_formats
    juce::juce_dsp
  PUBLIC
    fftw3f
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# Programs that run the processor in-process (tests, render tool, benchmarks)
# link the shared code and need its include paths and definitions.
function(zintra_link_shared_code target)
  target_link_libraries(${target} PRIVATE Zintra)
  target_include_directories(${target} PRIVATE
    $<TARGET_PROPERTY:Zintra,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:Zintra,COMPILE_DEFINITIONS>)
endfunction()
