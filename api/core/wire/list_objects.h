// The list element objects: the records in which the elements of the server's lists
// travel (documents of a folder, pages of a document, search matches, fax queue entries,
// OCR jobs ...), and their packers. Byte 0 of every object is its selection mark in the
// server list and travels with it; `gap` bytes never travel, and a received object starts
// from zeros, so they arrive as zero. IFile also tells the page viewer which page file to
// show. Sizes are checked at compile time.
//
//   IFile file;
//   file.path = "/srv/cab/00/0001.tif";
//   kel_pack_IFile(buffer, file);
#pragma once

#include "api/core/wire/fixed_text.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/wire_record.h"

#include <array>
#include <cstdint>
#include <tuple>

struct IAnnotation {
    char selected = 0;
    FixedText<15> docid;
    std::int16_t docseq = 0;
    std::int16_t page = 0;
    std::int16_t seq = 0; // object sequence
    FixedText<9> cuserid;
    char type = 0; // object type
    std::int32_t long1 = 0;
    std::int32_t long2 = 0;
    bool operator==(const IAnnotation&) const = default;
};

struct ICabinet {
    char selected = 0;
    FixedText<15> cabid;
    std::int16_t cabno = 0;
    char flag = 0;
    FixedText<15> text1;
    FixedText<66> text2;
    std::int32_t long1 = 0;
    FixedText<44> desc;
    bool operator==(const ICabinet&) const = default;
};

struct IDocument {
    char selected = 0;
    std::array<char, 17> gap {};
    FixedText<16> docid;
    std::int16_t docseq = 0;
    std::int16_t short1 = 0;
    std::int32_t long1 = 0;
    char ch1 = 0;
    FixedText<15> text1;
    FixedText<41> text2;
    FixedText<15> text3;
    std::int16_t short2 = 0;
    FixedText<42> text4;
    std::int32_t long2 = 0;
    std::int16_t short3 = 0;
    FixedText<10> text5;
    bool operator==(const IDocument&) const = default;
};

// The long text is kept after the short one but travels before it.
struct IElement {
    char selected = 0;
    char ch1 = 0;
    std::int16_t short1 = 0;
    FixedText<9> short_text;
    FixedText<1025> long_text;
    bool operator==(const IElement&) const = default;
};

struct IFaxStatus {
    char selected = 0;
    std::array<char, 3> gap {};
    std::int32_t long1 = 0;
    std::int32_t long2 = 0;
    std::int32_t long3 = 0;
    FixedText<9> text1;
    char ch1 = 0;
    FixedText<16> text2;
    FixedText<31> text3;
    FixedText<31> text4;
    FixedText<8> text5;
    FixedText<13> text6;
    FixedText<7> text7;
    char ch2 = 0;
    std::array<std::int16_t, 7> shorts {};
    bool operator==(const IFaxStatus&) const = default;
};

// The page file the page viewer shows, and the document page it belongs to.
struct IFile {
    char selected = 0;
    std::int16_t number = 0;
    char page_type = 0; // page type letter
    char second = 0;
    std::array<char, 65> gap {};
    FixedText<256> path; // page file
    FixedText<256> form_group; // group directory of a COLD page's form definition
    FixedText<273> form_name; // form name of a COLD page
    FixedText<16> docid;
    std::int16_t docseq = 0;
    std::int16_t page = 0;
    std::int32_t second_number = 0;
    bool operator==(const IFile&) const = default;
};

struct IFolder {
    char selected = 0;
    std::array<char, 17> gap {};
    FixedText<16> folid;
    std::int16_t folseq = 0;
    std::int32_t long1 = 0;
    std::int32_t long2 = 0;
    FixedText<44> desc;
    bool operator==(const IFolder&) const = default;
};

struct IGroup {
    char selected = 0;
    FixedText<11> name;
    std::int32_t long1 = 0;
    FixedText<44> desc;
    bool operator==(const IGroup&) const = default;
};

struct ILexicon {
    char selected = 0;
    FixedText<15> name;
    FixedText<70> path;
    bool operator==(const ILexicon&) const = default;
};

struct IMatch {
    char selected = 0;
    std::array<char, 17> gap {};
    FixedText<16> docid;
    std::int16_t docseq = 0;
    std::int16_t short1 = 0;
    std::int32_t long1 = 0;
    std::int32_t long2 = 0;
    bool operator==(const IMatch&) const = default;
};

struct IModemStatus {
    char selected = 0;
    FixedText<15> text1;
    FixedText<32> text2;
    FixedText<9> text3;
    FixedText<12> text4;
    bool operator==(const IModemStatus&) const = default;
};

