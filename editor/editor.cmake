# The editor window: composition, layout, controls, refresh timer and painted panel.
target_sources(Vexalt PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp)
