/*
 * Decides which form type a report page belongs to by assembling the page for one candidate after
 * another and stopping at the first that passes. identify_page drives that loop; form_type_matches
 * reads the fields and evaluates the tests under ScopedCurrentPage, so that expressions see the
 * slot's page as the form's current one. Line pattern matching and the recording of field uses
 * stand beside it. Compiled patterns, reported conditions and the position source share one
 * process-wide state, which page_identify_reset replaces as a whole.
 */
#include "api/forms/stream/page_identify.h"

#include "api/forms/definition/command_parser.h"
#include "api/forms/stream/data_field_extract.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/kel_form.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/regexp.h"

#include <unordered_map>
#include <unordered_set>

namespace {

// Forms are few and their patterns fixed, but a long-running process may load many: the
// caches start afresh beyond this many entries.
constexpr std::size_t cache_limit = 4096;

struct IdentifyModuleState {
    // Compiled line patterns by their text; nullopt for a pattern that does not compile.
    std::unordered_map<std::string, std::optional<CompiledRegexp>> patterns;
    // Conditions that were reported once for their errors.
    std::unordered_set<std::string> reported_conditions;
    // Null until a source is installed; current_use_position then falls back to the form's render
    // counters.
    UsePosition (*position_source)(const KelForm& form) = nullptr;
};

IdentifyModuleState& page_identify_module_state()
{
    static IdentifyModuleState state;
    return state;
}

bool verbose()
{
    return zun_getenv("KELAPI_VERBOSE").has_value();
}

// An identification condition with errors still decides by its value (a page must not go
// unidentified for it), but the form's author hears of it once.
void report_condition_errors(std::string_view condition)
{
    auto& reported = page_identify_module_state().reported_conditions;
    std::string text(condition);
    if (reported.contains(text))
        return;
    // Emptying the whole set bounds the memory; a condition reported earlier may then be logged
    // once more.
    if (reported.size() >= cache_limit)
        reported.clear();
    zun_logerr(
        "Form condition has errors and decides by its partial value: [%.200s]", text.c_str());
    reported.insert(std::move(text));
}

bool evaluate_condition(KelForm& form, std::string_view condition)
{
    SavedParseState outer;
    KelParseInit(condition, &form);
    // The value is taken before the error check and returned either way, so an error only adds a
    // log entry.
    const int value = KelParseBool();
    if (KelParseError())
        report_condition_errors(condition);
    return value != 0;
}

// The name part may stand anywhere in the name, and filling in either test makes the form type an
// ordinary candidate.
bool is_catch_all(const FormType& form_type)
{
    const char letter = form_type.type_letter;
    return form_type.name.find("zMISC_FORM_") != std::string::npos
        && (letter == 'A' || letter == 'C' || letter == 'E') && form_type.condition.empty()
        && form_type.data_type_test.empty();
}

// Compares word by word from the left: {1, 9, 0, 0} comes before {2, 0, 0, 0}.
bool position_before(const std::array<std::int32_t, 4>& a, const std::array<std::int32_t, 4>& b)
{
    return a < b;
}

UsePosition current_use_position(const KelForm& form)
{
    if (const auto source = page_identify_module_state().position_source)
        return source(form);
    UsePosition use;
    use.position = {form.render.counters.batch_page, form.render.counters.side_counter, 0, 0};
    return use;
}

std::optional<std::string> locate_top_level_field(KelForm& form, PageRecord& page, DataField& field)
{
    parse_datafield(form, page, field, 0, 0, 0, 0, &page.sections);
    if (!field.run->found)
        return std::nullopt;
    // Moves the value out of the field's run, so the run must not be relied on for it afterwards.
    return std::move(field.run->value);
}

} // namespace

ScopedCurrentPage::ScopedCurrentPage(KelForm& form, PageSlot slot)
    : form_(form)
    , slot_(slot)
    , fast_forward_(form.reader.fast_forward)
{
    // A swap keeps the displaced current page alive in the slot, and the same swap in the
    // destructor undoes it.
    if (slot_ != PageSlot::current)
        std::swap(form_.current_page, page_slot(form_, slot_));
    form_.reader.fast_forward = false;
}

