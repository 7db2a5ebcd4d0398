# vexalt-snapshot: renders the editor window to a PNG without a display.
add_executable(vexalt-snapshot ${CMAKE_CURRENT_LIST_DIR}/snapshot/SnapshotMain.cpp)
vexalt_link_shared_code(vexalt-snapshot)

vexalt_add_tool_test(vexalt-snapshot-tests vexalt-snapshot VEXALT_SNAPSHOT_PATH ${CMAKE_SOURCE_DIR}/tests/SnapshotToolTests.cpp)
