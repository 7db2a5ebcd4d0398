# Drawing of the controls and displays, and the embedded pictures.
vexalt_add_test_binary(vexalt-look-tests
    LookTests.cpp
    VisualizerTests.cpp
    BinaryDataTests.cpp
    ArtworkTests.cpp
    ${CMAKE_SOURCE_DIR}/tools/artwork/LogoArt.cpp
    ${CMAKE_SOURCE_DIR}/tools/artwork/BackgroundArt.cpp
    HostXErrors.cpp)
find_package(X11 REQUIRED)
target_link_libraries(vexalt-look-tests PRIVATE VexaltBinaryData X11::X11)
# Renders written by the tests for a person to look at (not checked in).
target_compile_definitions(vexalt-look-tests PRIVATE
    VEXALT_LOOK_RENDER_DIR="${CMAKE_BINARY_DIR}/look-renders")