ScopedCurrentPage::~ScopedCurrentPage()
{
    if (slot_ != PageSlot::current)
        std::swap(form_.current_page, page_slot(form_, slot_));
    form_.reader.fast_forward = fast_forward_;
}

// Page types other than A, C and E restrict nothing: with 'A' a catch-all of letter 'C' is passed
// over, with 'M' it is tried.
bool form_type_is_candidate(const FormType& form_type, char page_type)
{
    if (!is_catch_all(form_type))
        return true;
    if (page_type == 'A' || page_type == 'C' || page_type == 'E')
        return form_type.type_letter == page_type;
    return true;
}

bool page_condition_holds(KelForm& form, PageSlot slot, std::string_view condition)
{
    ScopedCurrentPage current(form, slot);
    return evaluate_condition(form, condition);
}

bool form_type_matches(KelForm& form, PageSlot slot, FormType& form_type)
{
    PageRecord* page = page_slot(form, slot).get();
    if (!page)
        return false;
    // Outside page type 'V', a page with no lines or with a single empty line matches no form
    // type.
    if (form.page_type != 'V') {
        if (page->lines.empty() || (page->lines.size() == 1 && page->lines[0][0] == '\0'))
            return false;
    }
    page->form_type = &form_type;
    extract_page_fields(form, *page);
    // The fields were read under the caller's fast_forward setting; from here on the flag is off
    // and the slot's page is current for both tests.
    ScopedCurrentPage current(form, slot);
    if (!form_type.data_type_test.empty() && !evaluate_condition(form, form_type.data_type_test))
        return false;
    if (form_type.condition.empty())
        return true;
    return evaluate_condition(form, form_type.condition);
}

namespace {

// The page is the fixed form type's without a test: only an empty text page is none.
int take_fixed_form_type(KelForm& form, PageSlot slot, const std::optional<std::string>* line0,
    const RecordMap<std::string>* job_info)
{
    FormType& form_type = *form.fixed_form_type;
    std::unique_ptr<PageRecord>& record = page_slot(form, slot);
    PageRecord* page = assemble_page(form, slot, form_type.length, line0);
    const bool empty = !page
        || (form.page_type != 'V'
            && (page->lines.empty() || (page->lines.size() == 1 && page->lines[0][0] == '\0')));
    if (empty) {
        record.reset();
        return 0;
    }
    page->form_type = &form_type;
    if (page->job_info.empty() && job_info)
        page->job_info = *job_info;
    extract_page_fields(form, *page);
    return 1;
}

} // namespace

int identify_page(KelForm& form, PageSlot slot, const RecordMap<std::string>* job_info)
{
    std::optional<std::string> line0;
    std::unique_ptr<PageRecord>& record = page_slot(form, slot);
    if (record) {
        // Copied out because the record that owns it is destroyed next; the candidates get a
        // pointer to this copy.
        line0 = record->line0;
        record.reset();
    }
    const std::optional<std::string>* kept_line0 = line0 ? &line0 : nullptr;
    form.reader.form_feed = false;
    if (form.form_types.empty()) {
        // Without form types the page is assembled only to take its text out of the buffer, then
        // dropped.
        assemble_page(form, slot, 0, kept_line0);
        record.reset();
        return 0;
    }
    if (form.fixed_form_type)
        return take_fixed_form_type(form, slot, kept_line0, job_info);
    const bool tracing = verbose();
    const char page_type = form.page_type ? form.page_type : 'A';
    bool matched = false;
    for (FormType& form_type : form.form_types) {
        if (tracing) {
            zun_logerr("read_identify_page() - Candidate Form [%s]. Format [%c] Len [%d]. Data "
                       "type test [%s]",
                form_type.name.c_str(), form_type.type_letter ? form_type.type_letter : ' ',
                form_type.length, form_type.data_type_test.c_str());
        }
        if (!form_type_is_candidate(form_type, page_type))
            continue;
        // The record of a failed candidate is reused. After one of length 66, a candidate of
        // length 60 first gives back six lines; a length of 0 gives back none.
        if (record && form_type.length > 0) {
            while (static_cast<int>(record->lines.size()) > form_type.length)
                give_back_last_line(form, *record);
        }
        PageRecord* page = assemble_page(form, slot, form_type.length, kept_line0);
        if (!page)
            continue;
        page->form_type = &form_type;
        if (page->job_info.empty() && job_info)
            page->job_info = *job_info;
        if (form_type_matches(form, slot, form_type)) {
            matched = true;
            break;
        }
        if (tracing)
            zun_logerr("read_identify_page() - Form does not match");
        // The kept record must not go on naming a form type that was rejected.
        page->form_type = nullptr;
    }
    if (matched) {
        if (tracing)
            zun_logerr("read_identify_page() - Form matched");
        return 1;
    }
    record.reset();
    return 0;
}

