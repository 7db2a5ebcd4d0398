# Finds Highway, the SIMD library under the vector maths (dsp/VectorMath.cpp): Debian's
# libhwy-dev (1.0.3, a shared library), else the same release fetched by its tag and built
# static (a plain `cmake -B build` on macOS or Windows). Defines hwy::hwy.
if(TARGET hwy::hwy)
    return()
endif()

set(VEXALT_HIGHWAY_TAG "1.0.3" CACHE STRING "Highway release fetched when none is installed")

find_package(hwy 1.0 CONFIG QUIET)

if(hwy_FOUND)
    message(STATUS "Vexalt: Highway from installed package ${hwy_DIR}")
else()
    include(FetchContent)
    set(HWY_ENABLE_TESTS OFF CACHE BOOL "" FORCE)
    set(HWY_ENABLE_EXAMPLES OFF CACHE BOOL "" FORCE)
    set(HWY_ENABLE_CONTRIB OFF CACHE BOOL "" FORCE)
    set(HWY_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
    FetchContent_Declare(highway
        GIT_REPOSITORY https://github.com/google/highway.git
        GIT_TAG "${VEXALT_HIGHWAY_TAG}"
        GIT_SHALLOW TRUE)
    FetchContent_MakeAvailable(highway)
    # Linked into the plug-ins' shared objects.
    set_target_properties(hwy PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(NOT TARGET hwy::hwy)
        add_library(hwy::hwy ALIAS hwy)
    endif()
    message(STATUS "Vexalt: Highway fetched, tag ${VEXALT_HIGHWAY_TAG}")
endif()
