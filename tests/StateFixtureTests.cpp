#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "StateTestSupport.h"

using namespace vexalt::testing;

// Every stored block (hand-made ones, named accept-* or reject-*, and ones the state
// fuzzer found interesting, named found-*) goes through applyStateBlock: a refused
// block leaves every parameter as it was, a taken one leaves every parameter on a value
// it allows and saves into a block that restores the same values, neither moves the
// program, and every restore finishes.
TEST (StateFixtures, EveryStoredBlockIsHandledSafely)
{
    const juce::File folder (VEXALT_STATE_FIXTURE_DIR);
    ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.bin");
    files.sort();
    ASSERT_GE (files.size(), 10) << "the fixture folder lost its blocks";

    int accepted = 0;

    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();

        auto p = std::make_shared<VexaltAudioProcessor>();
        p->setCurrentProgram (5);
        setDistinctiveValues (*p);
        const auto before = snapshot (*p);

        const auto* data = static_cast<const std::uint8_t*> (bytes.getData());
        const auto outcome = restoreWithDeadline (p, { data, data + bytes.getSize() }, 20000);
        const auto wasAccepted = outcome.accepted;

        if (! outcome.finished)
        {
            ADD_FAILURE() << file.getFileName() << ": restoring did not finish";
            continue;
        }

        if (wasAccepted)
        {
            ++accepted;
            EXPECT_TRUE (headerAllowsBlock (data, bytes.getSize())) << file.getFileName();
            EXPECT_EQ (outcome.outOfRange, "") << file.getFileName();
            EXPECT_TRUE (outcome.treeType.equalsIgnoreCase ("PARAMETERS")) << file.getFileName();
            EXPECT_EQ (outcome.savedStateMismatch, "") << file.getFileName();
        }
        else
        {
            EXPECT_TRUE (sameValues (outcome.after, before)) << file.getFileName();
        }

        EXPECT_EQ (outcome.program, 5) << file.getFileName();

        // The answer a tool gets agrees with what happened, and a refusal says why.
        EXPECT_EQ (outcome.verdictAccepted, wasAccepted) << file.getFileName();
        EXPECT_EQ (outcome.refusal.isEmpty(), wasAccepted) << file.getFileName() << ": " << outcome.refusal;

        // Hand-made blocks say in their name what must become of them.
        if (file.getFileName().startsWith ("accept-"))
        {
            EXPECT_TRUE (wasAccepted) << file.getFileName();
        }
        else if (file.getFileName().startsWith ("reject-"))
        {
            EXPECT_FALSE (wasAccepted) << file.getFileName();
        }
    }

    // The set holds both kinds, so both branches above are exercised.
    EXPECT_GT (accepted, 0);
    EXPECT_LT (accepted, files.size());
}
