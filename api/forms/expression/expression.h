// The form expression language: one left-to-right pass over an expression text that parses
// and evaluates at once, as a condition (0 or 1), a number (double) or a text. Errors never
// stop the pass and are never thrown: each one is counted and the failing part yields 0 or
// the empty text; the caller reads the count with KelParseError (0 = the value is valid).
//
//   KelParseInit("(Amount > 100) ? \"large\" : \"small\"", form);
//   std::string size = KelParseStr();
//   if (KelParseError()) ...
//
// The evaluator state (text, position, form, error count) is process-wide. Code that
// evaluates another text from inside an evaluation keeps the outer state in a
// SavedParseState for the duration.
#pragma once

#include "api/core/services/dates.h"

#include <memory>
#include <string>
#include <string_view>

struct KelForm;

// The longest text an operand or a result holds: longer values are cut to this length.
inline constexpr std::size_t expression_text_limit = 10239;
// Brackets ("(" and "[") nested deeper than this make the whole text one counted error.
inline constexpr int expression_nesting_limit = 48;
// Parts of an expression nest in one another at most this deep, brackets or not (a
// conditional in the branch of a conditional nests without a bracket); a deeper part is a
// counted error, so that no text can exhaust the stack.
inline constexpr int expression_depth_limit = 256;
// Texts evaluated from inside an evaluation (eval(, val( and the like) nest at most this
// deep; a deeper one is a counted error.
inline constexpr int expression_frame_limit = 8;

// Names the text and the form of the next evaluation and sets the error count to 0. The
// text is not copied: it must stay unchanged until the evaluation ends. It ends at its
// first NUL, if it has one.
void KelParseInit(std::string_view text, KelForm* form);
// Evaluate from the parse position; text left over after the expression counts one error.
int KelParseBool();
double KelParseNum();
std::string KelParseStr();
// The error count of the last evaluation.
int KelParseError();
// The text from the parse position on, after a white-space run there has been passed.
std::string_view KelParseBuffer();
// Offset of the parse position from base (a pointer into the text given to KelParseInit);
// -1 without a parse text, for a null base or a position before base.
int KelParseStrPos(const char* base);
// The value print_overlays( gives (1 until changed). Returns the flag.
int KelParserSetPrintOverlays(int flag);

// The form of the running (or last) evaluation; null before any.
KelForm* expression_form();
// Today as the evaluator counts dates: taken from the clock at the first use and kept.
KelDate expression_today();

// Keeps the evaluator's state aside while other texts are evaluated, and puts it back when
// it goes. The texts evaluated meanwhile count their own errors and do not touch the
// outer count.
class SavedParseState {
public:
    SavedParseState();
    ~SavedParseState();
    SavedParseState(const SavedParseState&) = delete;
    SavedParseState& operator=(const SavedParseState&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Back to the program-start state: no parse text, print_overlays 1, today taken afresh.
void expression_reset();
