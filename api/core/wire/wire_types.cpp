/*
 * Converts call arguments to and from packet form, choosing the handling by a numeric type code. A
 * negative code means the user table registered at that place without the sign, a code with an
 * entry in the records table goes through that record's packer pair, and the other codes follow
 * the Form in the infos table. The two tables are fixed at compile time; the list codes are the
 * only state here that changes. Callers hold a value in a WireSlot, which get_empty_type can point
 * into a WireValue, so that storage has to outlive the slot. A slot of the wrong type is logged,
 * not reported through the return value.
 */
#include "api/core/wire/wire_types.h"

#include "api/core/wire/fixed_text.h"
#include "api/core/wire/user_tables.h"
#include "base/log.h"

#include <utility>

namespace {

// How the value of a code travels.
enum class Form : std::uint8_t {
    nothing,
    ch,
    int32,
    long32,
    short16,
    ilong,
    text,
    // Travels one way only: packing sends nothing and accepts whatever the slot holds, while
    // unpacking fills an optional string.
    new_text,
    // Travels both ways: the current text, or its absence, is sent, and the received one replaces
    // it.
    text_out,
    file_status,
    data_block,
    file,
    directory,
    record,
    dt_table,
};

// by_value says that the slot holds the number itself as a 32-bit word; otherwise it holds a
// pointer to the caller's storage. The size becomes the code's entry in WireTypeSizes unless the
// code has a record entry.
struct CodeInfo {
    Form form = Form::nothing;
    bool by_value = false;
    std::int16_t size = 0;
};

// A code without a set() line keeps Form::nothing, not by value, size 0. That also suits the
// record codes, because the functions that dispatch on a code look in the records table first.
constexpr std::array<CodeInfo, wire_type_count> code_infos()
{
    std::array<CodeInfo, wire_type_count> infos {};
    auto set = [&](int code, Form form, bool by_value, int size) {
        infos[static_cast<std::size_t>(code)] = {form, by_value, static_cast<std::int16_t>(size)};
    };
    set(1, Form::ch, true, 0);
    set(2, Form::text, false, 256);
    set(3, Form::new_text, false, 0);
    set(4, Form::text_out, false, 4);
    set(5, Form::int32, true, 0);
    set(6, Form::int32, false, 4);
    set(7, Form::long32, true, 0);
    set(8, Form::long32, false, 4);
    set(9, Form::short16, true, 0);
    set(10, Form::short16, false, 2);
    set(11, Form::file_status, false, 48);
    set(12, Form::ch, true, 0);
    set(13, Form::ch, false, 1);
    set(14, Form::ilong, true, 0);
    set(15, Form::ilong, false, 4);
    set(16, Form::short16, true, 0);
    set(17, Form::short16, false, 2);
    set(18, Form::ilong, true, 0);
    set(19, Form::ilong, false, 4);
    set(20, Form::ilong, true, 0);
    set(21, Form::ilong, false, 4);
    set(22, Form::short16, true, 0);
    set(23, Form::ilong, true, 0);
    set(24, Form::ilong, true, 0);
    set(25, Form::data_block, false, 8);
    set(26, Form::file, false, 256);
    set(27, Form::file, false, 256);
    set(28, Form::directory, false, 256);
    set(29, Form::directory, false, 256);
    set(78, Form::dt_table, false, 0);
    set(79, Form::short16, true, 0);
    return infos;
}

// What the table-driven code knows of each record and object type.
struct RecordOps {
    int (*pack)(PacketBuffer&, const WireSlot&) = nullptr; // -1: the slot holds no such record
    bool (*unpack)(PacketBuffer&, WireSlot&) = nullptr;
    WireSlot (*make_empty)(WireValue&) = nullptr;
    std::string_view name;
    int size = 0;
};

// Returns -1 only when the slot holds another type. A null pointer of the right type sends nothing
// and gives 1, so it still counts as a match.
template <class R> int pack_record_slot(PacketBuffer& buffer, const WireSlot& slot)
{
    R* const* record = std::get_if<R*>(&slot);
    if (!record)
        return -1;
    return *record ? WireRecord<R>::pack(buffer, **record) : 1;
}

// Both checks come before the read, so a wrong type or a null pointer leaves the buffer's bytes
// unread.
template <class R> bool unpack_record_slot(PacketBuffer& buffer, WireSlot& slot)
{
    R** record = std::get_if<R*>(&slot);
    if (!record || !*record)
        return false;
    **record = WireRecord<R>::unpack(buffer);
    return true;
}

// The returned slot points at the new R inside storage. It dangles once storage is given another
// value or is destroyed.
template <class R> WireSlot empty_record(WireValue& storage)
{
    return WireSlot(&storage.emplace<R>());
}

// Maps a position in AllWireRecords to its type code: the first positions take their codes from
// WireRecordCodes, the rest count up from WIRE_FIRST_OBJECT. If WireRecordCodes had 3 entries,
// position 2 would get its last code, position 3 WIRE_FIRST_OBJECT and position 4 the code after
// that. The order of the tuple therefore decides which packer serves which code.
template <std::size_t I> constexpr int code_at()
{
    if constexpr (I < WireRecordCodes.size())
        return WireRecordCodes[I];
    else
        return WIRE_FIRST_OBJECT + static_cast<int>(I - WireRecordCodes.size());
}

template <std::size_t... I>
constexpr std::array<RecordOps, wire_type_count> record_ops(std::index_sequence<I...>)
{
    // Codes that no tuple position maps to keep null function pointers. Callers test such a
    // pointer to tell a record code from one described by infos.
    std::array<RecordOps, wire_type_count> ops {};
    ((ops[code_at<I>()] = RecordOps {&pack_record_slot<std::tuple_element_t<I, AllWireRecords>>,
          &unpack_record_slot<std::tuple_element_t<I, AllWireRecords>>,
          &empty_record<std::tuple_element_t<I, AllWireRecords>>,
          WireRecord<std::tuple_element_t<I, AllWireRecords>>::name,
          static_cast<int>(WireRecord<std::tuple_element_t<I, AllWireRecords>>::size)}),
        ...);
    return ops;
}

constexpr std::array<CodeInfo, wire_type_count> infos = code_infos();
constexpr std::array<RecordOps, wire_type_count> records
    = record_ops(std::make_index_sequence<std::tuple_size_v<AllWireRecords>>());

// Code 0 stands for no type, so it is refused along with codes outside the limits. Negative codes
// pass down to lowest_wire_type; callers have to split them off before indexing the tables.
bool in_range(int code)
{
    return code >= lowest_wire_type && code < wire_type_count && code != 0;
}

// The code must lie in 0 to wire_type_count - 1. Nothing is checked here, and a negative code
// would turn into a huge index.
const CodeInfo& info_of(int code)
{
    return infos[static_cast<std::size_t>(code)];
}

const RecordOps& record_of(int code)
{
    return records[static_cast<std::size_t>(code)];
}

void report_mismatch(const char* function, int code)
{
    zun_logerr("%s: the argument of wire type %d is not of its type", function, code);
}

// Null means either that the slot holds another type or that it holds a null T*. Callers that must
// accept an absent value test holds_null separately.
template <class T> T* pointer_in(const WireSlot& slot)
{
    T* const* pointer = std::get_if<T*>(&slot);
    return pointer ? *pointer : nullptr;
}

// True only for a slot with no value at all. A typed null pointer is not null in this sense, so
// pack_fixed treats it as a mismatch where it expects a pointer.
bool holds_null(const WireSlot& slot)
{
    return std::holds_alternative<std::monostate>(slot);
}

// The argument word of a value code; nothing counts as 0.
std::int32_t word_of(const WireSlot& slot)
{
    const std::int32_t* word = std::get_if<std::int32_t>(&slot);
    return word ? *word : 0;
}

// The word is narrowed to the form's width before it is sent: as a short, 65537 goes out as 1.
int pack_value(PacketBuffer& buffer, Form form, std::int32_t word)
{
    switch (form) {
    case Form::ch:
        return kel_pack_ch(buffer, static_cast<char>(word));
    case Form::int32:
        return kel_pack_int(buffer, word);
    case Form::long32:
        return kel_pack_long(buffer, word);
    case Form::short16:
        return kel_pack_short(buffer, static_cast<std::int16_t>(word));
    case Form::ilong:
        return kel_pack_Ilong(buffer, word);
    default:
        return 1;
    }
}

// Packs a pointer code whose storage is a plain number.
bool pack_number(PacketBuffer& buffer, Form form, const WireSlot& slot)
{
    // The form decides the type of the caller's storage: char for ch, a 16-bit integer for
    // short16, and a 32-bit integer for int32, long32 and ilong alike.
    if (form == Form::ch) {
        if (char* value = pointer_in<char>(slot)) {
            pack_value(buffer, form, *value);
            return true;
        }
    } else if (form == Form::short16) {
        if (std::int16_t* value = pointer_in<std::int16_t>(slot)) {
            pack_value(buffer, form, *value);
            return true;
        }
    } else if (std::int32_t* value = pointer_in<std::int32_t>(slot)) {
        pack_value(buffer, form, *value);
        return true;
    }
    return false;
}

std::int32_t unpack_value(PacketBuffer& buffer, Form form)
{
    switch (form) {
    case Form::ch:
        return kel_unpack_ch(buffer);
    case Form::int32:
        return kel_unpack_int(buffer);
    case Form::long32:
        return kel_unpack_long(buffer);
    case Form::short16:
        return kel_unpack_short(buffer);
    case Form::ilong:
        return kel_unpack_Ilong(buffer);
    default:
        return 0;
    }
}

bool unpack_number(PacketBuffer& buffer, Form form, const WireSlot& slot)
{
    if (form == Form::ch) {
        if (char* value = pointer_in<char>(slot)) {
            *value = static_cast<char>(unpack_value(buffer, form));
            return true;
        }
    } else if (form == Form::short16) {
        if (std::int16_t* value = pointer_in<std::int16_t>(slot)) {
            *value = static_cast<std::int16_t>(unpack_value(buffer, form));
            return true;
        }
    } else if (std::int32_t* value = pointer_in<std::int32_t>(slot)) {
        *value = unpack_value(buffer, form);
        return true;
    }
    return false;
}

// A descriptor may come as a plain DT_TABLE or inside the DtTableBlock that owns it; packing
// accepts both.
const DT_TABLE* descriptor_in(const WireSlot& slot)
{
    if (DT_TABLE* table = pointer_in<DT_TABLE>(slot))
        return table;
    if (DtTableBlock* owner = pointer_in<DtTableBlock>(slot))
        return owner->get();
    return nullptr;
}

// Packs a code of the fixed range; false when the slot does not hold the code's type.
bool pack_fixed(PacketBuffer& buffer, bool host_is_local, int code, const WireSlot& slot)
{
    const CodeInfo& info = info_of(code);
    if (info.by_value) {
        // An empty slot still sends a 0 here, so the receiver finds a value to read. An empty slot
        // for a pointer code sends nothing, except for the text forms, which send a null string.
        if (!holds_null(slot) && !std::holds_alternative<std::int32_t>(slot))
            return false;
        pack_value(buffer, info.form, word_of(slot));
        return true;
    }
    switch (info.form) {
    case Form::nothing:
    case Form::new_text:
        return true;
    case Form::ch:
    case Form::int32:
    case Form::long32:
    case Form::short16:
    case Form::ilong:
        return holds_null(slot) || pack_number(buffer, info.form, slot);
    case Form::text:
        if (holds_null(slot)) {
            kel_pack_str(buffer, std::nullopt);
            return true;
        }
        if (std::string* text = pointer_in<std::string>(slot)) {
            kel_pack_str(buffer, *text);
            return true;
        }
        return false;
    case Form::text_out:
        if (holds_null(slot)) {
            kel_pack_str(buffer, std::nullopt);
            return true;
        }
        if (auto* text = pointer_in<std::optional<std::string>>(slot)) {
            kel_pack_str(buffer, *text);
            return true;
        }
        return false;
    case Form::file_status:
        if (KelFileStatus* status = pointer_in<KelFileStatus>(slot)) {
            kel_pack_stat(buffer, *status);
            return true;
        }
        return holds_null(slot);
    case Form::data_block:
        if (DataBlock* block = pointer_in<DataBlock>(slot)) {
            kel_pack_kel_data_t(buffer, *block);
            return true;
        }
        return holds_null(slot);
    case Form::file:
        if (std::string* path = pointer_in<std::string>(slot)) {
            kel_pack_file(buffer, *path, host_is_local);
            return true;
        }
        return holds_null(slot);
    case Form::directory:
        if (std::string* path = pointer_in<std::string>(slot)) {
            kel_pack_dir(buffer, *path, host_is_local);
            return true;
        }
        return holds_null(slot);
    case Form::dt_table:
        if (const DT_TABLE* table = descriptor_in(slot)) {
            kel_pack_DT_TABLE(buffer, *table);
            return true;
        }
        return holds_null(slot);
    case Form::record:
        break;
    }
    return false;
}

// Reads a code of the fixed range; false when the slot does not hold the code's type.
bool unpack_fixed(
    PacketBuffer& buffer, bool host_is_local, int code, WireSlot& slot, ErrorWord& error)
{
    const CodeInfo& info = info_of(code);
    if (info.by_value) {
        // The slot is overwritten whatever it held before, so a by-value code cannot mismatch when
        // it is read.
        slot = unpack_value(buffer, info.form);
        return true;
    }
    switch (info.form) {
    case Form::nothing:
        return true;
    case Form::ch:
    case Form::int32:
    case Form::long32:
    case Form::short16:
    case Form::ilong:
        return unpack_number(buffer, info.form, slot);
    case Form::text:
        if (std::string* text = pointer_in<std::string>(slot)) {
            FixedText<256> received;
            // The caller's string changes only when kel_unpack_str returns true. Otherwise it
            // keeps its old text, and the slot still counts as matched.
            if (kel_unpack_str(buffer, received))
                *text = received.str();
            return true;
        }
        return false;
    case Form::new_text:
    case Form::text_out:
        if (auto* text = pointer_in<std::optional<std::string>>(slot)) {
            *text = kel_unpack_malloc(buffer);
            return true;
        }
        return false;
    case Form::file_status:
        if (KelFileStatus* status = pointer_in<KelFileStatus>(slot)) {
            *status = kel_unpack_stat(buffer);
            return true;
        }
        return false;
    case Form::data_block:
        if (DataBlock* block = pointer_in<DataBlock>(slot)) {
            kel_unpack_kel_data_t(buffer, *block);
            return true;
        }
        return false;
    case Form::file:
        if (std::string* path = pointer_in<std::string>(slot)) {
            kel_unpack_file(buffer, *path);
            return true;
        }
        return false;
    case Form::directory:
        if (std::string* path = pointer_in<std::string>(slot)) {
            kel_unpack_dir(buffer, *path, host_is_local);
            return true;
        }
        return false;
    case Form::dt_table:
        if (DtTableBlock* owner = pointer_in<DtTableBlock>(slot)) {
            // The error word is passed on separately from the match: a descriptor that yields an
            // error still returns true, so no type mismatch is logged for it.
            error = kel_unpack_DT_TABLE(buffer, *owner);
            return true;
        }
        if (DT_TABLE* table = pointer_in<DT_TABLE>(slot)) {
            error = kel_unpack_DT_TABLE(buffer, *table);
            return true;
        }
        return false;
    case Form::record:
        break;
    }
    return false;
}

// Compares with the type names that KELAPI_WIRE_RECORD made from the record types, so the spelling
// must agree exactly, including case and any "_t". Gives 0, no type, when none agrees.
int static_record_code(std::string_view name)
{
    for (int code = WIRE_FIRST_RECORD; code <= WIRE_LAST_RECORD; ++code) {
        if (record_of(code).name == name)
            return code;
    }
    return 0;
}

// One type code for each list id from 0 to 19; 0 means that none was set.
struct ListWireTypesState {
    std::array<std::int8_t, 20> codes {};
};

// The function-local static is built on first use, so a list code can be set even while other
// files' globals are still being initialized.
ListWireTypesState& list_state()
{
    static ListWireTypesState lists;
    return lists;
}

} // namespace

