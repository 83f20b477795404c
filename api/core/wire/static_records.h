// The fixed records of the main server's own tables (cabinets, folders, documents, pages,
// annotations, descriptions, security, audit, web and setup records) and their packers.
// A record's fields travel in declaration order; the bytes at its start (`unsent`) never
// travel, and a received record starts from zeros, so they and any field the peer did not
// reach arrive as zero. Widths are those of the protocol (a long is 32 bits), and each
// record's size is checked at compile time.
//
//   fol_t folder;
//   folder.fol_folid = "F0001";
//   kel_pack_fol_t(buffer, folder);
//   fol_t back = kel_unpack_fol_t(buffer);
#pragma once

#include "api/core/wire/fixed_text.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/wire_record.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

// Dates are KelDate and times KelTime values, carried in 32-bit longs.

struct fol_t { // folder
    std::array<char, 1> unsent {};
    FixedText<15> fol_folid;
    std::int16_t fol_folseq = 0;
    std::int32_t fol_doccnt = 0;
    FixedText<9> fol_cuserid;
    std::int32_t fol_date = 0;
    std::int32_t fol_time = 0;
    bool operator==(const fol_t&) const = default;
};

struct fdes_t { // folder description line
    std::array<char, 1> unsent {};
    FixedText<15> fdes_folid;
    std::int16_t fdes_folseq = 0;
    std::int16_t fdes_seq = 0;
    FixedText<41> fdes_desc;
    bool operator==(const fdes_t&) const = default;
};

struct doc_t { // document
    std::array<char, 1> unsent {};
    FixedText<15> doc_docid;
    std::int16_t doc_docseq = 0;
    std::int16_t doc_pgcnt = 0;
    FixedText<9> doc_cuserid;
    std::int32_t doc_date = 0;
    std::int32_t doc_time = 0;
    char doc_flag = 0; // bit flags
    FixedText<15> doc_sstype; // security type
    bool operator==(const doc_t&) const = default;
};

struct ddes_t { // document description line
    std::array<char, 1> unsent {};
    FixedText<15> ddes_docid;
    std::int16_t ddes_docseq = 0;
    std::int16_t ddes_seq = 0;
    FixedText<41> ddes_desc;
    bool operator==(const ddes_t&) const = default;
};

struct fdi_t { // folder-document link
    std::array<char, 1> unsent {};
    FixedText<15> fdi_folid;
    std::int16_t fdi_folseq = 0;
    FixedText<15> fdi_docid;
    std::int16_t fdi_docseq = 0;
    bool operator==(const fdi_t&) const = default;
};

struct image_t { // page
    std::array<char, 1> unsent {};
    FixedText<15> image_docid;
    std::int16_t image_docseq = 0;
    std::int16_t image_page = 0;
    char image_type = 0; // page type letter
    char image_comp = 0; // compression
    std::int32_t image_formid = 0;
    FixedText<15> image_volume;
    std::array<std::int32_t, 4> image_longs {};
    bool operator==(const image_t&) const = default;
};

struct ides_t { // page description line
    std::array<char, 1> unsent {};
    FixedText<15> ides_docid;
    std::int16_t ides_docseq = 0;
    std::int16_t ides_page = 0;
    std::int16_t ides_seq = 0;
    FixedText<41> ides_desc;
    bool operator==(const ides_t&) const = default;
};

struct ann_t { // annotation
    std::array<char, 1> unsent {};
    FixedText<15> ann_docid;
    std::int16_t ann_docseq = 0;
    std::int16_t ann_page = 0;
    std::int16_t ann_seq = 0; // object sequence
    FixedText<9> ann_cuserid;
    char ann_type = 0; // object type
    std::int16_t ann_x = 0;
    std::int16_t ann_y = 0;
    std::int16_t ann_code1 = 0;
    std::int16_t ann_code2 = 0;
    std::int16_t ann_color = 0;
    std::int32_t ann_date = 0;
    std::int32_t ann_time = 0;
    bool operator==(const ann_t&) const = default;
};

struct atxt_t { // annotation text line
    std::array<char, 1> unsent {};
    FixedText<15> atxt_docid;
    std::int16_t atxt_docseq = 0;
    std::int16_t atxt_page = 0;
    std::int16_t atxt_annseq = 0; // object sequence
    std::int16_t atxt_seq = 0; // text sequence
    FixedText<41> atxt_txt;
    bool operator==(const atxt_t&) const = default;
};

