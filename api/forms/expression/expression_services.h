// What the expression evaluator reaches outside itself, and how far it may reach.
//
// Access: form definitions are the system's own configuration, so their expressions may read
// the environment (getenv( and environment variables by name), probe files (exist(,
// file_size(, megs_free() and ask the server (lookupfid(). Text that comes from outside,
// such as the command lines of a data stream, is evaluated inside a ScopedExpressionAccess
// that takes those rights away: getenv( then gives "NULL", names are not looked up in the
// environment (OUTPUT_FORMAT and FORM_TYPE excepted), exist( and file_size( give 0,
// megs_free( gives -1 and lookupfid( its default, as if nothing were there.
//
//   ScopedExpressionAccess restricted(ExpressionAccess::none);
//   KelEvalCFD(form, command, values);
//
// Services: parts of the form engine and of the server connection that the evaluator calls
// through slots, each with the behaviour of an absent service when empty.
#pragma once

#include "api/core/services/errors.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct KelForm;
struct PageRecord;
struct DataField;

enum class ExpressionAccess : std::uint32_t {
    none = 0,
    environment = 1,
    files = 2,
    server = 4,
    all = 7,
};
constexpr ExpressionAccess operator|(ExpressionAccess a, ExpressionAccess b)
{
    return static_cast<ExpressionAccess>(
        static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// The rights in force, and whether they include every right of wanted.
ExpressionAccess expression_access();
bool expression_may(ExpressionAccess wanted);

// Narrows the rights for its lifetime (it never widens them) and restores them after.
class ScopedExpressionAccess {
public:
    explicit ScopedExpressionAccess(ExpressionAccess allowed);
    ~ScopedExpressionAccess();
    ScopedExpressionAccess(const ScopedExpressionAccess&) = delete;
    ScopedExpressionAccess& operator=(const ScopedExpressionAccess&) = delete;

private:
    ExpressionAccess previous_;
};

// The parts of the form engine the evaluator calls. Empty slots: a top-level field is not
// located on the page (it reads as empty until something stores its value), uses are not
// recorded, counting ahead keeps the totals the form already has, and wrap( gives its text
// unchanged.
struct FormEngineServices {
    // Locates a top-level data field of the page's form type on the whole page; the value,
    // or nullopt when the field is not found.
    std::optional<std::string> (*locate_field)(KelForm& form, PageRecord& page, DataField& field)
        = nullptr;
    // Records the use of a name (null: the end of an evaluated command) under a kind.
    int (*check_utilized)(KelForm* form, const char* name, const char* kind, const char* extra)
        = nullptr;
    // Counts the current document ahead and leaves the totals in the form's counters and
    // title list; returns the pages in the document.
    int (*count_ahead)(KelForm& form) = nullptr;
    // The text broken into lines of at most width inches in the form's current font,
    // justified when mode is "justify".
    std::string (*text_wrap)(
        KelForm* form, double width, std::string_view mode, std::string_view text)
        = nullptr;
    // The page type letter refined from the form and its stream (KelFormGetKelType); the
    // walk asks it for "M" when a walk starts with no page type decided. Empty: the letter
    // of the form's first form type, else "A".
    char (*page_type)(char letter, KelForm* form) = nullptr;
};

// The server requests the evaluator makes. Empty slots behave as a server that cannot be
// reached: lookupfid( gives its default and the cabinet of an index info stays closed.
struct FormServerServices {
    // The identifier of the first folder a folder search finds for the five texts of
    // lookupfid( (in the order they were written); nullopt when none is found or a request
    // fails.
    std::optional<std::string> (*find_folder_id)(const std::array<std::string, 5>& texts) = nullptr;
    // Opens the cabinet on the main server; 0 when it is open.
    ErrorWord (*open_cabinet)(std::string_view cabinet) = nullptr;
    void (*close_cabinet)() = nullptr;
};

// Copies the slots in (null: all empty).
void expression_set_engine_services(const FormEngineServices* services);
void expression_set_server_services(const FormServerServices* services);
const FormEngineServices& expression_engine_services();
const FormServerServices& expression_server_services();

// Full access and empty slots.
void expression_services_reset();
