/*
 * Gives each fixed record type one list of travelling fields and sends both directions through it.
 * A packer such as kel_pack_fol_t calls pack_record, which gets references from the matching
 * wire_fields overload and packs them in turn; the unpacker fills a zeroed record through the same
 * overload. Changing an overload therefore changes what is sent and what is read together, and the
 * peer must agree. The last part ties the table of numbers to the record types at compile time and
 * looks numbers up in it.
 */
#include "api/core/wire/static_records.h"

#include "api/core/wire/record_fields.h"

#include <algorithm>
#include <utility>

// Each record's wire fields, in wire order (found by the packers of record_fields.h).
static auto wire_fields(RecordOf<fol_t> auto& r)
{
    // std::tie holds references, so one overload serves both ways: for a const fol_t the packer
    // gets const references to read, for a mutable one the unpacker writes straight into the
    // record.
    return std::tie(r.fol_folid, r.fol_folseq, r.fol_doccnt, r.fol_cuserid, r.fol_date, r.fol_time);
}

static auto wire_fields(RecordOf<fdes_t> auto& r)
{
    return std::tie(r.fdes_folid, r.fdes_folseq, r.fdes_seq, r.fdes_desc);
}

static auto wire_fields(RecordOf<doc_t> auto& r)
{
    // Fields are packed one by one, so alignment padding, such as that between the 9-byte
    // doc_cuserid and the 32-bit doc_date, does not travel.
    return std::tie(r.doc_docid, r.doc_docseq, r.doc_pgcnt, r.doc_cuserid, r.doc_date, r.doc_time,
        r.doc_flag, r.doc_sstype);
}

static auto wire_fields(RecordOf<ddes_t> auto& r)
{
    return std::tie(r.ddes_docid, r.ddes_docseq, r.ddes_seq, r.ddes_desc);
}

static auto wire_fields(RecordOf<fdi_t> auto& r)
{
    return std::tie(r.fdi_folid, r.fdi_folseq, r.fdi_docid, r.fdi_docseq);
}

static auto wire_fields(RecordOf<image_t> auto& r)
{
    // image_longs goes out as four separate longs with no count before them, so these 8 fields
    // make 11 values and the array's length is part of the protocol.
    return std::tie(r.image_docid, r.image_docseq, r.image_page, r.image_type, r.image_comp,
        r.image_formid, r.image_volume, r.image_longs);
}

static auto wire_fields(RecordOf<ides_t> auto& r)
{
    return std::tie(r.ides_docid, r.ides_docseq, r.ides_page, r.ides_seq, r.ides_desc);
}

static auto wire_fields(RecordOf<ann_t> auto& r)
{
    // ann_x to ann_color are five shorts in a row: swapping two of them would still compile and
    // keep the record size, yet put values in the wrong fields at the peer.
    return std::tie(r.ann_docid, r.ann_docseq, r.ann_page, r.ann_seq, r.ann_cuserid, r.ann_type,
        r.ann_x, r.ann_y, r.ann_code1, r.ann_code2, r.ann_color, r.ann_date, r.ann_time);
}

static auto wire_fields(RecordOf<atxt_t> auto& r)
{
    return std::tie(
        r.atxt_docid, r.atxt_docseq, r.atxt_page, r.atxt_annseq, r.atxt_seq, r.atxt_txt);
}

static auto wire_fields(RecordOf<cab_t> auto& r)
{
    return std::tie(r.cab_cabid, r.cab_cabno, r.cab_flag, r.cab_text, r.cab_path, r.cab_desc,
        r.cab_text2, r.cab_path2);
}

static auto wire_fields(RecordOf<abva_t> auto& r)
{
    return std::tie(r.abva_class, r.abva_key, r.abva_value, r.abva_value2);
}

static auto wire_fields(RecordOf<abv_t> auto& r)
{
    return std::tie(r.abv_class, r.abv_key, r.abv_value, r.abv_value2);
}

static auto wire_fields(RecordOf<sscode_t> auto& r)
{
    return std::tie(r.sscode_code, r.sscode_name, r.sscode_desc);
}

static auto wire_fields(RecordOf<ssgroup_t> auto& r)
{
    return std::tie(r.ssgroup_name, r.ssgroup_long, r.ssgroup_desc);
}

static auto wire_fields(RecordOf<ssperm_t> auto& r)
{
    return std::tie(r.ssperm_class, r.ssperm_object, r.ssperm_kind, r.ssperm_holder, r.ssperm_allow,
        r.ssperm_deny);
}

static auto wire_fields(RecordOf<ssuser_t> auto& r)
{
    // secret() returns a temporary, which std::tie cannot bind, so make_tuple stores the wrapper
    // by value and tuple_cat joins the pieces in wire order. The wrapper still refers to
    // ssuser_text2 inside r, so unpacking reaches the real field. Listing the field bare would
    // send the same text but lose the masking. The arrays go element by element: 7 texts, 15 longs
    // and 6 codes make 28 values.
    return std::tuple_cat(std::tie(r.ssuser_text1, r.ssuser_userid),
        std::make_tuple(secret(r.ssuser_text2)),
        std::tie(r.ssuser_text3, r.ssuser_text4, r.ssuser_text5, r.ssuser_longs, r.ssuser_codes,
            r.ssuser_text6));
}

