#pragma once

#include "PathArgument.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>

// Options read the way standard Unix tools read them: --help (or -h) prints
// the usage on stdout and ends with status 0; an unknown option, a missing or
// refused value prints one line on stderr and ends with status 2.
namespace zintra::cli
{
inline constexpr int usageErrorStatus = 2;

struct Usage
{
    const char* tool;
    const char* text; // what --help prints, starting with "usage: "
};

// Takes an option's value; returns what was wrong with it, or an empty string
// when it is accepted.
using Taker = std::function<juce::String (const juce::String& value)>;
using Options = std::map<juce::String, Taker>;

// Reads "--option value" pairs in order, each argument as UTF-8 text, the
// system's own encoding. An argument that is not UTF-8 is a usage error: no
// framework string or file could name it faithfully. Returns the status the
// program ends with when it should stop here (after --help or a usage error),
// nothing when it should go on.
std::optional<int> readOptions (int argc, const char* const* argv, const Usage& usage, const Options& options);

// "tool: message (see --help)" on stderr; returns usageErrorStatus.
int usageError (const Usage& usage, const juce::String& message);

// Takers for common kinds of value; each stores the accepted value.
Taker text (juce::String& target);
Taker path (PathArgument& target);
// A path to a file: one ending in "/" names a folder, which the system would
// refuse to open as a file where the framework would drop the "/".
Taker filePath (PathArgument& target);
Taker wholeNumber (int& target, int minimum, int maximum);
// A decimal number, such as -3, 0.5 or 1e-3: not hexadecimal, not inf or nan.
Taker number (double& target, double minimum, double maximum);
Taker oneOf (juce::String& target, const juce::StringArray& choices);
// "id=value": a parameter by ID with a number, stored into `values` once
// `check` (what is wrong with that value for that ID, or nothing) accepts it.
using ValueCheck = std::function<juce::String (const juce::String& id, float value)>;
Taker parameterValue (std::map<juce::String, float>& values, ValueCheck check);
} // namespace zintra::cli
