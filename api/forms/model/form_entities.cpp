/*
 * Adds, finds, counts, walks, renames and deletes the named records of a form: form types, data
 * groups, fields, links, break-ons, index infos, override values, plies, inserts, bands and
 * buckets. The public functions check their arguments, pick the map that holds the records and
 * leave the work to the shared templates at the top. Several adds also make the stored copy the
 * form's current record and clear current records that belonged to the previous context, so the
 * order in which records are added matters. Walks use the process-wide family iterators, while
 * lookups by name or position leave those iterators alone.
 */
#include "api/forms/model/form_entities.h"

#include "api/forms/model/family_iterators.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/model/model_references.h"

#include <string>

namespace {

// The place is a default argument, evaluated anew at each call of this helper.
ErrorWord missing(SourcePlace where = SourcePlace::current())
{
    return kel_fail(ERR_MISSING_ARGUMENT, {}, where);
}

ErrorWord not_found(SourcePlace where = SourcePlace::current())
{
    return kel_fail(ERR_END, {}, where);
}

// Stores a copy of the record under its name. What pointed into a record it replaces lets go
// of it first.
template <class Record> Record* store(KelForm* form, RecordMap<Record>& map, const Record& record)
{
    // The key is taken from the record itself, so after an add the map key and the record's name
    // agree.
    const std::string key = record_name(record);
    if (Record* old = map.get(key))
        forget_record(form, *old);
    // Points at the map's copy, which callers keep as the current record; the argument may be a
    // temporary.
    return map.set(key, record);
}

template <class Record>
ErrorWord rename_in(RecordMap<Record>& map, std::string_view old_name, std::string_view new_name)
{
    // An absent old name gives 230 and changes nothing.
    Record* record = map.get(old_name);
    if (!record)
        return not_found();
    // The entry moves only to a key that is free; then its map node is made anew.
    if (!map.get(new_name))
        end_iterations_on_record(record);
    // The form's current pointers are not cleared here as they are on a delete, so they count on
    // the map's rename keeping the record itself.
    record_name(*record) = std::string(new_name);
    map.rename(old_name, new_name);
    return 0;
}

// The references are released while the record is still intact, then it is freed. An absent name
// is passed over in silence, so the delete functions return 0 for it as well.
template <class Record>
void delete_from(KelForm* form, RecordMap<Record>& map, std::string_view name)
{
    if (Record* record = map.get(name)) {
        forget_record(form, *record);
        map.erase(name);
    }
}

// The index is a place in the map's key order. Adding, deleting or renaming a record can shift it,
// so it should be used before the map changes.
template <class Record>
ErrorWord find_in(const RecordMap<Record>& map, std::string_view name, int& index)
{
    index = map.position(name);
    return index < 0 ? not_found() : 0;
}

// A position that holds no record gives null and 230, so a loop may count upwards until the error.
template <class Record> ErrorWord get_in(const RecordMap<Record>& map, int n, Record*& record)
{
    record = map.at(n);
    return record ? 0 : not_found();
}

// Leaves the family iterator where it is, so a lookup may be made in the middle of a
// GetFirst/GetNext walk.
template <class Record>
ErrorWord get_by_name_in(const RecordMap<Record>& map, std::string_view name, Record*& record)
{
    record = map.get(name);
    return record ? 0 : not_found();
}

// GetFirst: a map starts the family's iteration, none continues it.
template <class Record>
ErrorWord first_in(EntityFamily family, const RecordMap<Record>* map, Record*& record)
{
    IMapIterator& iterator = family_iterator(family);
    record = static_cast<Record*>(map ? IMapFirst(&iterator, map->imap()) : IMapNext(&iterator));
    return record ? 0 : not_found();
}

// At the end the record is null and the result 230, which is what a walking loop stops on.
template <class Record> ErrorWord next_in(EntityFamily family, Record*& record)
{
    record = static_cast<Record*>(IMapNext(&family_iterator(family)));
    return record ? 0 : not_found();
}

// The group wins when both are given, and the form type may then be null. With no group, the
// fields held directly by the form type are meant. The result is null only when both are null.
RecordMap<DataField>* field_map(FormType* form_type, DataGroup* group)
{
    if (group)
        return &group->data_fields;
    return form_type ? &form_type->data_fields : nullptr;
}

// The same choice as in field_map: the group's links if there is a group, else those of the form
// type.
RecordMap<Link>* link_map(FormType* form_type, DataGroup* group)
{
    if (group)
        return &group->links;
    return form_type ? &form_type->links : nullptr;
}

} // namespace

