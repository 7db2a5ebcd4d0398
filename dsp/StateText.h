#pragma once

namespace vexalt
{
/**
    Checks on the text of a saved-state block before the framework's XML parser sees it.

    A state may come from a damaged or hostile project file. The framework's parser is
    recursive and lenient: deep nesting runs it out of stack, some processing
    instructions send it into an endless loop, and malformed UTF-8 or markup comes back
    as a tree that cannot be saved and loaded again. A real state is plain XML: an
    optional declaration, one element with childless children, attributes in quotes.
*/
namespace statetext
{
    /** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
    bool isValidUtf8 (const char* text, int length) noexcept;

    /** Plain, well-formed markup: an optional leading declaration, then elements whose
        attributes are quoted and distinct and none is a binary ("base64:") one; every
        '&' starts a complete reference; no
        comments, character data sections, doctypes or other processing instructions;
        nesting at most maxNesting deep. */
    bool isPlainMarkup (const char* text, int length) noexcept;

    constexpr int maxNesting = 64;
    constexpr int maxAttributesPerElement = 64;
}
}
