# Factory programs, saved state, bus layouts and identity.
vexalt_add_test_binary(vexalt-program-tests
    ProgramTests.cpp
    StateTests.cpp
    StateFixtureTests.cpp
    LayoutAndIdentityTests.cpp)
target_compile_definitions(vexalt-program-tests PRIVATE
    VEXALT_STATE_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/state")
