/*
 * Keeps the data sections, display groups, display fields and terms of a form type in maps keyed
 * by name, and keeps the word index in step with the display fields. Adding, renaming or deleting
 * a field finds the owning form type first, because the index lives there and not in the group. A
 * word search walks the index from the first key not below the prefix and turns its entries back
 * into fields by name. Whatever still refers to a record is released before the map drops it, so
 * that order must be kept.
 */
#include "api/forms/model/dsd_entities.h"

#include "api/forms/model/family_iterators.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/model/model_references.h"

#include <set>
#include <string>

namespace {

// The running word search: the form type whose index it walks and the lower-cased prefix.
struct WordSearch {
    // Null while no search runs; word_match then reports the end without looking at an entry.
    const FormType* type = nullptr;
    std::string prefix;
};

// One state for the process, made on first use: starting a second search, even on another form,
// replaces the first.
WordSearch& word_search()
{
    static WordSearch state;
    return state;
}

constexpr std::size_t word_prefix_limit = 255;
// Applies to the joined texts, not to each one: with a name of 23 characters and a first text of
// 1100, the first 999 characters of that text are indexed and nothing of the second.
constexpr std::size_t indexed_text_limit = 1023;

ErrorWord missing(SourcePlace where = SourcePlace::current())
{
    return kel_fail(ERR_MISSING_ARGUMENT, {}, where);
}

ErrorWord not_found(SourcePlace where = SourcePlace::current())
{
    return kel_fail(ERR_END, {}, where);
}

// The old record is released while it is still intact, before set replaces it. The result points
// at the map's own copy, so callers may keep it as a current record, which they could not do with
// their argument.
template <class Record>
Record* store(KelForm* form, RecordMap<Record>& map, const std::string& key, const Record& record)
{
    if (Record* old = map.get(key))
        forget_record(form, *old);
    return map.set(key, record);
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Any other byte separates words, those above 127 included: "Cust-No" gives the two words cust and
// no, while "Cust_No#" stays one word.
bool is_word_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c == '#';
}

// The distinct lower-cased words of the field's name, first and second texts.
std::set<std::string> index_words(const DisplayField& field)
{
    // The blanks keep the last word of one text from running into the first word of the next. The
    // third text takes no part in the search.
    std::string text = field.name + " " + field.text1 + " " + field.text2;
    if (text.size() > indexed_text_limit)
        text.resize(indexed_text_limit);
    // A set, so a repeated word gives one index entry: the name "CustNo" with the texts "Customer
    // number" and "customer" yields custno, customer and number.
    std::set<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_word_character(c)) {
            word.push_back(lower(c));
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    // A text that ends in a word character has no separator after it to store its last word.
    if (!word.empty())
        words.insert(word);
    return words;
}

// The form type whose word index holds the group's fields: the one that holds this very
// group, else the first (in name order) with a group of its name.
FormType* owner_of(KelForm& form, const DisplayGroup& group)
{
    // Comparing addresses tells apart groups of the same name in different form types.
    for (FormType& type : form.form_types) {
        if (type.display_groups.get(group.name) == &group)
            return &type;
    }
    for (FormType& type : form.form_types) {
        if (type.display_groups.get(group.name))
            return &type;
    }
    return nullptr;
}

// The key holds group and field as well as the word, so fields that share a word each keep an
// entry of their own.
void enter_words(FormType& type, const DisplayGroup& group, const DisplayField& field)
{
    for (const std::string& word : index_words(field))
        type.word_index.set(
            word_index_key(word, group.name, field.name), WordIndexEntry {group.name, field.name});
}

// The keys are worked out again from the field as it is now, so this must run before its name or
// texts change or the field is freed; otherwise the old entries would not be found.
void remove_words(FormType& type, const DisplayGroup& group, const DisplayField& field)
{
    for (const std::string& word : index_words(field)) {
        const std::string key = word_index_key(word, group.name, field.name);
        if (const WordIndexEntry* entry = type.word_index.get(key)) {
            end_iterations_on_record(entry);
            type.word_index.erase(key);
        }
    }
}

// A group about to go takes its fields' word-index entries with it.
void remove_group_words(KelForm& form, const DisplayGroup& group)
{
    FormType* owner = owner_of(form, group);
    if (!owner)
        return;
    for (const DisplayField& field : group.fields)
        remove_words(*owner, group, field);
}

// Null when the group or the field no longer exists; word_match then passes over the entry.
DisplayField* resolve(const FormType& type, const WordIndexEntry& entry)
{
    const DisplayGroup* group = type.display_groups.get(entry.group_name);
    return group ? group->fields.get(entry.field_name) : nullptr;
}

// From the iterator's entry on: the first display field whose key still begins with the
// prefix.
ErrorWord word_match(WordIndexEntry* entry, DisplayField*& record)
{
    record = nullptr;
    const WordSearch& search = word_search();
    IMapIterator& iterator = family_iterator(EntityFamily::word_index);
    for (; entry && search.type; entry = static_cast<WordIndexEntry*>(IMapNext(&iterator))) {
        const std::string_view key = static_cast<const char*>(iterator.key);
        // The keys are in order, so the first one without the prefix ends the whole run of
        // matches.
        if (!key.starts_with(search.prefix))
            break;
        if ((record = resolve(*search.type, *entry)))
            return 0;
    }
    return not_found();
}

template <class Record>
ErrorWord first_in(EntityFamily family, const RecordMap<Record>* map, Record*& record)
{
    IMapIterator& iterator = family_iterator(family);
    // A map starts the family's iteration afresh; a null map moves the running one on by a step.
    record = static_cast<Record*>(map ? IMapFirst(&iterator, map->imap()) : IMapNext(&iterator));
    return record ? 0 : not_found();
}

template <class Record> ErrorWord next_in(EntityFamily family, Record*& record)
{
    record = static_cast<Record*>(IMapNext(&family_iterator(family)));
    return record ? 0 : not_found();
}

} // namespace

