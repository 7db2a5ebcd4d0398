# The CLAP format, through free-audio's clap-juce-extensions (MIT): a CLAP target built
# beside the framework's formats from the same shared code.
#
# The extensions (with their CLAP and clap-helpers submodules) come from, in this order:
#   1. an archive of them, -DVEXALT_CLAP_EXTENSIONS_ARCHIVE=<file.tar.xz> (by default
#      ../shared/clap/clap-juce-extensions-<commit>.tar.xz beside the checkout, when it
#      exists), unpacked into the build folder;
#   2. the upstream repository at the commit below (git must be on the PATH).
# -DVEXALT_BUILD_CLAP=OFF leaves the format out.
option(VEXALT_BUILD_CLAP "Build the CLAP plug-in (clap-juce-extensions)" ON)
set(VEXALT_CLAP_EXTENSIONS_COMMIT "51a9359" CACHE STRING "clap-juce-extensions commit fetched when no archive is given")

set(vexalt_default_clap_archive
    "${CMAKE_CURRENT_SOURCE_DIR}/../shared/clap/clap-juce-extensions-${VEXALT_CLAP_EXTENSIONS_COMMIT}.tar.xz")
if(NOT EXISTS "${vexalt_default_clap_archive}")
    set(vexalt_default_clap_archive "")
endif()
set(VEXALT_CLAP_EXTENSIONS_ARCHIVE "${vexalt_default_clap_archive}" CACHE FILEPATH
    "clap-juce-extensions source archive (empty: fetch the commit)")

# The plug-in's identity in CLAP, in the reverse-domain form of BUNDLE_ID, and what hosts
# file it under. Not "mono": the wrapper's ports are the buses' default layouts (stereo),
# and it offers neither audio-ports-config nor configurable-audio-ports, through which a
# host could choose a mono main port.
set(VEXALT_CLAP_ID "audio.vexalt.vexalt")
set(VEXALT_CLAP_FEATURES audio-effect compressor stereo)

if(NOT VEXALT_BUILD_CLAP)
    return()
endif()

if(VEXALT_CLAP_EXTENSIONS_ARCHIVE)
    if(NOT EXISTS "${VEXALT_CLAP_EXTENSIONS_ARCHIVE}")
        message(FATAL_ERROR "VEXALT_CLAP_EXTENSIONS_ARCHIVE=${VEXALT_CLAP_EXTENSIONS_ARCHIVE} does not exist")
    endif()
    set(vexalt_clap_unpacked "${CMAKE_BINARY_DIR}/clap-src")
    cmake_path(NORMAL_PATH VEXALT_CLAP_EXTENSIONS_ARCHIVE OUTPUT_VARIABLE vexalt_clap_archive_shown)
    set(vexalt_clap_extensions_dir "${vexalt_clap_unpacked}/clap-juce-extensions")
    # Unpacked again whenever the archive changes (its name carries the commit).
    set(vexalt_clap_stamp "${vexalt_clap_unpacked}/unpacked-from.txt")
    set(vexalt_clap_stamp_text "")
    if(EXISTS "${vexalt_clap_stamp}")
        file(READ "${vexalt_clap_stamp}" vexalt_clap_stamp_text)
    endif()
    if(NOT vexalt_clap_stamp_text STREQUAL VEXALT_CLAP_EXTENSIONS_ARCHIVE
       OR NOT EXISTS "${vexalt_clap_extensions_dir}/CMakeLists.txt")
        file(REMOVE_RECURSE "${vexalt_clap_unpacked}")
        file(MAKE_DIRECTORY "${vexalt_clap_unpacked}")
        file(ARCHIVE_EXTRACT INPUT "${VEXALT_CLAP_EXTENSIONS_ARCHIVE}" DESTINATION "${vexalt_clap_unpacked}")
        file(WRITE "${vexalt_clap_stamp}" "${VEXALT_CLAP_EXTENSIONS_ARCHIVE}")
    endif()
    set(vexalt_clap_source "archive ${vexalt_clap_archive_shown}")
else()
    include(FetchContent)
    FetchContent_Declare(clap_juce_extensions
        GIT_REPOSITORY https://github.com/free-audio/clap-juce-extensions.git
        GIT_TAG "${VEXALT_CLAP_EXTENSIONS_COMMIT}"
        GIT_SUBMODULES_RECURSE TRUE)
    FetchContent_Populate(clap_juce_extensions)
    set(vexalt_clap_extensions_dir "${clap_juce_extensions_SOURCE_DIR}")
    set(vexalt_clap_source "fetched commit ${VEXALT_CLAP_EXTENSIONS_COMMIT}")
endif()