// Form types.

ErrorWord KelFormTypeAdd(KelForm* form, const FormType& record)
{
    if (!form)
        return missing();
    // The defaults below are written to the stored copy, so the caller's record keeps its own
    // values.
    FormType* stored = store(form, form->form_types, record);
    // Written as a negated comparison so that NaN is caught along with zero and negative values:
    // 12 stays 12, while 0 and -1 become 10.
    if (!(stored->characters_per_inch > 0))
        stored->characters_per_inch = 10.0;
    // The same test for the line pitch: 8 stays 8, 0 becomes 6.
    if (!(stored->lines_per_inch > 0))
        stored->lines_per_inch = 6.0;
    form->current_form_type = stored;
    // The current group, ply and data section belong to the form type that was current before, so
    // they must not stay current under the new one.
    form->current_data_group = nullptr;
    form->current_ply = nullptr;
    form->current_data_section = nullptr;
    return 0;
}

ErrorWord KelFormTypeRename(KelForm* form, std::string_view old_name, std::string_view new_name)
{
    if (!form)
        return missing();
    // Only the key and the name change; the groups, fields and plies inside the form type are not
    // touched.
    return rename_in(form->form_types, old_name, new_name);
}

ErrorWord KelFormTypeDelete(KelForm* form, std::string_view name)
{
    if (!form)
        return missing();
    // Deleting a form type takes everything it holds with it, so pointers a caller has kept to its
    // groups, fields or plies are no longer valid.
    delete_from(form, form->form_types, name);
    return 0;
}

ErrorWord KelFormTypeFind(KelForm* form, std::string_view name, int& index)
{
    // Set before the argument check, so every failure leaves -1.
    index = -1;
    if (!form)
        return missing();
    return find_in(form->form_types, name, index);
}

ErrorWord KelFormTypeCount(KelForm* form, int& count)
{
    if (!form)
        return missing();
    count = form->form_types.size();
    return 0;
}

ErrorWord KelFormTypeGet(KelForm* form, int n, FormType*& record)
{
    // Cleared before the argument check, so a caller never keeps a pointer from an earlier call
    // after an error.
    record = nullptr;
    if (!form)
        return missing();
    return get_in(form->form_types, n, record);
}

ErrorWord KelFormTypeGetByName(KelForm* form, std::string_view name, FormType*& record)
{
    record = nullptr;
    if (!form)
        return missing();
    return get_by_name_in(form->form_types, name, record);
}

ErrorWord KelFormTypeGetFirst(KelForm* form, FormType*& record)
{
    // A null form continues the running walk here, where the other form type functions give error
    // 1.
    return first_in(EntityFamily::form_types, form ? &form->form_types : nullptr, record);
}

ErrorWord KelFormTypeGetNext(FormType*& record)
{
    return next_in(EntityFamily::form_types, record);
}

// Data groups.

ErrorWord KelDataGroupAdd(KelForm* form, FormType* form_type, const DataGroup& record)
{
    if (!form || !form_type)
        return missing();
    // The stored group becomes current, and a data section that was current before is dropped.
    form->current_data_group = store(form, form_type->data_groups, record);
    form->current_data_section = nullptr;
    // Tells which kind of group statement came last; KelBreakGroupAdd sets the other value.
    form->last_added = LastGroupStatement::data_group;
    return 0;
}

ErrorWord KelDataGroupRename(
    KelForm* form, FormType* form_type, std::string_view old_name, std::string_view new_name)
{
    if (!form || !form_type)
        return missing();
    return rename_in(form_type->data_groups, old_name, new_name);
}

ErrorWord KelDataGroupDelete(KelForm* form, FormType* form_type, std::string_view name)
{
    if (!form || !form_type)
        return missing();
    // References to the group are released before it goes; its own fields, links and break-ons go
    // with it.
    delete_from(form, form_type->data_groups, name);
    return 0;
}

ErrorWord KelDataGroupFind(KelForm* form, FormType* form_type, std::string_view name, int& index)
{
    index = -1;
    if (!form || !form_type)
        return missing();
    return find_in(form_type->data_groups, name, index);
}

ErrorWord KelDataGroupCount(KelForm* form, FormType* form_type, int& count)
{
    if (!form || !form_type)
        return missing();
    // Counts the groups of this form type alone, not those of the whole form.
    count = form_type->data_groups.size();
    return 0;
}

