// Device preferences, default devices, resource maps, user option words and list fillers
// over the server's setup records (read from table 10001, written to table 10000).
#include "client/lib/tasutil/device_prefs.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"
#include "api/core/wire/wire_types.h"
#include "base/imap.h"
#include "client/lib/tasutil/scanner_pref.h"
#include "outside/kellist/kellist.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr int setup_read = 10001;
constexpr int setup_write = 10000;
constexpr int cabinets = 10003;
constexpr int class_prefix_bytes = 11;
constexpr int not_a_class = 24;
constexpr int no_record = 105;
constexpr std::size_t option_room = 70;
constexpr const char* map_classes = "FIMOPRS";
constexpr const char* default_entry = "(Default)";
constexpr const char* current_entry = " (Current)";

ServerHandle* server()
{
    return KelGetServerKel();
}

// The row is emptied first, so after a failed read it holds no more than the class and key asked
// for. Callers tell a missing record from other failures by comparing the error number with
// no_record.
ErrorWord read_setup(const std::string& row_class, const std::string& key, abva_t& row)
{
    row = abva_t {};
    row.abva_class = row_class;
    row.abva_key = key;
    return api_send(server(), SvrRecRead, {setup_read, &row, WireSlot()});
}

// Every setup record of the class, in key order.
ErrorWord walk_setup(const std::string& row_class, std::vector<abva_t>& rows)
{
    // The row is also the cursor: each SvrRecNext continues from the record just read, limited to
    // keys with the same 11-byte class prefix.
    abva_t row;
    row.abva_class = row_class;
    ErrorWord error = api_send(server(), SvrRecFirst, {setup_read, &row, class_prefix_bytes, WireSlot()});
    while (error == 0) {
        rows.push_back(row);
        error = api_send(server(), SvrRecNext, {setup_read, &row, class_prefix_bytes, WireSlot()});
    }
    // Running off the end and finding no record at all both count as success, so a class without
    // records gives an empty vector and 0. Other errors are passed on, with the rows read so far
    // left in the vector.
    const int number = KelErrNo(error);
    return number == ERR_END || number == no_record ? 0 : error;
}

// One value a scanner option can take. The option is counted from 1, while scanner_option_names is
// indexed from 0, so option 1 is named by element 0.
struct Choice {
    int option = 0;
    int number = 0;
    std::string text;
};

// Owns one IMap through IMapFree, so erasing or replacing the entry in DeviceState also frees the
// map.
struct ResourceMap {
    std::unique_ptr<IMap, void (*)(IMap*)> map {nullptr, IMapFree};
};

// Shared by all the functions here until device_prefs_reset. The scanner choices are loaded once
// and reused. The permission is the answer of the last IuResourceMapInit, which
// IuResourceMapDefault returns again.
struct DeviceState {
    bool choices_loaded = false;
    std::vector<Choice> choices;
    std::map<char, ResourceMap> maps;
    ErrorWord permission = 0;
};

DeviceState& state()
{
    static DeviceState s;
    return s;
}

// Copied with IMapDup whenever a new map is needed, so all of them treat keys and payloads alike
// and own what they hold.
const IMap map_template = {.key_dup = string_word_dup,
    .key_free = string_word_free,
    .compare = string_word_compare,
    .payload_dup = string_word_dup,
    .payload_free = string_word_free};

bool has_map(char device_class)
{
    // The zero test is needed because strchr also finds the terminating zero of map_classes, which
    // would make class 0 pass.
    return device_class != 0 && std::strchr(map_classes, device_class) != nullptr;
}

IMap* map_of(char device_class)
{
    auto found = state().maps.find(device_class);
    return found == state().maps.end() ? nullptr : found->second.map.get();
}

// Ordinary keys get a leading 0 and the default entry a leading 1, so in text order the default
// comes after them: LASER becomes 0LASER and (Default) becomes 1(Default). Every lookup must go
// through the same prefix, and IuResourceMapGetHost skips it again.
std::string map_key(const std::string& key)
{
    return key == default_entry ? "1" + key : "0" + key;
}

