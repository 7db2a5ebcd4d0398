# vexalt-lv2host: a small offline LV2 host (lilv + libsndfile, no JUCE) that runs a WAV
# file through the built LV2 bundle, as a DAW would. Used by the host tests.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(VEXALT_LV2HOST_DEPS QUIET IMPORTED_TARGET lilv-0 sndfile)
endif()

if(NOT VEXALT_LV2HOST_DEPS_FOUND)
    message(STATUS "vexalt-lv2host not built: needs pkg-config, lilv-0 and sndfile (liblilv-dev, libsndfile1-dev)")
    return()
endif()

add_executable(vexalt-lv2host ${CMAKE_CURRENT_LIST_DIR}/lv2host/main.cpp)
target_compile_features(vexalt-lv2host PRIVATE cxx_std_17)
target_compile_options(vexalt-lv2host PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
target_link_libraries(vexalt-lv2host PRIVATE PkgConfig::VEXALT_LV2HOST_DEPS)
