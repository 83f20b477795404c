/*
 * Walks a form's report data page by page and, inside a page, instance by instance, and builds
 * document counting and seeking on that walk. finish_page files a page's data group instances
 * under keys that sort by line; KelDataGroupNext first reports a new page, choosing its ply
 * through KelSetPly, then takes the instances out one per call. The next page is held beside the
 * current one so that an instance can run on over a page break. KelFormDocumentCount walks the
 * whole stream once to note offsets and page counts, and the seeks restart the walk from those
 * offsets.
 */
#include "api/forms/stream/page_navigation.h"

#include "api/core/services/c_number_text.h"
#include "api/forms/expression/break_on_test.h"
#include "api/forms/stream/data_field_extract.h"
#include "api/forms/model/document_start.h"
#include "api/forms/model/dotted_names.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kept_line_buffers = 30;
// Page seeks read pages without their top-level fields while more than this many remain.
constexpr std::int32_t fast_forward_distance = 3;

// The line is padded to ten places so that text order is line order. A group A.B in column 12 gets
// its line, then "A", then 0012. On one line a shorter base sorts first, so a parent comes before
// its children.
std::string instance_key(std::int32_t first_line, const DataGroup& group)
{
    char line[16];
    std::snprintf(line, sizeof line, "%10d", static_cast<int>(first_line));
    char column[16];
    std::snprintf(column, sizeof column, "%04d", static_cast<int>(group.cell.column));
    std::string key = line;
    key += " \"";
    key += dotted_base_name(group.name);
    key += "\" ";
    key += column;
    return key;
}

// Reads the line back from the front of an instance key; atoi skips the padding and stops at the
// blank before the quote.
std::int32_t key_line(const char* key)
{
    return key ? static_cast<std::int32_t>(std::atoi(key)) : 0;
}

bool names_match(std::string_view name, std::string_view pattern)
{
    return wildcard_key_compare(std::string(name).c_str(), std::string(pattern).c_str()) == 0;
}

// An installed service decides alone; only it looks at the letter argument.
char decide_page_type(KelForm& form, char letter)
{
    if (const auto decide = expression_engine_services().page_type)
        return decide(letter, &form);
    const FormType* first = form.form_types.at(0);
    if (first && first->type_letter)
        return first->type_letter;
    return 'A';
}

// The page refresh that every walk step begins with.
ErrorWord refresh_page(KelForm& form, bool update)
{
    check_for_missing_formtype(&form);
    // Pages move up only when the current slot is empty, which KelDataGroupNext brings about once
    // a page is used up. The third page follows, so stream order is kept.
    if (!form.current_page && form.next_page) {
        form.current_page = std::move(form.next_page);
        form.next_page = std::move(form.third_page);
    }
    if (!form.current_page) {
        if (ErrorWord error = read_page(form, PageSlot::current))
            return error;
    }
    PageRecord& page = *form.current_page;
    if ((page.flags & page_flag_new_document) && !(page.flags & page_flag_document_handled)) {
        KelInitDoc(&form);
        page.flags |= page_flag_document_handled;
    }
    // A page not yet reported keeps its instances: eligibility depends on page_instances, which
    // KelSetPly may still clear for a new document.
    if (page.flags & page_flag_new)
        return 0;
    // Leading ineligible instances are dropped for good, even when update is false, so peeking
    // shortens the list too.
    while (!page.instances.empty()
        && !data_group_instance_eligible(form, *page.instances.at(0), update))
        page.instances.erase(page.instances.key_at(0));
    return 0;
}

// A failed read is not reported here; callers see it as an empty next slot.
void read_ahead(KelForm& form)
{
    if (form.current_page && !form.next_page)
        read_page(form, PageSlot::next);
}

// A cell at column 1 with count 10 reaches column 10, so it overlaps a cell starting at 10 but not
// one at 11. Two ranges overlap exactly when one of them starts inside the other, hence the two
// tests.
bool cells_overlap(const FormCell& a, const FormCell& b)
{
    const auto inside = [](std::int32_t column, const FormCell& cell) {
        return column >= cell.column && column <= cell.column + cell.count - 1;
    };
    return inside(a.column, b) || inside(b.column, a);
}