// The words from index_words hold no blank, so the first blank ends the word: cust, Default and
// CustNo give "cust Default.CustNo".
std::string word_index_key(std::string_view word, std::string_view group, std::string_view field)
{
    std::string key(word);
    key += ' ';
    key += group;
    key += '.';
    key += field;
    return key;
}

// Data sections.

ErrorWord KelDataSectionAdd(KelForm* form, FormType* type, const DataSection& record)
{
    if (!form || !type)
        return missing();
    form->current_data_section = store(form, type->data_sections, record.name, record);
    return 0;
}

ErrorWord KelDataSectionGetByName(
    KelForm*, FormType* type, std::string_view name, DataSection*& record)
{
    record = nullptr;
    if (!type)
        return missing();
    record = type->data_sections.get(name);
    return record ? 0 : not_found();
}

// Display groups.

ErrorWord KelDisplayGroupAdd(KelForm* form, FormType* type, const DisplayGroup& record)
{
    if (!form || !type)
        return missing();
    // The index keys are derived from the old group's fields, so they must be removed while those
    // fields still exist; the store below drops them.
    if (const DisplayGroup* old = type->display_groups.get(record.name))
        remove_group_words(*form, *old);
    // Only name and text are taken over. Fields come in through KelDisplayFieldAdd, which also
    // enters their words in the index.
    store(form, type->display_groups, record.name, DisplayGroup {record.name, record.text, {}});
    return 0;
}

ErrorWord KelDisplayGroupDelete(KelForm* form, FormType* type, std::string_view name)
{
    if (!form || !type)
        return missing();
    // An absent name counts as already deleted and gives 0.
    const DisplayGroup* group = type->display_groups.get(name);
    if (!group)
        return 0;
    // Words and references go first, since both steps read the group that the erase frees.
    remove_group_words(*form, *group);
    forget_record(form, *group);
    type->display_groups.erase(name);
    return 0;
}

