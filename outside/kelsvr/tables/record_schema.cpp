/*
 * Lays static records out as bytes and converts between records, stored strings and keys. One
 * ordered field list per record, given by the fields overloads, drives it all: each_field walks
 * that list with Writer to encode, Reader to decode and Describer to work out offsets. The schemas
 * are built once from those walks, StaticTables and the key lists in extras_of; later calls use
 * them to reach into stored strings by field index. Texts and numbers have fixed widths and
 * encodings that sort bytewise in value order.
 */
#include "outside/kelsvr/tables/record_schema.h"

#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tables {

namespace {

// Each record's fields in wire order; arrays count as one field per element.
auto fields(abva_t& r)
{
    return std::tie(r.abva_class, r.abva_key, r.abva_value, r.abva_value2);
}
auto fields(cab_t& r)
{
    return std::tie(r.cab_cabid, r.cab_cabno, r.cab_flag, r.cab_text, r.cab_path, r.cab_desc,
        r.cab_text2, r.cab_path2);
}
auto fields(sscode_t& r)
{
    return std::tie(r.sscode_code, r.sscode_name, r.sscode_desc);
}
auto fields(ssgroup_t& r)
{
    return std::tie(r.ssgroup_name, r.ssgroup_long, r.ssgroup_desc);
}
auto fields(ssperm_t& r)
{
    return std::tie(r.ssperm_class, r.ssperm_object, r.ssperm_kind, r.ssperm_holder, r.ssperm_allow,
        r.ssperm_deny);
}
// ssuser_text1 comes before ssuser_userid, which makes the user id field 1; the key in extras_of
// relies on that index.
auto fields(ssuser_t& r)
{
    return std::tie(r.ssuser_text1, r.ssuser_userid, r.ssuser_text2, r.ssuser_text3, r.ssuser_text4,
        r.ssuser_text5, r.ssuser_longs, r.ssuser_codes, r.ssuser_text6);
}
auto fields(ssusrg_t& r)
{
    return std::tie(r.ssusrg_userid, r.ssusrg_group);
}
auto fields(audesc_t& r)
{
    return std::tie(r.audesc_short1, r.audesc_text1, r.audesc_short2, r.audesc_long1,
        r.audesc_long2, r.audesc_short3, r.audesc_text2);
}
auto fields(ausetup_t& r)
{
    return std::tie(r.ausetup_short1, r.ausetup_text1, r.ausetup_text2, r.ausetup_short2,
        r.ausetup_ch, r.ausetup_long1, r.ausetup_long2);
}
auto fields(ausum_t& r)
{
    return std::tie(r.ausum_short1, r.ausum_text1, r.ausum_short2, r.ausum_long1, r.ausum_long2,
        r.ausum_ch, r.ausum_text2, r.ausum_short3);
}
auto fields(autrans_t& r)
{
    return std::tie(r.autrans_short1, r.autrans_text1, r.autrans_short2, r.autrans_long1,
        r.autrans_long2, r.autrans_text2, r.autrans_ch);
}
auto fields(websetup_t& r)
{
    return std::tie(
        r.websetup_text1, r.websetup_text2, r.websetup_text3, r.websetup_text4, r.websetup_text5);
}
auto fields(webuser_t& r)
{
    return std::tie(
        r.webuser_text1, r.webuser_text2, r.webuser_text3, r.webuser_text4, r.webuser_text5);
}
auto fields(abv_t& r)
{
    return std::tie(r.abv_class, r.abv_key, r.abv_value, r.abv_value2);
}
auto fields(doc_t& r)
{
    return std::tie(r.doc_docid, r.doc_docseq, r.doc_pgcnt, r.doc_cuserid, r.doc_date, r.doc_time,
        r.doc_flag, r.doc_sstype);
}
auto fields(ddes_t& r)
{
    return std::tie(r.ddes_docid, r.ddes_docseq, r.ddes_seq, r.ddes_desc);
}
auto fields(fdes_t& r)
{
    return std::tie(r.fdes_folid, r.fdes_folseq, r.fdes_seq, r.fdes_desc);
}
auto fields(fdi_t& r)
{
    return std::tie(r.fdi_folid, r.fdi_folseq, r.fdi_docid, r.fdi_docseq);
}
auto fields(fol_t& r)
{
    return std::tie(r.fol_folid, r.fol_folseq, r.fol_doccnt, r.fol_cuserid, r.fol_date, r.fol_time);
}
auto fields(ides_t& r)
{
    return std::tie(r.ides_docid, r.ides_docseq, r.ides_page, r.ides_seq, r.ides_desc);
}
auto fields(image_t& r)
{
    return std::tie(r.image_docid, r.image_docseq, r.image_page, r.image_type, r.image_comp,
        r.image_formid, r.image_volume, r.image_longs);
}
auto fields(ann_t& r)
{
    return std::tie(r.ann_docid, r.ann_docseq, r.ann_page, r.ann_seq, r.ann_cuserid, r.ann_type,
        r.ann_x, r.ann_y, r.ann_code1, r.ann_code2, r.ann_color, r.ann_date, r.ann_time);
}
auto fields(atxt_t& r)
{
    return std::tie(
        r.atxt_docid, r.atxt_docseq, r.atxt_page, r.atxt_annseq, r.atxt_seq, r.atxt_txt);
}

template <class T> struct IsArray : std::false_type {
};
template <class T, std::size_t N> struct IsArray<std::array<T, N>> : std::true_type {
};

// Calls visit on every field of the record, array elements one by one.
template <class Record, class Visit> void each_field(Record& record, Visit&& visit)
{
    // The comma fold runs strictly left to right, the order on which all offsets and field indexes
    // rest. visit is one object for the whole walk, so a Reader or Describer keeps its position
    // between fields.
    std::apply(
        [&](auto&... field) {
            auto one = [&](auto& value) {
                if constexpr (IsArray<std::remove_cvref_t<decltype(value)>>::value) {
                    for (auto& item : value)
                        visit(item);
                } else {
                    visit(value);
                }
            };
            (one(field), ...);
        },
        fields(record));
}

// Highest byte first, so that comparing bytes ranks values correctly; 0x0102 at width 2 gives 01
// 02.
void put_unsigned(std::string& out, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Checks no length, so in must hold at least width bytes. The cast keeps a byte such as 0xff from
// being sign-extended over the higher bits.
std::uint32_t get_unsigned(std::string_view in, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return value;
}

// Signed numbers are kept with their sign bit flipped so that bytes compare as numbers do.
std::string encode_number(std::int32_t value, int width)
{
    std::string out;
    // At width 2, -1 becomes 0xffff and then 0x7fff, while 0 becomes 0x8000 and 1 becomes 0x8001,
    // so the stored bytes rise with the value.
    const std::uint32_t sign = width == 2 ? 0x8000u : 0x80000000u;
    const std::uint32_t mask = width == 2 ? 0xffffu : 0xffffffffu;
    put_unsigned(out, (static_cast<std::uint32_t>(value) & mask) ^ sign, width);
    return out;
}

std::int32_t decode_number(std::string_view in, int width)
{
    // The xor undoes the flip, and going through int16_t extends the sign: stored 7f ff turns into
    // 0xffff and then -1.
    const std::uint32_t raw = get_unsigned(in, width);
    if (width == 2)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw ^ 0x8000u));
    return static_cast<std::int32_t>(raw ^ 0x80000000u);
}

