# vexalt-artwork: draws resources/orlumen_logo.png and resources/vst_background.png.
#   build/tools/vexalt-artwork <repo>/resources
add_executable(vexalt-artwork
    ${CMAKE_CURRENT_LIST_DIR}/artwork/ArtworkMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/artwork/LogoArt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/artwork/BackgroundArt.cpp)
vexalt_link_shared_code(vexalt-artwork)
