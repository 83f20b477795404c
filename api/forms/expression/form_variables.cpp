/*
 * Resolves a name to a text with its type, format and delimiter, and stores values under such
 * names. A read splits the name, borrows the current band's data group when the name has none,
 * then tries the page, the environment and the fixed names before treating it as unknown; the
 * form's override replaces the text last. Number reads take the same path and then convert the
 * text by its type and format. Top-level fields share the page's variables: a located value is
 * kept there and form_set_variable writes there, so later reads find it.
 */
#include "api/forms/expression/form_variables.h"

#include "api/core/wire/column_types.h"
#include "api/core/services/dates.h"
#include "api/core/services/field_convert.h"
#include "api/forms/model/dotted_names.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/kel_form.h"
#include "base/env_overlay.h"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

// The total band's order code: the band whose buckets a data group's totals are kept in.
constexpr std::string_view total_band_order = "20";

// A name taken apart: without its subscript, and that cut name split at its last ".".
struct NameParts {
    std::string cut;
    std::string group;
    std::string field;
    int subscript = -1; // 0-based; negative for none
};

NameParts split_name(std::string_view name)
{
    NameParts parts;
    std::string copy(name.substr(0, std::min(name.size(), variable_name_limit)));
    if (const auto bracket = copy.find('['); bracket != std::string::npos) {
        // Subscripts are written from 1 and kept from 0: "Amount[3]" gives 2, while "[0]" or a
        // bracket without digits gives -1, which reads as the whole text.
        parts.subscript = std::atoi(copy.c_str() + bracket + 1) - 1;
        copy.resize(bracket);
    }
    parts.cut = copy;
    parts.group = std::string(dotted_base_name(parts.cut));
    parts.field = std::string(dotted_last_name(parts.cut));
    return parts;
}

// What a name resolved to: its text and type, and the format and delimiter of the field
// it named (empty for anything else).
struct Resolution {
    std::string text;
    char type_letter = 0;
    std::string format;
    std::string delimiter;
};

void record_use(KelForm& form, const std::string& name, const char* source)
{
    if (!form.utilization)
        return;
    if (const auto check = expression_engine_services().check_utilized)
        check(&form, name.c_str(), source, nullptr);
}

Resolution bucket_value(const Bucket& bucket)
{
    if (bucket.kind == "append")
        return {bucket.run->text, 'C', {}, {}};
    // An average is kept as a sum and a count, and read as their quotient.
    double value = bucket.run->total;
    // The count check makes an average over nothing 0 instead of a division by zero; a total of 10
    // over a count of 3 reads as "3.333".
    if (bucket.kind == "avg")
        value = bucket.run->count > 0 ? value / bucket.run->count : 0;
    char number[64];
    std::snprintf(number, sizeof number, "%.3f", value);
    return {number, 'N', {}, {}};
}

Resolution field_value(const DataField& field, std::string text)
{
    return {std::move(text), field.type_letter, field.format, field.delimiter};
}

// The bucket named like the field in the current ply's total band of the data group.
Bucket* total_bucket(KelForm& form, const DataGroup& group, const std::string& field)
{
    // Without a ply, bands for the group or a total band there is no bucket, and the callers treat
    // the name as not found here.
    if (!form.current_ply)
        return nullptr;
    RecordMap<BreakGroup>* bands = form.current_ply->bands.get(group.name);
    if (!bands)
        return nullptr;
    BreakGroup* total = bands->get(total_band_order);
    return total ? total->buckets.get(field) : nullptr;
}

// Whether the page's top-level fields may be located now: not while pages are only passed
// over, except on data-stream pages whose fields are always read.
bool may_extract(const KelForm& form)
{
    return !form.reader.fast_forward || form.page_type == 'E' || form.page_type == 'C';
}