ErrorWord KelDisplayGroupFind(KelForm* form, FormType* type, std::string_view name, int& index)
{
    index = -1;
    if (!form || !type)
        return missing();
    index = type->display_groups.position(name);
    return index < 0 ? not_found() : 0;
}

ErrorWord KelDisplayGroupGet(KelForm* form, FormType* type, int n, DisplayGroup*& record)
{
    record = nullptr;
    if (!form || !type)
        return missing();
    record = type->display_groups.at(n);
    return record ? 0 : not_found();
}

ErrorWord KelDisplayGroupGetByName(
    KelForm*, FormType* type, std::string_view name, DisplayGroup*& record)
{
    record = nullptr;
    if (!type)
        return missing();
    record = type->display_groups.get(name);
    return record ? 0 : not_found();
}

ErrorWord KelDisplayGroupGetFirst(KelForm*, FormType* type, DisplayGroup*& record)
{
    return first_in(EntityFamily::display_groups, type ? &type->display_groups : nullptr, record);
}

ErrorWord KelDisplayGroupGetNext(DisplayGroup*& record)
{
    return next_in(EntityFamily::display_groups, record);
}

ErrorWord KelDisplayGroupCount(KelForm* form, FormType* type, int& count)
{
    if (!form || !type)
        return missing();
    count = type->display_groups.size();
    return 0;
}

// Display fields.

ErrorWord KelDisplayFieldAdd(KelForm* form, DisplayGroup* group, const DisplayField& record)
{
    if (!form || !group)
        return missing();
    if (group->fields.get(record.name))
        return 0;
    DisplayField copy = record;
    // Set from the group that receives the field, whatever the caller's record says.
    copy.group_name = group->name;
    const DisplayField* stored = group->fields.set(copy.name, copy);
    FormType* owner = owner_of(*form, *group);
    if (!owner)
        return missing();
    enter_words(*owner, *group, *stored);
    return 0;
}

ErrorWord KelDisplayFieldDelete(KelForm* form, DisplayGroup* group, std::string_view name)
{
    if (!form || !group)
        return missing();
    const DisplayField* field = group->fields.get(name);
    if (!field)
        return 0;
    // A group without an owner has no index to tidy, and the field is still deleted.
    if (FormType* owner = owner_of(*form, *group))
        remove_words(*owner, *group, *field);
    // Ends a walk over the display fields that stands on this one; remove_words has dealt only
    // with walks over the index.
    end_iterations_on_record(field);
    group->fields.erase(name);
    return 0;
}

ErrorWord KelDisplayFieldRename(
    KelForm* form, DisplayGroup* group, std::string_view old_name, std::string_view new_name)
{
    if (!form || !group)
        return missing();
    DisplayField* field = group->fields.get(old_name);
    if (!field)
        return not_found();
    // Must come before the check for a taken name, which would find the field itself and give
    // error 1. An absent old name has already given 230.
    if (old_name == new_name)
        return 0;
    // Two fields of one name would leave a key that names the other field.
    if (group->fields.get(new_name))
        return missing();
    // The owner is looked up once and used on both sides of the rename, so the words leave and
    // enter the same index.
    FormType* owner = owner_of(*form, *group);
    if (owner)
        remove_words(*owner, *group, *field);
    // The words have gone under the old name and come back under the new one, so the name changes
    // between the two steps. The field pointer is used again after the map's rename, which must
    // therefore leave the record at its address.
    end_iterations_on_record(field);
    field->name = std::string(new_name);
    group->fields.rename(old_name, new_name);
    if (owner)
        enter_words(*owner, *group, *field);
    return 0;
}

ErrorWord KelDisplayFieldFind(KelForm* form, DisplayGroup* group, std::string_view name, int& index)
{
    index = -1;
    if (!form || !group)
        return missing();
    index = group->fields.position(name);
    return index < 0 ? not_found() : 0;
}

ErrorWord KelDisplayFieldGet(KelForm* form, DisplayGroup* group, int n, DisplayField*& record)
{
    record = nullptr;
    if (!form || !group)
        return missing();
    record = group->fields.at(n);
    return record ? 0 : not_found();
}