struct IOcr {
    char selected = 0;
    std::array<char, 3> gap {};
    std::int32_t long1 = 0;
    std::int32_t long2 = 0;
    std::int32_t long3 = 0;
    char ch1 = 0;
    FixedText<9> text1;
    FixedText<16> text2;
    std::int16_t short1 = 0;
    FixedText<16> text3;
    std::int16_t short2 = 0;
    std::int16_t short3 = 0;
    bool operator==(const IOcr&) const = default;
};

struct IPage {
    char selected = 0;
    std::array<char, 17> gap {};
    FixedText<16> docid;
    std::int16_t docseq = 0;
    std::int16_t page = 0;
    char page_type = 0; // page type letter
    char ch1 = 0;
    char ch2 = 0;
    FixedText<15> text1;
    FixedText<41> text2;
    FixedText<15> text3;
    std::int16_t short1 = 0;
    FixedText<42> text4;
    std::int32_t int1 = 0;
    bool operator==(const IPage&) const = default;
};

struct IPermission {
    char selected = 0;
    FixedText<2> object_class;
    FixedText<21> object_name;
    FixedText<2> holder_kind;
    FixedText<10> holder_name;
    std::int32_t allow = 0; // PermissionMask bits
    std::int32_t deny = 0;
    bool operator==(const IPermission&) const = default;
};

struct IPhoneBook {
    char selected = 0;
    FixedText<16> text1;
    FixedText<9> text2;
    FixedText<9> text3;
    FixedText<80> text4;
    FixedText<31> text5;
    FixedText<31> text6;
    FixedText<15> text7;
    FixedText<15> text8;
    FixedText<15> text9;
    FixedText<15> text10;
    FixedText<41> text11;
    FixedText<81> text12;
    FixedText<21> text13;
    bool operator==(const IPhoneBook&) const = default;
};

struct IResource {
    char selected = 0;
    char ch1 = 0;
    char ch2 = 0;
    FixedText<70> text1;
    FixedText<70> text2;
    FixedText<70> text3;
    FixedText<41> text4;
    FixedText<256> text5;
    std::int16_t short1 = 0;
    bool operator==(const IResource&) const = default;
};

// The fields of abva_t.
struct ISetup {
    char selected = 0;
    FixedText<11> class_name;
    FixedText<70> key;
    FixedText<70> value;
    FixedText<70> value2;
    bool operator==(const ISetup&) const = default;
};

// Its doubles are coordinates and measures: they travel in thousandths.
struct ISignature {
    char selected = 0;
    std::int16_t short1 = 0;
    FixedText<256> text1;
    char ch1 = 0;
    std::array<double, 4> values {};
    FixedText<256> text2;
    bool operator==(const ISignature&) const = default;
};

// The fields of sscode_t.
struct ISscode {
    char selected = 0;
    FixedText<2> code;
    FixedText<21> name;
    FixedText<41> desc;
    bool operator==(const ISscode&) const = default;
};

// The table number is a short here and a 4-byte value on the wire.
struct ITable {
    char selected = 0;
    std::int16_t number = 0;
    FixedText<42> name;
    bool operator==(const ITable&) const = default;
};

struct ITemplate {
    char selected = 0;
    char ch1 = 0;
    FixedText<11> text1;
    FixedText<71> text2;
    std::int16_t short1 = 0;
    FixedText<16> text3;
    bool operator==(const ITemplate&) const = default;
};

struct ITraining {
    char selected = 0;
    FixedText<15> name;
    FixedText<70> path;
    bool operator==(const ITraining&) const = default;
};

struct IUser {
    char selected = 0;
    FixedText<9> userid;
    FixedText<31> name;
    bool operator==(const IUser&) const = default;
};