// The n-th (0-based) part of the text, parts ending at the delimiter's first character.
std::string subscript_part(const std::string& text, const std::string& delimiter, int n)
{
    // With the delimiter ";" and the text "a;b;c", n = 1 passes one separator and gives "b"; n = 3
    // runs out of separators and gives an empty text. A negative n, or a field without a
    // delimiter, gives the whole text.
    if (n < 0 || delimiter.empty())
        return text;
    const char separator = delimiter.front();
    std::size_t start = 0;
    for (int skipped = 0; skipped < n; ++skipped) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
    const std::size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The data group whose fields a name without group part means inside the current band.
void fill_in_band_group(KelForm& form, NameParts& parts)
{
    // Only the group is filled in; cut keeps the name as written, and band buckets, top-level
    // fields and overrides are still looked up by it.
    const BreakGroup* band = form.current_break_group;
    if (!band || !parts.group.empty())
        return;
    if (!band->run->instance_group.empty()) {
        parts.group = band->run->instance_group;
        return;
    }
    if (const DataGroup* instance = form.page_instances.get(band->data_group_name))
        parts.group = instance->name;
}

// The page's own fields, buckets and groups; nullopt when none of them knows the name.
std::optional<Resolution> resolve_on_page(KelForm& form, const NameParts& parts)
{
    PageRecord* page = form.current_page.get();
    if (!page || !page->form_type)
        return std::nullopt;
    FormType& form_type = *page->form_type;

    if (BreakGroup* band = form.current_break_group) {
        if (const Bucket* bucket = band->buckets.get(parts.cut))
            return bucket_value(*bucket);
    }
    if (DataGroup* group = form_type.data_groups.get(parts.group)) {
        if (DataField* field = group->data_fields.get(parts.field)) {
            record_use(form, parts.cut, field->data_section_name.c_str());
            // The value left in run counts only while the group has an instance on the page.
            // Otherwise the field reads as empty text but keeps its type and format.
            const bool current = form.page_instances.get(group->name) != nullptr;
            Resolution found
                = field_value(*field, field->run->found && current ? field->run->value : "");
            found.text = subscript_part(found.text, found.delimiter, parts.subscript);
            return found;
        }
        if (const Bucket* bucket = total_bucket(form, *group, parts.field))
            return bucket_value(*bucket);
    }
    if (DataField* field = form_type.data_fields.get(parts.cut)) {
        record_use(form, parts.cut, field->data_section_name.c_str());
        std::string text;
        // A value set or located earlier wins over locating the field again. A failed lookup is
        // not stored, so the next read tries once more.
        if (const std::string* cached = page->variables.get(parts.cut)) {
            text = *cached;
        } else if (may_extract(form)) {
            if (const auto locate = expression_engine_services().locate_field) {
                if (auto located = locate(form, *page, *field)) {
                    page->variables.set(parts.cut, *located);
                    text = std::move(*located);
                }
            }
        }
        Resolution found = field_value(*field, std::move(text));
        found.text = subscript_part(found.text, found.delimiter, parts.subscript);
        return found;
    }
    return std::nullopt;
}

Resolution resolve(KelForm* form, std::string_view name, std::string& cut_name)
{
    if (!form)
        return {};
    NameParts parts = split_name(name);
    // Handed out for the override lookup: the name as written, without its subscript or a group
    // borrowed from the band.
    cut_name = parts.cut;
    fill_in_band_group(*form, parts);
    if (auto found = resolve_on_page(*form, parts))
        return *found;

    // The two fixed names are the system's own settings, read even where the environment
    // is closed to the expression.
    const bool fixed_name = parts.cut == "OUTPUT_FORMAT" || parts.cut == "FORM_TYPE";
    if (fixed_name || expression_may(ExpressionAccess::environment)) {
        if (auto value = zun_getenv(parts.cut)) {
            record_use(*form, parts.cut, "ENVIRONMENT");
            return {std::move(*value), 'C', {}, {}};
        }
    }
    // A fixed name missing from the environment still resolves to a text, so it never reaches the
    // unknown result below.
    if (parts.cut == "OUTPUT_FORMAT") {
        record_use(*form, parts.cut, "ENVIRONMENT");
        return {"", 'C', {}, {}};
    }
    if (parts.cut == "FORM_TYPE")
        return {"G", 'C', {}, {}};

    record_use(*form, parts.cut, "UNKNOWN");
    if (form->utilization)
        return {std::string(unknown_name_while_recording), 'N', {}, {}};
    return {};
}

Resolution resolve_with_override(KelForm* form, std::string_view name)
{
    std::string cut_name;
    Resolution found = resolve(form, name, cut_name);
    if (!form)
        return found;
    // The override comes after any subscript was applied, so "Amount[2]" reads as the whole
    // override. The field's type and format stay, and number reads convert the override with them.
    if (const OverrideValue* value = form->override_values.get(cut_name)) {
        found.text = value->value;
        if (found.type_letter == 0)
            found.type_letter = 'C';
    }
    return found;
}

void set_bucket(Bucket& bucket, std::string_view value)
{
    if (bucket.kind == "append") {
        bucket.run->text = std::string(value);
        return;
    }
    // The copy gives atof the terminating NUL that a string_view need not have; a value that does
    // not begin with a number stores 0.
    bucket.run->total = std::atof(std::string(value).c_str());
}

} // namespace

