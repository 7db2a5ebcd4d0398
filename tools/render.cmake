# vexalt-render: offline file renderer built on the plug-in's own processor.
add_executable(vexalt-render
    ${CMAKE_CURRENT_LIST_DIR}/render/Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render/RenderOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render/RenderSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render/DemoLoop.cpp)
vexalt_link_shared_code(vexalt-render)

if(VEXALT_BUILD_TESTS)
    # GTest's imported targets are local to the folder that found them.
    find_package(GTest REQUIRED)
    vexalt_add_test_binary(vexalt-render-tests ${CMAKE_SOURCE_DIR}/tests/RenderTests.cpp)
    target_compile_definitions(vexalt-render-tests PRIVATE VEXALT_RENDER_PATH="$<TARGET_FILE:vexalt-render>")
    add_dependencies(vexalt-render-tests vexalt-render)
endif()
