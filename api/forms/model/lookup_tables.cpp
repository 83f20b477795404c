/*
 * Keeps a form's lookup tables as a map of maps and answers the table functions of expressions
 * from them. Programs add, read and walk entries through the KelCfs calls, whose walks keep their
 * position inside the maps themselves. Expression functions first ask the installed parse hooks
 * and turn to the form's own tables only when the hooks they need are not there. Names and keys
 * arrive as string views and are copied to terminated strings, because the maps work on C texts.
 */
#include "api/forms/model/lookup_tables.h"

#include "api/forms/expression/expression.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/definition/parse_hooks.h"

#include <new>

namespace {

// Inner tables: keys in numeric order, values copied C texts (possibly absent).
const IMap table_template {.key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = numeric_word_compare,
    .payload_dup = string_word_dup,
    .payload_free = string_word_free};

// The set: table names in byte order; a table is made from table_template on first use.
const IMap set_template {.key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
    .payload_dup = imap_payload_dup,
    .payload_free = imap_payload_free,
    .default_payload = &table_template};

// Turns a failed duplication into an exception, so a TableSet never starts out with a null map;
// KelFormOpen and KelFormClone catch it and report an error word.
IMap* checked(IMap* map)
{
    if (!map)
        throw std::bad_alloc();
    return map;
}

IMap* table_set(KelForm* form)
{
    return form ? form->lookup_tables.get() : nullptr;
}

IMap* find_table(KelForm* form, std::string_view table)
{
    return static_cast<IMap*>(IMapGet(table_set(form), std::string(table).c_str()));
}

// The value of (table, key) from the hook when it is installed, else from the form.
std::optional<std::string> table_value(KelForm* form, std::string_view table, std::string_view key)
{
    // An installed hook has the last word: when it finds nothing, the form's tables are not tried.
    if (const auto hook = parse_hooks().table_lookup)
        return hook(table, key);
    if (const char* value = KelCfsTableEntryGet(form, table, key))
        return std::string(value);
    return std::nullopt;
}

// Replaces every occurrence of the key, left to right, never searching inserted text again.
// The text stops growing at the evaluator's text limit, where its value is cut anyway, so
// that entries whose values hold the keys of later entries cannot multiply it without end.
void replace_all(std::string& text, std::string_view key, std::string_view value)
{
    // With text "aab", key "a" and value "aa", the matches at 0 and 1 each add "aa" and the rest
    // adds "b", giving "aaaab". The key must not be empty: it would match everywhere without
    // moving position on, so the callers stop at such a key first.
    std::string result;
    std::size_t position = 0;
    while (result.size() < expression_text_limit) {
        const std::size_t found = text.find(key, position);
        if (found == std::string::npos) {
            result.append(text, position);
            break;
        }
        result.append(text, position, found - position);
        result.append(value);
        position = found + key.size();
    }
    // The last append can overshoot the limit by up to a whole value or text remainder, hence the
    // cut.
    if (result.size() > expression_text_limit)
        result.resize(expression_text_limit);
    text = std::move(result);
}

} // namespace

TableSet::TableSet()
    : map_(checked(IMapDup(&set_template)))
{
}

TableSet::TableSet(const TableSet& other)
    : map_(checked(IMapDup(other.map_)))
{
}

TableSet& TableSet::operator=(const TableSet& other)
{
    if (this != &other) {
        // Copied before the old map is freed, so a failed copy leaves the tables as they were.
        // Keys and values obtained from the old map die with it.
        IMap* copy = checked(IMapDup(other.map_));
        IMapFree(map_);
        map_ = copy;
    }
    return *this;
}

TableSet::~TableSet()
{
    IMapFree(map_);
}

IMap** KelCfsGetTables(KelForm* form)
{
    // Whatever map stands behind this handle is the one the TableSet frees in its destructor.
    return form ? form->lookup_tables.handle() : nullptr;
}

IMap* KelCfsTableAdd(KelForm* form, std::string_view table)
{
    IMap* tables = table_set(form);
    if (!tables)
        return nullptr;
    // The null payload makes the set build a new table from its default payload, table_template.
    return static_cast<IMap*>(IMapSet(tables, std::string(table).c_str(), nullptr));
}