// Filled from the two compile-time tables, with the record entry winning over infos. By-value
// codes get 0, since they have no storage behind a pointer. The initializer runs at program start,
// so globals in other source files must not read it while they are being initialized.
const std::array<std::int16_t, wire_type_count> WireTypeSizes = [] {
    std::array<std::int16_t, wire_type_count> sizes {};
    for (int code = 0; code < wire_type_count; ++code) {
        const RecordOps& record = record_of(code);
        sizes[static_cast<std::size_t>(code)]
            = record.pack ? static_cast<std::int16_t>(record.size) : info_of(code).size;
    }
    return sizes;
}();

bool wire_type_by_value(int code)
{
    return code > 0 && code < wire_type_count && info_of(code).by_value;
}

// The opening label of a trace group. A record type named fol_t gives "fol{", and an open user
// table gives its own name and a brace. An empty result means that the value is traced without a
// group.
std::string wire_trace_label(int code)
{
    if (code < 0) {
        const DT_TABLE* table = KelGetTable(-code);
        return table ? table->name.str() + "{" : std::string();
    }
    if (code >= wire_type_count)
        return {};
    if (const RecordOps& record = record_of(code); record.pack) {
        if (record.name == "IFile")
            return "file{";
        std::string_view name = record.name;
        if (name.ends_with("_t"))
            name.remove_suffix(2);
        return std::string(name) + "{";
    }
    switch (info_of(code).form) {
    case Form::file:
        return "file{";
    case Form::directory:
        return "path{";
    case Form::data_block:
        return "kel_data{";
    case Form::dt_table:
        return "DT_TABLE{";
    default:
        return code == WIRE_REQUEST_WORD || code == WIRE_REQUEST_WORD_OUT ? "Ireq{" : "";
    }
}