struct cab_t { // cabinet
    std::array<char, 1> unsent {};
    FixedText<15> cab_cabid;
    std::int16_t cab_cabno = 0;
    char cab_flag = 0;
    FixedText<15> cab_text;
    FixedText<257> cab_path;
    FixedText<41> cab_desc;
    FixedText<65> cab_text2;
    FixedText<257> cab_path2;
    bool operator==(const cab_t&) const = default;
};

struct abva_t { // setup value
    std::array<char, 1> unsent {};
    FixedText<11> abva_class;
    FixedText<70> abva_key;
    FixedText<70> abva_value;
    FixedText<70> abva_value2;
    bool operator==(const abva_t&) const = default;
};

struct abv_t { // key and value
    std::array<char, 1> unsent {};
    FixedText<11> abv_class;
    FixedText<15> abv_key;
    FixedText<61> abv_value;
    FixedText<61> abv_value2;
    bool operator==(const abv_t&) const = default;
};

struct sscode_t { // security code
    std::array<char, 4> unsent {};
    FixedText<2> sscode_code;
    FixedText<21> sscode_name;
    FixedText<41> sscode_desc;
    bool operator==(const sscode_t&) const = default;
};

struct ssgroup_t { // security group
    std::array<char, 4> unsent {};
    FixedText<12> ssgroup_name;
    std::int32_t ssgroup_long = 0;
    FixedText<44> ssgroup_desc;
    bool operator==(const ssgroup_t&) const = default;
};

struct ssperm_t { // permission
    std::array<char, 4> unsent {};
    FixedText<2> ssperm_class; // object class
    FixedText<21> ssperm_object; // object name
    FixedText<2> ssperm_kind; // holder kind: "U" user, "G" group, else all others
    FixedText<11> ssperm_holder; // holder name
    std::int32_t ssperm_allow = 0; // PermissionMask bits
    std::int32_t ssperm_deny = 0;
    bool operator==(const ssperm_t&) const = default;
};

struct ssuser_t { // user
    std::array<char, 4> unsent {};
    FixedText<31> ssuser_text1;
    FixedText<9> ssuser_userid;
    FixedText<15> ssuser_text2; // the password scramble: a secret, masked in every dump
    FixedText<41> ssuser_text3;
    FixedText<41> ssuser_text4;
    FixedText<11> ssuser_text5;
    std::array<std::int32_t, 15> ssuser_longs {};
    std::array<FixedText<2>, 6> ssuser_codes {}; // one-letter codes
    FixedText<4> ssuser_text6;
    bool operator==(const ssuser_t&) const = default;
};

struct ssusrg_t { // group membership
    std::array<char, 4> unsent {};
    FixedText<9> ssusrg_userid;
    FixedText<11> ssusrg_group;
    bool operator==(const ssusrg_t&) const = default;
};

struct audesc_t { // audit description
    std::array<char, 2> unsent {};
    std::int16_t audesc_short1 = 0;
    FixedText<16> audesc_text1;
    std::int16_t audesc_short2 = 0;
    std::int32_t audesc_long1 = 0;
    std::int32_t audesc_long2 = 0;
    std::int16_t audesc_short3 = 0;
    FixedText<42> audesc_text2;
    bool operator==(const audesc_t&) const = default;
};

struct ausetup_t { // audit setup
    std::array<char, 2> unsent {};
    std::int16_t ausetup_short1 = 0;
    FixedText<21> ausetup_text1;
    FixedText<15> ausetup_text2;
    std::int16_t ausetup_short2 = 0;
    char ausetup_ch = 0;
    std::int32_t ausetup_long1 = 0;
    std::int32_t ausetup_long2 = 0;
    bool operator==(const ausetup_t&) const = default;
};

struct ausum_t { // audit summary
    std::array<char, 2> unsent {};
    std::int16_t ausum_short1 = 0;
    FixedText<16> ausum_text1;
    std::int16_t ausum_short2 = 0;
    std::int32_t ausum_long1 = 0;
    std::int32_t ausum_long2 = 0;
    char ausum_ch = 0;
    FixedText<9> ausum_text2;
    std::int16_t ausum_short3 = 0;
    bool operator==(const ausum_t&) const = default;
};

