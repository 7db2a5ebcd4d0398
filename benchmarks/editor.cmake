# One editor refresh tick (displays plus the panel behind them) with and without the panel cache.
add_executable(vexalt-editor-benchmarks ${CMAKE_CURRENT_LIST_DIR}/EditorBenchmarks.cpp)
vexalt_link_shared_code(vexalt-editor-benchmarks)
target_include_directories(vexalt-editor-benchmarks PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vexalt-editor-benchmarks PRIVATE benchmark::benchmark)
