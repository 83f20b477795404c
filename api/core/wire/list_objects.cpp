/*
 * Turns the list element objects into wire items and back. Each wire_fields overload lists one
 * record's members as a tuple of references, and the templates pack_record and unpack_record work
 * from that list, so most functions here only pick the type. Because both directions use one list,
 * a field added or moved there changes sending and receiving together, but a peer built with
 * another order would misread the data. ITable has no list: its number has a different width on
 * the wire, so its two functions are written by hand and must be kept in step.
 */
#include "api/core/wire/list_objects.h"

#include "api/core/wire/record_fields.h"

// Each object's wire fields, in wire order (found by the packers of record_fields.h).

static auto wire_fields(RecordOf<IAnnotation> auto& r)
{
    // std::tie yields references, const ones when r is const, so the same list serves to read the
    // fields for packing and to fill them on unpacking. docseq, page and seq share one type:
    // swapping two of them here compiles and keeps the message length, yet puts the values into
    // the wrong fields at the far end.
    return std::tie(
        r.selected, r.docid, r.docseq, r.page, r.seq, r.cuserid, r.type, r.long1, r.long2);
}

static auto wire_fields(RecordOf<ICabinet> auto& r)
{
    return std::tie(r.selected, r.cabid, r.cabno, r.flag, r.text1, r.text2, r.long1, r.desc);
}

static auto wire_fields(RecordOf<IDocument> auto& r)
{
    // gap is left out here but still takes part in the defaulted operator==, so an IDocument whose
    // gap holds nonzero bytes does not equal its unpacked copy.
    return std::tie(r.selected, r.docid, r.docseq, r.short1, r.long1, r.ch1, r.text1, r.text2,
        r.text3, r.short2, r.text4, r.long2, r.short3, r.text5);
}

static auto wire_fields(RecordOf<IElement> auto& r)
{
    // Do not sort this into declaration order: long_text must stay ahead of short_text, or the
    // receiver takes one text for the other.
    return std::tie(r.selected, r.ch1, r.short1, r.long_text, r.short_text);
}

static auto wire_fields(RecordOf<IFaxStatus> auto& r)
{
    // shorts is passed as one array of seven; changing its length in the struct changes what
    // travels without an edit here.
    return std::tie(r.selected, r.long1, r.long2, r.long3, r.text1, r.ch1, r.text2, r.text3,
        r.text4, r.text5, r.text6, r.text7, r.ch2, r.shorts);
}

static auto wire_fields(RecordOf<IFile> auto& r)
{
    return std::tie(r.selected, r.number, r.page_type, r.second, r.path, r.form_group, r.form_name,
        r.docid, r.docseq, r.page, r.second_number);
}

static auto wire_fields(RecordOf<IFolder> auto& r)
{
    return std::tie(r.selected, r.folid, r.folseq, r.long1, r.long2, r.desc);
}

static auto wire_fields(RecordOf<IGroup> auto& r)
{
    return std::tie(r.selected, r.name, r.long1, r.desc);
}

static auto wire_fields(RecordOf<ILexicon> auto& r)
{
    return std::tie(r.selected, r.name, r.path);
}

static auto wire_fields(RecordOf<IMatch> auto& r)
{
    return std::tie(r.selected, r.docid, r.docseq, r.short1, r.long1, r.long2);
}

static auto wire_fields(RecordOf<IModemStatus> auto& r)
{
    return std::tie(r.selected, r.text1, r.text2, r.text3, r.text4);
}

static auto wire_fields(RecordOf<IOcr> auto& r)
{
    return std::tie(r.selected, r.long1, r.long2, r.long3, r.ch1, r.text1, r.text2, r.short1,
        r.text3, r.short2, r.short3);
}

static auto wire_fields(RecordOf<IPage> auto& r)
{
    return std::tie(r.selected, r.docid, r.docseq, r.page, r.page_type, r.ch1, r.ch2, r.text1,
        r.text2, r.text3, r.short1, r.text4, r.int1);
}

static auto wire_fields(RecordOf<IPermission> auto& r)
{
    return std::tie(
        r.selected, r.object_class, r.object_name, r.holder_kind, r.holder_name, r.allow, r.deny);
}