bool line_matches_pattern(std::string_view line, std::string_view pattern)
{
    if (pattern.empty())
        return true;
    auto& patterns = page_identify_module_state().patterns;
    const std::string key(pattern);
    auto found = patterns.find(key);
    if (found == patterns.end()) {
        if (patterns.size() >= cache_limit)
            patterns.clear();
        // A failed compile is stored too, as nullopt, so it is neither retried nor logged again
        // while the entry stays cached.
        found = patterns.emplace(key, compile_regexp(pattern)).first;
        if (!found->second)
            zun_logerr(
                "Line pattern cannot be compiled and matches every line: [%.200s]", key.c_str());
    }
    if (!found->second)
        return true;
    return found->second->matches(line);
}

void set_use_position_source(UsePosition (*source)(const KelForm& form))
{
    page_identify_module_state().position_source = source;
}

// Keeps one record per name with its best use: a drawn use beats a skipped one, and between equals
// the earlier position wins. The kind and extra text stay those of the first use, except for
// SIGNATURE, which replaces the whole record.
int CheckUtilized(KelForm* form, const char* name, const char* kind, const char* extra)
{
    if (!form || !form->utilization)
        return 0;
    const UsePosition use = current_use_position(*form);
    const bool in_condition = form->current_command && form->current_command->arguments[0] == "if";
    // A use inside an if command gets {99, 99, 99, 99}, which sorts after positions with a batch
    // page below 99 and so gives way to a later real one.
    const std::array<std::int32_t, 4> position
        = in_condition ? std::array<std::int32_t, 4> {99, 99, 99, 99} : use.position;
    const std::int32_t drawn = use.skipped ? 0 : 1;
    RecordMap<UtilizationRecord>& uses = *form->utilization;

    UtilizationRecord fresh;
    fresh.name = name ? name : "";
    fresh.position = position;
    fresh.extra = extra ? extra : "";
    fresh.drawn = drawn;
    fresh.condition_word = in_condition ? 1 : 0;
    fresh.kind = kind ? kind : "";

    const std::string_view kind_text = kind ? kind : "";
    if (name && kind_text == "SIGNATURE") {
        uses.set(fresh.name, fresh);
        return 0;
    }
    if (!name) {
        if (form->current_command
            && (form->current_command->flags & command_flag::drawing_object)) {
            // A drawing command pulls condition records forward to its own place: {99, 99, 99, 99}
            // becomes {2, 1, 0, 0} when drawn there, and a later command at {3, 1, 0, 0} leaves it
            // alone.
            for (UtilizationRecord& record : uses) {
                if (record.condition_word != 0 && position_before(position, record.position))
                    record.position = position;
            }
        }
        return 0;
    }
    UtilizationRecord* known = uses.get(fresh.name);
    if (!known) {
        uses.set(fresh.name, fresh);
        return 0;
    }
    if (known->drawn < drawn
        || (known->drawn == drawn && position_before(position, known->position))) {
        known->drawn = drawn;
        known->position = position;
        if (in_condition)
            known->condition_word |= 1;
    }
    return 0;
}

void install_walk_services()
{
    // Starting from a copy of the installed services keeps the handlers set earlier when the table
    // is written back.
    FormEngineServices services = expression_engine_services();
    if (!services.locate_field)
        services.locate_field = locate_top_level_field;
    if (!services.check_utilized)
        services.check_utilized = CheckUtilized;
    expression_set_engine_services(&services);
}

// This also drops the position source, so a renderer that needs one has to install it again.
void page_identify_reset()
{
    page_identify_module_state() = IdentifyModuleState {};
}
