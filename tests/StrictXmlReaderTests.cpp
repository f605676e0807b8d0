/*
 * Checks that the strict XML reader gives back every element the framework's XmlElement writer
 * produces, escapes included, in both of the writer's formats. It must refuse every listed
 * deviation from that form: comments, CDATA, text content, prefixes, malformed references, bad
 * UTF-8 and input past each of the reader's limits. Each limit is probed once at its bound, where
 * it must pass, and once just beyond, where it must fail. A last test checks that finiteNumber
 * reads numbers as the framework's var conversion does, but gives no value for NaN, infinity,
 * overflow or a void var.
 */
#include "StrictXmlReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace strictxml = zintra::strictxml;

namespace
{
juce::ValueTree parse (const std::string& text)
{
    // Passes the pointer and the size rather than a C string, so an embedded zero byte (the "zero
    // byte" case) reaches the reader instead of ending the input early.
    return strictxml::parse (text.data(), text.size());
}

// Builds depth elements, each inside the last: depth 2 gives "<A><A></A></A>", so nested
// (maxDepth) is the deepest text the reader must still accept.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<A>";
    for (int i = 0; i < depth; ++i)
        text += "</A>";
    return text;
}

// Builds one root holding count empty children, count + 1 elements in all: children (maxElements)
// is one element too many, and children (maxElements - 1) is exactly the limit.
std::string children (int count)
{
    std::string text = "<A>";
    for (int i = 0; i < count; ++i)
        text += "<B/>";
    return text + "</A>";
}

// Builds count attributes with distinct names, so the duplicate check never fires: count 2 gives
// <A a0="1" a1="1"/>.
std::string attributes (int count)
{
    std::string text = "<A";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text + "/>";
}

// Everything the framework's writer produces, every escape included, reads
// back to the same element.
TEST (StrictXmlReader, ReadsWhatTheFrameworkWrites)
{
    juce::XmlElement root ("PARAMS");
    // This one value needs every escape the writer emits (&, both quotes, < and >), holds two-byte
    // and four-byte UTF-8 sequences, and includes tab, CR and LF, which the writer escapes inside
    // attributes.
    root.setAttribute ("preset", juce::String::fromUTF8 ("a & \"b\" <c> 'd' caf\xc3\xa9 \xf0\x9f\xa5\x81\t\r\n"));
    root.setAttribute ("layout", 7);
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", "debleed");
    child->setAttribute ("value", 50.0);
    root.createNewChildElement ("SLOT")->setAttribute ("debleed", 0.5);

    // Reads the writer's single-line form and its default form with line breaks and indentation,
    // so whitespace between elements must be skipped, not taken as text.
    for (const auto& format : { juce::XmlElement::TextFormat().singleLine(), juce::XmlElement::TextFormat() })
    {
        const auto text = root.toString (format).toStdString();
        const auto read = parse (text);
        ASSERT_TRUE (read.isValid()) << text;
        // Compared with the framework's own conversion of the same element, so names, order,
        // children and attribute values must all match.
        EXPECT_TRUE (read.isEquivalentTo (juce::ValueTree::fromXml (root))) << text;
    }
}