void KelCfsTableDelete(KelForm* form, std::string_view table)
{
    IMapDelete(table_set(form), std::string(table).c_str());
}

bool KelCfsTableExists(KelForm* form, std::string_view table)
{
    return find_table(form, table) != nullptr;
}

const char* KelCfsTableEntrySet(
    KelForm* form, std::string_view table, std::string_view key, const char* value)
{
    IMap* entries = KelCfsTableAdd(form, table);
    if (!entries)
        return nullptr;
    // The cast only satisfies the parameter type; the table stores its own copy made by
    // payload_dup.
    return static_cast<const char*>(
        IMapSet(entries, std::string(key).c_str(), const_cast<char*>(value)));
}

const char* KelCfsTableEntryGet(KelForm* form, std::string_view table, std::string_view key)
{
    return static_cast<const char*>(IMapGet(find_table(form, table), std::string(key).c_str()));
}

void KelCfsTableEntryDelete(KelForm* form, std::string_view table, std::string_view key)
{
    IMapDelete(find_table(form, table), std::string(key).c_str());
}

const char* KelCfsTableEntryFirst(KelForm* form, std::string_view table)
{
    IMap* tables = table_set(form);
    if (!tables)
        return nullptr;
    // The position has two levels: the set's current table and that table's current entry.
    // KelCfsTableEntryNext follows both, so moving to another table with KelCfsTableFirst or
    // KelCfsTableNext in the middle of an entry walk makes it go on in that other table.
    IMapSetCurrent(tables, std::string(table).c_str());
    IMapElement* entry = IMapElementFirst(static_cast<IMap*>(IMapPayloadCurrent(tables)));
    return entry ? static_cast<const char*>(entry->key) : nullptr;
}

const char* KelCfsTableEntryNext(KelForm* form)
{
    IMapElement* entry = IMapElementNext(static_cast<IMap*>(IMapPayloadCurrent(table_set(form))));
    return entry ? static_cast<const char*>(entry->key) : nullptr;
}

const char* KelCfsTableFirst(KelForm* form)
{
    IMapElement* table = IMapElementFirst(table_set(form));
    return table ? static_cast<const char*>(table->key) : nullptr;
}

const char* KelCfsTableNext(KelForm* form)
{
    IMapElement* table = IMapElementNext(table_set(form));
    return table ? static_cast<const char*>(table->key) : nullptr;
}

void form_table_set(KelForm* form, std::string_view table, std::string_view key, const char* value)
{
    KelCfsTableEntrySet(form, table, key, value);
}

std::string form_table_lookup(
    KelForm* form, std::string_view table, std::string_view key, std::string_view default_text)
{
    if (auto value = table_value(form, table, key))
        return *value;
    return std::string(default_text);
}

std::string form_table_replace(KelForm* form, std::string_view table, std::string_view text)
{
    std::string result(text);
    const ParseHooks& hooks = parse_hooks();
    // Both hooks are needed here, one to list the keys and one to give their values. With
    // table_lookup alone the form's own table is used.
    if (hooks.table_lookup && hooks.table_key) {
        for (int index = 0;; ++index) {
            const auto key = hooks.table_key(table, index);
            if (!key || key->empty())
                break;
            const auto value = hooks.table_lookup(table, *key);
            if (!value)
                break;
            replace_all(result, *key, *value);
        }
        return result;
    }
    // Each key works on the result of the keys before it. With entries 1 -> "2" and 2 -> "3", the
    // text "1 2" becomes "2 2" and then "3 3".
    IMap* entries = find_table(form, table);
    IMapIterator walk {};
    for (IMapFirst(&walk, entries); walk.node; IMapNext(&walk)) {
        const auto* key = static_cast<const char*>(walk.key);
        const auto* value = static_cast<const char*>(walk.payload);
        if (!key || !value || !*key)
            break;
        replace_all(result, key, value);
    }
    return result;
}

std::string form_table_bitlookup(
    KelForm* form, std::string_view table, std::string_view bits, std::string_view on)
{
    std::string result;
    if (on.empty())
        return result;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != on.front())
            continue;
        // The position itself is the key: bits "0101" with on "1" joins the values of "1" and "3",
        // without a separator. A position that has no entry adds nothing.
        if (auto value = table_value(form, table, std::to_string(i)))
            result += *value;
    }
    return result;
}
