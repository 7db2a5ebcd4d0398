vexalt_add_test_binary(vexalt-processor-tests
    ProcessorTests.cpp)