struct Writer {
    std::string& out;
    template <std::size_t N> void operator()(const FixedText<N>& text)
    {
        const std::string_view chars = text.view();
        out.append(chars);
        // Zero padding fills the text to N bytes, which keeps later fields at fixed offsets and
        // sorts "an" before "ann".
        out.append(N - chars.size(), '\0');
    }
    void operator()(std::int16_t value) { out += encode_number(value, 2); }
    void operator()(std::int32_t value) { out += encode_number(value, 4); }
    void operator()(char value) { out.push_back(value); }
};

struct Reader {
    std::string_view in;
    std::size_t at = 0;
    // A field that would run past the end, even partly, yields zero bytes, and at still advances,
    // so the fields after it do the same. The zeros are static because the returned view must
    // outlive the call, and width must not exceed their 1024 bytes.
    std::string_view take(std::size_t width)
    {
        static constexpr std::array<char, 1024> zeros {};
        if (at + width > in.size()) {
            at += width;
            return {zeros.data(), width};
        }
        std::string_view part = in.substr(at, width);
        at += width;
        return part;
    }
    template <std::size_t N> void operator()(FixedText<N>& text) { text.assign(take(N)); }
    void operator()(std::int16_t& value)
    {
        value = static_cast<std::int16_t>(decode_number(take(2), 2));
    }
    void operator()(std::int32_t& value) { value = decode_number(take(4), 4); }
    void operator()(char& value) { value = take(1)[0]; }
};

// Visits the fields for their types alone and never reads their values; after the walk, offset is
// the full stored length.
struct Describer {
    std::vector<StoredField>& fields;
    int offset = 0;
    void add(int width, FieldKind kind)
    {
        fields.push_back({offset, width, kind});
        offset += width;
    }
    template <std::size_t N> void operator()(FixedText<N>&) { add(N, FieldKind::text); }
    void operator()(std::int16_t&) { add(2, FieldKind::number); }
    void operator()(std::int32_t&) { add(4, FieldKind::number); }
    void operator()(char&) { add(1, FieldKind::byte); }
};