// Packers: the fields in wire order; 1, or 0 when a packet could not be sent. Unpackers:
// the object from zeros, its fields read in the same order.
int kel_pack_IAnnotation(PacketBuffer& buffer, const IAnnotation& object);
IAnnotation kel_unpack_IAnnotation(PacketBuffer& buffer);
int kel_pack_ICabinet(PacketBuffer& buffer, const ICabinet& object);
ICabinet kel_unpack_ICabinet(PacketBuffer& buffer);
int kel_pack_IDocument(PacketBuffer& buffer, const IDocument& object);
IDocument kel_unpack_IDocument(PacketBuffer& buffer);
int kel_pack_IElement(PacketBuffer& buffer, const IElement& object);
IElement kel_unpack_IElement(PacketBuffer& buffer);
int kel_pack_IFaxStatus(PacketBuffer& buffer, const IFaxStatus& object);
IFaxStatus kel_unpack_IFaxStatus(PacketBuffer& buffer);
int kel_pack_IFile(PacketBuffer& buffer, const IFile& object);
IFile kel_unpack_IFile(PacketBuffer& buffer);
int kel_pack_IFolder(PacketBuffer& buffer, const IFolder& object);
IFolder kel_unpack_IFolder(PacketBuffer& buffer);
int kel_pack_IGroup(PacketBuffer& buffer, const IGroup& object);
IGroup kel_unpack_IGroup(PacketBuffer& buffer);
int kel_pack_ILexicon(PacketBuffer& buffer, const ILexicon& object);
ILexicon kel_unpack_ILexicon(PacketBuffer& buffer);
int kel_pack_IMatch(PacketBuffer& buffer, const IMatch& object);
IMatch kel_unpack_IMatch(PacketBuffer& buffer);
int kel_pack_IModemStatus(PacketBuffer& buffer, const IModemStatus& object);
IModemStatus kel_unpack_IModemStatus(PacketBuffer& buffer);
int kel_pack_IOcr(PacketBuffer& buffer, const IOcr& object);
IOcr kel_unpack_IOcr(PacketBuffer& buffer);
int kel_pack_IPage(PacketBuffer& buffer, const IPage& object);
IPage kel_unpack_IPage(PacketBuffer& buffer);
int kel_pack_IPermission(PacketBuffer& buffer, const IPermission& object);
IPermission kel_unpack_IPermission(PacketBuffer& buffer);
int kel_pack_IPhoneBook(PacketBuffer& buffer, const IPhoneBook& object);
IPhoneBook kel_unpack_IPhoneBook(PacketBuffer& buffer);
int kel_pack_IResource(PacketBuffer& buffer, const IResource& object);
IResource kel_unpack_IResource(PacketBuffer& buffer);
int kel_pack_ISetup(PacketBuffer& buffer, const ISetup& object);
ISetup kel_unpack_ISetup(PacketBuffer& buffer);
int kel_pack_ISignature(PacketBuffer& buffer, const ISignature& object);
ISignature kel_unpack_ISignature(PacketBuffer& buffer);
int kel_pack_ISscode(PacketBuffer& buffer, const ISscode& object);
ISscode kel_unpack_ISscode(PacketBuffer& buffer);
int kel_pack_ITable(PacketBuffer& buffer, const ITable& object);
ITable kel_unpack_ITable(PacketBuffer& buffer);
int kel_pack_ITemplate(PacketBuffer& buffer, const ITemplate& object);
ITemplate kel_unpack_ITemplate(PacketBuffer& buffer);
int kel_pack_ITraining(PacketBuffer& buffer, const ITraining& object);
ITraining kel_unpack_ITraining(PacketBuffer& buffer);
int kel_pack_IUser(PacketBuffer& buffer, const IUser& object);
IUser kel_unpack_IUser(PacketBuffer& buffer);

KELAPI_WIRE_RECORD(IAnnotation, 40);
KELAPI_WIRE_RECORD(ICabinet, 148);
KELAPI_WIRE_RECORD(IDocument, 176);
KELAPI_WIRE_RECORD(IElement, 1038);
KELAPI_WIRE_RECORD(IFaxStatus, 148);
KELAPI_WIRE_RECORD(IFile, 880);
KELAPI_WIRE_RECORD(IFolder, 88);
KELAPI_WIRE_RECORD(IGroup, 60);
KELAPI_WIRE_RECORD(ILexicon, 86);
KELAPI_WIRE_RECORD(IMatch, 48);
KELAPI_WIRE_RECORD(IModemStatus, 69);
KELAPI_WIRE_RECORD(IOcr, 64);
KELAPI_WIRE_RECORD(IPage, 160);
KELAPI_WIRE_RECORD(IPermission, 44);
KELAPI_WIRE_RECORD(IPhoneBook, 380);
KELAPI_WIRE_RECORD(IResource, 512);
KELAPI_WIRE_RECORD(ISetup, 222);
KELAPI_WIRE_RECORD(ISignature, 552);
KELAPI_WIRE_RECORD(ISscode, 65);
KELAPI_WIRE_RECORD(ITable, 46);
KELAPI_WIRE_RECORD(ITemplate, 102);
KELAPI_WIRE_RECORD(ITraining, 86);
KELAPI_WIRE_RECORD(IUser, 41);

// Every object type, in the order of their wire type codes.
using ListObjectTypes = std::tuple<IAnnotation, ICabinet, IDocument, IElement, IFaxStatus, IFile,
    IFolder, IGroup, ILexicon, IMatch, IModemStatus, IOcr, IPermission, IPage, IPhoneBook,
    IResource, ISetup, ISignature, ISscode, ITable, ITemplate, ITraining, IUser>;