struct autrans_t { // audit transaction
    std::array<char, 2> unsent {};
    std::int16_t autrans_short1 = 0;
    FixedText<16> autrans_text1;
    std::int16_t autrans_short2 = 0;
    std::int32_t autrans_long1 = 0;
    std::int32_t autrans_long2 = 0;
    FixedText<9> autrans_text2;
    char autrans_ch = 0;
    bool operator==(const autrans_t&) const = default;
};

struct websetup_t { // web setup
    std::array<char, 1> unsent {};
    FixedText<9> websetup_text1;
    FixedText<15> websetup_text2;
    FixedText<9> websetup_text3;
    FixedText<61> websetup_text4;
    FixedText<61> websetup_text5;
    bool operator==(const websetup_t&) const = default;
};

struct webuser_t { // web user
    std::array<char, 1> unsent {};
    FixedText<9> webuser_text1;
    FixedText<15> webuser_text2;
    FixedText<9> webuser_text3;
    FixedText<21> webuser_text4;
    FixedText<61> webuser_text5;
    bool operator==(const webuser_t&) const = default;
};

// Packers: the fields in order; 1, or 0 when a packet could not be sent. Unpackers: the
// record from zeros, its fields read in the same order.
int kel_pack_fol_t(PacketBuffer& buffer, const fol_t& record);
fol_t kel_unpack_fol_t(PacketBuffer& buffer);
int kel_pack_fdes_t(PacketBuffer& buffer, const fdes_t& record);
fdes_t kel_unpack_fdes_t(PacketBuffer& buffer);
int kel_pack_doc_t(PacketBuffer& buffer, const doc_t& record);
doc_t kel_unpack_doc_t(PacketBuffer& buffer);
int kel_pack_ddes_t(PacketBuffer& buffer, const ddes_t& record);
ddes_t kel_unpack_ddes_t(PacketBuffer& buffer);
int kel_pack_fdi_t(PacketBuffer& buffer, const fdi_t& record);
fdi_t kel_unpack_fdi_t(PacketBuffer& buffer);
int kel_pack_image_t(PacketBuffer& buffer, const image_t& record);
image_t kel_unpack_image_t(PacketBuffer& buffer);
int kel_pack_ides_t(PacketBuffer& buffer, const ides_t& record);
ides_t kel_unpack_ides_t(PacketBuffer& buffer);
int kel_pack_ann_t(PacketBuffer& buffer, const ann_t& record);
ann_t kel_unpack_ann_t(PacketBuffer& buffer);
int kel_pack_atxt_t(PacketBuffer& buffer, const atxt_t& record);
atxt_t kel_unpack_atxt_t(PacketBuffer& buffer);
int kel_pack_cab_t(PacketBuffer& buffer, const cab_t& record);
cab_t kel_unpack_cab_t(PacketBuffer& buffer);
int kel_pack_abva_t(PacketBuffer& buffer, const abva_t& record);
abva_t kel_unpack_abva_t(PacketBuffer& buffer);
int kel_pack_abv_t(PacketBuffer& buffer, const abv_t& record);
abv_t kel_unpack_abv_t(PacketBuffer& buffer);
int kel_pack_sscode_t(PacketBuffer& buffer, const sscode_t& record);
sscode_t kel_unpack_sscode_t(PacketBuffer& buffer);
int kel_pack_ssgroup_t(PacketBuffer& buffer, const ssgroup_t& record);
ssgroup_t kel_unpack_ssgroup_t(PacketBuffer& buffer);
int kel_pack_ssperm_t(PacketBuffer& buffer, const ssperm_t& record);
ssperm_t kel_unpack_ssperm_t(PacketBuffer& buffer);
int kel_pack_ssuser_t(PacketBuffer& buffer, const ssuser_t& record);
ssuser_t kel_unpack_ssuser_t(PacketBuffer& buffer);
int kel_pack_ssusrg_t(PacketBuffer& buffer, const ssusrg_t& record);
ssusrg_t kel_unpack_ssusrg_t(PacketBuffer& buffer);
int kel_pack_audesc_t(PacketBuffer& buffer, const audesc_t& record);
audesc_t kel_unpack_audesc_t(PacketBuffer& buffer);
int kel_pack_ausetup_t(PacketBuffer& buffer, const ausetup_t& record);
ausetup_t kel_unpack_ausetup_t(PacketBuffer& buffer);
int kel_pack_ausum_t(PacketBuffer& buffer, const ausum_t& record);
ausum_t kel_unpack_ausum_t(PacketBuffer& buffer);
int kel_pack_autrans_t(PacketBuffer& buffer, const autrans_t& record);
autrans_t kel_unpack_autrans_t(PacketBuffer& buffer);
int kel_pack_websetup_t(PacketBuffer& buffer, const websetup_t& record);
websetup_t kel_unpack_websetup_t(PacketBuffer& buffer);
int kel_pack_webuser_t(PacketBuffer& buffer, const webuser_t& record);
webuser_t kel_unpack_webuser_t(PacketBuffer& buffer);

