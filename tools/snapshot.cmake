# vexalt-snapshot: renders the editor window to a PNG without a display.
add_executable(vexalt-snapshot ${CMAKE_CURRENT_LIST_DIR}/snapshot/SnapshotMain.cpp)
vexalt_link_shared_code(vexalt-snapshot)

if(VEXALT_BUILD_TESTS)
    # GTest's imported targets are local to the folder that found them.
    find_package(GTest REQUIRED)
    vexalt_add_test_binary(vexalt-snapshot-tests ${CMAKE_SOURCE_DIR}/tests/SnapshotToolTests.cpp)
    target_compile_definitions(vexalt-snapshot-tests PRIVATE VEXALT_SNAPSHOT_PATH="$<TARGET_FILE:vexalt-snapshot>")
    add_dependencies(vexalt-snapshot-tests vexalt-snapshot)
endif()
