# vexalt_add_vst3_host(<target> <sources>...): a console program that loads the built VST3
# bundle through the framework's VST3 hosting code, as a DAW would. The programs carry the
# hosting code themselves and do not link the plug-in's shared code, so the plug-in never
# carries hosting code. They share one static library of the framework's modules with
# hosting enabled, so those modules are compiled once per build, not once per program.
function(vexalt_add_vst3_host target)
    if(NOT TARGET vexalt_vst3_hosting)
        add_library(vexalt_vst3_hosting STATIC)
        target_compile_definitions(vexalt_vst3_hosting PUBLIC
            JUCE_STANDALONE_APPLICATION=1
            JUCE_PLUGINHOST_VST3=1
            JUCE_MODAL_LOOPS_PERMITTED=1
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_USE_FLAC=0
            JUCE_USE_OGGVORBIS=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0)
        target_link_libraries(vexalt_vst3_hosting
            PRIVATE
                juce::juce_audio_processors
                juce::juce_audio_formats
            PUBLIC
                juce::juce_recommended_config_flags
                juce::juce_recommended_warning_flags)
        # The modules' include paths and settings, for the programs that link the library.
        target_include_directories(vexalt_vst3_hosting INTERFACE
            $<TARGET_PROPERTY:vexalt_vst3_hosting,INCLUDE_DIRECTORIES>)
        target_compile_definitions(vexalt_vst3_hosting INTERFACE
            $<TARGET_PROPERTY:vexalt_vst3_hosting,COMPILE_DEFINITIONS>)
    endif()

    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_sources(${target} PRIVATE ${ARGN})
    target_link_libraries(${target} PRIVATE vexalt_vst3_hosting vexalt_dsp)
    # It needs the bundle it loads.
    add_dependencies(${target} Vexalt_VST3)
endfunction()