// The dot is required so that A is a prefix of A.B but not of AB. The empty name is a prefix of
// everything.
bool is_dotted_prefix(std::string_view prefix, std::string_view name)
{
    if (prefix.empty() || name == prefix)
        return true;
    return name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '.';
}

// The group-name pattern of a "vertical=" option; nullopt without one.
std::optional<std::string> vertical_pattern(const std::string& options)
{
    const std::size_t at = options.find("vertical=");
    if (at == std::string::npos)
        return std::nullopt;
    // 9 is the length of "vertical="; the options "vertical=ITEM*,x" give "ITEM*".
    const std::size_t start = at + 9;
    const std::size_t end = options.find_first_of(" ,;\t", start);
    return options.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::int32_t ply_order(const Ply& ply)
{
    const std::size_t at = ply.options.find("order=");
    return at == std::string::npos ? 0 : std::atoi(ply.options.c_str() + at + 6);
}

bool condition_each(const Ply* ply)
{
    return ply && ply->options.find("condition_each") != std::string::npos;
}

// 0 when the ply's condition holds, 230 when it does not, 271 when it cannot be evaluated.
ErrorWord ply_condition(KelForm& form, const Ply& ply)
{
    if (ply.condition.empty())
        return 0;
    SavedParseState outer;
    KelParseInit(ply.condition, &form);
    const int holds = KelParseBool();
    // Unlike an identification condition, a ply condition with errors does not decide by its
    // partial value.
    if (KelParseError()) {
        char text[512];
        std::snprintf(text, sizeof text, "Ply %.200s invalid condition [%.200s].", ply.name.c_str(),
            ply.condition.c_str());
        return kel_fail(ERR_FORM_SYNTAX, text);
    }
    return holds ? 0 : kel_fail(ERR_END);
}

// Tests the ply's condition into the form's active flag; errors other than "false" go out.
ErrorWord test_ply(KelForm& form, const Ply& ply)
{
    const ErrorWord error = ply_condition(form, ply);
    form.ply_active = error == 0;
    if (error && KelErrNo(error) != ERR_END)
        return error;
    return 0;
}

// Gives break tests and buckets a fresh run state, so that nothing gathered in one document
// carries into the next.
void reset_ply_document_state(Ply& ply)
{
    for (RecordMap<BreakGroup>& bands : ply.bands) {
        for (BreakGroup& band : bands) {
            for (BreakOn& break_on : band.break_ons)
                *break_on.run = BreakOnRun {};
            for (Bucket& bucket : band.buckets)
                *bucket.run = BucketRun {};
        }
    }
}

ErrorWord start_document_plies(KelForm& form, FormType& form_type)
{
    form.current_ply = nullptr;
    form.ply_active = false;
    form.ply_queue.clear();
    form.page_instances.clear();
    std::vector<std::pair<std::string, Ply*>> ordered;
    for (Ply& ply : form_type.plies) {
        char order[16];
        // Zero padding makes text order numeric: order 2 gives "0002-" and sorts before "0010-".
        // Plies of equal order follow by name.
        std::snprintf(order, sizeof order, "%04d-", static_cast<int>(ply_order(ply)));
        ordered.emplace_back(order + ply.name, &ply);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, ply] : ordered) {
        reset_ply_document_state(*ply);
        // Such a ply is queued untested, since its condition is asked again on later pages; the
        // others are tested once here and left out for the document when false.
        if (condition_each(ply)) {
            form.ply_queue.push_back(ply);
            continue;
        }
        const ErrorWord error = ply_condition(form, *ply);
        if (!error)
            form.ply_queue.push_back(ply);
        else if (KelErrNo(error) != ERR_END)
            return error;
    }
    if (form.ply_queue.empty())
        return 0;
    // The remaining plies wait in the queue. A condition_each ply can be current and still
    // inactive.
    form.current_ply = form.ply_queue.front();
    form.ply_queue.pop_front();
    if (condition_each(form.current_ply))
        return test_ply(form, *form.current_ply);
    form.ply_active = true;
    return 0;
}