// Facts that the field walk cannot derive. Field numbers count from 0 in the order of fields, and
// -1 means there is none.
struct Extras {
    std::vector<KeyDef> keys;
    int numbered_field = -1;
    int id_field = -1;
    int text_kind = -1;
};

// Kinds by their place in StaticTables.
enum Kind : int {
    // The order must match the alternatives of StaticRecord as well, because schema_of uses the
    // variant index as the kind: cab_t has to sit at index 1, the value of kind_cab.
    kind_abva,
    kind_cab,
    kind_sscode,
    kind_ssgroup,
    kind_ssperm,
    kind_ssuser,
    kind_ssusrg,
    kind_audesc,
    kind_ausetup,
    kind_ausum,
    kind_autrans,
    kind_websetup,
    kind_webuser,
    kind_abv,
    kind_doc,
    kind_ddes,
    kind_fdes,
    kind_fdi,
    kind_fol,
    kind_ides,
    kind_image,
    kind_ann,
    kind_atxt
};

// Each innermost list is one key, naming field indexes in the order their bytes are joined. The
// numbers after the keys, where given, are numbered_field, id_field and text_kind.
Extras extras_of(int kind)
{
    switch (kind) {
    case kind_abva:
        return {{{{0, 1}}}};
    case kind_cab:
        return {{{{0, 1}}}};
    case kind_sscode:
        return {{{{0, 1}}}};
    case kind_ssgroup:
        return {{{{0}}}};
    case kind_ssperm:
        return {{{{0, 1, 2, 3}}, {{2, 3, 0, 1}}}};
    case kind_ssuser:
        return {{{{1}}}};
    case kind_ssusrg:
        return {{{{0, 1}}, {{1, 0}}}};
    case kind_audesc:
        return {{{{0, 1, 2}}}};
    case kind_ausetup:
        return {{{{0}}, {{1, 2, 3, 4}}}};
    case kind_ausum:
        return {{{{0, 1, 2}}}};
    case kind_autrans:
        return {{{{0, 1, 2}, false}}};
    case kind_websetup:
        return {{{{0, 1}}}};
    case kind_webuser:
        return {{{{0, 1}}, {{2, 0}, false}}};
    case kind_abv:
        return {{{{0, 1}}}};
    case kind_doc:
        // The second key is date, time, id and sequence, fields 4, 5, 0 and 1 of doc_t. The
        // sequence is the numbered field, the id is the id field, and the text rows are of kind
        // ddes_t.
        return {{{{0, 1}}, {{4, 5, 0, 1}}}, 1, 0, kind_ddes};
    case kind_ddes:
        return {{{{0, 1, 2}}}};
    case kind_fdes:
        return {{{{0, 1, 2}}}};
    case kind_fdi:
        return {{{{0, 1, 2, 3}}, {{2, 3, 0, 1}}}};
    case kind_fol:
        return {{{{0, 1}}, {{4, 5, 0, 1}}}, 1, 0, kind_fdes};
    case kind_ides:
        return {{{{0, 1, 2, 3}}}};
    case kind_image:
        return {{{{0, 1, 2}}}, 2, -1, kind_ides};
    case kind_ann:
        return {{{{0, 1, 2, 3}}}, 3, -1, kind_atxt};
    case kind_atxt:
        return {{{{0, 1, 2, 3, 4}}}};
    default:
        return {};
    }
}

template <std::size_t... I> std::array<TableSchema, sizeof...(I)> build(std::index_sequence<I...>)
{
    auto one = [](auto record, int kind) {
        TableSchema schema;
        schema.kind = kind;
        const StaticTable& table = StaticTables[static_cast<std::size_t>(kind)];
        schema.name = table.record.substr(0, table.record.size() - 2);
        schema.first = table.first;
        schema.last = table.last;
        Describer describer {schema.fields};
        each_field(record, describer);
        schema.stored_length = describer.offset;
        Extras extras = extras_of(kind);
        schema.keys = std::move(extras.keys);
        schema.numbered_field = extras.numbered_field;
        schema.id_field = extras.id_field;
        schema.text_kind = extras.text_kind;
        return schema;
    };
    return {one(std::variant_alternative_t<I, StaticRecord> {}, static_cast<int>(I))...};
}

// Built on the first call and kept until the program ends, so the references and pointers handed
// out by the lookups stay valid.
const std::array<TableSchema, std::variant_size_v<StaticRecord>>& schemas()
{
    static const auto all = build(std::make_index_sequence<std::variant_size_v<StaticRecord>>());
    return all;
}

