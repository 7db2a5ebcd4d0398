# vexalt-vst3check: a small VST3 host that loads the built bundle and checks what a DAW
# would see. It carries the framework's VST3 hosting code itself and does not link the
# plug-in's shared code, so the plug-in never carries hosting code.
if(VEXALT_BUILD_TESTS)
    juce_add_console_app(vexalt-vst3check PRODUCT_NAME "vexalt-vst3check")

    target_sources(vexalt-vst3check PRIVATE vst3check/Vst3Check.cpp)
    target_include_directories(vexalt-vst3check PRIVATE ${CMAKE_SOURCE_DIR}/tests)

    target_compile_definitions(vexalt-vst3check PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0)

    target_link_libraries(vexalt-vst3check PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

    # The check needs the bundle it loads.
    add_dependencies(vexalt-vst3check Vexalt_VST3)

    add_test(NAME vexalt-vst3check
        COMMAND vexalt-vst3check "$<GENEX_EVAL:$<TARGET_PROPERTY:Vexalt_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    set_tests_properties(vexalt-vst3check PROPERTIES TIMEOUT 120)
endif()