// Asks the server for each option's choices through one temporary list that is cleared between
// options. The choices are gathered in a local vector and put into the shared state only at the
// end, so an error while reading the list leaves the state as it was and the next call tries
// again.
ErrorWord load_choices()
{
    DeviceState& s = state();
    std::int16_t list = -1;
    if (ErrorWord error = SpiListOpen(LIST_RESOURCES, list, 0, -1, 0))
        return error;
    std::vector<Choice> choices;
    ErrorWord result = 0;
    for (std::size_t option = 0; option < scanner_option_names.size() && !result; ++option) {
        std::string name = scanner_option_names[option];
        if (SpiListClearAll(list) != 0)
            break;
        if (api_send(server(), SvrGetOptionChoices, {'S', &name, list}) != 0)
            continue; // an option the scanner does not offer has no choices
        std::int32_t count = 0;
        SpiListCount(list, count);
        for (std::int32_t i = 0; i < count; ++i) {
            IResource element;
            if ((result = SpiListGetPos(list, i, std::as_writable_bytes(std::span(&element, 1)))))
                break;
            choices.push_back({static_cast<int>(option) + 1, element.short1, element.text5.str()});
        }
    }
    // Reached after a read error too, because the loops leave by break rather than return. The
    // list is thus closed before the error is handed back.
    SpiListClose(list);
    if (result)
        return result;
    s.choices = std::move(choices);
    s.choices_loaded = true;
    return 0;
}

// A null name is sent as an empty slot, which differs from sending an empty name. The value is
// taken by copy because the request needs the address of a string it can write to.
ErrorWord set_option(char device_class, const std::string* name, std::string value)
{
    std::string option = name ? *name : std::string();
    return api_send(server(), SvrSetOption,
        {device_class, name ? WireSlot(&option) : WireSlot(), &value});
}

// Splits at any run of white space, so split and joined text comes back with single spaces and
// none at the ends.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Keeps at most one of the two cabinet list words in a user's record. Both are removed from both
// fields before the new one is added, so "A NOCABLIST B" with SHOWCABLIST becomes "A B
// SHOWCABLIST". Other words keep their order.
ErrorWord store_cab_list_word(const std::string& user, const std::string& word)
{
    abva_t row;
    ErrorWord error = read_setup("USER_OPT", user, row);
    if (KelErrNo(error) == no_record) {
        row = abva_t {};
        row.abva_class = "USER_OPT";
        row.abva_key = user;
        row.abva_value = word;
        return api_send(server(), SvrRecAdd, {setup_write, &row, WireSlot()});
    }
    if (error)
        return error;
    auto kept = [](const std::string& text) {
        std::vector<std::string> words;
        for (std::string& w : words_of(text))
            if (w != "NOCABLIST" && w != "SHOWCABLIST")
                words.push_back(std::move(w));
        return joined(words);
    };
    std::string value = kept(row.abva_value.str()), value2 = kept(row.abva_value2.str());
    const auto with_word = [&](const std::string& text) {
        return text.empty() ? word : text + " " + word;
    };
    // The first field with room takes the word, and a field may hold at most 69 characters.
    // SHOWCABLIST needs 12 with its space, so it fits behind 57 characters but not behind 58. If
    // neither field has room, the function fails before anything is written.
    if (with_word(value).size() < option_room)
        value = with_word(value);
    else if (with_word(value2).size() < option_room)
        value2 = with_word(value2);
    else
        return kel_fail(ERR_END, "The user's option words are full");
    // Both fields are stored even though only one gained a word, since the other may have lost an
    // old one.
    row.abva_value = value;
    row.abva_value2 = value2;
    return api_send(server(), SvrRecUpdate, {setup_write, &row, WireSlot(), WireSlot()});
}

ISetup element_of(const abva_t& row)
{
    ISetup element;
    element.class_name = row.abva_class.view();
    element.key = row.abva_key.view();
    element.value = row.abva_value.view();
    element.value2 = row.abva_value2.view();
    return element;
}

ErrorWord add(std::int16_t list, const auto& element)
{
    return SpiListAdd(list, std::as_bytes(std::span(&element, 1)));
}

// Image and index volumes share one setup class and are told apart by the key alone: a key
// starting with CABARCH is an index volume. The comparison skips whichever kind was not asked for.
ErrorWord fill_volumes(std::int16_t list, bool index_volumes)
{
    std::vector<abva_t> rows;
    if (ErrorWord error = walk_setup("CREATEDVOL", rows))
        return error;
    for (const abva_t& row : rows) {
        if (row.abva_key.str().starts_with("CABARCH") != index_volumes)
            continue;
        if (ErrorWord error = add(list, element_of(row)))
            return error;
    }
    return 0;
}

} // namespace