static auto wire_fields(RecordOf<ssusrg_t> auto& r)
{
    return std::tie(r.ssusrg_userid, r.ssusrg_group);
}

static auto wire_fields(RecordOf<audesc_t> auto& r)
{
    return std::tie(r.audesc_short1, r.audesc_text1, r.audesc_short2, r.audesc_long1,
        r.audesc_long2, r.audesc_short3, r.audesc_text2);
}

static auto wire_fields(RecordOf<ausetup_t> auto& r)
{
    return std::tie(r.ausetup_short1, r.ausetup_text1, r.ausetup_text2, r.ausetup_short2,
        r.ausetup_ch, r.ausetup_long1, r.ausetup_long2);
}

static auto wire_fields(RecordOf<ausum_t> auto& r)
{
    // Starts like autrans_t, but ausum_ch comes before the 9-byte text here and autrans_ch after
    // it there. Both records are 44 bytes, so a size check cannot tell the two orders apart.
    return std::tie(r.ausum_short1, r.ausum_text1, r.ausum_short2, r.ausum_long1, r.ausum_long2,
        r.ausum_ch, r.ausum_text2, r.ausum_short3);
}

static auto wire_fields(RecordOf<autrans_t> auto& r)
{
    return std::tie(r.autrans_short1, r.autrans_text1, r.autrans_short2, r.autrans_long1,
        r.autrans_long2, r.autrans_text2, r.autrans_ch);
}

static auto wire_fields(RecordOf<websetup_t> auto& r)
{
    return std::tie(
        r.websetup_text1, r.websetup_text2, r.websetup_text3, r.websetup_text4, r.websetup_text5);
}

static auto wire_fields(RecordOf<webuser_t> auto& r)
{
    return std::tie(
        r.webuser_text1, r.webuser_text2, r.webuser_text3, r.webuser_text4, r.webuser_text5);
}

// pack_record goes on with the remaining fields after one fails, so a 0 says that some packet was
// not sent, not which one.
int kel_pack_fol_t(PacketBuffer& buffer, const fol_t& record)
{
    return pack_record(buffer, record);
}

// The record type is spelled out because it cannot be deduced from the buffer. It must be the type
// the peer packed, since the number, order and kind of values read come from its wire_fields.
fol_t kel_unpack_fol_t(PacketBuffer& buffer)
{
    return unpack_record<fol_t>(buffer);
}

int kel_pack_fdes_t(PacketBuffer& buffer, const fdes_t& record)
{
    return pack_record(buffer, record);
}

fdes_t kel_unpack_fdes_t(PacketBuffer& buffer)
{
    return unpack_record<fdes_t>(buffer);
}

int kel_pack_doc_t(PacketBuffer& buffer, const doc_t& record)
{
    return pack_record(buffer, record);
}

doc_t kel_unpack_doc_t(PacketBuffer& buffer)
{
    return unpack_record<doc_t>(buffer);
}

int kel_pack_ddes_t(PacketBuffer& buffer, const ddes_t& record)
{
    return pack_record(buffer, record);
}

ddes_t kel_unpack_ddes_t(PacketBuffer& buffer)
{
    return unpack_record<ddes_t>(buffer);
}

int kel_pack_fdi_t(PacketBuffer& buffer, const fdi_t& record)
{
    return pack_record(buffer, record);
}

fdi_t kel_unpack_fdi_t(PacketBuffer& buffer)
{
    return unpack_record<fdi_t>(buffer);
}

int kel_pack_image_t(PacketBuffer& buffer, const image_t& record)
{
    return pack_record(buffer, record);
}

image_t kel_unpack_image_t(PacketBuffer& buffer)
{
    return unpack_record<image_t>(buffer);
}

int kel_pack_ides_t(PacketBuffer& buffer, const ides_t& record)
{
    return pack_record(buffer, record);
}

ides_t kel_unpack_ides_t(PacketBuffer& buffer)
{
    return unpack_record<ides_t>(buffer);
}

int kel_pack_ann_t(PacketBuffer& buffer, const ann_t& record)
{
    return pack_record(buffer, record);
}

ann_t kel_unpack_ann_t(PacketBuffer& buffer)
{
    return unpack_record<ann_t>(buffer);
}

int kel_pack_atxt_t(PacketBuffer& buffer, const atxt_t& record)
{
    return pack_record(buffer, record);
}

atxt_t kel_unpack_atxt_t(PacketBuffer& buffer)
{
    return unpack_record<atxt_t>(buffer);
}

int kel_pack_cab_t(PacketBuffer& buffer, const cab_t& record)
{
    return pack_record(buffer, record);
}

cab_t kel_unpack_cab_t(PacketBuffer& buffer)
{
    return unpack_record<cab_t>(buffer);
}

int kel_pack_abva_t(PacketBuffer& buffer, const abva_t& record)
{
    return pack_record(buffer, record);
}

