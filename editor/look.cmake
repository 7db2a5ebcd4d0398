# Custom control drawing and the two display components of the editor.
target_sources(Vexalt PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/StudioLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Visualizer.cpp)