VariableValue form_text_variable(KelForm* form, std::string_view name)
{
    Resolution found = resolve_with_override(form, name);
    return {std::move(found.text), found.type_letter};
}

double form_number_variable(KelForm* form, std::string_view name, char& type_letter)
{
    const Resolution found = resolve_with_override(form, name);
    type_letter = found.type_letter;
    switch (found.type_letter) {
    case 'D':
    case 'T': {
        std::int32_t value = 0;
        const int type = found.type_letter == 'D' ? COLUMN_DATE : COLUMN_TIME;
        // The length must match the variable written to: 4 bytes for the int32_t here, 8 for the
        // double below.
        if (!s_setraw(
                found.text, found.format, std::as_writable_bytes(std::span(&value, 1)), 4, type))
            return 0;
        return value;
    }
    case 'N': {
        double value = 0;
        std::string_view picture = found.format;
        // Buckets and unknown names read while recording carry no format and get this default.
        if (picture.empty())
            picture = "#30";
        if (!s_setraw(found.text, picture, std::as_writable_bytes(std::span(&value, 1)), 8,
                COLUMN_DOUBLE))
            return 0;
        return value;
    }
    default:
        return 0;
    }
}

void form_set_variable(KelForm* form, std::string_view name, std::string_view value)
{
    if (!form || !form->current_page || !form->current_page->form_type)
        return;
    FormType& form_type = *form->current_page->form_type;
    const NameParts parts = split_name(name);

    if (BreakGroup* band = form->current_break_group) {
        if (Bucket* bucket = band->buckets.get(parts.cut)) {
            set_bucket(*bucket, value);
            return;
        }
    }
    if (form_type.data_fields.get(parts.cut)) {
        form->current_page->variables.set(parts.cut, std::string(value));
        return;
    }
    // Reads borrow the current band's group for a bare name; writes do not, so such a name ends
    // here.
    if (parts.group.empty())
        return;
    DataGroup* group = form_type.data_groups.get(parts.group);
    if (!group)
        return;
    if (DataField* field = group->data_fields.get(parts.field)) {
        field->run->value = std::string(value);
        // Without this mark resolve_on_page would return an empty text in place of the value just
        // stored.
        field->run->found = true;
    }
    // Not an alternative to the field above: when the group has both a field and a total bucket of
    // this name, both take the value.
    if (Bucket* bucket = total_bucket(*form, *group, parts.field))
        set_bucket(*bucket, value);
}

std::optional<std::string> form_job_info(KelForm* form, std::string_view name)
{
    if (!form || !form->current_page)
        return std::nullopt;
    // A stored empty text is returned as a value; nullopt is kept for a missing name or page.
    if (const std::string* value = form->current_page->job_info.get(name))
        return *value;
    return std::nullopt;
}

TextSettings* form_text_settings(KelForm* form)
{
    // Points into the form, so it must not outlive it.
    return form ? &form->render.text : nullptr;
}