abva_t kel_unpack_abva_t(PacketBuffer& buffer)
{
    return unpack_record<abva_t>(buffer);
}

int kel_pack_abv_t(PacketBuffer& buffer, const abv_t& record)
{
    return pack_record(buffer, record);
}

abv_t kel_unpack_abv_t(PacketBuffer& buffer)
{
    return unpack_record<abv_t>(buffer);
}

int kel_pack_sscode_t(PacketBuffer& buffer, const sscode_t& record)
{
    return pack_record(buffer, record);
}

sscode_t kel_unpack_sscode_t(PacketBuffer& buffer)
{
    return unpack_record<sscode_t>(buffer);
}

int kel_pack_ssgroup_t(PacketBuffer& buffer, const ssgroup_t& record)
{
    return pack_record(buffer, record);
}

ssgroup_t kel_unpack_ssgroup_t(PacketBuffer& buffer)
{
    return unpack_record<ssgroup_t>(buffer);
}

int kel_pack_ssperm_t(PacketBuffer& buffer, const ssperm_t& record)
{
    return pack_record(buffer, record);
}

ssperm_t kel_unpack_ssperm_t(PacketBuffer& buffer)
{
    return unpack_record<ssperm_t>(buffer);
}

// Callers need do nothing to protect the scramble: the wrapper in wire_fields picks the pack_field
// overload that marks the item secret and opens a nested item for it.
int kel_pack_ssuser_t(PacketBuffer& buffer, const ssuser_t& record)
{
    return pack_record(buffer, record);
}

// The secret mark is set before the field's item is opened and read, so an incoming scramble is
// masked as well.
ssuser_t kel_unpack_ssuser_t(PacketBuffer& buffer)
{
    return unpack_record<ssuser_t>(buffer);
}

int kel_pack_ssusrg_t(PacketBuffer& buffer, const ssusrg_t& record)
{
    return pack_record(buffer, record);
}

ssusrg_t kel_unpack_ssusrg_t(PacketBuffer& buffer)
{
    return unpack_record<ssusrg_t>(buffer);
}

int kel_pack_audesc_t(PacketBuffer& buffer, const audesc_t& record)
{
    return pack_record(buffer, record);
}

audesc_t kel_unpack_audesc_t(PacketBuffer& buffer)
{
    return unpack_record<audesc_t>(buffer);
}

int kel_pack_ausetup_t(PacketBuffer& buffer, const ausetup_t& record)
{
    return pack_record(buffer, record);
}

ausetup_t kel_unpack_ausetup_t(PacketBuffer& buffer)
{
    return unpack_record<ausetup_t>(buffer);
}

int kel_pack_ausum_t(PacketBuffer& buffer, const ausum_t& record)
{
    return pack_record(buffer, record);
}

ausum_t kel_unpack_ausum_t(PacketBuffer& buffer)
{
    return unpack_record<ausum_t>(buffer);
}

int kel_pack_autrans_t(PacketBuffer& buffer, const autrans_t& record)
{
    return pack_record(buffer, record);
}

autrans_t kel_unpack_autrans_t(PacketBuffer& buffer)
{
    return unpack_record<autrans_t>(buffer);
}

int kel_pack_websetup_t(PacketBuffer& buffer, const websetup_t& record)
{
    return pack_record(buffer, record);
}

websetup_t kel_unpack_websetup_t(PacketBuffer& buffer)
{
    return unpack_record<websetup_t>(buffer);
}

int kel_pack_webuser_t(PacketBuffer& buffer, const webuser_t& record)
{
    return pack_record(buffer, record);
}

webuser_t kel_unpack_webuser_t(PacketBuffer& buffer)
{
    return unpack_record<webuser_t>(buffer);
}

namespace {

// The table of table numbers names the same record types, in the same order, with the same
// sizes as the record types themselves.
template <std::size_t... I> constexpr bool tables_match_records(std::index_sequence<I...>)
{
    return (
        (StaticTables[I].record == WireRecord<std::tuple_element_t<I, StaticRecordTypes>>::name
            && StaticTables[I].size
                == static_cast<int>(WireRecord<std::tuple_element_t<I, StaticRecordTypes>>::size))
        && ...);
}
// The pairwise check runs over the table's indexes alone, so an extra type at the end of
// StaticRecordTypes would slip past it without this count.
static_assert(std::tuple_size_v<StaticRecordTypes> == StaticTables.size());
static_assert(tables_match_records(std::make_index_sequence<StaticTables.size()>()));

} // namespace

// Both ends of a range belong to it: 10013 falls in 10012 to 10014 and gives the ssperm_t entry,
// while 10005 lies in a gap and gives null. The result points into the constant table, so it stays
// valid and must not be freed.
const StaticTable* find_static_table(int table)
{
    // The ranges do not overlap, so the first match is the sole one and the order of the rows does
    // not affect the answer.
    const auto found = std::find_if(StaticTables.begin(), StaticTables.end(),
        [table](const StaticTable& entry) { return table >= entry.first && table <= entry.last; });
    return found == StaticTables.end() ? nullptr : &*found;
}