// Passes over what is left of the current page.
void pass_rest_of_page(KelForm& form)
{
    FormType* form_type = nullptr;
    DataGroup* instance = nullptr;
    // The rest is consumed by ordinary steps, not just erased, so that open instances and break
    // tests advance as in a full walk.
    while (!KelEndOfPage(&form)) {
        if (KelDataGroupNext(&form, &form_type, &instance))
            return;
    }
}

void append_lines(std::string& text, const PageRecord& page, std::int32_t from, std::int32_t to)
{
    from = std::max(from, 0);
    to = std::min(to, static_cast<std::int32_t>(page.lines.size()));
    for (std::int32_t at = from; at < to; ++at) {
        text += page.lines[static_cast<std::size_t>(at)];
        text += '\n';
    }
}

bool page_holds_pointer(const PageRecord* page, const LineBuffer& buffer)
{
    if (!page)
        return false;
    const char* begin = buffer.data.get();
    // The extra one takes in the position just past the text, where an empty last line can point.
    const char* end = begin + buffer.length + 1;
    return std::any_of(page->lines.begin(), page->lines.end(),
        [&](const char* line) { return line >= begin && line < end; });
}

} // namespace

// Tries the page's lines against the groups whose window covers them and files an instance where
// the anchor pattern matches. Returns false only without a page; a page without a form type simply
// gets no instances.
bool finish_page(KelForm& form, PageSlot slot)
{
    PageRecord* page = page_slot(form, slot).get();
    if (!page)
        return false;
    FormType* form_type = page->form_type;
    if (!form_type)
        return true;
    PageRecord* current = form.current_page.get();
    const bool may_continue = slot == PageSlot::next && current && current->form_type == form_type
        && !(page->flags & page_flag_new_document);
    const auto line_total = static_cast<std::int32_t>(page->lines.size());
    for (std::int32_t line = 0; line < line_total; ++line) {
        const char* text = page->lines[static_cast<std::size_t>(line)];
        for (DataGroup& group : form_type->data_groups) {
            if (line < group.window_start || line >= group.window_start + group.window_lines)
                continue;
            if (!line_matches_pattern(text, group.anchor_pattern))
                continue;
            const std::int32_t start = line - group.offset;
            if (start >= group.window_start)
                page->instances.set(instance_key(start, group), &group);
            else if (may_continue)
                current->instances.set(instance_key(start + group.window_lines, group), &group);
        }
    }
    return true;
}

// Tells whether a new instance of b closes an open instance of a. A new parent closes its
// descendants, whatever their columns.
bool data_group_instance_ends(const FormType& form_type, const DataGroup& b, const DataGroup& a)
{
    if (is_dotted_prefix(b.name, a.name) && a.name != b.name)
        return true;
    const std::string_view base = dotted_base_name(b.name);
    // a must lie below b's base: b's parent itself is not ended by its child.
    if (!is_dotted_prefix(base, a.name) || (!base.empty() && a.name.size() <= base.size()))
        return false;
    const std::size_t from = base.empty() ? 0 : base.size() + 1;
    const std::size_t dot = a.name.find('.', from);
    // Takes the ancestor of a on b's own level: for b A.C and a A.B.D that is A.B, and a ends only
    // if the columns of A.B and A.C overlap. Groups side by side therefore stay open together.
    const DataGroup* cut = form_type.data_groups.get(a.name.substr(0, dot));
    return cut && cells_overlap(cut->cell, b.cell);
}

// An instance counts only while its parent is open in page_instances and, if the group has break
// tests, when at least one reports a change.
bool data_group_instance_eligible(KelForm& form, DataGroup& group, bool update)
{
    const std::string_view base = dotted_base_name(group.name);
    if (!base.empty() && !form.page_instances.get(base))
        return false;
    if (group.break_ons.empty())
        return true;
    bool changed = false;
    // There is no early exit, because with update set each break test has to be run even after one
    // has reported a change.
    for (BreakOn& break_on : group.break_ons) {
        if (break_on_changed(form, break_on, update))
            changed = true;
    }
    return changed;
}

