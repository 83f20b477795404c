// The functions through which the form model is built and browsed, one family per record
// kind. Add stores a copy of the caller's record under its name (replacing, and freeing with
// everything under it, a record of the same name) and may move the form's current records;
// Rename, Delete, Find (position in key order), Count, Get (by position), GetByName, and
// GetFirst/GetNext (one iteration per family for the whole process; GetFirst with a null
// parent continues the running iteration). Error 1 for a missing required argument, 230 for
// "not found" and for the end of an iteration; the record out-argument is then null and the
// index -1.
//
//   DataGroup group;
//   group.name = "Detail";
//   KelDataGroupAdd(form, form_type, group);   // stores a copy
//   DataField* field = nullptr;
//   if (KelDataFieldGetByName(form, form_type, stored_group, "Amount", field) == 0) ...
//
// Data fields and links belong to a data group when one is given, else to the form type.
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/form_model.h"

#include <string_view>

struct KelForm;

// Form types. Add makes the new one current and clears the current data group, ply and data
// section; characters and lines per inch that are not positive become 10 and 6.
ErrorWord KelFormTypeAdd(KelForm* form, const FormType& record);
ErrorWord KelFormTypeRename(KelForm* form, std::string_view old_name, std::string_view new_name);
ErrorWord KelFormTypeDelete(KelForm* form, std::string_view name);
ErrorWord KelFormTypeFind(KelForm* form, std::string_view name, int& index);
ErrorWord KelFormTypeCount(KelForm* form, int& count);
ErrorWord KelFormTypeGet(KelForm* form, int n, FormType*& record);
ErrorWord KelFormTypeGetByName(KelForm* form, std::string_view name, FormType*& record);
ErrorWord KelFormTypeGetFirst(KelForm* form, FormType*& record);
ErrorWord KelFormTypeGetNext(FormType*& record);

// Data groups of a form type. Add makes the new one current, clears the current data
// section and notes a data group as the last group statement.
ErrorWord KelDataGroupAdd(KelForm* form, FormType* form_type, const DataGroup& record);
ErrorWord KelDataGroupRename(
    KelForm* form, FormType* form_type, std::string_view old_name, std::string_view new_name);
ErrorWord KelDataGroupDelete(KelForm* form, FormType* form_type, std::string_view name);
ErrorWord KelDataGroupFind(KelForm* form, FormType* form_type, std::string_view name, int& index);
ErrorWord KelDataGroupCount(KelForm* form, FormType* form_type, int& count);
ErrorWord KelDataGroupGet(KelForm* form, FormType* form_type, int n, DataGroup*& record);
ErrorWord KelDataGroupGetByName(
    KelForm* form, FormType* form_type, std::string_view name, DataGroup*& record);
ErrorWord KelDataGroupGetFirst(KelForm* form, FormType* form_type, DataGroup*& record);
ErrorWord KelDataGroupGetNext(DataGroup*& record);

// Data fields of a data group, or of the form type when group is null.
ErrorWord KelDataFieldAdd(
    KelForm* form, FormType* form_type, DataGroup* group, const DataField& record);
ErrorWord KelDataFieldRename(KelForm* form, FormType* form_type, DataGroup* group,
    std::string_view old_name, std::string_view new_name);
ErrorWord KelDataFieldDelete(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name);
ErrorWord KelDataFieldFind(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, int& index);
ErrorWord KelDataFieldCount(KelForm* form, FormType* form_type, DataGroup* group, int& count);
ErrorWord KelDataFieldGet(
    KelForm* form, FormType* form_type, DataGroup* group, int n, DataField*& record);
ErrorWord KelDataFieldGetByName(KelForm* form, FormType* form_type, DataGroup* group,
    std::string_view name, DataField*& record);
ErrorWord KelDataFieldGetFirst(
    KelForm* form, FormType* form_type, DataGroup* group, DataField*& record);
ErrorWord KelDataFieldGetNext(DataField*& record);

// Links of a data group, or of the form type when group is null.
ErrorWord KelLinkAdd(KelForm* form, FormType* form_type, DataGroup* group, const Link& record);
ErrorWord KelLinkRename(KelForm* form, FormType* form_type, DataGroup* group,
    std::string_view old_name, std::string_view new_name);
