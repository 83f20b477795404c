// Name matching: file-name wildcards ("*.tif", "doc?.txt") turned into regular expressions,
// and basic regular expressions (the language of the traditional Unix editors) compiled
// once and matched against texts. The language: any character but the special ones matches
// itself, '\' makes a special character ordinary; '.' any character; "[list]", "[^list]"
// with ranges and a leading ']' taken literally; '*' after a one-character expression or a
// back reference; "\{m\}", "\{m,\}", "\{m,n\}" (0 to 255) in the same places; "\(" "\)" for
// at most 9 groups and "\1" to "\9" for what a group matched; '^' first and '$' last anchor.
// Matching is case-sensitive over 8-bit characters and never anchored at the end unless the
// expression ends with '$'. The compiled program of an expression must fit in 2048 bytes.
//
//   auto compiled = compile_regexp("^PAGE *[0-9]");
//   bool hit = compiled ? compiled->matches(line) : true;   // a faulty expression matches
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CompiledRegexp {
public:
    // Set when the expression began with '^': matches are tried at the start of a text only.
    bool anchored() const { return anchored_; }
    // The size the program takes, in bytes (at most 2048).
    std::size_t program_size() const { return program_size_; }
    // True when the expression matches the text (up to its first NUL) somewhere, or at its
    // start when anchored. Without back references the time grows linearly with the text's
    // length; with them the search is cut off after a fixed number of steps, and a text it
    // cannot decide within them counts as matched (as for a faulty expression), logged once
    // per expression.
    bool matches(std::string_view text) const;

private:
    friend class RegexpCompiler;
    friend class RegexpMatcher;

    enum class Op : std::uint8_t {
        character,
        any,
        set,
        back_reference,
        group_start,
        group_end,
        end_of_text
    };
    struct Element {
        Op op = Op::character;
        unsigned char character = 0; // character
        std::uint8_t group = 0; // back_reference, group_start, group_end
        std::uint16_t set = 0; // set: index into sets_
        std::uint16_t min = 1;
        std::uint16_t max = 1;
        bool unbounded = false;
        bool repeated = false; // '*' or an interval was applied
        bool interval = false; // an interval was applied
        // Elements that can match different lengths remember where they failed.
        int memo_slot = -1;
        // Captures on which the rest of the match from here depends: group * 2, +1 for the end.
        std::vector<std::uint8_t> relevant_captures;

        bool branches() const { return unbounded || max > min; }
    };

    std::string source_;
    std::vector<Element> elements_;
    std::vector<std::bitset<256>> sets_;
    bool anchored_ = false;
    bool has_back_references_ = false;
    int memo_slots_ = 0;
    std::size_t program_size_ = 0;
};

// The compiled expression (up to its first NUL); nullopt when it is faulty or its program
// does not fit.
std::optional<CompiledRegexp> compile_regexp(std::string_view expression);

// compiled.matches(text) as 1 or 0.
int run_regexp(std::string_view text, const CompiledRegexp& compiled);

// Logs that the expression cannot be compiled and why, once per expression text.
void log_invalid_regexp(std::string_view expression);

// The regular expression for a file-name wildcard: '*' -> ".*", '.' -> "\.", '?' -> ".",
// '\' escapes the next character (copied unchanged), any other character stays. "^" goes in
// front unless the wildcard begins with '*'; nothing anchors the end.
std::string zun_setup_regexp(std::string_view wildcard);

// 1 when the expression matches somewhere in the text (at the start only when it begins with
// '^'), else 0. 1 also for no expression (nullopt) and for one that cannot be compiled; the
// latter is logged once per expression.
int zun_test_re(std::string_view text, std::optional<std::string_view> expression);

// Forgets which faulty expressions were logged (program start state).
void regexp_reset();