// One step of the walk: yields a new page, with a null instance, or the next data group instance.
// The walk ends with the error of refresh_page when no page is left.
ErrorWord KelDataGroupNext(KelForm* form, FormType** form_type, DataGroup** instance)
{
    if (!form || !form_type || !instance)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (form->page_type == 0)
        form->page_type = decide_page_type(*form, 'M');
    for (;;) {
        if (ErrorWord error = refresh_page(*form, true))
            return error;
        PageRecord& page = *form->current_page;
        if (page.flags & page_flag_new) {
            page.flags &= ~page_flag_new;
            *form_type = page.form_type;
            *instance = nullptr;
            return KelSetPly(form, page.form_type);
        }
        // This must come before the empty test: finishing the next page can still add an instance
        // to this one, and the search for the end below needs that page too.
        read_ahead(*form);
        if (!page.instances.empty())
            break;
        form->current_page.reset();
    }
    PageRecord& page = *form->current_page;

    // The whole page is one instance, so neither the vertical choice nor the search for an end
    // applies.
    if (page.flags & page_flag_one_instance) {
        DataGroup* group = page.instances.at(0);
        const std::string key = page.instances.key_at(0);
        group->run->page_number = page.number;
        group->run->first_line = 0;
        group->run->line_count = static_cast<std::int32_t>(page.lines.size());
        extract_instance_fields(*form, page, *group);
        form->page_instances.erase(group->name);
        form->page_instances.set(group->name, group);
        form->current_data_group = group;
        page.instances.erase(key);
        *form_type = page.form_type;
        *instance = group;
        return 0;
    }

    int chosen = 0;
    DataGroup* group = page.instances.at(0);
    if (auto pattern = vertical_pattern(group->options)) {
        std::int32_t smallest = group->cell.column;
        for (int at = 1; at < page.instances.size(); ++at) {
            DataGroup* other = page.instances.at(at);
            if (!data_group_instance_eligible(*form, *other, false))
                continue;
            if (!names_match(other->name, *pattern))
                break;
            if (other->cell.column < smallest) {
                smallest = other->cell.column;
                chosen = at;
            }
        }
        group = page.instances.at(chosen);
    }
    const std::string key = page.instances.key_at(chosen);
    const std::int32_t first_line = key_line(key.c_str());
    group->run->first_line = first_line;
    group->run->page_number = page.number;

    if (page.form_type) {
        // Names are gathered first, since erasing during the iteration could invalidate the
        // iterator.
        std::vector<std::string> ended;
        for (auto it = form->page_instances.begin(); it != form->page_instances.end(); ++it) {
            if (data_group_instance_ends(*page.form_type, *group, *it))
                ended.emplace_back(it.key());
        }
        for (const std::string& name : ended)
            form->page_instances.erase(name);
    }
    form->page_instances.erase(group->name);
    form->page_instances.set(group->name, group);
    form->current_data_group = group;

    // Where the instance ends: at the next eligible instance that ends it, on this page or on
    // the next one of the same form type; else at the end of the window.
    const std::int32_t window_end = group->window_start + group->window_lines;
    // -1 marks an end not yet found. The search passes update as false, leaving the break tests to
    // the real step.
    std::int32_t end_line = -1;
    for (int at = chosen + 1; at < page.instances.size() && end_line < 0; ++at) {
        DataGroup* other = page.instances.at(at);
        if (page.form_type && data_group_instance_eligible(*form, *other, false)
            && data_group_instance_ends(*page.form_type, *other, *group))
            end_line = key_line(page.instances.key_at(at));
    }
    bool searched_next = false;
    PageRecord* next = form->next_page.get();
    if (end_line < 0 && next && next->form_type == page.form_type && page.form_type) {
        searched_next = true;
        for (int at = 0; at < next->instances.size() && end_line < 0; ++at) {
            DataGroup* other = next->instances.at(at);
            if (data_group_instance_eligible(*form, *other, false)
                && data_group_instance_ends(*page.form_type, *other, *group))
                end_line = key_line(next->instances.key_at(at)) + group->window_lines;
        }
    }
    // Without an end the instance fills the window, and the next page's window as well if that was
    // searched: a window of 40 lines ending at 50 gives 90.
    if (end_line < 0)
        end_line = window_end + (searched_next ? group->window_lines : 0);
    group->run->line_count = end_line - first_line;

    extract_instance_fields(*form, page, *group);
    page.instances.erase(key);
    *form_type = page.form_type;
    *instance = group;
    return 0;
}