static auto wire_fields(RecordOf<IPhoneBook> auto& r)
{
    // Texts of equal width, such as text7 to text10 with 15 bytes each, have one type, so the
    // compiler cannot notice two of them exchanged.
    return std::tie(r.selected, r.text1, r.text2, r.text3, r.text4, r.text5, r.text6, r.text7,
        r.text8, r.text9, r.text10, r.text11, r.text12, r.text13);
}

static auto wire_fields(RecordOf<IResource> auto& r)
{
    return std::tie(
        r.selected, r.ch1, r.ch2, r.text1, r.text2, r.text3, r.text4, r.text5, r.short1);
}

static auto wire_fields(RecordOf<ISetup> auto& r)
{
    return std::tie(r.selected, r.class_name, r.key, r.value, r.value2);
}

static auto wire_fields(RecordOf<ISignature> auto& r)
{
    // values holds doubles that travel in thousandths, so 12.3456 cannot come back exactly and the
    // unpacked object may differ from the one sent.
    return std::tie(r.selected, r.short1, r.text1, r.ch1, r.values, r.text2);
}

static auto wire_fields(RecordOf<ISscode> auto& r)
{
    return std::tie(r.selected, r.code, r.name, r.desc);
}

static auto wire_fields(RecordOf<ITemplate> auto& r)
{
    return std::tie(r.selected, r.ch1, r.text1, r.text2, r.short1, r.text3);
}

static auto wire_fields(RecordOf<ITraining> auto& r)
{
    // These are the same field types as in ILexicon, so the bytes of one unpack as the other
    // without an error; the caller must know which type was sent.
    return std::tie(r.selected, r.name, r.path);
}

static auto wire_fields(RecordOf<IUser> auto& r)
{
    return std::tie(r.selected, r.userid, r.name);
}

int kel_pack_IAnnotation(PacketBuffer& buffer, const IAnnotation& object)
{
    // A result of 1 means the fields were packed; the last of them may still sit in the buffer
    // until kel_send runs.
    return pack_record(buffer, object);
}

IAnnotation kel_unpack_IAnnotation(PacketBuffer& buffer)
{
    // The object comes back by value even after a failed read, so a caller learns of the failure
    // from the buffer and not from the object.
    return unpack_record<IAnnotation>(buffer);
}

int kel_pack_ICabinet(PacketBuffer& buffer, const ICabinet& object)
{
    return pack_record(buffer, object);
}

ICabinet kel_unpack_ICabinet(PacketBuffer& buffer)
{
    return unpack_record<ICabinet>(buffer);
}

int kel_pack_IDocument(PacketBuffer& buffer, const IDocument& object)
{
    return pack_record(buffer, object);
}

IDocument kel_unpack_IDocument(PacketBuffer& buffer)
{
    return unpack_record<IDocument>(buffer);
}

int kel_pack_IElement(PacketBuffer& buffer, const IElement& object)
{
    return pack_record(buffer, object);
}

IElement kel_unpack_IElement(PacketBuffer& buffer)
{
    return unpack_record<IElement>(buffer);
}

int kel_pack_IFaxStatus(PacketBuffer& buffer, const IFaxStatus& object)
{
    return pack_record(buffer, object);
}

IFaxStatus kel_unpack_IFaxStatus(PacketBuffer& buffer)
{
    return unpack_record<IFaxStatus>(buffer);
}

int kel_pack_IFile(PacketBuffer& buffer, const IFile& object)
{
    return pack_record(buffer, object);
}

IFile kel_unpack_IFile(PacketBuffer& buffer)
{
    return unpack_record<IFile>(buffer);
}

int kel_pack_IFolder(PacketBuffer& buffer, const IFolder& object)
{
    return pack_record(buffer, object);
}

IFolder kel_unpack_IFolder(PacketBuffer& buffer)
{
    return unpack_record<IFolder>(buffer);
}

int kel_pack_IGroup(PacketBuffer& buffer, const IGroup& object)
{
    return pack_record(buffer, object);
}

IGroup kel_unpack_IGroup(PacketBuffer& buffer)
{
    return unpack_record<IGroup>(buffer);
}

int kel_pack_ILexicon(PacketBuffer& buffer, const ILexicon& object)
{
    return pack_record(buffer, object);
}

ILexicon kel_unpack_ILexicon(PacketBuffer& buffer)
{
    return unpack_record<ILexicon>(buffer);
}

int kel_pack_IMatch(PacketBuffer& buffer, const IMatch& object)
{
    return pack_record(buffer, object);
}

