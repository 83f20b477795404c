/*
 * Clears the pointers into the form model before the records they point at are freed. Each
 * overload first ends the iterations standing on its record, then clears what the form and its
 * pages hold on it, and then descends into the record's own maps and command lists, so one call on
 * a form type covers its whole subtree. Callers must run it while the record and its children are
 * still intact, because it reads them and compares their addresses. Nothing is freed here.
 */
#include "api/forms/model/model_references.h"

#include "api/forms/model/dsd_entities.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/kel_form.h"

#include <algorithm>

namespace {

// Iterations are ended for the map as well as for its records, because the map goes away together
// with the record that owns it.
template <class Record> void forget_map(KelForm* form, const RecordMap<Record>& map)
{
    end_iterations_on_map(map.imap());
    for (const Record& record : map)
        forget_record(form, record);
}

// For records that no form pointer is cleared for: ending their iterations is enough, so no form
// is passed.
template <class Record> void forget_plain_map(const RecordMap<Record>& map)
{
    end_iterations_on_map(map.imap());
    for (const Record& record : map)
        end_iterations_on_record(&record);
}

void forget_commands(KelForm* form, const CommandList& commands)
{
    // With no command being evaluated there is nothing to find, which spares the walk through
    // every list of a large subtree.
    if (!form || !form->current_command)
        return;
    for (const CFD& command : commands) {
        // Compared by address, since the lists hold the commands themselves and an equal command
        // elsewhere must not match.
        if (&command == form->current_command)
            form->current_command = nullptr;
    }
}

// The page slots of the form that hold a page.
template <class Action> void for_each_page(KelForm& form, Action action)
{
    for (PageRecord* page :
        {form.current_page.get(), form.next_page.get(), form.third_page.get()}) {
        if (page)
            action(*page);
    }
}

} // namespace

void forget_record(KelForm* form, const FormType& record)
{
    end_iterations_on_record(&record);
    // Done even without a form, because the word search gets no form and may outlast this one.
    word_search_forget(record);
    if (form) {
        if (form->current_form_type == &record)
            form->current_form_type = nullptr;
        if (form->fixed_form_type == &record)
            form->fixed_form_type = nullptr;
        // The pages stay in place and only lose their type; up to three pages can refer to the
        // same form type.
        for_each_page(*form, [&](PageRecord& page) {
            if (page.form_type == &record)
                page.form_type = nullptr;
        });
    }
    forget_map(form, record.data_groups);
    forget_map(form, record.data_fields);
    forget_map(form, record.links);
    forget_map(form, record.plies);
    forget_map(form, record.terms);
    forget_map(form, record.display_groups);
    forget_plain_map(record.word_index);
    forget_map(form, record.data_sections);
}

void forget_record(KelForm* form, const DataGroup& record)
{
    end_iterations_on_record(&record);
    if (form) {
        if (form->current_data_group == &record)
            form->current_data_group = nullptr;
        // Open instances are found by the record's address, both in the form's map and in each
        // page's own map; an entry left in either would dangle.
        form->page_instances.erase_record(&record);
        for_each_page(*form, [&](PageRecord& page) { page.instances.erase_record(&record); });
    }
    forget_map(form, record.data_fields);
    forget_map(form, record.break_ons);
    forget_map(form, record.links);
}

void forget_record(KelForm*, const DataField& record)
{
    end_iterations_on_record(&record);
}

void forget_record(KelForm*, const Link& record)
{
    end_iterations_on_record(&record);
}

void forget_record(KelForm*, const BreakOn& record)
{
    end_iterations_on_record(&record);
}

void forget_record(KelForm* form, const Ply& record)
{
    end_iterations_on_record(&record);
    if (form) {
        if (form->current_ply == &record)
            form->current_ply = nullptr;
        if (form->next_ply == &record)
            form->next_ply = nullptr;
        // Removes every occurrence, so a ply queued more than once leaves no stale pointer behind.
        std::erase(form->ply_queue, &record);
    }
    // The break groups are spread over several maps, one per band, and each has to be visited.
    for (const RecordMap<BreakGroup>& bands : record.bands)
        forget_map(form, bands);
    forget_map(form, record.inserts);
    forget_commands(form, record.page_start_commands);
    forget_commands(form, record.page_end_commands);
}

void forget_record(KelForm* form, const Insert& record)
{
    end_iterations_on_record(&record);
    if (form && form->current_insert == &record)
        form->current_insert = nullptr;
    forget_commands(form, record.commands);
}

void forget_record(KelForm* form, const BreakGroup& record)
{
    end_iterations_on_record(&record);
    if (form && form->current_break_group == &record)
        form->current_break_group = nullptr;
    // The descent does not depend on form: even when it is null, iterations may stand on the
    // break-ons and buckets.
    forget_map(form, record.break_ons);
    forget_map(form, record.buckets);
    forget_commands(form, record.commands);
}

void forget_record(KelForm*, const Bucket& record)
{
    end_iterations_on_record(&record);
}

void forget_record(KelForm* form, const IndexInfo& record)
{
    end_iterations_on_record(&record);
    if (form && form->current_index_info == &record)
        form->current_index_info = nullptr;
}

void forget_record(KelForm*, const OverrideValue& record)
{
    end_iterations_on_record(&record);
}

void forget_record(KelForm* form, const DataSection& record)
{
    end_iterations_on_record(&record);
    if (form) {
        if (form->current_data_section == &record)
            form->current_data_section = nullptr;
        // Pages keep their own section maps, so clearing the current section alone would leave
        // pointers in them.
        for_each_page(*form, [&](PageRecord& page) { page.sections.erase_record(&record); });
    }
}

void forget_record(KelForm*, const DisplayGroup& record)
{
    end_iterations_on_record(&record);
    forget_plain_map(record.fields);
}

void forget_record(KelForm*, const Term& record)
{
    end_iterations_on_record(&record);
    forget_plain_map(record.fields);
}

void forget_record(KelForm*, const UtilizationRecord& record)
{
    end_iterations_on_record(&record);
}

void forget_form(KelForm& form)
{
    // The form's own pointers go with it; only what outlives it must let go.
    forget_map(nullptr, form.form_types);
    // With a null form, forget_record skips the form's pointers and pages and does just the work
    // that reaches beyond the form, such as ending iterations.
    forget_map(nullptr, form.index_infos);
    forget_map(nullptr, form.override_values);
    if (form.utilization)
        forget_map(nullptr, *form.utilization);
}