ErrorWord KelDataGroupGet(KelForm* form, FormType* form_type, int n, DataGroup*& record)
{
    record = nullptr;
    if (!form || !form_type)
        return missing();
    return get_in(form_type->data_groups, n, record);
}

ErrorWord KelDataGroupGetByName(
    KelForm*, FormType* form_type, std::string_view name, DataGroup*& record)
{
    // The form argument is not used, so only a null form type gives error 1.
    record = nullptr;
    if (!form_type)
        return missing();
    return get_by_name_in(form_type->data_groups, name, record);
}

ErrorWord KelDataGroupGetFirst(KelForm*, FormType* form_type, DataGroup*& record)
{
    // A null form type moves the running walk on by a step instead of reporting an error.
    return first_in(
        EntityFamily::data_groups, form_type ? &form_type->data_groups : nullptr, record);
}

ErrorWord KelDataGroupGetNext(DataGroup*& record)
{
    return next_in(EntityFamily::data_groups, record);
}

// Data fields.

ErrorWord KelDataFieldAdd(
    KelForm* form, FormType* form_type, DataGroup* group, const DataField& record)
{
    // The map is picked before the arguments are checked, which works because field_map accepts
    // nulls. With a group given, a null form type is no error.
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    // A field of the same name in this map is replaced; one in another group or directly in the
    // form type stays.
    store(form, *fields, record);
    return 0;
}

ErrorWord KelDataFieldRename(KelForm* form, FormType* form_type, DataGroup* group,
    std::string_view old_name, std::string_view new_name)
{
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    // The field stays in the same map: a rename cannot move it from a group to the form type or
    // back.
    return rename_in(*fields, old_name, new_name);
}

ErrorWord KelDataFieldDelete(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name)
{
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    // Only the chosen map is searched, so a field of that name elsewhere is left alone.
    delete_from(form, *fields, name);
    return 0;
}

ErrorWord KelDataFieldFind(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, int& index)
{
    index = -1;
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    return find_in(*fields, name, index);
}

ErrorWord KelDataFieldCount(KelForm* form, FormType* form_type, DataGroup* group, int& count)
{
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    // With no group, the fields directly in the form type are counted, without those in its
    // groups.
    count = fields->size();
    return 0;
}

ErrorWord KelDataFieldGet(
    KelForm* form, FormType* form_type, DataGroup* group, int n, DataField*& record)
{
    record = nullptr;
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    return get_in(*fields, n, record);
}

ErrorWord KelDataFieldGetByName(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, DataField*& record)
{
    record = nullptr;
    RecordMap<DataField>* fields = field_map(form_type, group);
    if (!form || !fields)
        return missing();
    // There is no fallback from the group to the form type: a name found only in the form type
    // gives 230 when a group is passed.
    return get_by_name_in(*fields, name, record);
}

ErrorWord KelDataFieldGetFirst(KelForm*, FormType* form_type, DataGroup* group, DataField*& record)
{
    // The walk continues only when group and form type are both null; giving either one starts
    // again at the first field of its map.
    return first_in(EntityFamily::data_fields, field_map(form_type, group), record);
}

ErrorWord KelDataFieldGetNext(DataField*& record)
{
    return next_in(EntityFamily::data_fields, record);
}

// Links.

ErrorWord KelLinkAdd(KelForm* form, FormType* form_type, DataGroup* group, const Link& record)
{
    // Links follow the same rule as data fields: a group takes precedence, and error 1 comes only
    // when the form is null or neither owner is given.
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    store(form, *links, record);
    return 0;
}

ErrorWord KelLinkRename(KelForm* form, FormType* form_type, DataGroup* group,
    std::string_view old_name, std::string_view new_name)
{
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    // Works on one map, so links of the same name under other owners keep theirs.
    return rename_in(*links, old_name, new_name);
}

ErrorWord KelLinkDelete(KelForm* form, FormType* form_type, DataGroup* group, std::string_view name)
{
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    delete_from(form, *links, name);
    return 0;
}

ErrorWord KelLinkFind(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, int& index)
{
    index = -1;
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    return find_in(*links, name, index);
}

ErrorWord KelLinkCount(KelForm* form, FormType* form_type, DataGroup* group, int& count)
{
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    // Links of the groups are not included when the form type's own links are counted.
    count = links->size();
    return 0;
}

ErrorWord KelLinkGet(KelForm* form, FormType* form_type, DataGroup* group, int n, Link*& record)
{
    record = nullptr;
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    return get_in(*links, n, record);
}

