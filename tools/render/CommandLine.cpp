#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace zintra::cli
{
int usageError (const Usage& usage, const juce::String& message)
{
    std::cerr << usage.tool << ": " << message << " (see --help)\n";
    return usageErrorStatus;
}

std::optional<int> readOptions (int argc, const char* const* argv, const Usage& usage, const Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);

        if (option == "--help" || option == "-h")
        {
            std::cout << usage.text;
            return 0;
        }

        const auto found = options.find (option);
        if (found == options.end())
            return usageError (usage, option.startsWith ("-") ? "unknown option " + option
                                                             : "unexpected argument " + option);

        // A value that looks like another option means the value was left out.
        if (i + 1 >= argc || juce::String (argv[i + 1]).startsWith ("--"))
            return usageError (usage, "missing value after " + option);

        if (const auto problem = found->second (juce::String (argv[++i])); problem.isNotEmpty())
            return usageError (usage, option + ": " + problem);
    }

    return std::nullopt;
}

Taker text (juce::String& target)
{
    return [&target] (const juce::String& value) {
        target = value;
        return juce::String();
    };
}

Taker wholeNumber (int& target, int minimum, int maximum)
{
    return [&target, minimum, maximum] (const juce::String& value) {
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
        const double parsed = std::strtod (text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || ! std::isfinite (parsed))
            return "not a number: " + value;
        if (parsed < minimum || parsed > maximum)
            return value + " is outside " + juce::String (minimum) + ".." + juce::String (maximum);
        target = parsed;
        return juce::String();
    };
}

Taker oneOf (juce::String& target, const juce::StringArray& choices)
{
    return [&target, choices] (const juce::String& value) {
        if (! choices.contains (value))
            return "expected " + choices.joinIntoString ("|") + ", not " + value;
        target = value;
        return juce::String();
    };
}

Taker parameterValue (std::map<juce::String, float>& values, ValueCheck check)
{
    return [&values, check] (const juce::String& value) {
        const auto id = value.upToFirstOccurrenceOf ("=", false, false);
        double parsed = 0.0;
        if (! value.contains ("=") || id.isEmpty()
            || number (parsed, -1.0e9, 1.0e9) (value.fromFirstOccurrenceOf ("=", false, false)).isNotEmpty())
            return "expected id=value with a number, not " + value;
        if (const auto problem = check (id, (float) parsed); problem.isNotEmpty())
            return problem;
        values[id] = (float) parsed;
        return juce::String();
    };
}
} // namespace zintra::cli
