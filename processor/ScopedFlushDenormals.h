#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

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
    processor for a moment, which short blocks notice. On x86 even reading it waits for
    every floating-point operation before it to finish, so whether both flags are set
    is asked of the arithmetic instead (alreadyFlushing), and the register is read only
    when one is not.
*/
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
        if (alreadyFlushing())
            return;

        before = read();
        restore = (before & flushBits) != flushBits;
        if (restore)
            write (before | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if (restore)
            write (before);
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if VEXALT_FLUSH_DENORMALS_X86
    static constexpr std::uint64_t flushBits = 0x8040;   // MXCSR: FTZ and DAZ
    static std::uint64_t read() noexcept { return _mm_getcsr(); }

    /** Both flags set, as two multiplications tell: a product too small to be normal comes
        out as zero exactly when FTZ is set, and a denormal factor counts as zero exactly
        when DAZ is (its product with 2^100 is normal, so FTZ cannot be what zeroes it).
        Their bits are looked at: with DAZ set, a comparison would take a denormal for zero.
        The factors are read through volatiles, so the compiler cannot work them out. */
    static bool alreadyFlushing() noexcept
    {
        volatile float smallNormal = 1.0e-30f, denormal = 1.0e-40f;
        const float tooSmall = smallNormal * 1.0e-10f;      // 1e-40, a denormal unless flushed
        const float scaledUp = denormal * 1.2676506e30f;    // 2^100: normal unless the factor reads as zero
        return bitsOf (tooSmall) == 0 && bitsOf (scaledUp) == 0;
    }

    static std::uint32_t bitsOf (float f) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &f, sizeof bits);
        return bits;
    }
    static void write (std::uint64_t bits) noexcept { _mm_setcsr (static_cast<unsigned int> (bits)); }
#elif VEXALT_FLUSH_DENORMALS_ARM64
    static constexpr std::uint64_t flushBits = std::uint64_t { 1 } << 24;   // FPCR: FZ
    static std::uint64_t read() noexcept { std::uint64_t bits; asm volatile ("mrs %0, fpcr" : "=r" (bits)); return bits; }
    static void write (std::uint64_t bits) noexcept { asm volatile ("msr fpcr, %0" : : "r" (bits)); }
    static bool alreadyFlushing() noexcept { return false; }
#else
    // Elsewhere the framework's guard does it.
    static constexpr std::uint64_t flushBits = 0;
    static std::uint64_t read() noexcept { return 0; }
    static void write (std::uint64_t) noexcept {}
    static bool alreadyFlushing() noexcept { return true; }
    juce::ScopedNoDenormals fallback;
#endif
    std::uint64_t before = 0;
    bool restore = false;
};