ErrorWord KelLinkDelete(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name);
ErrorWord KelLinkFind(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, int& index);
ErrorWord KelLinkCount(KelForm* form, FormType* form_type, DataGroup* group, int& count);
ErrorWord KelLinkGet(KelForm* form, FormType* form_type, DataGroup* group, int n, Link*& record);
ErrorWord KelLinkGetByName(
    KelForm* form, FormType* form_type, DataGroup* group, std::string_view name, Link*& record);
ErrorWord KelLinkGetFirst(KelForm* form, FormType* form_type, DataGroup* group, Link*& record);
ErrorWord KelLinkGetNext(Link*& record);

// Break-ons of a data group.
ErrorWord KelDataGroupBreakOnAdd(KelForm* form, DataGroup* group, const BreakOn& record);
ErrorWord KelDataGroupBreakOnDelete(KelForm* form, DataGroup* group, std::string_view text);
ErrorWord KelDataGroupBreakOnFind(
    KelForm* form, DataGroup* group, std::string_view text, int& index);
ErrorWord KelDataGroupBreakOnCount(KelForm* form, DataGroup* group, int& count);
ErrorWord KelDataGroupBreakOnGet(KelForm* form, DataGroup* group, int n, BreakOn*& record);
ErrorWord KelDataGroupBreakOnGetByName(
    KelForm* form, DataGroup* group, std::string_view text, BreakOn*& record);
ErrorWord KelDataGroupBreakOnGetFirst(KelForm* form, DataGroup* group, BreakOn*& record);
ErrorWord KelDataGroupBreakOnGetNext(BreakOn*& record);

// Index infos. Add makes the new one current, clears the current data group and, unless the
// current ply already bears its name, makes the first ply of that name (form types in name
// order, then plies in name order) and its form type current.
ErrorWord KelIndexInfoAdd(KelForm* form, const IndexInfo& record);
ErrorWord KelIndexInfoRename(KelForm* form, std::string_view old_name, std::string_view new_name);
ErrorWord KelIndexInfoDelete(KelForm* form, std::string_view name);
ErrorWord KelIndexInfoFind(KelForm* form, std::string_view name, int& index);
ErrorWord KelIndexInfoCount(KelForm* form, int& count);
ErrorWord KelIndexInfoGet(KelForm* form, int n, IndexInfo*& record);
ErrorWord KelIndexInfoGetByName(KelForm* form, std::string_view name, IndexInfo*& record);
ErrorWord KelIndexInfoGetFirst(KelForm* form, IndexInfo*& record);
ErrorWord KelIndexInfoGetNext(IndexInfo*& record);

// Override values.
ErrorWord KelOverrideValueAdd(KelForm* form, const OverrideValue& record);
ErrorWord KelOverrideValueDelete(KelForm* form, std::string_view name);
ErrorWord KelOverrideValueCount(KelForm* form, int& count);
ErrorWord KelOverrideValueGetByName(KelForm* form, std::string_view name, OverrideValue*& record);
ErrorWord KelOverrideValueGetFirst(KelForm* form, OverrideValue*& record);
ErrorWord KelOverrideValueGetNext(OverrideValue*& record);

// Plies of a form type: the new one becomes current and no break group is current.
ErrorWord KelPlyAdd(KelForm* form, FormType* form_type, const Ply& record);
// Inserts of a ply (keyed by record.key): the new one becomes current.
ErrorWord KelInsertAdd(KelForm* form, Ply* ply, const Insert& record);
// Bands of a ply, keyed by (data group name or pattern, band order code): the new one
// becomes current and a break group is noted as the last group statement.
ErrorWord KelBreakGroupAdd(KelForm* form, Ply* ply, const BreakGroup& record);
// Break-ons and buckets of a band.
ErrorWord KelBreakOnAdd(KelForm* form, BreakGroup* break_group, const BreakOn& record);
ErrorWord KelBucketAdd(KelForm* form, BreakGroup* break_group, const Bucket& record);
