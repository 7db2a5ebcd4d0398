/*
 * Checks two predicates over a block of bytes: one for the XML subset accepted as saved state, the
 * other for well-formed UTF-8. Two tests walk tables of text and expected verdict, and a third
 * builds one oversized tag in memory. Small wrappers turn each string into the pointer and length
 * the predicates take. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "StateText.h"

#include <string>

// What the saved-state text check lets through to the XML parser, and what it refuses.
namespace
{
using namespace vexalt::statetext;

bool plain (const std::string& text) { return isPlainMarkup (text.data(), (int) text.size()); }
bool utf8 (const std::string& text) { return isValidUtf8 (text.data(), (int) text.size()); }

// Gives depth opening tags and then as many closing ones, so 2 gives "<a><a></a></a>". The result
// is balanced, which leaves depth as the only ground for refusal; zero gives an empty string.
std::string nested (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

struct MarkupCase
{
    const char* what;
    std::string text;
    bool accepted;
};

TEST (StateText, MarkupTable)
{
    // Several rows work in pairs that differ in one respect, so keep both halves: 64 levels
    // against 65 fixes the depth limit, and base64 in an attribute's name against base64 in its
    // value shows that only the name counts.
    const MarkupCase cases[] = {
        { "a state as saved", R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="attack" value="30.0"/></PARAMETERS>)", true },
        { "no declaration", R"(<PARAMETERS><PARAM id="mix" value="0.5"/></PARAMETERS>)", true },
        { "single quotes, spaces, escaped text", "<P a = 'x &amp; y' >t&lt;</P >", true },
        { "'>' and '/' inside a value", R"(<P a="1>2/"/>)", true },
        { "empty text", "", true },
        { "64 levels", nested (64), true },
        { "65 levels", nested (65), false },
        { "a comment", "<P><!-- c --></P>", false },
        { "character data", "<P><![CDATA[x]]></P>", false },
        { "a doctype", "<!DOCTYPE P><P/>", false },
        { "a processing instruction inside", "<P><?x?>a</P>", false },
        { "a declaration not at the start", "<P/><?xml version=\"1.0\"?>", false },
        { "an unterminated declaration", "<?xml version=\"1.0\"", false },
        { "an unquoted value", "<P a=b/>", false },
        { "a value holding '<'", R"(<P a="<"/>)", false },
        { "a repeated attribute", R"(<P value="1" value="2"/>)", false },
        { "a binary attribute", R"(<P base64:value="2.AAA="/>)", false },
        { "an attribute merely holding base64", R"(<P value="base64:2.AAA="/>)", true },
        { "an attribute without a value", "<P a/>", false },
        { "attributes run together", R"(<P a="1"b="2"/>)", false },
        { "a closing tag with attributes", R"(<P></P a="1">)", false },
        { "more closing than opening tags", "<P/></P>", false },
        { "an element left open", "<P><Q/>", false },
        { "a tag without a name", "< a/>", false },
        { "an unfinished tag", "<P a=\"1\"", false },
        { "a lone '<' at the end", "<P>x<", false },
        { "references", R"(<P a="&#45;5 &#x2D; &quot;">&amp;&lt;&gt;&apos;</P>)", true },
        { "an unfinished hexadecimal reference at the end", "<P/>&#x", false },
        { "a reference without its ';'", "<P>&amp </P>", false },
        { "a bare '&'", R"(<P a="x & y"/>)", false },
        { "a reference with no name", "<P>&;</P>", false },
        { "a decimal reference with hex digits", "<P>&#4F;</P>", false },
    };

    // EXPECT carries on after a mismatch, so one run reports every wrong row, each by its
    // description.
    for (const auto& c : cases)
        EXPECT_EQ (plain (c.text), c.accepted) << c.what;
}

TEST (StateText, ManyAttributesAreRefusedWithoutQuadraticWork)
{
    std::string tag = "<P";
    // The number makes each name distinct, so the repeated-attribute rule cannot be what refuses
    // the tag. Comparing every pair of names would take about 20 billion comparisons, which would
    // show as a very long run.
    for (int i = 0; i < 200000; ++i)
        tag += " a" + std::to_string (i) + "=\"1\"";
    tag += "/>";

    EXPECT_FALSE (plain (tag));
}

TEST (StateText, Utf8Table)
{
    // The overlong rows both decode to 0x3C, the surrogate row to U+D800 and the F4 90 row to
    // U+110000, the first value past the limit.
    const std::pair<std::string, bool> cases[] = {
        { "plain ASCII", true },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true },        // two, three and four bytes
        { "\xc0\xbc", false },                                        // overlong '<'
        { "\xe0\x80\xbc", false },                                    // overlong, three bytes
        { "\xc1\x4d", false },                                        // lead byte then ASCII
        { "\xed\xa0\x80", false },                                    // a surrogate
        { "\xf4\x90\x80\x80", false },                                // above U+10FFFF
        { "\x80\xbf", false },                                        // continuation bytes alone
        { "abc\xf0", false },                                         // cut at the end
        { "\xf8\x88\x80\x80\x80", false },                            // five-byte form
    };

    // PrintToString escapes the malformed bytes, keeping the failure message readable.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ (utf8 (text), valid) << ::testing::PrintToString (text);
}
}