ErrorWord KelDataGroupPagePeek(KelForm* form, std::int32_t* page_number)
{
    if (!form || !page_number)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (ErrorWord error = refresh_page(*form, false))
        return error;
    const PageRecord& page = *form->current_page;
    if ((page.flags & page_flag_new) || !page.instances.empty()) {
        *page_number = page.number;
        return 0;
    }
    if (form->next_page) {
        *page_number = form->next_page->number;
        return 0;
    }
    // The next page is not read for a peek; its number is taken to be one higher as long as the
    // stream has not ended.
    if (!data_stream_ended(*form)) {
        *page_number = page.number + 1;
        return 0;
    }
    return kel_fail(ERR_END);
}

// A failed refresh counts as the end of the page, so loops waiting for it stop.
bool KelEndOfPage(KelForm* form)
{
    if (!form || refresh_page(*form, false) != 0)
        return true;
    const PageRecord& page = *form->current_page;
    return !(page.flags & page_flag_new) && page.instances.empty();
}

bool KelEndOfDoc(KelForm* form)
{
    if (!KelEndOfPage(form))
        return false;
    // Only the next page's new-document flag, or the lack of a next page, shows that the document
    // ends here.
    read_ahead(*form);
    return !form->next_page || (form->next_page->flags & page_flag_new_document);
}

long KelPageOffset(KelForm* form)
{
    if (!form || !form->current_page)
        return -1;
    return form->current_page->start_offset;
}

namespace {

long navigation_stream_position(const KelForm& form)
{
    if (!form.stream)
        return form.read_position;
    const long position = std::ftell(form.stream);
    return position < 0 ? form.read_position : position;
}

} // namespace

long KelNextPageOffset(KelForm* form)
{
    if (!form)
        return -1;
    read_ahead(*form);
    return form->next_page ? form->next_page->start_offset : navigation_stream_position(*form);
}

long KelEndPageOffset(KelForm* form)
{
    if (!form)
        return -1;
    read_ahead(*form);
    // A stored end offset is handed out once and then cleared; values below 1 count as not set.
    if (form->end_page_offset >= 1) {
        const long offset = form->end_page_offset;
        form->end_page_offset = -1;
        return offset;
    }
    return form->next_page ? form->next_page->start_offset : navigation_stream_position(*form);
}

// The first call walks the data from offset 0, which abandons a walk in progress and leaves the
// form at the end, so a seek has to follow before reading on. Later calls answer from the table.
ErrorWord KelFormDocumentCount(KelForm* form, std::int32_t* count)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    DocumentState& documents = form->documents;
    if (!documents.table) {
        if (form->page_type == 0 || form->page_type == 'M')
            form->page_type = decide_page_type(*form, 'M');
        form_walk_reset(*form, 0);
        documents.table.emplace();
        form->reader.fast_forward = true;
        // Both flags start true so that the first step opens document 1 and its first page. At the
        // foot of the loop they are set for the step to come, so a page with several instances is
        // counted once. Documents of two pages and one page give the counts 2 and 1.
        bool new_page = true;
        bool new_document = true;
        FormType* form_type = nullptr;
        DataGroup* instance = nullptr;
        while (KelDataGroupNext(form, &form_type, &instance) == 0) {
            if (new_document) {
                documents.table->offsets.push_back(form->document_position);
                documents.table->page_counts.push_back(0);
            }
            if (new_page && !documents.table->page_counts.empty())
                ++documents.table->page_counts.back();
            new_page = KelEndOfPage(form);
            new_document = KelEndOfDoc(form);
        }
        form->reader.fast_forward = false;
        documents.current_document = 1;
        documents.document_count = static_cast<std::int32_t>(documents.table->offsets.size());
    }
    if (count)
        *count = documents.document_count;
    return 0;
}

