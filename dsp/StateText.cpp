#include "StateText.h"

#include <cstring>
#include <string_view>

namespace vexalt::statetext
{
namespace
{
bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c) noexcept
{
    return ! (isSpace (c) || c == '=' || c == '/' || c == '>' || c == '<' || c == '"' || c == '\'' || c == '\0');
}

// Length of the character or entity reference at text[i] == '&' ("&amp;", "&#45;",
// "&#x2D;"), or 0 when it is not one: a parser must not be left to find the end.
int referenceLength (const char* text, int length, int i) noexcept
{
    int pos = i + 1;
    bool hex = false, numeric = false;

    if (pos < length && text[pos] == '#')
    {
        numeric = true;
        ++pos;

        if (pos < length && (text[pos] == 'x' || text[pos] == 'X'))
        {
            hex = true;
            ++pos;
        }
    }

    const auto start = pos;

    while (pos < length && pos - start < 32)
    {
        const auto c = text[pos];
        const bool digit = c >= '0' && c <= '9';
        const bool hexDigit = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

        if (numeric ? (hex ? hexDigit : digit) : letter)
            ++pos;
        else
            break;
    }

    if (pos == start || pos >= length || text[pos] != ';')
        return 0;

    return pos + 1 - i;
}

// Reads one start or end tag beginning at text[i] == '<'; returns the index of its '>',
// or -1 when the tag is not plain, well-formed markup.
int readTag (const char* text, int length, int i, bool& closing, bool& selfClosing) noexcept
{
    int pos = i + 1;
    closing = pos < length && text[pos] == '/';
    selfClosing = false;

    if (closing)
        ++pos;

    const auto nameStart = pos;
    while (pos < length && isNameChar (text[pos]))
        ++pos;

    if (pos == nameStart)
        return -1;

    std::string_view names[maxAttributesPerElement];
    int numNames = 0;

    for (;;)
    {
        const auto before = pos;
        while (pos < length && isSpace (text[pos]))
            ++pos;

        if (pos >= length)
            return -1;

        if (text[pos] == '>')
            return pos;

        if (text[pos] == '/' && ! closing)
        {
            selfClosing = true;
            return pos + 1 < length && text[pos + 1] == '>' ? pos + 1 : -1;
        }

        // An attribute: a name after white space, '=', a quoted value.
        if (closing || pos == before)
            return -1;

        const auto attributeStart = pos;
        while (pos < length && isNameChar (text[pos]))
            ++pos;

        if (pos == attributeStart)
            return -1;

        const std::string_view name (text + attributeStart, (size_t) (pos - attributeStart));

        // The value tree decodes an attribute named "base64:..." as binary data of a size
        // the text states; no state holds one, and a bad size throws out of the restore.
        if (name.substr (0, 7) == "base64:")
            return -1;

        for (int n = 0; n < numNames; ++n)
            if (names[n] == name)
                return -1;

        if (numNames == maxAttributesPerElement)
            return -1;

        names[numNames++] = name;

        while (pos < length && isSpace (text[pos]))
            ++pos;
        if (pos >= length || text[pos] != '=')
            return -1;
        ++pos;
        while (pos < length && isSpace (text[pos]))
            ++pos;
        if (pos >= length || (text[pos] != '"' && text[pos] != '\''))
            return -1;

        const auto quote = text[pos++];
        while (pos < length && text[pos] != quote)
        {
            if (text[pos] == '<')
                return -1;
            ++pos;
        }

        if (pos >= length)
            return -1;

        ++pos;
    }
}
}

bool isValidUtf8 (const char* text, int length) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    int i = 0;

    while (i < length)
    {
        const auto c = s[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra;
        unsigned int codePoint, minimum;

        if ((c & 0xE0) == 0xC0)      { extra = 1; codePoint = c & 0x1Fu; minimum = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; codePoint = c & 0x0Fu; minimum = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; codePoint = c & 0x07u; minimum = 0x10000; }
        else return false;

        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = s[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }

        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;

        i += extra + 1;
    }

    return true;
}

bool isPlainMarkup (const char* text, int length) noexcept
{
    int i = 0;

    while (i < length && isSpace (text[i]))
        ++i;

    // The declaration, if any, comes first and ends at the first "?>".
    if (length - i >= 5 && std::strncmp (text + i, "<?xml", 5) == 0)
    {
        int end = i + 5;

        while (end + 1 < length && ! (text[end] == '?' && text[end + 1] == '>'))
            ++end;

        if (end + 1 >= length)
            return false;

        i = end + 2;
    }

    // Outside comments and character data, which are refused anyway, '&' only ever
    // starts a complete reference.
    for (int k = i; k < length; ++k)
        if (text[k] == '&' && referenceLength (text, length, k) == 0)
            return false;

    int depth = 0;

    for (; i < length; ++i)
    {
        if (text[i] != '<')
            continue;

        if (i + 1 >= length || text[i + 1] == '!' || text[i + 1] == '?')
            return false;

        bool closing, selfClosing;
        const auto end = readTag (text, length, i, closing, selfClosing);

        if (end < 0)
            return false;

        if (closing)
        {
            if (--depth < 0)
                return false;
        }
        else if (! selfClosing && ++depth > maxNesting)
        {
            return false;
        }

        i = end;
    }

    return depth == 0;
}
}