// Returns 0 in every case: an unusable code is skipped silently and a mismatch only logged. For a
// user table the registry place is the code without its sign, so -12 packs a record of table 12.
int kel_pack_type(PacketBuffer& buffer, bool host_is_local, int code, const WireSlot& slot)
{
    if (!in_range(code))
        return 0;
    if (code < 0) {
        if (const auto* record = std::get_if<std::span<std::byte>>(&slot))
            kel_pack_record(buffer, -code, *record);
        else if (!holds_null(slot))
            report_mismatch("kel_pack_type()", code);
        return 0;
    }
    bool matched = false;
    // Only -1 from the record packer means a wrong type. Any result of 0 or more counts as matched
    // and goes no further.
    if (const RecordOps& record = record_of(code); record.pack)
        matched = holds_null(slot) || record.pack(buffer, slot) >= 0;
    else
        matched = pack_fixed(buffer, host_is_local, code, slot);
    if (!matched)
        report_mismatch("kel_pack_type()", code);
    return 0;
}

ErrorWord kel_unpack_type(PacketBuffer& buffer, bool host_is_local, int code, WireSlot& slot)
{
    if (!in_range(code))
        return 0;
    // A table that is not open ends the call before anything is read or traced, and the slot stays
    // as it was.
    if (code < 0 && !KelGetTable(-code))
        return 0;
    const std::string label = wire_trace_label(code);
    // The label goes in as an argument, not as the format, because a table's name may contain a
    // percent sign. The closing brace below depends on the same test, which keeps the groups
    // balanced even after a mismatch.
    if (!label.empty())
        KelParseLog(buffer, "%s", label.c_str());
    bool matched = false;
    ErrorWord error = 0;
    if (code < 0) {
        if (auto* record = std::get_if<std::span<std::byte>>(&slot)) {
            kel_unpack_record(buffer, -code, *record);
            matched = true;
        }
    } else if (const RecordOps& record = record_of(code); record.unpack) {
        matched = record.unpack(buffer, slot);
    } else {
        matched = unpack_fixed(buffer, host_is_local, code, slot, error);
    }
    if (!label.empty())
        KelParseLog(buffer, "}");
    if (!matched)
        report_mismatch("kel_unpack_type()", code);
    return error;
}

