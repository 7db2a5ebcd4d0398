/*
 * Checks what the processor saves as its state and what it does when a state block is handed back,
 * down to the exact bytes. A block is four magic bytes, a little-endian length, XML text and a
 * closing zero byte. The helpers describe a document as a list of children, turn it into text and
 * leave the wrapping to makeStateBlock. The restore tests mostly prime a target with a known
 * program and unusual values, feed it one block, then compare snapshots, so both a missing write
 * and a stray one show. Documents that could hang or exhaust the parser go through
 * restoreWithDeadline instead of a direct call.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "StateTestSupport.h"

#include <climits>
#include <map>
#include <optional>

using namespace vexalt::testing;

namespace
{
// Copies the saved bytes into a vector, so that tests can compare whole blocks with == and hand
// them straight back to a restore.
std::vector<std::uint8_t> savedState (VexaltAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

// Does no bounds check: offset + 4 must not exceed the block's size. Each byte is widened to
// unsigned before the shift, because a byte of 0x80 or more shifted by 24 as an int would reach
// the sign bit.
std::uint32_t readLittleEndian32 (const std::vector<std::uint8_t>& bytes, size_t offset)
{
    return (std::uint32_t) bytes[offset] | ((std::uint32_t) bytes[offset + 1] << 8)
         | ((std::uint32_t) bytes[offset + 2] << 16) | ((std::uint32_t) bytes[offset + 3] << 24);
}

// Skips the 8 header bytes and drops the closing zero, hence size minus 9: a block of 109 bytes
// holds 100 bytes of text. The block must have at least 9 bytes, or the count turns negative.
juce::String xmlTextOf (const std::vector<std::uint8_t>& block)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (block.data() + 8), (int) block.size() - 9);
}

// The framework's text form of a parameter's float widened to a double.
juce::String doubleText (float value)
{
    // Widening shows in the digits: 0.1f becomes roughly 0.1000000015 as a double, so an expected
    // text has to be computed this way and cannot be typed as 0.1.
    return juce::var ((double) value).toString();
}

const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Holds borrowed pointers, so the strings must outlive the list; string literals do. The value is
// text and not a number, which lets a case carry things no float can spell, such as "abc" or
// "1e999".
struct Child
{
    const char* id;
    std::optional<const char*> value; // no value: the attribute is left out
};

// Ids and values are pasted in without escaping, so a quote or an ampersand in one would change
// the document's structure. An empty list gives a root element with no children, which is still a
// valid document.
juce::String document (const std::vector<Child>& children, const char* tag = "PARAMETERS",
                       bool withDeclaration = true)
{
    juce::String text = withDeclaration ? juce::String (declaration) + " " : juce::String();
    text << "<" << tag << ">";

    for (const auto& child : children)
    {
        text << "<PARAM id=\"" << child.id << "\"";
        // Leaving the attribute out is a case of its own: the processor is expected to set the
        // default then, whereas a child that is missing altogether usually keeps the current
        // value.
        if (child.value.has_value())
            text << " value=\"" << *child.value << "\"";
        text << "/>";
    }

    return text + "</" + tag + ">";
}

// All the parameters, in parameter order, with values well away from the defaults.
std::vector<Child> fullChildren()
{
    return { { "threshold", "-3.0" }, { "ratio", "8.0" }, { "attack", "1.5" }, { "release", "77.0" },
             { "hpf", "20.0" }, { "drive", "0.9" }, { "mix", "0.25" }, { "output", "11.0" },
             { "bypass", "1.0" }, { "key", "1.0" }, { "link", "62.5" }, { "quality", "2.0" } };
}

// The numbers of fullChildren() as floats; the two must be changed together. The ids knee,
// autorelease, lookahead and stereo are in neither list, so the accepted cases expect those
// parameters to keep what the target held.
const std::map<std::string, float> fullChildrenValues {
    { "threshold", -3.0f }, { "ratio", 8.0f }, { "attack", 1.5f }, { "release", 77.0f }, { "hpf", 20.0f },
    { "drive", 0.9f }, { "mix", 0.25f }, { "output", 11.0f }, { "bypass", 1.0f }, { "key", 1.0f }, { "link", 62.5f },
    { "quality", 2.0f }
};

// Takes the list by value, so the caller's stays intact and calls can be nested. The order of the
// remaining children is kept, which the test of the saved order depends on. The id is compared as
// text, case included, and an id that is not in the list removes nothing and gives no warning.
std::vector<Child> withoutChild (std::vector<Child> children, const char* id)
{
    children.erase (std::remove_if (children.begin(), children.end(),
                                    [id] (const Child& c) { return juce::String (c.id) == id; }),
                    children.end());
    return children;
}

// Passing std::nullopt strips the value attribute but keeps the child. As in withoutChild, a
// misspelt id changes nothing silently, and the case built from it would then test the plain
// document.
std::vector<Child> withValue (std::vector<Child> children, const char* id, std::optional<const char*> value)
{
    for (auto& c : children)
        if (juce::String (c.id) == id)
            c.value = value;
    return children;
}

// Bytes after the text's zero byte are not part of the text.
std::vector<std::uint8_t> withTrailingJunk (std::vector<std::uint8_t> block)
{
    // The block already ends in its zero byte, so the junk lies behind it and comes into play only
    // when the length field reaches that far, as INT_MAX does. The leading '<' would spoil the XML
    // if it were read as part of the text.
    for (auto c : { '<', 'j', 'u', 'n', 'k', '\0' })
        block.push_back ((std::uint8_t) c);
    return block;
}

// A processor holding non-default values and a selected program, so that any stray
// write shows.
void prepareTarget (VexaltAudioProcessor& p)
{
    // The program comes first, so that whatever selecting it does to the parameters is overwritten
    // by the distinctive values and not the other way round.
    p.setCurrentProgram (11);
    setDistinctiveValues (p);
}
} // namespace

// The fresh instance's block, byte for byte.
TEST (SavedState, FreshBlockLayout)
{
    VexaltAudioProcessor p;
    const auto block = savedState (p);

    // Stops the test on a short block, because the reads below index into the header and xmlTextOf
    // subtracts 9 from the size.
    ASSERT_GE (block.size(), 9u);
    EXPECT_EQ (std::string (block.begin(), block.begin() + 4), "VC2!");
    EXPECT_EQ (readLittleEndian32 (block, 0), stateMagic);
    // The length field counts the text alone, without the 8 header bytes and the closing zero.
    EXPECT_EQ (readLittleEndian32 (block, 4), (std::uint32_t) (block.size() - 9));
    EXPECT_EQ (block.back(), 0);

    // The children of a fresh instance stand in alphabetical order of their ids, on a single line.
    // Only drive is computed, since its default of 0.1 has no exact float; the other defaults are
    // whole numbers and print with one decimal.
    const juce::String expectedXml = juce::String (declaration) + " <PARAMETERS>"
        "<PARAM id=\"attack\" value=\"30.0\"/>"
        "<PARAM id=\"autorelease\" value=\"0.0\"/>"
        "<PARAM id=\"bypass\" value=\"0.0\"/>"
        "<PARAM id=\"drive\" value=\"" + doubleText (plainValue (p, "drive")) + "\"/>"
        "<PARAM id=\"hpf\" value=\"80.0\"/>"
        "<PARAM id=\"key\" value=\"0.0\"/>"
        "<PARAM id=\"knee\" value=\"0.0\"/>"
        "<PARAM id=\"link\" value=\"0.0\"/>"
        "<PARAM id=\"lookahead\" value=\"0.0\"/>"
        "<PARAM id=\"mix\" value=\"1.0\"/>"
        "<PARAM id=\"output\" value=\"0.0\"/>"
        "<PARAM id=\"quality\" value=\"0.0\"/>"
        "<PARAM id=\"ratio\" value=\"2.0\"/>"
        "<PARAM id=\"release\" value=\"600.0\"/>"
        "<PARAM id=\"stereo\" value=\"0.0\"/>"
        "<PARAM id=\"threshold\" value=\"-10.0\"/>"
        "</PARAMETERS>";

    EXPECT_EQ (xmlTextOf (block), expectedXml);
    EXPECT_EQ (block.size(), 8 + (size_t) expectedXml.getNumBytesAsUTF8() + 1);
    EXPECT_FALSE (xmlTextOf (block).containsAnyOf ("\r\n\t"));

    // The default of 0.1 sits on the parameter's 0.01 grid, as the framework snaps it.
    EXPECT_NEAR (plainValue (p, "drive"), 0.1f, 1.0e-7f);
}

// Current values, not defaults, are written, each as its float widened to a double.
TEST (SavedState, WritesTheCurrentPlainValues)
{
    VexaltAudioProcessor p;
    setDistinctiveValues (p);
    const auto xml = juce::parseXML (xmlTextOf (savedState (p)));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), vexalt::parameters::count);

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        // Fatal, because the two checks after it read attributes 0 and 1 by index.
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");

        const auto id = child->getStringAttribute ("id");
        // Compares text and not numbers, so a value rounded or shortened on the way out fails even
        // if it would read back almost the same.
        EXPECT_EQ (child->getStringAttribute ("value"), doubleText (plainValue (p, id.toRawUTF8()))) << id;
    }
}

TEST (SavedState, SavingTwiceGivesIdenticalBytesAndReplacesOldContent)
{
    VexaltAudioProcessor p;
    setDistinctiveValues (p);
    const auto first = savedState (p);

    // A save that altered the state it writes, for instance by adding or reordering children,
    // would differ the second time.
    EXPECT_EQ (savedState (p), first);

    // A destination that already holds data, longer than the state, is overwritten from its start.
    juce::MemoryBlock stale (first.size() * 3, false);
    stale.fillWith (0xab);
    p.getStateInformation (stale);
    const auto* bytes = static_cast<const std::uint8_t*> (stale.getData());
    // The vectors compare by size as well, so saved bytes appended to the old content, or a
    // leftover tail of 0xab, would both fail.
    EXPECT_EQ (std::vector<std::uint8_t> (bytes, bytes + stale.getSize()), first);
}

TEST (SavedState, RoundTripRestoresEveryParameterButNotTheProgram)
{
    VexaltAudioProcessor source;
    source.setCurrentProgram (4);
    setDistinctiveValues (source);
    const auto block = savedState (source);

    VexaltAudioProcessor fresh;
    EXPECT_TRUE (restoreAndReportAccepted (fresh, block.data(), (int) block.size()));
    EXPECT_TRUE (sameValues (snapshot (fresh), snapshot (source)));
    // The source stood on program 4 and a fresh instance stands on 19. The block carries no
    // program number, so the restore must leave 19 alone.
    EXPECT_EQ (fresh.getCurrentProgram(), 19);

    VexaltAudioProcessor other;
    other.setCurrentProgram (2);
    other.setStateInformation (block.data(), (int) block.size());
    EXPECT_TRUE (sameValues (snapshot (other), snapshot (source)));
    EXPECT_EQ (other.getCurrentProgram(), 2);

    // Restored state saves back to the same bytes.
    EXPECT_EQ (savedState (fresh), block);
}

TEST (SavedState, FreshIntoFreshChangesNothing)
{
    VexaltAudioProcessor a, b;
    const auto block = savedState (a);
    const auto before = snapshot (b);

    b.setStateInformation (block.data(), (int) block.size());

    // The comparison is bitwise, so even the smallest rounding error on the way from float to text
    // and back would fail here, including for drive, whose 0.1 is not exact.
    EXPECT_TRUE (sameValues (snapshot (b), before));
    EXPECT_EQ (b.getCurrentProgram(), 19);
}

// Blocks that must be ignored: nothing moves, the program stays.
TEST (SavedState, RejectedBlocksLeaveEverythingAsItWas)
{
    const auto valid = makeStateBlock (document (fullChildren()));
    const auto validText = document (fullChildren());
    const auto validLength = (std::int64_t) validText.getNumBytesAsUTF8();

    struct Case { const char* what; std::vector<std::uint8_t> bytes; };
    // The cases go from the header to the length field to the document. The header cut to 8 bytes
    // is one short of the smallest possible block. The wrong magic differs from the right one in
    // its last stored byte only, and 0x56433221 is stored as "!2CV". Halving the length ends the
    // text inside the document, so its root is never closed. The last group parses or nearly
    // parses, but has no root named PARAMETERS.
    std::vector<Case> cases {
        { "empty block", {} },
        { "only the magic", { 'V', 'C', '2', '!' } },
        { "header without text", { valid.begin(), valid.begin() + 8 } },
        { "wrong magic", makeStateBlock (validText, validLength, 0x3f324356) },
        { "magic in the wrong byte order", makeStateBlock (validText, validLength, 0x56433221) },
        { "length zero", makeStateBlock (validText, 0) },
        { "length minus one", makeStateBlock (validText, -1) },
        { "most negative length", makeStateBlock (validText, INT_MIN) },
        { "text is not XML", makeStateBlock ("this is not a document") },
        { "text cut inside the document", makeStateBlock (validText, validLength / 2) },
        { "unterminated element", makeStateBlock ("<PARAMETERS><PARAM id=\"threshold\" value=\"5\"/>") },
        { "empty text", makeStateBlock ("", 40) },
        { "other tag", makeStateBlock (document (fullChildren(), "STATE")) },
        { "tag with a suffix", makeStateBlock (document (fullChildren(), "PARAMETERSX")) },
        { "singular tag", makeStateBlock (document (fullChildren(), "parameter")) },
        { "child element as the document", makeStateBlock ("<PARAM id=\"threshold\" value=\"5.0\"/>") },
        { "declaration only", makeStateBlock (declaration) },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so that a change let through by one block cannot hide or
        // cause a failure in the next.
        VexaltAudioProcessor p;
        prepareTarget (p);
        const auto before = snapshot (p);

        EXPECT_FALSE (restoreAndReportAccepted (p, c.bytes.data(), (int) c.bytes.size())) << c.what;
        EXPECT_TRUE (sameValues (snapshot (p), before)) << c.what;
        EXPECT_EQ (p.getCurrentProgram(), 11) << c.what;
    }

    VexaltAudioProcessor p;
    prepareTarget (p);
    const auto before = snapshot (p);
    // These calls stand outside the table because a vector cannot express a null pointer with a
    // size of 100 or a negative size. The last one passes good bytes, so only the size of -5 can
    // be the reason to ignore it.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (valid.data(), -5);
    EXPECT_TRUE (sameValues (snapshot (p), before));
}

// Blocks that are taken: the listed values land (clamped and snapped), every other
// parameter keeps what it had, and the program index never moves.
TEST (SavedState, AcceptedBlocksSetExactlyWhatTheyCarry)
{
    const auto full = document (fullChildren());

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // Key, link and quality are exceptions to keeping: a block without them puts them at 0, so
        // a case that lacks one has to list it here.
        std::map<std::string, float> expected; // parameters not listed keep their values
    };

    // Starts from the values of the full document and overrides the ones given, so a case names
    // only what its block changes.
    auto fullWith = [] (std::map<std::string, float> changes)
    {
        auto values = fullChildrenValues;
        for (auto& [id, v] : changes)
            values[id] = v;
        return values;
    };

    // Erasing an entry means "keeps the target's value", not "goes to the default": for mix the
    // check then expects the 0.62 set by prepareTarget and not 1.0.
    auto fullWithout = [] (const std::string& id)
    {
        auto values = fullChildrenValues;
        values.erase (id);
        return values;
    };

    // A length beyond the data is taken, and the text ends where the data or a zero byte does;
    // INT_MAX would overflow if the header's 8 were added to it as an int. The root tag matches in
    // any case, but ids do not: THRESHOLD counts as unknown. Values are clamped and then sit on
    // the grid: 25 becomes the upper end 10, -4000 the lower end 50, and -12.34 the nearest 0.1
    // step, -12.3.
    const std::vector<Case> cases {
        { "well-formed block", makeStateBlock (full), fullChildrenValues },
        { "lower-case tag", makeStateBlock (document (fullChildren(), "parameters")), fullChildrenValues },
        { "mixed-case tag", makeStateBlock (document (fullChildren(), "Parameters")), fullChildrenValues },
        { "no declaration", makeStateBlock (document (fullChildren(), "PARAMETERS", false)), fullChildrenValues },
        { "length past the data", makeStateBlock (full, (std::int64_t) full.getNumBytesAsUTF8() + 1000), fullChildrenValues },
        { "largest length", makeStateBlock (full, INT_MAX), fullChildrenValues },
        { "text ends at a zero byte", withTrailingJunk (makeStateBlock (full, INT_MAX)), fullChildrenValues },
        { "missing child keeps its value", makeStateBlock (document (withoutChild (fullChildren(), "mix"))),
          fullWithout ("mix") },
        { "child without value takes the default",
          makeStateBlock (document (withValue (fullChildren(), "mix", std::nullopt))), fullWith ({ { "mix", 1.0f } }) },
        { "value above the range", makeStateBlock (document (withValue (fullChildren(), "threshold", "25"))),
          fullWith ({ { "threshold", 10.0f } }) },
        { "value below the range", makeStateBlock (document (withValue (fullChildren(), "release", "-4000"))),
          fullWith ({ { "release", 50.0f } }) },
        { "value off the grid", makeStateBlock (document (withValue (fullChildren(), "threshold", "-12.34"))),
          fullWith ({ { "threshold", -12.3f } }) },
        { "unknown children are ignored",
          makeStateBlock (document ({ { "gain", "3.0" }, { "THRESHOLD", "4.0" }, { "drive", "0.5" } })),
          { { "drive", 0.5f }, { "key", 0.0f }, { "link", 0.0f }, { "quality", 0.0f } } },
        // A block from before "key", "link" and "quality" existed sounds as it did: each at
        // its default (the target holds key on, link 37.3 % and 8x, so a kept value shows).
        { "no children at all", makeStateBlock (document ({})), { { "key", 0.0f }, { "link", 0.0f }, { "quality", 0.0f } } },
        { "missing key and link", makeStateBlock (document (withoutChild (withoutChild (fullChildren(), "key"), "link"))),
          fullWith ({ { "key", 0.0f }, { "link", 0.0f } }) },
        { "missing quality plays at 1x", makeStateBlock (document (withoutChild (fullChildren(), "quality"))),
          fullWith ({ { "quality", 0.0f } }) },
        { "link above the range, key far on", makeStateBlock (document (withValue (withValue (fullChildren(), "link", "250"), "key", "7"))),
          fullWith ({ { "link", 100.0f }, { "key", 1.0f } }) },
        { "link below the range", makeStateBlock (document (withValue (fullChildren(), "link", "-40"))),
          fullWith ({ { "link", 0.0f } }) },
    };

    for (const auto& c : cases)
    {
        VexaltAudioProcessor p;
        prepareTarget (p);
        const auto before = snapshot (p);

        EXPECT_TRUE (restoreAndReportAccepted (p, c.bytes.data(), (int) c.bytes.size())) << c.what;

        for (size_t i = 0; i < parameterIds.size(); ++i)
        {
            const auto id = parameterIds[i];
            const auto it = c.expected.find (id);
            const auto expected = it != c.expected.end() ? it->second : before[i];
            // The tolerance is relative above 1 and absolute below: 0.0077 for a release of 77,
            // 0.0001 for a mix of 0.25. That is tight enough to catch a missing snap, as -12.34 is
            // 0.04 away from -12.3 and only about 0.0012 is allowed.
            EXPECT_NEAR (plainValue (p, id), expected, 1.0e-4f * juce::jmax (1.0f, std::abs (expected)))
                << c.what << ", parameter " << id;
        }

        EXPECT_EQ (p.getCurrentProgram(), 11) << c.what;
        // Needed besides the loop above, whose tolerance would let a value slightly past the end
        // of its range through.
        EXPECT_EQ (findValueOutOfRange (p), "") << c.what;
    }
}

// A restored tree keeps its own child order and any children it does not know, and
// gains a child for every parameter it lacked.
// A child without a value sets the default. When the parameter already stood there, the
// framework sees no change and writes no value back into the tree: a later save must still
// carry every value (found by fuzzing the renderer's state files).
TEST (SavedState, ATakenChildWithoutValueIsSavedWithItsValue)
{
    VexaltAudioProcessor p;
    p.setCurrentProgram (7); // release 600 ms, its default
    // The bytes are dropped; the call only makes the restore below follow an earlier save.
    savedState (p);

    // Release has no value here, so it is set to its default of 600, which it already holds. That
    // is the set without a change that the test is about.
    const auto block = makeStateBlock (document (withValue (fullChildren(), "release", std::nullopt)));
    ASSERT_TRUE (p.applyStateBlock (block.data(), (int) block.size()).wasOk());
    EXPECT_FLOAT_EQ (plainValue (p, "release"), 600.0f);

    const auto text = xmlTextOf (savedState (p));
    // Looks at the text on purpose. Restoring the saved block and comparing values would not
    // reveal a missing attribute, because a child without a value gives 600 again.
    EXPECT_TRUE (text.contains ("<PARAM id=\"release\" value=\"600.0\"/>")) << text;
}

TEST (SavedState, RestoredTreeIsSavedInItsOwnOrder)
{
    VexaltAudioProcessor p;
    // Takes out a known child and adds an unknown one, so one block shows both what is gained and
    // what is carried along.
    auto children = withoutChild (fullChildren(), "bypass");
    children.push_back ({ "legacy", "7.0" });
    const auto block = makeStateBlock (document (children));
    p.setStateInformation (block.data(), (int) block.size());

    const auto xml = juce::parseXML (xmlTextOf (savedState (p)));
    ASSERT_NE (xml, nullptr);

    juce::StringArray order;
    for (auto* child : xml->getChildIterator())
        order.add (child->getStringAttribute ("id"));

    // The block's own children come first in the block's order, with the unknown one where it
    // stood, and the parameters it lacked follow at the end. This differs from the alphabetical
    // order of a fresh instance.
    EXPECT_EQ (order.joinIntoString (","), "threshold,ratio,attack,release,hpf,drive,mix,output,key,link,quality,legacy,bypass,"
                                               "knee,autorelease,lookahead,stereo");
    EXPECT_EQ (xml->getChildByAttribute ("id", "legacy")->getStringAttribute ("value"), "7.0");
    // The processor was fresh, so bypass still stood at 0 when its child was added.
    EXPECT_EQ (xml->getChildByAttribute ("id", "bypass")->getStringAttribute ("value"), "0.0");
}

// An element that carries "value" twice must not leave the parameter and its saved form
// disagreeing, neither right after the restore nor after a later edit.
TEST (SavedState, DuplicateAttributesKeepValueAndSavedStateTogether)
{
    VexaltAudioProcessor p;
    prepareTarget (p);
    // The test leaves open whether this block is taken and which of the two values wins. It asks
    // only that the live value and the one a copy restores are the same.
    const auto block = makeStateBlock ("<PARAMETERS><PARAM id=\"mix\" value=\"0.2\" value=\"0.8\"/></PARAMETERS>");
    p.setStateInformation (block.data(), (int) block.size());

    // Saves the processor and restores the result into a new instance, so each call reflects the
    // state at that moment.
    auto restoredCopy = [&p]
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        auto copy = std::make_unique<VexaltAudioProcessor>();
        copy->setStateInformation (saved.getData(), (int) saved.getSize());
        return copy;
    };

    EXPECT_EQ (findValueOutOfRange (p), "");
    EXPECT_FLOAT_EQ (plainValue (*restoredCopy(), "mix"), plainValue (p, "mix"));

    // The later edit matters because a duplicate kept in the tree could have one attribute updated
    // while a restore reads the other.
    setPlainValue (p, "mix", 0.45f);
    EXPECT_FLOAT_EQ (plainValue (*restoredCopy(), "mix"), 0.45f);
}

// A value that is not a number has no place in any range: the parameter must still
// end up holding a value it allows.
TEST (SavedState, NonNumericValuesNeverLeaveAParameterOutOfRange)
{
    struct Case { const char* text; float expectedThreshold; };
    // Not-a-number falls back to the default of -10, and the infinities clamp to the ends, 10 and
    // -30. 1e999 is too large for a double and behaves like inf. Text without digits reads as 0,
    // which is inside the range and therefore stays 0 and does not become the default.
    const Case cases[] = {
        { "nan", -10.0f }, { "-NaN", -10.0f }, { "inf", 10.0f }, { "-inf", -30.0f },
        { "1e999", 10.0f }, { "abc", 0.0f }, { "", 0.0f },
    };

    for (const auto& c : cases)
    {
        VexaltAudioProcessor p;
        prepareTarget (p);
        const auto block = makeStateBlock (document (withValue (fullChildren(), "threshold", c.text)));
        p.setStateInformation (block.data(), (int) block.size());

        EXPECT_EQ (findValueOutOfRange (p), "") << "value \"" << c.text << "\"";
        EXPECT_FLOAT_EQ (plainValue (p, "threshold"), c.expectedThreshold) << "value \"" << c.text << "\"";
    }
}

// Hostile documents from damaged or crafted project files: whatever the parser makes of
// them, restoring finishes, never crashes, and leaves allowed values only. One test per
// case, so that a crash in one does not hide the others. Each restore runs on a worker
// with a deadline, so a parser that loops forever fails the test instead of hanging it.
namespace
{
// Builds the text in a std::string and wraps the raw bytes, because some pieces are not valid
// UTF-8 and must not pass through juce::String. The prefix and suffix appear once: 200000 times
// the 12-character root tag makes a text of 2.4 million bytes.
std::vector<std::uint8_t> repeated (const char* prefix, const char* piece, int times, const char* suffix = "")
{
    std::string text = prefix;
    for (int i = 0; i < times; ++i)
        text += piece;
    return makeStateBlockFromBytes (text + suffix);
}

// Removes the closing zero, appends the tail and puts no zero back, so the malformed bytes are the
// last ones in the buffer. A decoder that believes a lead byte, such as 0xf0 announcing three more
// bytes, would read past the end.
std::vector<std::uint8_t> withBrokenUtf8 (std::vector<std::uint8_t> tail)
{
    auto block = makeStateBlock (document ({ { "threshold", "-3.0" } }));
    block.pop_back();
    block.insert (block.end(), tail.begin(), tail.end());
    // Only the header is subtracted, as there is no closing zero left to leave out. The loop then
    // writes the new length over bytes 4 to 7, lowest byte first; with the old length the tail
    // would lie outside the text.
    const auto length = (std::uint32_t) (block.size() - 8);
    for (int i = 0; i < 4; ++i)
        block[4 + (size_t) i] = (std::uint8_t) (length >> (8 * i));
    return block;
}

// Holds a function and not the bytes, so the blocks of several megabytes are built only when their
// test runs. The name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct HostileCase
{
    const char* name;
    std::vector<std::uint8_t> (*make)();
};

// In the hidden-nesting cases each piece opens an element and then places a closing mark inside a
// comment, character data or a processing instruction. Counting marks as plain text gives a depth
// near zero, while the real depth grows by one per piece. In the overlong case, c0 bc and c0 be
// are two-byte spellings of the angle brackets; the literal is split around the "a" because it
// would otherwise be read as another hex digit.
const HostileCase hostileCases[] = {
    { "DeepNesting", [] { return repeated ("", "<PARAMETERS>", 200000); } },
    { "NestingHiddenBehindComments", [] { return repeated ("<PARAMETERS>", "<a><!--</-->", 200000); } },
    { "NestingHiddenBehindCharacterData", [] { return repeated ("<PARAMETERS>", "<a><![CDATA[</]]>", 200000); } },
    { "NestingHiddenInProcessingInstructions", [] { return repeated ("<PARAMETERS>", "<a><?x </?>", 200000); } },
    { "NestingInsideAnEntityName", [] { return repeated ("<PARAMETERS>&", "<a>", 200000, ";</PARAMETERS>"); } },
    { "ProcessingInstructionBeforeText", [] { return makeStateBlock ("<PARAMETERS><?x?>a</PARAMETERS>"); } },
    { "ProcessingInstructionInsideAChild", [] {
          return makeStateBlock ("<PARAMETERS><PARAM id=\"mix\" value=\"0.5\"><?x?>b</PARAM></PARAMETERS>"); } },
    { "SelfReferencingEntity", [] {
          // The entity contains a reference to itself inside an element, so expanding it in full
          // would never end.
          return makeStateBlock ("<!DOCTYPE PARAMETERS [<!ENTITY e \"<a>&e;</a>\">]><PARAMETERS>&e;</PARAMETERS>"); } },
    { "NestingInOverlongEncodedTags", [] { return repeated ("<PARAMETERS>", "\xc0\xbc" "a" "\xc0\xbe", 200000); } },
    { "BinaryAttributeWithNegativeSize", [] {
          // The framework reads an attribute prefixed with base64: as binary data whose text
          // starts with a size and a dot, so "-1.0" announces a size of -1.
          return makeStateBlock ("<PARAMETERS><PARAM id=\"mix\" base64:value=\"-1.0\"/></PARAMETERS>"); } },
    { "TruncatedMultiByteSequence", [] { return withBrokenUtf8 ({ 0xf0 }); } },
    { "LeadBytesOnly", [] { return withBrokenUtf8 ({ 0xf7, 0xf7, 0xf7, 0xf7 }); } },
    { "ContinuationBytesOnly", [] { return withBrokenUtf8 ({ 0x80, 0xbf, 0x80 }); } },
};

// Adds no state; it only gives TEST_P a fixture that carries a HostileCase.
struct HostileState : ::testing::TestWithParam<HostileCase> {};
} // namespace

TEST_P (HostileState, RestoreFinishesAndLeavesAllowedValues)
{
    // Shared ownership, because a worker that misses its deadline goes on using the processor
    // after this test has returned.
    auto processor = std::make_shared<VexaltAudioProcessor>();
    prepareTarget (*processor);
    const auto before = snapshot (*processor);

    const auto outcome = restoreWithDeadline (processor, GetParam().make(), 20000);

    // Fatal, because an unfinished restore yields a default outcome with program -1 and zeroed
    // values, and the checks below would then report misleading failures.
    ASSERT_TRUE (outcome.finished) << "restoring did not finish";

    // Either answer is fine for these documents. What counts is that a taken block leaves allowed
    // values and a refused one leaves the old values bit for bit.
    if (outcome.accepted)
        EXPECT_EQ (outcome.outOfRange, "");
    else
        EXPECT_TRUE (sameValues (outcome.after, before));

    EXPECT_EQ (outcome.program, 11);
}

// The prefix puts these cases under names like SavedState/HostileState, so a filter of SavedState*
// runs them together with the tests above.
INSTANTIATE_TEST_SUITE_P (SavedState, HostileState, ::testing::ValuesIn (hostileCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