// For classes F, P and R this only checks that the preference record exists. For S it parses the
// record and sends each setting it contains to the server. The record is read first, so a missing
// one is reported before an unsupported class is. An error part way leaves the settings already
// sent in force.
ErrorWord IuSetPref(char device_class, const std::string& name)
{
    abva_t row;
    if (ErrorWord error = read_setup(std::string("PREF_") + device_class, name, row))
        return error;
    if (device_class == 'F' || device_class == 'P' || device_class == 'R')
        return 0;
    if (device_class != 'S')
        return kel_fail(not_a_class, std::string("No preferences for class ") + device_class);
    DeviceState& s = state();
    if (!s.choices_loaded)
        if (ErrorWord error = load_choices())
            return error;
    const ScannerPref pref = parse_scanner_pref(row.abva_value.str());
    // An absent setting is not sent at all, which is different from one that is present and off.
    // On is sent as "*" and off as an empty text.
    if (pref.display_on_scan) {
        const std::string option = "Display on Scan";
        if (ErrorWord error = set_option('S', &option, *pref.display_on_scan ? "*" : ""))
            return error;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < pref.options.size(); ++i) {
        // Absent, zero and negative numbers mean there is no choice to look up for this option.
        if (!pref.options[i] || *pref.options[i] <= 0)
            continue;
        const int option = static_cast<int>(i) + 1;
        // The choices come in option order: the search goes on after the last match.
        for (std::size_t n = 0; n < s.choices.size(); ++n) {
            // The search wraps round, so a choice before the starting point is still found: with 6
            // choices and from at 4 the order is 4, 5, 0, 1, 2, 3. It also brings a from equal to
            // the size back to 0. With no choices the loop body never runs, so there is no
            // division by zero. An option without a match is left unset.
            const std::size_t at = (from + n) % s.choices.size();
            const Choice& choice = s.choices[at];
            if (choice.option == option && choice.number == *pref.options[i]) {
                const std::string option_name = scanner_option_names[i];
                if (ErrorWord error = set_option('S', &option_name, choice.text))
                    return error;
                from = at + 1;
                break;
            }
        }
    }
    if (pref.discard_back_if_blank) {
        const std::string option = "DiscardBackIfBlank";
        if (ErrorWord error = set_option('S', &option, *pref.discard_back_if_blank ? "*" : ""))
            return error;
    }
    if (pref.blank_limit) {
        const std::string option = "BlankLimit";
        if (ErrorWord error = set_option('S', &option, *pref.blank_limit))
            return error;
    }
    return 0;
}

// When the user has a default device, it is selected before the defaults are requested a second
// time, now with an empty slot in place of the device name. If the lookup fails or names no
// device, a nameless, empty option is sent instead.
ErrorWord IuLoadDefaultSettings(char device_class, const std::string& user)
{
    std::string name = user, device;
    if (api_send(server(), SvrGetUserDefault, {device_class, &name, &device}) == 0 && !device.empty()) {
        if (ErrorWord error = api_send(server(), SvrSelectDevice, {device_class, &device}))
            return error;
        return api_send(server(), SvrGetUserDefault, {device_class, &name, WireSlot()});
    }
    return set_option(device_class, nullptr, "");
}

// The device stored as the user's default is the one the server reports for the class at this
// moment, so it has to be selected before this call.
ErrorWord IuSaveDefaultSettings(char device_class, const std::string& user)
{
    std::string device, name = user;
    if (ErrorWord error = api_send(server(), SvrGetDevice, {device_class, &device}))
        return error;
    return api_send(server(), SvrSetUserDefault, {device_class, &name, &device});
}

// Returns 0 when user defaults apply. That is also the answer when the order record cannot be
// read; only a record that is there and lacks the letter U refuses them.
ErrorWord IuUserDefaultValid(char device_class)
{
    abva_t row;
    if (read_setup(std::string("D_ORDER_") + device_class, "", row) != 0)
        return 0;
    if (row.abva_value.str().find('U') != std::string::npos)
        return 0;
    return kel_fail(no_record, "User defaults do not apply to this class");
}