// Gives a slot ready for kel_unpack_type. Whatever storage held is dropped first, so slots made
// from it earlier become invalid. By-value codes return the word 0 itself and leave storage empty.
WireSlot get_empty_type(int code, WireValue& storage)
{
    storage = std::monostate {};
    if (!in_range(code))
        return {};
    if (code < 0) {
        // A place with no table has size 0 and gives an empty slot. Otherwise the record starts as
        // zero bytes: 20 of them for a record size of 20.
        const int size = KelDTTABLE_SIZE(KelGetTable(-code));
        if (size <= 0)
            return {};
        auto& bytes = storage.emplace<std::vector<std::byte>>(static_cast<std::size_t>(size));
        return std::span<std::byte>(bytes);
    }
    if (const RecordOps& record = record_of(code); record.make_empty)
        return record.make_empty(storage);
    const CodeInfo& info = info_of(code);
    if (info.by_value)
        return std::int32_t {0};
    switch (info.form) {
    case Form::ch:
        return &storage.emplace<char>();
    case Form::short16:
        return &storage.emplace<std::int16_t>();
    case Form::int32:
    case Form::long32:
    case Form::ilong:
        return &storage.emplace<std::int32_t>();
    case Form::text:
    case Form::file:
    case Form::directory:
        return &storage.emplace<std::string>();
    case Form::new_text:
    case Form::text_out:
        return &storage.emplace<std::optional<std::string>>();
    case Form::file_status:
        return &storage.emplace<KelFileStatus>();
    case Form::data_block:
        return &storage.emplace<DataBlock>();
    case Form::dt_table:
        return &storage.emplace<DtTableBlock>();
    case Form::nothing:
    case Form::record:
        break;
    }
    return {};
}

