vexalt_add_test_binary(vexalt-processor-tests
    ProcessorTests.cpp
    StateTextTests.cpp)

# Replaces the C allocator to count allocations, so it gets a binary of its own.
vexalt_add_test_binary(vexalt-realtime-tests
    AllocationTests.cpp)