// Builds the class's map from its setup records and returns the permission answer for the program.
// A refused permission does not stop the map from being built, so callers can show the entries and
// still learn that changes are not allowed.
ErrorWord IuResourceMapInit(char device_class, const std::string& program)
{
    std::string object_class = "P", name = program;
    state().permission = api_send(server(), SvrCheckPerm, {&object_class, &name, 1});
    if (!has_map(device_class))
        return kel_fail(not_a_class, std::string("No resource map for class ") + device_class);
    std::vector<abva_t> rows;
    if (ErrorWord error = walk_setup(std::string("RESOURCE_") + device_class, rows))
        return error;
    // The new map is filled completely before it replaces the old one, so a failed load leaves the
    // earlier map usable.
    ResourceMap fresh;
    fresh.map.reset(IMapDup(&map_template));
    if (!fresh.map)
        return kel_fail(59);
    for (const abva_t& row : rows) {
        const std::string key = "0" + row.abva_key.str();
        // The payload points into a temporary string that ends with this statement, so the map has
        // to keep its own copy through payload_dup. The const_cast only satisfies the parameter
        // type.
        IMapSet(fresh.map.get(), key.c_str(), const_cast<char*>(row.abva_value.str().c_str()));
    }
    state().maps[device_class] = std::move(fresh);
    return state().permission;
}

// Takes the key without its leading digit. Gives -1 when no map has been built for the class.
int IuResourceMapFind(char device_class, const std::string& key)
{
    IMap* map = map_of(device_class);
    if (!map)
        return -1;
    const std::string sorted = map_key(key);
    return IMapPos(map, sorted.c_str());
}

// A class that cannot have a map gives an error code in place of a count, while a valid class
// whose map is not built yet gives 0.
int IuResourceMapCount(char device_class)
{
    if (!has_map(device_class))
        return static_cast<int>(kel_fail(not_a_class));
    IMap* map = map_of(device_class);
    return map ? IMapCount(map) : 0;
}

// The result points into the map's own key, one past the sorting digit. It is valid only while
// that entry exists, so it must not be kept across IuResourceMapFree or a new IuResourceMapInit.
const char* IuResourceMapGetHost(char device_class, int position)
{
    IMap* map = map_of(device_class);
    IMapElement* element = map ? IMapElementN(map, position) : nullptr;
    return element ? static_cast<const char*>(element->key) + 1 : nullptr;
}

const char* IuResourceMapGetDesc(char device_class, int position)
{
    IMap* map = map_of(device_class);
    IMapElement* element = map ? IMapElementN(map, position) : nullptr;
    if (!element)
        return nullptr;
    return element->payload ? static_cast<const char*>(element->payload) : "";
}

// Adds or removes the default entry and works even before IuResourceMapInit, by starting an empty
// map. The result is the permission from the last initialisation, of whatever class, or 0 if there
// was none.
ErrorWord IuResourceMapDefault(char device_class, int add)
{
    if (!has_map(device_class))
        return kel_fail(not_a_class);
    ResourceMap& entry = state().maps[device_class];
    if (!entry.map)
        entry.map.reset(IMapDup(&map_template));
    const std::string key = map_key(default_entry);
    if (add)
        IMapSet(entry.map.get(), key.c_str(), const_cast<char*>(""));
    else
        IMapDelete(entry.map.get(), key.c_str());
    return state().permission;
}

// Drops the maps of all classes at once, and with them every pointer handed out by
// IuResourceMapGetHost and IuResourceMapGetDesc.
void IuResourceMapFree()
{
    state().maps.clear();
    state().permission = 0;
}

// Returns 0 when the word is in either field. Whole words are compared, so CABLIST does not match
// NOCABLIST. A user without a record gets the read error, not ERR_END.
ErrorWord IuUserOptExist(const std::string& user, const std::string& word)
{
    abva_t row;
    if (ErrorWord error = read_setup("USER_OPT", user, row))
        return error;
    for (const std::string& text : {row.abva_value.str(), row.abva_value2.str()})
        for (const std::string& w : words_of(text))
            if (w == word)
                return 0;
    return kel_fail(ERR_END, "No option " + word);
}

ErrorWord IuEnableCabList(const std::string& user)
{
    return store_cab_list_word(user, "SHOWCABLIST");
}

ErrorWord IuDisableCabList(const std::string& user)
{
    return store_cab_list_word(user, "NOCABLIST");
}