// Builds no table itself: until KelFormDocumentCount or a seek has done so, the count is 0 and the
// result ERR_END.
ErrorWord KelFormPageCount(KelForm* form, std::int32_t* count)
{
    if (!form || !count)
        return kel_fail(ERR_MISSING_ARGUMENT);
    *count = 0;
    const DocumentState& documents = form->documents;
    if (!documents.table || documents.table->page_counts.empty() || documents.current_document < 1
        || documents.current_document
            > static_cast<std::int32_t>(documents.table->page_counts.size()))
        return kel_fail(ERR_END);
    *count = documents.table->page_counts[static_cast<std::size_t>(documents.current_document - 1)];
    return 0;
}

ErrorWord KelFormDocumentSeek(KelForm* form, std::int32_t document)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (!form->documents.table) {
        if (ErrorWord error = KelFormDocumentCount(form, nullptr))
            return error;
    }
    DocumentState& documents = form->documents;
    // Stored before the range test, so that after a seek to a missing document the page functions
    // fail too and do not use the former one.
    documents.current_document = document;
    documents.current_page = 0;
    if (document < 1 || document > documents.document_count)
        return kel_fail(ERR_END);
    return form_walk_reset(*form, documents.table->offsets[static_cast<std::size_t>(document - 1)]);
}

ErrorWord KelFormPageSeek(KelForm* form, std::int32_t page, PageRecord** record)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (!form->documents.table) {
        if (ErrorWord error = KelFormDocumentCount(form, nullptr))
            return error;
    }
    DocumentState& documents = form->documents;
    if (documents.document_count < 1 || documents.current_document < 1
        || documents.current_document > documents.document_count)
        return kel_fail(ERR_END);
    FormType* form_type = nullptr;
    DataGroup* instance = nullptr;

    // Going one page forward continues the walk in place. Page 1 is excluded because a
    // current_page of 0 means that the position is unknown.
    if (page == documents.current_page + 1 && page != 1) {
        pass_rest_of_page(*form);
        if (KelDataGroupNext(form, &form_type, &instance)) {
            documents.current_page = 0;
            return kel_fail(ERR_END);
        }
        if (record)
            *record = form->current_page.get();
        documents.current_page = page;
        return 0;
    }

    documents.current_page = 0;
    const long offset
        = documents.table->offsets[static_cast<std::size_t>(documents.current_document - 1)];
    if (ErrorWord error = form_walk_reset(*form, offset))
        return error;
    std::int32_t passed = 0;
    for (;;) {
        // For page 10 the flag is on while passed is 0 to 6 and off from 7. It has to drop early,
        // since read_ahead fetches a page one step before it is reported.
        form->reader.fast_forward = page - passed > fast_forward_distance;
        if (KelDataGroupNext(form, &form_type, &instance))
            break;
        ++passed;
        if (passed == page) {
            form->reader.fast_forward = false;
            if (record)
                *record = form->current_page.get();
            documents.current_page = page;
            return 0;
        }
        pass_rest_of_page(*form);
        // A page number beyond the document ends here, as does one below 1, which passed never
        // equals.
        if (KelEndOfDoc(form))
            break;
    }
    form->reader.fast_forward = false;
    return kel_fail(ERR_END);
}

ErrorWord KelSetPly(KelForm* form, FormType* form_type)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    FormType* chosen = form_type ? form_type : form->form_types.get("");
    if (!chosen)
        return 0;
    form->current_form_type = chosen;
    form->current_data_section = nullptr;
    const PageRecord* page = form->current_page.get();
    const bool document_start = !page || (page->flags & page_flag_new_document);

    // A ply set in next_ply takes precedence and is used up by this call. Otherwise plies are
    // chosen on a document's first page; later pages only retest a condition_each ply, and an
    // ordinary one keeps its state.
    if (!form->next_ply) {
        if (document_start) {
            if (ErrorWord error = start_document_plies(*form, *chosen))
                return error;
        } else if (condition_each(form->current_ply)) {
            if (ErrorWord error = test_ply(*form, *form->current_ply))
                return error;
        }
    } else {
        form->current_ply = form->next_ply;
        form->next_ply = nullptr;
        if (document_start) {
            reset_ply_document_state(*form->current_ply);
            // Instances still open from the former document must not count as parents in this one.
            form->page_instances.clear();
            if (ErrorWord error = test_ply(*form, *form->current_ply))
                return error;
        } else if (condition_each(form->current_ply)) {
            if (ErrorWord error = test_ply(*form, *form->current_ply))
                return error;
        } else {
            form->ply_active = true;
        }
    }
    if (form->ply_active && form->current_ply && !form->current_ply->name.empty())
        CheckUtilized(form, form->current_ply->name.c_str(), "PLY", nullptr);
    return 0;
}

