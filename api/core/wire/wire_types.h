// Wire types: the code that names each request argument in a request's signature, and with
// it how the argument is held, how it travels and how much storage one value takes. Codes 1
// to 79 are the protocol's own; a negative code -n is a record of user table n; 0 is nothing.
// The same table drives the client, which packs its caller's arguments and reads the reply
// into them, and a server, which reads the arguments into storage of its own.
//
// An argument is held in a WireSlot: the argument word itself for the codes passed by value
// (a char or short in its low byte or half), else the address of the caller's storage of the
// code's type, or nothing (a null pointer).
//
//   std::int32_t count = 0;
//   WireSlot slot = &count;
//   kel_unpack_type(buffer, host_is_local, WIRE_INT_OUT, slot);   // count holds the reply
//
//   WireValue storage;                                    // a server's own storage
//   WireSlot received = get_empty_type(WIRE_FOLDER, storage);
//   kel_unpack_type(buffer, false, WIRE_FOLDER, received);   // std::get<fol_t>(storage)
#pragma once

#include "api/core/wire/dt_table_wire.h"
#include "api/core/services/errors.h"
#include "api/core/services/file_transfer.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/packet_items.h"
#include "api/core/wire/static_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

enum WireTypeCode : int {
    WIRE_NOTHING = 0,
    WIRE_CHAR = 1, // value
    WIRE_TEXT = 2, // char buffer: a str, received into at most 255 characters
    WIRE_NEW_TEXT = 3, // used by no request: received as a new string
    WIRE_TEXT_OUT = 4, // address of a string pointer: a new string is received
    WIRE_INT = 5, // value
    WIRE_INT_OUT = 6,
    WIRE_LONG = 7, // value
    WIRE_LONG_OUT = 8,
    WIRE_SHORT = 9, // value
    WIRE_SHORT_OUT = 10,
    WIRE_FILE_STATUS = 11,
    WIRE_CH = 12, // value
    WIRE_CH_OUT = 13,
    WIRE_ILONG = 14, // value
    WIRE_ILONG_OUT = 15,
    WIRE_LIST_ID = 16, // value: a server list id
    WIRE_LIST_ID_OUT = 17, // a new server list id
    WIRE_ILONG_B = 18, // value
    WIRE_ILONG_B_OUT = 19,
    WIRE_REQUEST_WORD = 20, // value
    WIRE_REQUEST_WORD_OUT = 21,
    WIRE_TABLE = 22, // value: a table number
    WIRE_ILONG_C = 23, // value
    WIRE_ILONG_D = 24, // value
    WIRE_DATA_BLOCK = 25,
    WIRE_FILE = 26, // path of a file to send
    WIRE_FILE_OUT = 27, // buffer for a received file's path
    WIRE_DIRECTORY = 28, // directory to send
    WIRE_DIRECTORY_OUT = 29, // directory to receive into
    WIRE_FIRST_RECORD = 30, // 30-54: the records of the static tables
    WIRE_CABINET = 34,
    WIRE_DOCUMENT = 36,
    WIRE_FOLDER = 39,
    WIRE_PAGE = 41,
    WIRE_LAST_RECORD = 54,
    WIRE_FIRST_OBJECT = 55, // 55-77: the list element objects
    WIRE_LAST_OBJECT = 77,
    WIRE_DT_TABLE = 78,
    WIRE_TABLE_HOST = 79, // value: a table number that routes the request to the table's host
};

inline constexpr int wire_type_count = 80;
// The lowest code: the record of the last user table.
inline constexpr int lowest_wire_type = -2533;

// The record types of codes 30-54 (42 and 43 name none) and the object types of codes
// 55-77, in code order.
using WireRecordTypes = std::tuple<abv_t, abva_t, ann_t, atxt_t, cab_t, ddes_t, doc_t, fdes_t,
    fdi_t, fol_t, ides_t, image_t, ssgroup_t, ssuser_t, ssusrg_t, sscode_t, ssperm_t, audesc_t,
    ausetup_t, ausum_t, autrans_t, websetup_t, webuser_t>;
inline constexpr std::array<int, 23> WireRecordCodes
    = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54};
using WireObjectTypes = ListObjectTypes;
using AllWireRecords
    = decltype(std::tuple_cat(std::declval<WireRecordTypes>(), std::declval<WireObjectTypes>()));

namespace wire_detail {
template <class Base, class Tuple> struct AddPointers;
template <class... B, class... R> struct AddPointers<std::variant<B...>, std::tuple<R...>> {
    using type = std::variant<B..., R*...>;
};
template <class Base, class Tuple> struct AddValues;
template <class... B, class... R> struct AddValues<std::variant<B...>, std::tuple<R...>> {
    using type = std::variant<B..., R...>;
};
template <class R, class Tuple, std::size_t I = 0> constexpr int index_in()
{
    if constexpr (I == std::tuple_size_v<Tuple>)
        return -1;
    else if constexpr (std::is_same_v<R, std::tuple_element_t<I, Tuple>>)
        return static_cast<int>(I);
    else
        return index_in<R, Tuple, I + 1>();
}
} // namespace wire_detail

// The wire type code of a record or object type.
template <class R> constexpr int wire_code_of()
{
    constexpr int record = wire_detail::index_in<R, WireRecordTypes>();
    if constexpr (record >= 0)
        return WireRecordCodes[record];
    else
        return WIRE_FIRST_OBJECT + wire_detail::index_in<R, WireObjectTypes>();
}

