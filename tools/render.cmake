# vexalt-render: offline file renderer built on the plug-in's own processor.
add_executable(vexalt-render
    ${CMAKE_CURRENT_LIST_DIR}/render/Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render/RenderOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render/RenderSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render/DemoLoop.cpp)
vexalt_link_shared_code(vexalt-render)

vexalt_add_tool_test(vexalt-render-tests vexalt-render VEXALT_RENDER_PATH ${CMAKE_SOURCE_DIR}/tests/RenderTests.cpp)
