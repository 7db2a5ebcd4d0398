#pragma once

// The entry points libFuzzer calls, declared once so each target's definitions have a
// prototype (clang's -Wmissing-prototypes).

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