// One argument: nothing (a null pointer), the argument word of a code passed by value, or
// the address of the caller's storage: char (13), short (10, 17), 32-bit integer (6, 8, 15,
// 19, 21), text (2, 26-29: paths are texts too), a string that may be absent (3, 4), file
// status (11), data block (25), descriptor (78: a declared one, or an owner that receives a
// new block when empty), a user-table record's bytes (negative codes), a record or object.
using WireSlot = wire_detail::AddPointers<
    std::variant<std::monostate, std::int32_t, char*, std::int16_t*, std::int32_t*, std::string*,
        std::optional<std::string>*, KelFileStatus*, DataBlock*, DT_TABLE*, DtTableBlock*,
        std::span<std::byte>>,
    AllWireRecords>::type;

// Storage of one value of a code, for holders of their own (get_empty_type).
using WireValue = wire_detail::AddValues<
    std::variant<std::monostate, char, std::int16_t, std::int32_t, std::string,
        std::optional<std::string>, KelFileStatus, DataBlock, DtTableBlock, std::vector<std::byte>>,
    AllWireRecords>::type;

// Storage in bytes of one value of each code 0-79, as the protocol's C callers reserve it:
// 0 for codes passed by value.
extern const std::array<std::int16_t, wire_type_count> WireTypeSizes;

// True for the codes whose argument is passed by value.
bool wire_type_by_value(int code);
// The label under which a received value of the code is traced ("fol{", "IUser{", "file{"
// ...); empty for codes without one. For user-table records it is the table's name.
std::string wire_trace_label(int code);

// Encodes or decodes one argument by its code. host_is_local (the current connection's
// flag) decides how files and directories travel. Value codes are read into the slot
// itself, pointer codes into what the slot designates. Codes outside -2533..79, code 0, a
// user table that is not open and a slot that does not hold the code's type do nothing.
// kel_pack_type returns 0; kel_unpack_type returns 0, or the error of a descriptor that was
// refused.
int kel_pack_type(PacketBuffer& buffer, bool host_is_local, int code, const WireSlot& slot);
ErrorWord kel_unpack_type(PacketBuffer& buffer, bool host_is_local, int code, WireSlot& slot);

// Zero-filled storage for one value of the code in storage, and the slot that designates
// it; the argument word 0 for codes passed by value; nothing for codes without storage (a
// negative code's size is its table's record size). An empty descriptor owner serves code
// 78: receiving builds the block.
WireSlot get_empty_type(int code, WireValue& storage);
// Frees what storage holds.
void free_type(int code, WireValue& storage);

// The wire type of a table's records: -1 for table 0, minus the number for user tables 1 to
// 9999, the record code for the static tables 10000 to 10056, 0 for any other number.
int get_table_type(int table);

// The element types of the server lists: the object code recorded for each list id 0 to 19
// when a request returned it; 0 when none is recorded or the id is outside 0..19.
int list_wire_type(int list_id);
// Ids outside 0..19 are not recorded.
void set_list_wire_type(int list_id, int code);
void wire_types_reset();

// The list kinds of the client library. An argument with the list-type role names one; it
// gives the object type of the list's elements and the plain record behind them.
enum ListType : int {
    LIST_SETUP = 0,
    LIST_SETUP_VALUES = 1,
    LIST_ANNOTATIONS = 2,
    LIST_CABINETS = 3,
    LIST_DOCUMENTS = 4,
    LIST_FOLDERS = 5,
    LIST_PAGES = 6,
    LIST_GROUPS = 7,
    LIST_PERMISSIONS = 8,
    LIST_SECURITY_CODES = 9,
    LIST_USERS = 10,
    LIST_FILES = 11,
    LIST_OCR = 12,
    LIST_PHONE_BOOK = 13,
    LIST_FAX_STATUS = 14,
    LIST_RESOURCES = 15,
    LIST_TABLES = 16,
    LIST_TEMPLATES = 17,
    LIST_TRAINING = 18,
    LIST_MATCHES = 19,
    LIST_LEXICONS = 20,
    LIST_ELEMENTS = 21,
    LIST_MODEM_STATUS = 22,
    LIST_SIGNATURES = 23,
};
inline constexpr int list_type_count = 24;

// Indexed by ListType: the object code of an element, and the record code behind it (0 for
// none).
inline constexpr std::array<std::int8_t, list_type_count> ListTypeWireTypes
    = {wire_code_of<ISetup>(), wire_code_of<ISetup>(), wire_code_of<IAnnotation>(),
        wire_code_of<ICabinet>(), wire_code_of<IDocument>(), wire_code_of<IFolder>(),
        wire_code_of<IPage>(), wire_code_of<IGroup>(), wire_code_of<IPermission>(),
        wire_code_of<ISscode>(), wire_code_of<IUser>(), wire_code_of<IFile>(), wire_code_of<IOcr>(),
        wire_code_of<IPhoneBook>(), wire_code_of<IFaxStatus>(), wire_code_of<IResource>(),
        wire_code_of<ITable>(), wire_code_of<ITemplate>(), wire_code_of<ITraining>(),
        wire_code_of<IMatch>(), wire_code_of<ILexicon>(), wire_code_of<IElement>(),
        wire_code_of<IModemStatus>(), wire_code_of<ISignature>()};
inline constexpr std::array<std::int8_t, list_type_count> ListTypeRecordTypes
    = {wire_code_of<abv_t>(), wire_code_of<abva_t>(), wire_code_of<ann_t>(), wire_code_of<cab_t>(),
        wire_code_of<doc_t>(), wire_code_of<fol_t>(), wire_code_of<image_t>(),
        wire_code_of<ssgroup_t>(), wire_code_of<ssperm_t>(), wire_code_of<sscode_t>(),
        wire_code_of<ssuser_t>(), wire_code_of<image_t>(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// What the list-type role gives for a ListType: the element's object code and the record
// code behind it; both 0 outside 0..23.
struct ListTypeRole {
    int element = 0;
    int record = 0;
};
ListTypeRole list_type_role(int list_type);