// Dropping the value runs its destructor, whatever its type, so the code is not needed. Slots that
// point into storage must not be used afterwards.
void free_type(int /*code*/, WireValue& storage)
{
    storage = std::monostate {};
}

int get_table_type(int table)
{
    // Negating 0 would give 0, the code for no type, so table 0 shares the code -1 with table 1.
    if (table == 0)
        return -1;
    if (table >= 1 && table <= 9999)
        return -table;
    // A fixed table is typed through the name of its record. The result is 0 when the table is
    // unknown or no record type has that name.
    if (const StaticTable* fixed = find_static_table(table))
        return static_record_code(fixed->record);
    return 0;
}

int list_wire_type(int list_id)
{
    if (list_id < 0 || list_id >= static_cast<int>(list_state().codes.size()))
        return 0;
    return list_state().codes[static_cast<std::size_t>(list_id)];
}

// An id outside 0 to 19 is ignored. The code is kept in one signed byte, so it must lie in -128 to
// 127 to come back unchanged.
void set_list_wire_type(int list_id, int code)
{
    if (list_id < 0 || list_id >= static_cast<int>(list_state().codes.size()))
        return;
    list_state().codes[static_cast<std::size_t>(list_id)] = static_cast<std::int8_t>(code);
}

void wire_types_reset()
{
    list_state() = ListWireTypesState {};
}

// Reads two parallel arrays at the same index, so their entries must stay in the same order. A
// list type out of range gives a default ListTypeRole.
ListTypeRole list_type_role(int list_type)
{
    if (list_type < 0 || list_type >= list_type_count)
        return {};
    const auto at = static_cast<std::size_t>(list_type);
    return {ListTypeWireTypes[at], ListTypeRecordTypes[at]};
}