# Two changes to the wrapper's source, made to the copy in the build folder (each is
# recognised by its marker, so the copy is changed once):
#
# 1. JUCE 9 renamed the one framework call the wrapper makes to attach the editor on macOS:
#    getDesktopFlags became getDesktopFlagsAndWindowsMultiTouchMode, returning a struct whose
#    first member is the flags. The call is picked by the framework's version, so the copy
#    builds with 7, 8 and 9. Remove this once an extensions release supports JUCE 9
#    (upstream pull request 178) and the commit above is moved to it.
# 2. The wrapper's FIXME notes format a message in a string stream even in release builds
#    (where nothing prints it), and one of them sits in process: the first block processed
#    in a host's process allocated and freed on the audio thread. In release builds the
#    notes do nothing. Remove this once the extensions' FIXME macro does nothing outside
#    debug builds.
set(vexalt_clap_wrapper "${vexalt_clap_extensions_dir}/src/wrapper/clap-juce-wrapper.cpp")
file(READ "${vexalt_clap_wrapper}" vexalt_clap_wrapper_text)
set(vexalt_clap_wrapper_original "${vexalt_clap_wrapper_text}")

function(vexalt_patch_clap_wrapper marker old new)
    string(FIND "${vexalt_clap_wrapper_text}" "${marker}" patched)
    if(NOT patched EQUAL -1)
        return()
    endif()
    string(FIND "${vexalt_clap_wrapper_text}" "${old}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${vexalt_clap_wrapper} no longer holds the text cmake/ClapPlugin.cmake "
            "patches (${marker}); if this release fixed it, remove the patch")
    endif()
    string(REPLACE "${old}" "${new}" text "${vexalt_clap_wrapper_text}")
    set(vexalt_clap_wrapper_text "${text}" PARENT_SCOPE)
endfunction()

vexalt_patch_clap_wrapper("Vexalt: JUCE 9"
    "juce::detail::PluginUtilities::getDesktopFlags(editorWrapper->editor.get());"
    "
#if JUCE_MAJOR_VERSION >= 9 // changed by Vexalt: JUCE 9
            juce::detail::PluginUtilities::getDesktopFlagsAndWindowsMultiTouchMode(editorWrapper->editor.get()).desktopFlags;
#else
            juce::detail::PluginUtilities::getDesktopFlags(editorWrapper->editor.get());
#endif
")
vexalt_patch_clap_wrapper("Vexalt: quiet FIXME"
    "#if CLAP_SUPPORTS_CUSTOM_FACTORY
extern const void"
    "#if ! JUCE_DEBUG // changed by Vexalt: quiet FIXME
#undef FIXME
#define FIXME(x) {}
#endif

#if CLAP_SUPPORTS_CUSTOM_FACTORY
extern const void")
if(NOT vexalt_clap_wrapper_text STREQUAL vexalt_clap_wrapper_original)
    file(WRITE "${vexalt_clap_wrapper}" "${vexalt_clap_wrapper_text}")
endif()

message(STATUS "Vexalt: clap-juce-extensions from ${vexalt_clap_source}")
add_subdirectory("${vexalt_clap_extensions_dir}" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)

# Their headers are someone else's code: included as system headers, so that our own warning
# flags (errors in our sources) do not judge them through processor/ClapPlugin.cpp. clang
# warns of unused parameters in clap-helpers' default implementations, where GCC does not.
foreach(vexalt_clap_library IN ITEMS clap_juce_extensions clap clap-helpers)
    if(TARGET ${vexalt_clap_library})
        get_target_property(vexalt_clap_includes ${vexalt_clap_library} INTERFACE_INCLUDE_DIRECTORIES)
        if(vexalt_clap_includes)
            set_property(TARGET ${vexalt_clap_library} APPEND PROPERTY
                INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${vexalt_clap_includes})
        endif()
    endif()
endforeach()

# Vexalt_CLAP, beside Vexalt_VST3 and the others: Vexalt_artefacts/<config>/CLAP/Vexalt.clap.
# Hosts get the parameters in their own units (dB, ms, Hz, %), as in the other formats.
# Automation is applied within 32 samples of its time: a block is split where a parameter
# event falls, rounded up to 32 samples from the start of the piece, and an event within a
# piece's first 32 samples is applied at the piece's start. processor/ClapPlugin.cpp
# creates the processor and offers the factory programs through CLAP's preset discovery
# (the custom factory).
function(vexalt_add_clap target)
    clap_juce_extensions_plugin(TARGET ${target}
        CLAP_ID "${VEXALT_CLAP_ID}"
        CLAP_FEATURES ${VEXALT_CLAP_FEATURES}
        CLAP_MANUAL_URL "https://vexalt.audio"
        CLAP_SUPPORT_URL "https://vexalt.audio"
        CLAP_USE_JUCE_PARAMETER_RANGES ALL
        CLAP_PROCESS_EVENTS_RESOLUTION_SAMPLES 32
        CLAP_SUPPORTS_CUSTOM_FACTORY 1)
    target_sources(${target}_CLAP PRIVATE "${PROJECT_SOURCE_DIR}/processor/ClapPlugin.cpp")
endfunction()
