# Finds JUCE, in this order:
#   1. a JUCE source tree given with -DVEXALT_JUCE_DIR=<path> (built with add_subdirectory);
#   2. an installed JUCE (find_package; Debian's juce-modules-source 7.0.5 on Debian);
#   3. JUCE 9.0.4 fetched by its release tag (a plain `cmake -B build` on macOS or Windows).
# The code builds against 7.0.5, 8.0.12 and 9.0.x; editor/JuceCompat.h holds what differs.
set(VEXALT_JUCE_DIR "" CACHE PATH "JUCE source tree to build against (empty: installed JUCE, else fetch 9.0.4)")
set(VEXALT_JUCE_TAG "9.0.4" CACHE STRING "JUCE release fetched when no JUCE is given or installed")

if(VEXALT_JUCE_DIR)
    if(NOT EXISTS "${VEXALT_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "VEXALT_JUCE_DIR=${VEXALT_JUCE_DIR} holds no JUCE source tree")
    endif()
    add_subdirectory("${VEXALT_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
    set(VEXALT_JUCE_SOURCE "source tree ${VEXALT_JUCE_DIR}")
    set(VEXALT_JUCE_ROOT "${VEXALT_JUCE_DIR}")
else()
    find_package(JUCE CONFIG QUIET)
    if(JUCE_FOUND)
        set(VEXALT_JUCE_SOURCE "installed package ${JUCE_DIR}")
    else()
        include(FetchContent)
        FetchContent_Declare(JUCE
            GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
            GIT_TAG "${VEXALT_JUCE_TAG}"
            GIT_SHALLOW TRUE)
        FetchContent_MakeAvailable(JUCE)
        set(VEXALT_JUCE_SOURCE "fetched tag ${VEXALT_JUCE_TAG}")
        set(VEXALT_JUCE_ROOT "${juce_SOURCE_DIR}")
    endif()
endif()

message(STATUS "Vexalt: JUCE from ${VEXALT_JUCE_SOURCE}")
