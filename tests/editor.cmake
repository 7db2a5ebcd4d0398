# Editor window: layout, controls, refresh timer and the painted panel.
vexalt_add_test_binary(vexalt-editor-tests
    EditorTests.cpp)
