#include <gtest/gtest.h>
#include "PluginProcessor.h"

TEST (Processor, Name) { VexaltAudioProcessor p; EXPECT_EQ (p.getName(), "Vexalt"); }
