/*
 * Reads command-line arguments as "--option value" pairs and hands each value to a per-option
 * Taker callback. The Taker either stores the value into a caller-owned variable or returns a
 * message saying why it refused it. readOptions first rejects any argument that is not strict
 * UTF-8. It then walks the pairs in order, stopping at --help or at the first error, whose message
 * usageError prints in the tool's standard form. The Taker factories capture their targets by
 * reference, so those variables must outlive the Options map.
 */
#include "CommandLine.h"

#include "EscapedBytes.h"
#include "StrictUtf8.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace zintra::cli
{
namespace
{
// [+-]digits[.digits][e[+-]digits], with digits on at least one side of the
// point. strtod alone would also take "0x10" as 16, and "inf" or "nan".
bool isDecimal (const std::string& text)
{
    // `i` is shared by both lambdas, which advance it through the text. For example, "1." and ".5"
    // pass, while ".", "+", "1e" and "0x10" fail.
    size_t i = 0;
    const auto digits = [&] {
        const auto start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    const auto sign = [&] {
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
    };

    sign();
    auto mantissa = digits();
    if (i < text.size() && text[i] == '.')
    {
        ++i;
        mantissa += digits();
    }
    // Requires at least one digit before or after the point, so an empty string or a lone sign is
    // refused.
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        sign();
        if (digits() == 0)
            return false;
    }
    // Any trailing character, such as the "x" in "0x10" or a space, makes the whole text fail.
    return i == text.size();
}
} // namespace

int usageError (const Usage& usage, const juce::String& message)
{
    std::cerr << usage.tool << ": " << message << " (see --help)\n";
    return usageErrorStatus;
}

std::optional<int> readOptions (int argc, const char* const* argv, const Usage& usage, const Options& options)
{
    // The framework's String (const char*) would read the bytes as Latin-1.
    juce::StringArray arguments;
    // Every argument is checked before any is interpreted, so a non-UTF-8 argument is reported
    // even if --help comes before it.
    for (int i = 1; i < argc; ++i)
    {
        if (! isStrictUtf8 (argv[i]))
            return usageError (usage, "not UTF-8 text: " + escapedBytes (argv[i]));
        arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];

        // Help is honoured only where it appears as an option name; an earlier unknown option is
        // reported instead.
        if (option == "--help" || option == "-h")
        {
            std::cout << usage.text;
            return 0;
        }

        // Names must match exactly: "--out=x" is not split and counts as an unknown option.
        const auto found = options.find (option);
        if (found == options.end())
            return usageError (usage, option.startsWith ("-") ? "unknown option " + option
                                                             : "unexpected argument " + option);

        // A value that looks like another option means the value was left out.
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith ("--"))
            return usageError (usage, "missing value after " + option);

        // `++i` consumes the value so the loop resumes at the next option. A repeated option calls
        // its Taker again, and the last value wins.
        if (const auto problem = found->second (arguments[++i]); problem.isNotEmpty())
            return usageError (usage, option + ": " + problem);
    }

    return std::nullopt;
}

// Accepts any text, including an empty value.
Taker text (juce::String& target)
{
    return [&target] (const juce::String& value) {
        target = value;
        return juce::String();
    };
}

Taker path (PathArgument& target)
{
    return [&target] (const juce::String& value) {
        target = pathArgument (value);
        return juce::String();
    };
}

Taker filePath (PathArgument& target)
{
    return [&target] (const juce::String& value) {
        if (value.endsWithChar ('/'))
            return value + " names a folder, not a file";
        target = pathArgument (value);
        return juce::String();
    };
}

Taker wholeNumber (int& target, int minimum, int maximum)
{
    return [&target, minimum, maximum] (const juce::String& value) {
        // strtol accepts a leading sign. A number too large for long comes back clamped and then
        // fails the range check, as long as the bounds are ints.
        const auto text = value.trim().toStdString();
        char* end = nullptr;
        const long parsed = std::strtol (text.c_str(), &end, 10);
        if (text.empty() || end != text.c_str() + text.size())
            return "not a whole number: " + value;
        if (parsed < minimum || parsed > maximum)
            return value + " is outside " + juce::String (minimum) + ".." + juce::String (maximum);
        target = (int) parsed;
        return juce::String();
    };
}

Taker number (double& target, double minimum, double maximum)
{
    return [&target, minimum, maximum] (const juce::String& value) {
        const auto text = value.trim().toStdString();
        char* end = nullptr;
        // Text that is not decimal skips strtod and leaves `end` null, so the check below reports
        // it. Overflow such as "1e999" gives infinity and is refused by isfinite.
        const double parsed = isDecimal (text) ? std::strtod (text.c_str(), &end) : 0.0;
        if (end != text.c_str() + text.size() || ! std::isfinite (parsed))
            return "not a decimal number: " + value;
        if (parsed < minimum || parsed > maximum)
            return value + " is outside " + juce::String (minimum) + ".." + juce::String (maximum);
        target = parsed;
        return juce::String();
    };
}

Taker oneOf (juce::String& target, const juce::StringArray& choices)
{
    return [&target, choices] (const juce::String& value) {
        // The match is exact and case-sensitive: "Kick" is refused when the choice is "kick".
        if (! choices.contains (value))
            return "expected " + choices.joinIntoString ("|") + ", not " + value;
        target = value;
        return juce::String();
    };
}

Taker parameterValue (std::map<juce::String, float>& values, ValueCheck check)
{
    return [&values, check] (const juce::String& value) {
        // Splits at the first "=", so the value part may itself contain "=" and is then refused as
        // a number. An empty value part, as in "gain=", fails too.
        const auto id = value.upToFirstOccurrenceOf ("=", false, false);
        double parsed = 0.0;
        if (! value.contains ("=") || id.isEmpty()
            || number (parsed, -1.0e9, 1.0e9) (value.fromFirstOccurrenceOf ("=", false, false)).isNotEmpty())
            return "expected id=value with a decimal number, not " + value;
        if (const auto problem = check (id, (float) parsed); problem.isNotEmpty())
            return problem;
        // Stored only after `check` accepts it. A later value for the same ID replaces an earlier
        // one.
        values[id] = (float) parsed;
        return juce::String();
    };
}
} // namespace zintra::cli