ErrorWord KelLinkGetByName(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, Link*& record)
{
    record = nullptr;
    RecordMap<Link>* links = link_map(form_type, group);
    if (!form || !links)
        return missing();
    return get_by_name_in(*links, name, record);
}

ErrorWord KelLinkGetFirst(KelForm*, FormType* form_type, DataGroup* group, Link*& record)
{
    // Links and data fields have separate iterators, so a walk over fields may run inside a walk
    // over links. Two nested walks over links would disturb each other.
    return first_in(EntityFamily::links, link_map(form_type, group), record);
}

ErrorWord KelLinkGetNext(Link*& record)
{
    return next_in(EntityFamily::links, record);
}

// Break-ons of a data group.

ErrorWord KelDataGroupBreakOnAdd(KelForm* form, DataGroup* group, const BreakOn& record)
{
    if (!form || !group)
        return missing();
    // Break-ons are looked up by their text, and adding one that is already there replaces it
    // instead of making a second.
    store(form, group->break_ons, record);
    return 0;
}

ErrorWord KelDataGroupBreakOnDelete(KelForm* form, DataGroup* group, std::string_view text)
{
    if (!form || !group)
        return missing();
    delete_from(form, group->break_ons, text);
    return 0;
}

ErrorWord KelDataGroupBreakOnFind(
    KelForm* form, DataGroup* group, std::string_view text, int& index)
{
    index = -1;
    if (!form || !group)
        return missing();
    return find_in(group->break_ons, text, index);
}

ErrorWord KelDataGroupBreakOnCount(KelForm* form, DataGroup* group, int& count)
{
    if (!form || !group)
        return missing();
    count = group->break_ons.size();
    return 0;
}

ErrorWord KelDataGroupBreakOnGet(KelForm* form, DataGroup* group, int n, BreakOn*& record)
{
    record = nullptr;
    if (!form || !group)
        return missing();
    return get_in(group->break_ons, n, record);
}

ErrorWord KelDataGroupBreakOnGetByName(
    KelForm*, DataGroup* group, std::string_view text, BreakOn*& record)
{
    record = nullptr;
    if (!group)
        return missing();
    // The form is not needed for the lookup and is not checked.
    return get_by_name_in(group->break_ons, text, record);
}

ErrorWord KelDataGroupBreakOnGetFirst(KelForm*, DataGroup* group, BreakOn*& record)
{
    // The iterator is shared by all data groups, so the break-ons of one group must be walked to
    // the end before those of another.
    return first_in(
        EntityFamily::data_group_break_ons, group ? &group->break_ons : nullptr, record);
}

ErrorWord KelDataGroupBreakOnGetNext(BreakOn*& record)
{
    return next_in(EntityFamily::data_group_break_ons, record);
}

// Index infos.

ErrorWord KelIndexInfoAdd(KelForm* form, const IndexInfo& record)
{
    if (!form)
        return missing();
    IndexInfo* stored = store(form, form->index_infos, record);
    form->current_index_info = stored;
    // An index info ends the context of the data group that was current before.
    form->current_data_group = nullptr;
    const std::string& name = record_name(*stored);
    // A current ply that already bears the name is kept. If form types A and B both have a ply
    // "Main" and B's is current, B stays current, although the search below would reach A first.
    if (form->current_form_type && form->current_ply && form->current_ply->name == name)
        return 0;
    // Goes through the form types in key order and takes the first ply of that name.
    for (FormType& form_type : form->form_types) {
        for (Ply& ply : form_type.plies) {
            if (ply.name == name) {
                // Form type and ply change together, so the current ply is one of the current form
                // type's plies.
                form->current_form_type = &form_type;
                form->current_ply = &ply;
                return 0;
            }
        }
    }
    // An index info without a ply of its name is still stored; the current form type and ply stay
    // as they were.
    return 0;
}

ErrorWord KelIndexInfoRename(KelForm* form, std::string_view old_name, std::string_view new_name)
{
    if (!form)
        return missing();
    // Unlike an add, a rename does not look for a ply of the new name, so the current records
    // stay.
    return rename_in(form->index_infos, old_name, new_name);
}

ErrorWord KelIndexInfoDelete(KelForm* form, std::string_view name)
{
    if (!form)
        return missing();
    // Only the index info goes; a ply of the same name stays in its form type.
    delete_from(form, form->index_infos, name);
    return 0;
}

ErrorWord KelIndexInfoFind(KelForm* form, std::string_view name, int& index)
{
    index = -1;
    if (!form)
        return missing();
    return find_in(form->index_infos, name, index);
}

