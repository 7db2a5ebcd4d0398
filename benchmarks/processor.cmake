add_executable(vexalt-processor-benchmarks ProcessorBenchmarks.cpp)
vexalt_link_shared_code(vexalt-processor-benchmarks)
target_link_libraries(vexalt-processor-benchmarks PRIVATE benchmark::benchmark)
