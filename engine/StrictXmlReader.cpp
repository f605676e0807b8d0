/*
 * Turns a bounded subset of XML into a juce::ValueTree by hand. parse screens the whole buffer
 * first, then a Reader walks it once with a single cursor, recursing per element and giving up
 * with an invalid tree at the first byte that does not fit. document skips an optional UTF-8
 * byte-order mark and declaration, reads one root element and accepts nothing after it but
 * whitespace. finiteNumber stands apart: it reads a property value of the resulting tree as a
 * finite double.
 */
#include "StrictXmlReader.h"

#include "StrictUtf8.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace zintra::strictxml
{
namespace
{
// Encodes a code point as one to four UTF-8 bytes; reference only passes 1 to U+10FFFF outside the
// surrogates. E.g. 0xe9 is below 0x800: 0xc0 | 3 gives 0xc3 and 0x80 | 0x29 gives 0xa9.
void appendUtf8 (std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAsciiLetter (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
// A name starts with an ASCII letter or underscore; the colon is no name character, so any name
// with one, "base64:" included, fails.
bool isNameStart (char c) noexcept { return isAsciiLetter (c) || c == '_'; }
bool isNameChar (char c) noexcept { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

juce::String toJuceString (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

class Reader
{
public:
    Reader (const char* text, std::size_t numBytes) : p (text), end (text + numBytes) {}

    juce::ValueTree document()
    {
        if (startsWith ("\xef\xbb\xbf"))
            p += 3;
        skipSpace();
        // The declaration is taken only when "<?xml" is followed by whitespace; anything else
        // starting "<?" reaches element, which refuses it because '?' cannot start a name.
        if (startsWith ("<?xml") && end - p > 5 && isSpace (p[5]) && ! skipDeclaration())
            return {};
        skipSpace();

        auto root = element (1);
        skipSpace();
        // Anything after the root but whitespace, such as a second root or a comment, makes the
        // whole document invalid.
        return p == end ? root : juce::ValueTree();
    }

private:
    const char* p;
    const char* const end;
    int elementCount = 0;

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (std::size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    void skipSpace() noexcept
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    // The declaration's pseudo-attributes mean nothing here: the text is
    // UTF-8 whatever it claims.
    bool skipDeclaration() noexcept
    {
        // The closing "?>" must begin within 256 bytes of "<?xml", and a '<' or '>' before it
        // fails, so a missing terminator costs only a bounded scan.
        constexpr std::ptrdiff_t longestDeclaration = 256;
        for (const char* q = p + 5; q + 1 < end && q - p < longestDeclaration; ++q)
        {
            if (*q == '<' || *q == '>')
                return false;
            if (q[0] == '?' && q[1] == '>')
            {
                p = q + 2;
                return true;
            }
        }
        return false;
    }

    bool name (std::string& out)
    {
        if (p == end || ! isNameStart (*p))
            return false;
        const char* start = p;
        while (p != end && isNameChar (*p))
            if ((std::size_t) (++p - start) > maxNameBytes)
                return false;
        out.assign (start, p);
        return true;
    }

    bool reference (std::string& out)
    {
        // Called just after '&'. The ';' belongs to each named pattern, so "&amp" without it
        // matches none, is not numeric either, and fails.
        static const std::pair<const char*, char> named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' },
        };
        for (const auto& [text, character] : named)
            if (startsWith (text))
            {
                p += std::strlen (text);
                out += character;
                return true;
            }

        if (p == end || *p != '#')
            return false;
        ++p;
        const bool hex = p != end && *p == 'x';
        if (hex)
            ++p;

        uint32_t code = 0;
        int digits = 0;
        for (; p != end && *p != ';'; ++p, ++digits)
        {
            const char c = *p;
            int value;
            if (isDigit (c))
                value = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            else
                return false;
            // Seven digits of either base already pass U+10FFFF.
            if (digits >= 7)
                return false;
            code = code * (hex ? 16u : 10u) + (uint32_t) value;
        }

        // A reference must end in ';', hold at least one digit and name a code point from 1 to
        // U+10FFFF outside the surrogates: "&#0;", "&#x;" and "&#xD800;" fail, while "&#x41;"
        // gives 0x41 and appends 'A'.
        if (p == end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        ++p;
        appendUtf8 (out, code);
        return true;
    }

    bool attributeValue (std::string& out)
    {
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;

        while (p != end && *p != quote)
        {
            const char c = *p++;
            // A raw '<' and any control character but tab, CR and LF fail; literal whitespace is
            // kept as written, not normalised to spaces.
            if (c == '<' || ((unsigned char) c < 0x20 && ! isSpace (c)))
                return false;
            if (c == '&')
            {
                if (! reference (out))
                    return false;
            }
            else
                out += c;
            if (out.size() > maxValueBytes)
                return false;
        }

        if (p == end)
            return false;
        ++p;
        return true;
    }

    juce::ValueTree element (int depth)
    {
        // elementCount counts across the whole document, so maxElements bounds the total work of
        // the recursion as maxDepth bounds its depth; both are checked before any byte of the
        // element is read.
        if (depth > maxDepth || ++elementCount > maxElements || p == end || *p != '<')
            return {};
        ++p;

        std::string tag;
        if (! name (tag))
            return {};
        juce::ValueTree result { juce::Identifier (toJuceString (tag)) };

        for (int attributes = 0;;)
        {
            // Remembering where the space began lets the check below demand whitespace before each
            // attribute name, so <a b="1"c="2"> fails.
            const char* beforeSpace = p;
            skipSpace();
            if (startsWith ("/>"))
            {
                p += 2;
                return result;
            }
            if (startsWith (">"))
            {
                ++p;
                break;
            }

            std::string attributeName, value;
            if (p == beforeSpace || ! name (attributeName))
                return {};
            skipSpace();
            if (p == end || *p++ != '=')
                return {};
            skipSpace();
            if (! attributeValue (value))
                return {};

            const juce::Identifier key (toJuceString (attributeName));
            // The framework would keep the first copy on reading and the last
            // on writing; no reading of such a document is safe to save again.
            if (++attributes > maxAttributesPerElement || result.hasProperty (key))
                return {};
            result.setProperty (key, toJuceString (value), nullptr);
        }

        for (;;)
        {
            skipSpace();
            if (startsWith ("</"))
            {
                p += 2;
                std::string closing;
                // The closing name must follow "</" at once and equal the opening name exactly;
                // only whitespace may come before '>'.
                if (! name (closing) || closing != tag)
                    return {};
                skipSpace();
                if (p == end || *p++ != '>')
                    return {};
                return result;
            }

            // Only child elements: text, comments, processing instructions,
            // CDATA and declarations are all refused here.
            if (end - p < 2 || *p != '<' || ! isNameStart (p[1]))
                return {};
            // A failed child invalidates every ancestor up to the root, so one bad element
            // anywhere gives an invalid tree.
            auto child = element (depth + 1);
            if (! child.isValid())
                return {};
            result.appendChild (child, nullptr);
        }
    }
};
} // namespace

juce::ValueTree parse (const char* text, std::size_t numBytes)
{
    // A null pointer, more than maxTextBytes, malformed UTF-8 or any zero byte give an invalid
    // tree before the Reader starts.
    if (text == nullptr || numBytes > maxTextBytes
        || ! isStrictUtf8 ({ text, numBytes })
        || std::memchr (text, 0, numBytes) != nullptr)
        return {};

    return Reader (text, numBytes).document();
}

// A string is trimmed and a leading '+' dropped, which from_chars does not accept; text starting
// with no number reads 0, an out-of-range value gives nothing. E.g. " 2.5dB" gives 2.5 and "abc"
// gives 0.
std::optional<double> finiteNumber (const juce::var& value)
{
    double result = 0.0;
    if (value.isString())
    {
        const auto text = value.toString().trim().toStdString();
        const auto* first = text.data();
        const auto* last = first + text.size();
        if (first != last && *first == '+')
            ++first;
        const auto error = std::from_chars (first, last, result).ec;
        if (error == std::errc::result_out_of_range)
            return std::nullopt;
        if (error != std::errc())
            result = 0.0;
    }
    else if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        result = (double) value;
    else
        return std::nullopt;

    // Catches "nan" and "inf", which from_chars parses, and a non-finite double the var already
    // held.
    if (! std::isfinite (result))
        return std::nullopt;
    return result;
}
} // namespace zintra::strictxml