// kind is known only at run time, so the fold tests every index and assigns the alternative that
// matches. A kind out of range leaves the first alternative.
StaticRecord make_record(int kind)
{
    StaticRecord out;
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        ((kind == static_cast<int>(I) ? (out = std::variant_alternative_t<I, StaticRecord> {}, 0)
                                      : 0),
            ...);
    }
    (std::make_index_sequence<std::variant_size_v<StaticRecord>>());
    return out;
}

} // namespace

int TableSchema::key_length(int key) const
{
    int length = 0;
    for (int field : keys[static_cast<std::size_t>(key)].fields)
        length += fields[static_cast<std::size_t>(field)].width;
    return length;
}

// Sums the widths of the key members before field, which is also the length of the key prefix
// ending just before it; -1 if the key lacks the field. In the second key of fdi_t, ordered 2, 3,
// 0, 1, field 0 starts after the widths of fields 2 and 3.
int TableSchema::offset_in_key(int key, int field) const
{
    int offset = 0;
    for (int member : keys[static_cast<std::size_t>(key)].fields) {
        if (member == field)
            return offset;
        offset += fields[static_cast<std::size_t>(member)].width;
    }
    return -1;
}

// Both ends of a kind's range belong to it; a number outside every range gives null.
const TableSchema* schema_for_table(int table)
{
    for (const TableSchema& schema : schemas())
        if (table >= schema.first && table <= schema.last)
            return &schema;
    return nullptr;
}

// Indexes without a range check, so a text_kind of -1 must be ruled out first.
const TableSchema& schema_of_kind(int kind)
{
    return schemas()[static_cast<std::size_t>(kind)];
}

const TableSchema& schema_of(const StaticRecord& record)
{
    return schema_of_kind(static_cast<int>(record.index()));
}

StaticRecord empty_record(int kind)
{
    return make_record(kind);
}

std::string to_stored(const StaticRecord& record)
{
    std::string out;
    std::visit(
        [&](const auto& value) {
            // The fields overloads take non-const records, so the walk needs a modifiable copy.
            auto copy = value;
            each_field(copy, Writer {out});
        },
        record);
    return out;
}

// Nothing in the bytes tells their kind, so kind must be the one they were stored under.
StaticRecord from_stored(int kind, std::string_view stored)
{
    StaticRecord record = make_record(kind);
    std::visit([&](auto& value) { each_field(value, Reader {stored}); }, record);
    return record;
}

// Joins the fields in key order, not record order. stored must be a whole stored record: an offset
// beyond its end makes substr throw std::out_of_range.
std::string key_bytes(const TableSchema& schema, int key, std::string_view stored)
{
    std::string out;
    for (int member : schema.keys[static_cast<std::size_t>(key)].fields) {
        const StoredField& field = schema.fields[static_cast<std::size_t>(member)];
        out.append(stored.substr(
            static_cast<std::size_t>(field.offset), static_cast<std::size_t>(field.width)));
    }
    return out;
}

std::int32_t stored_number(const TableSchema& schema, std::string_view stored, int field)
{
    const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
    // Bytes come back as 0 to 255, so a stored 0xff reads as 255 and not -1.
    if (f.kind == FieldKind::byte)
        return static_cast<unsigned char>(stored[static_cast<std::size_t>(f.offset)]);
    return decode_number(stored.substr(static_cast<std::size_t>(f.offset)), f.width);
}

// New bytes replace the same number of old ones, so other offsets hold. Values are cut to the
// field: 300 in a byte field is kept as 44, and 40000 in a 2-byte field reads back as -25536.
void set_stored_number(
    const TableSchema& schema, std::string& stored, int field, std::int32_t value)
{
    const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
    if (f.kind == FieldKind::byte) {
        stored[static_cast<std::size_t>(f.offset)] = static_cast<char>(value);
        return;
    }
    stored.replace(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width),
        encode_number(value, f.width));
}

// The field's last byte is never returned; the text ends at the first zero before it, or fills
// width - 1 bytes if there is none.
std::string stored_text(const TableSchema& schema, std::string_view stored, int field)
{
    const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
    std::string_view bytes
        = stored.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width - 1));
    return std::string(bytes.substr(0, bytes.find('\0')));
}

// Cuts the text to width - 1 bytes and pads with zeros, so "abcde" in a 4-byte field becomes abc
// and a zero byte, and nothing of a longer old text remains.
void set_stored_text(
    const TableSchema& schema, std::string& stored, int field, std::string_view text)
{
    const StoredField& f = schema.fields[static_cast<std::size_t>(field)];
    std::string bytes(text.substr(0, static_cast<std::size_t>(f.width - 1)));
    bytes.resize(static_cast<std::size_t>(f.width), '\0');
    stored.replace(static_cast<std::size_t>(f.offset), bytes.size(), bytes);
}

} // namespace tables