ErrorWord KelDisplayFieldGetByName(
    KelForm*, DisplayGroup* group, std::string_view name, DisplayField*& record)
{
    record = nullptr;
    if (!group)
        return missing();
    record = group->fields.get(name);
    return record ? 0 : not_found();
}

ErrorWord KelDisplayFieldGetFirst(KelForm*, DisplayGroup* group, DisplayField*& record)
{
    return first_in(EntityFamily::display_fields, group ? &group->fields : nullptr, record);
}

ErrorWord KelDisplayFieldGetNext(DisplayField*& record)
{
    return next_in(EntityFamily::display_fields, record);
}

ErrorWord KelDisplayFieldCount(KelForm* form, DisplayGroup* group, int& count)
{
    if (!form || !group)
        return missing();
    count = group->fields.size();
    return 0;
}

ErrorWord KelDisplayFieldWordGetFirst(
    KelForm*, FormType* type, std::string_view prefix, DisplayField*& record)
{
    record = nullptr;
    if (!type)
        return missing();
    // The search outlives this call: KelDisplayFieldWordGetNext takes no prefix and relies on what
    // is stored here.
    WordSearch& search = word_search();
    search.type = type;
    search.prefix.clear();
    // Lower-cased like the words in the keys, so "CUST" finds what "cust" finds. An empty prefix
    // matches every key and walks the whole index.
    for (char c : prefix.substr(0, word_prefix_limit))
        search.prefix.push_back(lower(c));
    IMapIterator& iterator = family_iterator(EntityFamily::word_index);
    // Finds the first key not below the prefix: for "cust" it passes "country Default.Land" and
    // stops at "custno Default.CustNo". The key found may lie beyond the matches, which word_match
    // checks.
    auto* entry = static_cast<WordIndexEntry*>(
        IMapGTE(&iterator, type->word_index.imap(), search.prefix.c_str()));
    return word_match(entry, record);
}

ErrorWord KelDisplayFieldWordGetNext(DisplayField*& record)
{
    IMapIterator& iterator = family_iterator(EntityFamily::word_index);
    // Steps off the last match first; matching from the current entry would return the same field
    // again.
    auto* entry = static_cast<WordIndexEntry*>(IMapNext(&iterator));
    return word_match(entry, record);
}

// Terms.

ErrorWord KelTermAdd(KelForm* form, FormType* type, const Term& record)
{
    if (!form || !type)
        return missing();
    // The caller's term fields are not taken over; they are added one by one with KelTermFieldAdd.
    store(form, type->terms, record.name, Term {record.name, record.text, {}});
    return 0;
}

ErrorWord KelTermGetByName(KelForm*, FormType* type, std::string_view name, Term*& record)
{
    record = nullptr;
    if (!type)
        return missing();
    record = type->terms.get(name);
    return record ? 0 : not_found();
}

ErrorWord KelTermFieldAdd(KelForm* form, Term* term, const TermField& record)
{
    if (!form || !term)
        return missing();
    // Unlike a display field, a term field already there is replaced, so a walk standing on the
    // old one ends first.
    if (const TermField* old = term->fields.get(record.name))
        end_iterations_on_record(old);
    term->fields.set(record.name, record);
    return 0;
}

ErrorWord KelTermFieldGetFirst(KelForm*, Term* term, TermField*& record)
{
    return first_in(EntityFamily::term_fields, term ? &term->fields : nullptr, record);
}

ErrorWord KelTermFieldGetNext(TermField*& record)
{
    return next_in(EntityFamily::term_fields, record);
}

void word_search_forget(const FormType& type)
{
    // Compared by address, so a search in another form type goes on undisturbed.
    if (word_search().type == &type)
        word_search() = WordSearch {};
}

// Clears only the search state; the word-index iterator belongs to family_iterators_reset.
void dsd_entities_reset()
{
    word_search() = WordSearch {};
}
