#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

#if defined (__x86_64__) || defined (_M_X64) || defined (__i386__) || defined (_M_IX86)
 #include <xmmintrin.h>
 #define VEXALT_FLUSH_DENORMALS_X86 1
#elif defined (__aarch64__) && (defined (__GNUC__) || defined (__clang__))
 #define VEXALT_FLUSH_DENORMALS_ARM64 1
#endif

/**
    Flushes denormal numbers to zero while in scope, as juce::ScopedNoDenormals does,
    but writes the control register only when the flags are not set already. Hosts
    usually set them on their audio threads, and writing the register stalls the
    processor for a moment, which short blocks notice.
*/
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
        if ((before & flushBits) != flushBits)
            write (before | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if ((before & flushBits) != flushBits)
            write (before);
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if VEXALT_FLUSH_DENORMALS_X86
    static constexpr std::uint64_t flushBits = 0x8040;   // MXCSR: FTZ and DAZ
    static std::uint64_t read() noexcept { return _mm_getcsr(); }
    static void write (std::uint64_t bits) noexcept { _mm_setcsr (static_cast<unsigned int> (bits)); }
#elif VEXALT_FLUSH_DENORMALS_ARM64
    static constexpr std::uint64_t flushBits = std::uint64_t { 1 } << 24;   // FPCR: FZ
    static std::uint64_t read() noexcept { std::uint64_t bits; asm volatile ("mrs %0, fpcr" : "=r" (bits)); return bits; }
    static void write (std::uint64_t bits) noexcept { asm volatile ("msr fpcr, %0" : : "r" (bits)); }
#else
    // Elsewhere the framework's guard does it.
    static constexpr std::uint64_t flushBits = 0;
    static std::uint64_t read() noexcept { return 0; }
    static void write (std::uint64_t) noexcept {}
    juce::ScopedNoDenormals fallback;
#endif
    const std::uint64_t before = read();
};