// The 100 applies only when the record cannot be read. A record whose text does not start with a
// number gives 0, as atol does.
std::int32_t IuGetMaxCabList()
{
    abva_t row;
    if (read_setup("SYSTEM", "MAX_CAB_LIST", row) != 0)
        return 100;
    return static_cast<std::int32_t>(std::atol(row.abva_value.str().c_str()));
}

// Fills the list with cabinets, selects those that do not belong and deletes the selection in one
// request. Deleting only at the end keeps positions and count valid during the loop.
ErrorWord IuFillDistCab(std::int16_t list)
{
    cab_t key;
    if (ErrorWord error = api_send(server(), SvrListFill, {list, cabinets, &key, 0}))
        return error;
    std::int32_t count = 0;
    if (ErrorWord error = SpiListCount(list, count))
        return error;
    if (ErrorWord error = SpiListDeselectAll(list))
        return error;
    int chosen = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        ICabinet cabinet;
        if (ErrorWord error = SpiListGetPos(list, i, std::as_writable_bytes(std::span(&cabinet, 1))))
            return error;
        // Only cabinets with number 0 and all four low bits of long1 set stay: 0x1F is kept, 0x17
        // is removed.
        if (cabinet.cabno != 0 || (cabinet.long1 & 0xF) != 0xF) {
            if (ErrorWord error = SpiListSelectOne(list, i))
                return error;
            ++chosen;
        }
    }
    if (chosen == 0)
        return 0;
    std::int32_t removed = 0;
    return api_send(server(), SvrListDeleteSelected, {list, &removed});
}

ErrorWord IuFillImageVol(std::int16_t list)
{
    return fill_volumes(list, false);
}

ErrorWord IuFillIndexVol(std::int16_t list)
{
    return fill_volumes(list, true);
}

// Walks the records that share the current cabinet's 15-byte id prefix and adds those with a
// nonzero number. Entries already in the list stay, as nothing is cleared here.
ErrorWord IuFillOpticalCab(std::int16_t list)
{
    cab_t row;
    row.cab_cabid = KelGetCurrentCab().cab_cabid.view();
    ErrorWord error = api_send(server(), SvrRecFirst, {cabinets, &row, 15, WireSlot()});
    while (error == 0) {
        if (row.cab_cabno != 0) {
            ICabinet element;
            element.cabid = row.cab_cabid.view();
            element.cabno = row.cab_cabno;
            element.flag = row.cab_flag;
            element.text1 = row.cab_text.view();
            element.text2 = row.cab_path.view();
            element.desc = row.cab_desc.view();
            if (ErrorWord failed = add(list, element))
                return failed;
        }
        error = api_send(server(), SvrRecNext, {cabinets, &row, 15, WireSlot()});
    }
    const int number = KelErrNo(error);
    return number == ERR_END || number == no_record ? 0 : error;
}

// With the current-settings entry the list is cleared first, so that entry comes at the top.
// Without it, the preferences are added to what the list already holds.
ErrorWord IuFillScannerPref(std::int16_t list, int with_current, const char* filter)
{
    if (with_current) {
        if (ErrorWord error = api_send(server(), SvrListClear, {list}))
            return error;
        ISetup current;
        current.key = current_entry;
        current.value2 = "Use Current Settings";
        if (ErrorWord error = add(list, current))
            return error;
    }
    std::vector<abva_t> rows;
    if (ErrorWord error = walk_setup("PREF_S", rows))
        return error;
    const std::string wanted = filter ? filter : "";
    for (const abva_t& row : rows) {
        const std::string value = row.abva_value.str();
        // The filter is compared from the fifth character on, so shorter values have nothing to
        // compare and are skipped even without a filter. With filter AB, "abcdAB1" passes and
        // "ABcd1" does not.
        if (value.size() <= 4)
            continue;
        if (wanted == "PASSTHROUGH") {
            if (!is_server_scanner_pref(value))
                continue;
        } else if (!wanted.empty() && !value.substr(4).starts_with(wanted)) {
            continue;
        }
        if (ErrorWord error = add(list, element_of(row)))
            return error;
    }
    return 0;
}

// A null item counts as the current settings. The text must match in full, including the leading
// space of the entry that IuFillScannerPref adds.
int IuUseCurrentSettings(const char* item)
{
    return !item || std::strcmp(item, current_entry) == 0 ? 1 : 0;
}

// Replacing the state frees the maps through their deleters and makes the next scanner preference
// load its choices again.
void device_prefs_reset()
{
    state() = DeviceState {};
}
