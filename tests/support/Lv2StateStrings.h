#pragma once

#include <string>
#include <vector>

// LV2 state strings as a host may hand them back, each made from one the
// plug-in saved ("SIZE.TEXT", without its closing zero): hostile edits of a
// session file, and what careless hosts do. The bare-host tests restore each
// one; the fuzz target's seeds are these. Whether the entry should take one
// is said by `wellFormed`: a well-formed string is restored (its chunk may
// still be refused by the processor), any other is refused with nothing
// changed.
namespace zintra::test::lv2strings
{
struct Case
{
    const char* name;
    std::string (*make) (const std::string& saved);
    bool wellFormed;
};

namespace detail
{
inline std::string withZero (std::string text) { return text + '\0'; }
inline std::size_t dot (const std::string& saved) { return saved.find ('.'); }
inline std::string sizeOf (const std::string& saved) { return saved.substr (0, dot (saved)); }
inline std::string textOf (const std::string& saved) { return saved.substr (dot (saved) + 1); }
inline std::string withSize (const std::string& saved, long long size)
{
    return withZero (std::to_string (size) + "." + textOf (saved));
}

// The framework's own encoding table, which is not RFC 4648's.
inline const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

inline std::string withCharacter (const std::string& saved, std::size_t at, char c)
{
    auto text = saved;
    text[at] = c;
    return withZero (text);
}
} // namespace detail

inline const std::vector<Case>& cases()
{
    using namespace detail;
    static const std::vector<Case> all {
        { "as_saved", [] (const std::string& s) { return withZero (s); }, true },
        { "without_closing_zero", [] (const std::string& s) { return s; }, true },
        { "size_minus_one", [] (const std::string&) { return withZero ("-1.AAAA"); }, false },
        { "size_three_billion", [] (const std::string&) { return withZero ("3000000000.A"); }, false },
        { "size_int_max", [] (const std::string&) { return withZero ("2147483647.A"); }, false },
        { "size_two_to_the_64_plus_one", [] (const std::string&) { return withZero ("18446744073709551617.A"); }, false },
        { "empty", [] (const std::string&) { return std::string(); }, false },
        { "only_closing_zero", [] (const std::string&) { return withZero (""); }, false },
        { "no_dot", [] (const std::string& s) { return withZero (sizeOf (s) + textOf (s)); }, false },
        { "only_size_and_dot", [] (const std::string& s) { return withZero (sizeOf (s) + "."); }, false },
        { "letters_before_the_dot", [] (const std::string& s) { return withZero ("1O3O." + textOf (s)); }, false },
        { "plus_sign", [] (const std::string& s) { return withZero ("+" + s); }, false },
        { "leading_space", [] (const std::string& s) { return withZero (" " + s); }, false },
        { "leading_zero", [] (const std::string& s) { return withZero ("0" + s); }, false },
        { "size_larger_than_the_data", [] (const std::string& s) { return withSize (s, std::stoll (sizeOf (s)) + 1); }, false },
        { "size_smaller_than_the_data", [] (const std::string& s) { return withSize (s, std::stoll (sizeOf (s)) - 1); }, false },
        { "size_below_a_chunk", [] (const std::string&) { return withZero ("8.AAAAAAAAAAA"); }, false },
        { "text_cut_short", [] (const std::string& s) { return withZero (s.substr (0, s.size() - 1)); }, false },
        { "text_too_long", [] (const std::string& s) { return withZero (s + "A"); }, false },
        { "zero_inside", [] (const std::string& s) { return withCharacter (s, s.size() / 2, '\0'); }, false },
        { "rfc_base64_slash", [] (const std::string& s) { return withCharacter (s, s.size() / 2, '/'); }, false },
        { "equals_padding", [] (const std::string& s) { return withCharacter (s, s.size() - 1, '='); }, false },
        // Ten bytes take 14 characters, whose last 4 bits lie past the end:
        // the framework's encoder never sets them.
        { "bits_past_the_end", [] (const std::string&) { return withZero ("10." + std::string (13, '.') + table[32]); }, false },
        // One character of the encoded chunk changed for another of the
        // table: a well-formed string whose chunk the processor judges.
        { "one_character_changed",
          [] (const std::string& s)
          {
              const auto at = dot (s) + 1 + textOf (s).size() / 2;
              return withCharacter (s, at, table[(table.find (s[at]) + 1) % table.size()]);
          },
          true },
    };
    return all;
}
} // namespace zintra::test::lv2strings