KELAPI_WIRE_RECORD(abva_t, 222);
KELAPI_WIRE_RECORD(cab_t, 654);
KELAPI_WIRE_RECORD(sscode_t, 68);
KELAPI_WIRE_RECORD(ssgroup_t, 64);
KELAPI_WIRE_RECORD(ssperm_t, 48);
KELAPI_WIRE_RECORD(ssuser_t, 228);
KELAPI_WIRE_RECORD(ssusrg_t, 24);
KELAPI_WIRE_RECORD(audesc_t, 76);
KELAPI_WIRE_RECORD(ausetup_t, 52);
KELAPI_WIRE_RECORD(ausum_t, 44);
KELAPI_WIRE_RECORD(autrans_t, 44);
KELAPI_WIRE_RECORD(websetup_t, 156);
KELAPI_WIRE_RECORD(webuser_t, 116);
KELAPI_WIRE_RECORD(abv_t, 149);
KELAPI_WIRE_RECORD(doc_t, 56);
KELAPI_WIRE_RECORD(ddes_t, 62);
KELAPI_WIRE_RECORD(fdes_t, 62);
KELAPI_WIRE_RECORD(fdi_t, 36);
KELAPI_WIRE_RECORD(fol_t, 44);
KELAPI_WIRE_RECORD(ides_t, 64);
KELAPI_WIRE_RECORD(image_t, 60);
KELAPI_WIRE_RECORD(ann_t, 52);
KELAPI_WIRE_RECORD(atxt_t, 66);

// Every record type, in the order of the table below.
using StaticRecordTypes = std::tuple<abva_t, cab_t, sscode_t, ssgroup_t, ssperm_t, ssuser_t,
    ssusrg_t, audesc_t, ausetup_t, ausum_t, autrans_t, websetup_t, webuser_t, abv_t, doc_t, ddes_t,
    fdes_t, fdi_t, fol_t, ides_t, image_t, ann_t, atxt_t>;

// The main server's table numbers: several numbers of one record type are the same table
// read by different keys.
struct StaticTable {
    std::string_view record;
    int first;
    int last;
    int size; // record size in bytes
};

inline constexpr std::array<StaticTable, 23> StaticTables = {{
    {"abva_t", 10000, 10001, 222},
    {"cab_t", 10002, 10003, 654},
    {"sscode_t", 10008, 10009, 68},
    {"ssgroup_t", 10010, 10011, 64},
    {"ssperm_t", 10012, 10014, 48},
    {"ssuser_t", 10015, 10016, 228},
    {"ssusrg_t", 10017, 10019, 24},
    {"audesc_t", 10020, 10021, 76},
    {"ausetup_t", 10022, 10024, 52},
    {"ausum_t", 10025, 10026, 44},
    {"autrans_t", 10027, 10028, 44},
    {"websetup_t", 10029, 10030, 156},
    {"webuser_t", 10031, 10033, 116},
    {"abv_t", 10034, 10035, 149},
    {"doc_t", 10036, 10038, 56},
    {"ddes_t", 10039, 10040, 62},
    {"fdes_t", 10041, 10042, 62},
    {"fdi_t", 10043, 10045, 36},
    {"fol_t", 10046, 10048, 44},
    {"ides_t", 10049, 10050, 64},
    {"image_t", 10051, 10052, 60},
    {"ann_t", 10053, 10054, 52},
    {"atxt_t", 10055, 10056, 66},
}};

// The static table that a table number belongs to; null for any other number.
const StaticTable* find_static_table(int table);
