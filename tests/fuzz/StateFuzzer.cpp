// Feeds arbitrary bytes to setStateInformation. Besides crashes and sanitizer reports
// it stops on any broken promise of the restore:
//  - a refused block leaves every parameter exactly as it was;
//  - a taken block passed the header rule, has the right document tag, and leaves every
//    parameter on a finite value inside its range and on its grid;
//  - whatever was taken saves and restores into a fresh instance unchanged;
//  - the selected program never moves.

#include "FuzzEntryPoints.h"
#include "PluginProcessor.h"
#include "StateTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace vexalt::testing;

namespace
{
// The framework's runtime lives until the process ends: libFuzzer leaves through exit(),
// and by then the framework's own statics are gone, so shutting it down would free them
// twice. It stays reachable through this pointer, so no leak is reported.
juce::ScopedJuceInitialiser_GUI* runtime = nullptr;

[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what.toRawUTF8());
    std::abort();
}

constexpr int selectedProgram = 5;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    runtime = new juce::ScopedJuceInitialiser_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    VexaltAudioProcessor p;
    p.setCurrentProgram (selectedProgram);
    setDistinctiveValues (p);
    const auto before = snapshot (p);

    const auto accepted = restoreAndReportAccepted (p, data, (int) size);

    if (p.getCurrentProgram() != selectedProgram)
        fail ("restoring moved the selected program");

    if (! accepted)
    {
        if (! sameValues (snapshot (p), before))
            fail ("a refused block moved a parameter");

        return 0;
    }

    if (! headerAllowsBlock (data, size))
        fail ("a block with a bad header was taken");

    if (! p.apvts.state.getType().toString().equalsIgnoreCase ("PARAMETERS"))
        fail ("a document with tag " + p.apvts.state.getType().toString() + " was taken");

    if (const auto bad = findValueOutOfRange (p); bad.isNotEmpty())
        fail ("restored value not allowed: " + bad);

    if (const auto mismatch = findSavedStateMismatch (p); mismatch.isNotEmpty())
        fail ("after a taken block, " + mismatch);

    return 0;
}
