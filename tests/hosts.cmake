# The built LV2 bundle in real hosts: lilv's lv2info and vexalt-lv2host (tools/lv2host).
# vexalt-lv2host is defined later, under tools/, with the same dependency check.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(VEXALT_LV2HOST_DEPS QUIET IMPORTED_TARGET lilv-0 sndfile)
endif()

if(NOT TARGET Vexalt_LV2 OR NOT VEXALT_LV2HOST_DEPS_FOUND)
    message(STATUS "LV2 host tests not built: need the LV2 format, lilv-0 and sndfile")
    return()
endif()

find_program(VEXALT_LV2INFO lv2info)
if(NOT VEXALT_LV2INFO)
    message(WARNING "lv2info not found (Debian package lilv-utils): the LV2 host tests will fail")
endif()

vexalt_add_test_binary(vexalt-host-tests Lv2Tests.cpp)
add_dependencies(vexalt-host-tests Vexalt_LV2 vexalt-lv2host)
target_compile_definitions(vexalt-host-tests PRIVATE
    VEXALT_LV2_BUNDLE_DIR="$<TARGET_FILE_DIR:Vexalt_LV2>"
    VEXALT_LV2HOST_PATH="$<TARGET_FILE:vexalt-lv2host>"
    VEXALT_LV2INFO_PATH="${VEXALT_LV2INFO}")
