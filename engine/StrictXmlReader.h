#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <optional>

// Reading of text that users download and share (preset files, hosts'
// projects), where any byte may be hostile. The framework's own XML parser
// follows DOCTYPE declarations and external entities and has read past its
// buffer, recursed without end and never returned on inputs a few bytes long.
namespace zintra::strictxml
{
// The limits a document must keep; every document the plug-in writes is far
// inside them.
inline constexpr std::size_t maxTextBytes = 1 << 20;
inline constexpr int maxDepth = 8;
inline constexpr int maxElements = 4096;
inline constexpr int maxAttributesPerElement = 256;
inline constexpr std::size_t maxNameBytes = 256;
inline constexpr std::size_t maxValueBytes = 16384;

// Parses exactly the XML the framework's writer produces from a tree of text
// properties: an optional XML declaration, then one root element of nested
// elements with attributes, whitespace between them, and the references
// &amp; &lt; &gt; &quot; &apos; &#N; &#xN; in attribute values. Everything
// else is refused (an invalid tree): any invalid UTF-8, DOCTYPE, comments,
// processing instructions, CDATA, text content, duplicated attributes, names
// outside ASCII letters, digits and "_-.", a reference to the character 0,
// and any limit exceeded.
//
// The tree is built here, every property a string as the text spelled it,
// never by handing XML to the framework's own conversion: that reads an
// attribute named "base64:..." as binary data and sizes a buffer from the
// value's text, so a few bytes could ask for 2^64 - 1. No name the writer
// produces holds a colon, so none is taken.
juce::ValueTree parse (const char* text, std::size_t numBytes);

// A property value as a number, read as the framework reads ordinary numbers
// (the number the text starts with; 0 when it starts with none) but without
// its number reader, which overflows on "1e99999999999". Nothing when the
// value is not finite or beyond the range of a double: "nan", "inf" and
// "1e99999999999" all give nothing.
std::optional<double> finiteNumber (const juce::var& value);
} // namespace zintra::strictxml
