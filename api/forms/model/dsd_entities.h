// The data-stream-definition records of a form type and the functions through which they are
// built and browsed: data sections, display groups with their display fields, standard terms
// with their term fields, and the word index that finds display fields by a word of their
// name or texts. Adds store a copy keyed by name; a display field's words enter the word
// index of the form type that holds its group. Errors: 1 for a missing required argument,
// 230 for "not found" and for the end of an iteration (the out record is then null).
// GetFirst/GetNext of each family walk one iteration for the whole process.
//
//   DisplayGroup* group = nullptr;
//   KelDisplayGroupGetByName(form, type, "Default", group);
//   for (ErrorWord e = KelDisplayFieldWordGetFirst(form, type, "cust", field); e == 0;
//        e = KelDisplayFieldWordGetNext(field)) ...
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/form_model.h"

#include <string_view>

struct KelForm;

// Stores a copy (replacing a section of the same name) and makes it the form's current data
// section.
ErrorWord KelDataSectionAdd(KelForm* form, FormType* type, const DataSection& record);
ErrorWord KelDataSectionGetByName(
    KelForm* form, FormType* type, std::string_view name, DataSection*& record);

// Display groups. Add stores a copy with no fields, replacing a group of the same name with
// its fields (their word-index entries go with them); Delete does the same for the name.
ErrorWord KelDisplayGroupAdd(KelForm* form, FormType* type, const DisplayGroup& record);
ErrorWord KelDisplayGroupDelete(KelForm* form, FormType* type, std::string_view name);
ErrorWord KelDisplayGroupFind(KelForm* form, FormType* type, std::string_view name, int& index);
ErrorWord KelDisplayGroupGet(KelForm* form, FormType* type, int n, DisplayGroup*& record);
ErrorWord KelDisplayGroupGetByName(
    KelForm* form, FormType* type, std::string_view name, DisplayGroup*& record);
// A null type continues the running iteration.
ErrorWord KelDisplayGroupGetFirst(KelForm* form, FormType* type, DisplayGroup*& record);
ErrorWord KelDisplayGroupGetNext(DisplayGroup*& record);
ErrorWord KelDisplayGroupCount(KelForm* form, FormType* type, int& count);

// Display fields of a group. Add keeps a field already there under the name (0); else it
// stores a copy owned by the group and indexes its words in the form type that holds the
// group, error 1 when no form type of the form has a group of that name (the field then
// stays, unindexed). Rename moves the field and its word-index entries to the new name;
// error 230 when the old name is absent, error 1 (nothing changes) when the group already
// has a field of the new name.
ErrorWord KelDisplayFieldAdd(KelForm* form, DisplayGroup* group, const DisplayField& record);
ErrorWord KelDisplayFieldDelete(KelForm* form, DisplayGroup* group, std::string_view name);
ErrorWord KelDisplayFieldRename(
    KelForm* form, DisplayGroup* group, std::string_view old_name, std::string_view new_name);
ErrorWord KelDisplayFieldFind(
    KelForm* form, DisplayGroup* group, std::string_view name, int& index);
ErrorWord KelDisplayFieldGet(KelForm* form, DisplayGroup* group, int n, DisplayField*& record);
ErrorWord KelDisplayFieldGetByName(
    KelForm* form, DisplayGroup* group, std::string_view name, DisplayField*& record);
ErrorWord KelDisplayFieldGetFirst(KelForm* form, DisplayGroup* group, DisplayField*& record);
ErrorWord KelDisplayFieldGetNext(DisplayField*& record);
ErrorWord KelDisplayFieldCount(KelForm* form, DisplayGroup* group, int& count);

// The display fields that have a word beginning with the prefix (case ignored, at most 255
// characters of it), once per such word, by word, then group, then field name.
ErrorWord KelDisplayFieldWordGetFirst(
    KelForm* form, FormType* type, std::string_view prefix, DisplayField*& record);
ErrorWord KelDisplayFieldWordGetNext(DisplayField*& record);

// Standard terms and their fields. Add stores a copy with no term fields, replacing a term of
// the same name.
ErrorWord KelTermAdd(KelForm* form, FormType* type, const Term& record);
ErrorWord KelTermGetByName(KelForm* form, FormType* type, std::string_view name, Term*& record);
ErrorWord KelTermFieldAdd(KelForm* form, Term* term, const TermField& record);
ErrorWord KelTermFieldGetFirst(KelForm* form, Term* term, TermField*& record);
ErrorWord KelTermFieldGetNext(TermField*& record);

// The word-index key of a word of a display field: "<word> <group>.<field>".
std::string word_index_key(std::string_view word, std::string_view group, std::string_view field);

// Lets go of the form type the running word search walks (called before it is freed).
void word_search_forget(const FormType& type);
// Forgets the word search (prefix and form type).
void dsd_entities_reset();