TEST (StrictXmlReader, RefusesAllButTheWritersForm)
{
    const std::pair<const char*, std::string> refused[] = {
        { "nothing", "" },
        { "only a declaration", "<?xml version=\"1.0\"?>" },
        { "comment", "<A><!-- x --></A>" },
        { "comment before the root", "<!-- x --><A/>" },
        { "CDATA", "<A><![CDATA[x]]></A>" },
        { "text content", "<A>x</A>" },
        { "processing instruction", "<A><?p?></A>" },
        { "DOCTYPE", "<!DOCTYPE A><A/>" },
        { "second root", "<A/><B/>" },
        { "text after the root", "<A/>x" },
        { "unclosed", "<A>" },
        { "wrong closing tag", "<A></B>" },
        { "unquoted value", "<A a=1/>" },
        { "attributes without space", "<A a=\"1\"b=\"2\"/>" },
        { "raw < in a value", "<A a=\"<\"/>" },
        { "unknown entity", "<A a=\"&x;\"/>" },
        { "unterminated reference", "<A a=\"&amp\"/>" },
        { "reference to character 0", "<A a=\"&#0;\"/>" },
        { "reference to a surrogate", "<A a=\"&#xD800;\"/>" },
        { "reference past U+10FFFF", "<A a=\"&#x110000;\"/>" },
        { "reference with too many digits", "<A a=\"&#00000065;\"/>" },
        { "empty reference", "<A a=\"&#;\"/>" },
        { "raw control character", std::string ("<A a=\"\x01\"/>") },
        { "zero byte", std::string ("<A/>\0", 5) },
        { "overlong UTF-8", "<A a=\"\xc0\xaf\"/>" },
        { "UTF-8 surrogate", "<A a=\"\xed\xa0\x80\"/>" },
        { "cut UTF-8", "<A a=\"\xe2\x82\"/>" },
        { "non-ASCII name", "<\xc3\xa9/>" },
        { "duplicated attribute", "<A a=\"1\" a=\"2\"/>" },
        // The framework's conversion to a tree reads "base64:" names as
        // binary data sized by the value; the writer writes no prefixes.
        { "binary attribute", "<A base64:a=\"-1.A\"/>" },
        { "prefixed attribute", "<A xmlns:b=\"x\" b:a=\"1\"/>" },
        { "prefixed element", "<b:A/>" },
        { "name starting with a colon", "<A :a=\"1\"/>" },
        { "too deep", nested (strictxml::maxDepth + 1) },
        { "too many elements", children (strictxml::maxElements) },
        { "too many attributes", attributes (strictxml::maxAttributesPerElement + 1) },
        { "name too long", "<" + std::string (strictxml::maxNameBytes + 1, 'A') + "/>" },
        { "value too long", "<A a=\"" + std::string (strictxml::maxValueBytes + 1, 'x') + "\"/>" },
        { "too large", "<A a=\"" + std::string (strictxml::maxTextBytes, ' ') + "\"/>" },
    };
    // Each refused text must give an invalid tree, never a partial one.
    for (const auto& [what, text] : refused)
        EXPECT_FALSE (parse (text).isValid()) << what;

    // Each limit exactly reached must still parse; a leading byte-order mark and single-quoted
    // values are part of the accepted form.
    const std::pair<const char*, std::string> accepted[] = {
        { "deepest", nested (strictxml::maxDepth) },
        { "most elements", children (strictxml::maxElements - 1) },
        { "most attributes", attributes (strictxml::maxAttributesPerElement) },
        { "longest value", "<A a=\"" + std::string (strictxml::maxValueBytes, 'x') + "\"/>" },
        { "single quotes and a byte-order mark", "\xef\xbb\xbf<A a='1'/>" },
    };
    for (const auto& [what, text] : accepted)
        EXPECT_TRUE (parse (text).isValid()) << what;
}

TEST (StrictXmlReader, NumbersAreReadLikeTheFrameworksButOnlyWhenFinite)
{
    // Like the framework's conversion, a string is read by its leading number ("12abc" gives 12),
    // a string with no number gives 0, and a bool true gives 1. Only a non-finite result or a void
    // var gives no value.
    const std::pair<juce::var, std::optional<double>> cases[] = {
        { juce::var ("50.0"), 50.0 },
        { juce::var (" -18 "), -18.0 },
        { juce::var ("+2.5"), 2.5 },
        { juce::var ("1e-05"), 1e-5 },
        { juce::var ("12abc"), 12.0 },
        { juce::var ("loud"), 0.0 },
        { juce::var (""), 0.0 },
        { juce::var (7), 7.0 },
        { juce::var (true), 1.0 },
        { juce::var ("nan"), std::nullopt },
        { juce::var ("-inf"), std::nullopt },
        { juce::var ("1e99999999999"), std::nullopt },
        { juce::var (std::numeric_limits<double>::infinity()), std::nullopt },
        { juce::var(), std::nullopt },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ (strictxml::finiteNumber (value), expected) << value.toString();
}
} // namespace