IMatch kel_unpack_IMatch(PacketBuffer& buffer)
{
    return unpack_record<IMatch>(buffer);
}

int kel_pack_IModemStatus(PacketBuffer& buffer, const IModemStatus& object)
{
    return pack_record(buffer, object);
}

IModemStatus kel_unpack_IModemStatus(PacketBuffer& buffer)
{
    return unpack_record<IModemStatus>(buffer);
}

int kel_pack_IOcr(PacketBuffer& buffer, const IOcr& object)
{
    return pack_record(buffer, object);
}

IOcr kel_unpack_IOcr(PacketBuffer& buffer)
{
    return unpack_record<IOcr>(buffer);
}

int kel_pack_IPage(PacketBuffer& buffer, const IPage& object)
{
    return pack_record(buffer, object);
}

IPage kel_unpack_IPage(PacketBuffer& buffer)
{
    return unpack_record<IPage>(buffer);
}

int kel_pack_IPermission(PacketBuffer& buffer, const IPermission& object)
{
    return pack_record(buffer, object);
}

IPermission kel_unpack_IPermission(PacketBuffer& buffer)
{
    return unpack_record<IPermission>(buffer);
}

int kel_pack_IPhoneBook(PacketBuffer& buffer, const IPhoneBook& object)
{
    return pack_record(buffer, object);
}

IPhoneBook kel_unpack_IPhoneBook(PacketBuffer& buffer)
{
    return unpack_record<IPhoneBook>(buffer);
}

int kel_pack_IResource(PacketBuffer& buffer, const IResource& object)
{
    return pack_record(buffer, object);
}

IResource kel_unpack_IResource(PacketBuffer& buffer)
{
    return unpack_record<IResource>(buffer);
}

int kel_pack_ISetup(PacketBuffer& buffer, const ISetup& object)
{
    return pack_record(buffer, object);
}

ISetup kel_unpack_ISetup(PacketBuffer& buffer)
{
    return unpack_record<ISetup>(buffer);
}

int kel_pack_ISignature(PacketBuffer& buffer, const ISignature& object)
{
    return pack_record(buffer, object);
}

ISignature kel_unpack_ISignature(PacketBuffer& buffer)
{
    return unpack_record<ISignature>(buffer);
}

int kel_pack_ISscode(PacketBuffer& buffer, const ISscode& object)
{
    return pack_record(buffer, object);
}

ISscode kel_unpack_ISscode(PacketBuffer& buffer)
{
    return unpack_record<ISscode>(buffer);
}

int kel_pack_ITable(PacketBuffer& buffer, const ITable& object)
{
    // Keeps one item open across the three fields, so a secret mark waiting in the buffer covers
    // the whole table and not just its first field.
    PacketItemScope item(buffer);
    // Combining with &= lets all three packers run even after a failure; the result is 1 only if
    // each of them returned 1.
    int sent = kel_pack_ch(buffer, object.selected);
    sent &= kel_pack_Ilong(buffer, object.number);
    sent &= kel_pack_str(buffer, object.name);
    return sent;
}

// Must read in the order kel_pack_ITable writes. The number is cut to 16 bits through an unsigned
// type: 65537 (0x00010001) becomes 1, and 40000 (0x9C40) becomes -25536. A number packed from an
// ITable was a short already, so it comes back unchanged.
ITable kel_unpack_ITable(PacketBuffer& buffer)
{
    ITable object;
    object.selected = kel_unpack_ch(buffer);
    // Only the low 16 bits have a place in the object.
    object.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(kel_unpack_Ilong(buffer)));
    kel_unpack_str(buffer, object.name);
    return object;
}

int kel_pack_ITemplate(PacketBuffer& buffer, const ITemplate& object)
{
    return pack_record(buffer, object);
}

ITemplate kel_unpack_ITemplate(PacketBuffer& buffer)
{
    return unpack_record<ITemplate>(buffer);
}

int kel_pack_ITraining(PacketBuffer& buffer, const ITraining& object)
{
    return pack_record(buffer, object);
}

ITraining kel_unpack_ITraining(PacketBuffer& buffer)
{
    return unpack_record<ITraining>(buffer);
}

int kel_pack_IUser(PacketBuffer& buffer, const IUser& object)
{
    return pack_record(buffer, object);
}

IUser kel_unpack_IUser(PacketBuffer& buffer)
{
    return unpack_record<IUser>(buffer);
}
