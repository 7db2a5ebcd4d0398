# vexalt_add_vst3_host(<target> <sources>...): a console program that loads the built VST3
# bundle through the framework's VST3 hosting code, as a DAW would. The program carries
# the hosting code itself and does not link the plug-in's shared code, so the plug-in
# never carries hosting code.
function(vexalt_add_vst3_host target)
    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_sources(${target} PRIVATE ${ARGN})
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0)
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
    # It needs the bundle it loads.
    add_dependencies(${target} Vexalt_VST3)
endfunction()