std::string KelDataGroupBuff(KelForm* form, const DataGroup* instance)
{
    std::string text;
    if (!form || !form->current_page)
        return text;
    const PageRecord& page = *form->current_page;
    const auto page_lines = static_cast<std::int32_t>(page.lines.size());
    if (!instance || instance->window_lines == 0) {
        append_lines(text, page, 0, page_lines);
        return text;
    }
    const std::int32_t start = instance->window_start;
    const std::int32_t window = instance->window_lines;
    const std::int32_t first = instance->run->first_line;
    const std::int32_t count = instance->run->line_count;
    const std::int32_t end = std::min({page_lines, first + count, start + window});
    append_lines(text, page, first, end);
    if (end == start + window && form->next_page) {
        const PageRecord& next = *form->next_page;
        append_lines(text, next, start,
            std::min({static_cast<std::int32_t>(next.lines.size()), start + window,
                first + count - window}));
    }
    return text;
}

// Counts the matching instances still ahead, up to the first eligible one that does not match;
// ineligible ones in between are passed over. The count stops at a new document or another form
// type, and after the third slot at the latest.
int DataGroupsLikeThis(KelForm* form, std::string_view pattern)
{
    if (!form || !form->current_page)
        return 0;
    int count = 0;
    const FormType* form_type = form->current_page->form_type;
    for (PageSlot slot : {PageSlot::current, PageSlot::next, PageSlot::third}) {
        if (slot == PageSlot::next && !form->next_page)
            read_page(*form, PageSlot::next);
        if (slot == PageSlot::third && form->next_page && !form->third_page)
            read_page(*form, PageSlot::third);
        PageRecord* page = page_slot(*form, slot).get();
        if (slot != PageSlot::current
            && (!page || (page->flags & page_flag_new_document) || page->form_type != form_type))
            break;
        for (DataGroup& group : page->instances) {
            if (names_match(group.name, pattern))
                ++count;
            else if (data_group_instance_eligible(*form, group, false))
                return count;
        }
    }
    return count;
}

// Buffers are dropped from the oldest on, stopping at the first one in use, so more than the limit
// may stay for a while. Dropping one in use would leave the page's line pointers dangling.
ErrorWord KelCleanPageBuffers(KelForm* form)
{
    if (!form)
        return 0;
    // A buffer that a page still held by the form points into stays, however old.
    while (form->old_line_buffers.size() > kept_line_buffers) {
        const LineBuffer& oldest = form->old_line_buffers.front();
        if (page_holds_pointer(form->current_page.get(), oldest)
            || page_holds_pointer(form->next_page.get(), oldest)
            || page_holds_pointer(form->third_page.get(), oldest))
            break;
        form->old_line_buffers.pop_front();
    }
    return 0;
}

// Converts inches to thousandths and cuts off the remainder: "1.5" gives 1500, text without a
// number gives 0.
std::int32_t Str2IUnits(std::string_view text)
{
    const double inches = std::atof(std::string(text).c_str());
    const double units = inches * 1000;
    // The negated comparisons also catch NaN, which gives 0. Values out of range are clamped,
    // because converting them to int32_t would be undefined.
    if (!(units > -2147483648.0))
        return units < 0 ? INT32_MIN : 0;
    if (!(units < 2147483648.0))
        return INT32_MAX;
    return static_cast<std::int32_t>(units);
}

// Turns thousandths back into inches with three decimals: 1500 gives "1.500".
std::string IUnits2Str(std::int32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3lf", value * 0.001);
    return text;
}