ErrorWord KelIndexInfoCount(KelForm* form, int& count)
{
    if (!form)
        return missing();
    count = form->index_infos.size();
    return 0;
}

ErrorWord KelIndexInfoGet(KelForm* form, int n, IndexInfo*& record)
{
    record = nullptr;
    if (!form)
        return missing();
    return get_in(form->index_infos, n, record);
}

ErrorWord KelIndexInfoGetByName(KelForm* form, std::string_view name, IndexInfo*& record)
{
    record = nullptr;
    if (!form)
        return missing();
    return get_by_name_in(form->index_infos, name, record);
}

ErrorWord KelIndexInfoGetFirst(KelForm* form, IndexInfo*& record)
{
    // A null form continues the running walk over the index infos.
    return first_in(EntityFamily::index_infos, form ? &form->index_infos : nullptr, record);
}

ErrorWord KelIndexInfoGetNext(IndexInfo*& record)
{
    return next_in(EntityFamily::index_infos, record);
}

// Override values.

ErrorWord KelOverrideValueAdd(KelForm* form, const OverrideValue& record)
{
    if (!form)
        return missing();
    // Override values belong to the form as a whole, so one name has one value across all form
    // types; a later add replaces it.
    store(form, form->override_values, record);
    return 0;
}

ErrorWord KelOverrideValueDelete(KelForm* form, std::string_view name)
{
    if (!form)
        return missing();
    delete_from(form, form->override_values, name);
    return 0;
}

ErrorWord KelOverrideValueCount(KelForm* form, int& count)
{
    if (!form)
        return missing();
    count = form->override_values.size();
    return 0;
}

ErrorWord KelOverrideValueGetByName(KelForm* form, std::string_view name, OverrideValue*& record)
{
    record = nullptr;
    if (!form)
        return missing();
    return get_by_name_in(form->override_values, name, record);
}

ErrorWord KelOverrideValueGetFirst(KelForm* form, OverrideValue*& record)
{
    // A null form continues the walk, as with form types and index infos.
    return first_in(EntityFamily::override_values, form ? &form->override_values : nullptr, record);
}

ErrorWord KelOverrideValueGetNext(OverrideValue*& record)
{
    return next_in(EntityFamily::override_values, record);
}

// Plies, inserts, bands, band break-ons and buckets.

ErrorWord KelPlyAdd(KelForm* form, FormType* form_type, const Ply& record)
{
    if (!form || !form_type)
        return missing();
    // A ply of the same name is replaced together with its inserts and bands.
    form->current_ply = store(form, form_type->plies, record);
    // The current band belongs to the ply that was current before, so it must not receive
    // break-ons or buckets meant for the new one.
    form->current_break_group = nullptr;
    return 0;
}

ErrorWord KelInsertAdd(KelForm* form, Ply* ply, const Insert& record)
{
    if (!form || !ply)
        return missing();
    // The insert becomes current; it is kept by its ply, so plies may have inserts of the same
    // name.
    form->current_insert = store(form, ply->inserts, record);
    return 0;
}

ErrorWord KelBreakGroupAdd(KelForm* form, Ply* ply, const BreakGroup& record)
{
    if (!form || !ply)
        return missing();
    // Bands are kept in two steps, first by data group name and then by their own name: a band
    // "Total" for "Order" and one for "Order.Line" lie in separate inner maps and do not replace
    // each other.
    RecordMap<BreakGroup>* bands = ply->bands.get(record.data_group_name);
    // The first band of a data group makes the inner map, and the pointer to the stored map is
    // used from here on, not the temporary.
    if (!bands)
        bands = ply->bands.set(record.data_group_name, RecordMap<BreakGroup>());
    form->current_break_group = store(form, *bands, record);
    // The counterpart of the value set by KelDataGroupAdd, so that the later of the two statements
    // is the one remembered.
    form->last_added = LastGroupStatement::break_group;
    return 0;
}

ErrorWord KelBreakOnAdd(KelForm* form, BreakGroup* break_group, const BreakOn& record)
{
    if (!form || !break_group)
        return missing();
    // These break-ons belong to the band; the KelDataGroupBreakOn functions work on a data group's
    // own map and do not see them.
    store(form, break_group->break_ons, record);
    return 0;
}

ErrorWord KelBucketAdd(KelForm* form, BreakGroup* break_group, const Bucket& record)
{
    if (!form || !break_group)
        return missing();
    // A bucket of the same name in this band is replaced, after whatever referred to the old one
    // has let go.
    store(form, break_group->buckets, record);
    return 0;
}
