/*
 * Turns static records into the list elements a client is shown, and elements back into records.
 * record_to_element and element_to_record only copy fields and touch no store; element_of and
 * record_of wrap them with the reads they need. On the way out, a link is first replaced by the
 * folder or document it points at, the description and annotation mark are gathered into
 * ElementExtras, and then the element is made. On the way back, the element supplies a record that
 * carries its key, and the stored record is read with it.
 */
#include "outside/kelsvr/tables/elements.h"

namespace tables {

namespace {

// Merges several lambdas into one callable by inheriting from each and joining their call
// operators into one overload set, so std::visit can pick one by the element's type.
template <class... F> struct Overload : F... {
    using F::operator()...;
};
template <class... F> Overload(F...) -> Overload<F...>;

// Page side bits of the compression byte.
constexpr char page_side_bits = 0x30;

// Points into record when it holds a T and is null otherwise, so the pointer is good only while
// record lives and keeps that alternative.
template <class T> const T* as(const StaticRecord& record)
{
    return std::get_if<T>(&record);
}

} // namespace

// Picks the case by list type, then checks that the record is of a kind that list shows.
// LIST_PAGES with a cab_t, for example, gets null from the image_t test and returns nullopt.
// Values that are not in the record come from extras, which the caller must fill beforehand.
std::optional<ListElement> record_to_element(
    int list_type, const StaticRecord& record, const ElementExtras& extras)
{
    switch (list_type) {
    // Both setup lists accept either record kind, since abva_t and abv_t carry the same four
    // values.
    case LIST_SETUP:
    case LIST_SETUP_VALUES: {
        ISetup setup;
        if (const auto* r = as<abva_t>(record)) {
            setup.class_name = r->abva_class.view();
            setup.key = r->abva_key.view();
            setup.value = r->abva_value.view();
            setup.value2 = r->abva_value2.view();
            return setup;
        }
        if (const auto* r = as<abv_t>(record)) {
            setup.class_name = r->abv_class.view();
            setup.key = r->abv_key.view();
            setup.value = r->abv_value.view();
            setup.value2 = r->abv_value2.view();
            return setup;
        }
        return std::nullopt;
    }
    case LIST_ANNOTATIONS: {
        const auto* r = as<ann_t>(record);
        if (!r)
            return std::nullopt;
        IAnnotation a;
        a.docid = r->ann_docid.view();
        a.docseq = r->ann_docseq;
        a.page = r->ann_page;
        a.seq = r->ann_seq;
        a.cuserid = r->ann_cuserid.view();
        a.type = r->ann_type;
        a.long1 = r->ann_date;
        a.long2 = r->ann_time;
        return a;
    }
    case LIST_CABINETS: {
        const auto* r = as<cab_t>(record);
        if (!r)
            return std::nullopt;
        ICabinet c;
        c.cabid = r->cab_cabid.view();
        c.cabno = r->cab_cabno;
        c.flag = r->cab_flag;
        c.text1 = r->cab_text.view();
        c.text2 = r->cab_text2.view();
        // The rights belong to the asking user, not to the cabinet record, so they come from
        // extras and are dropped when the element is turned back into a record.
        c.long1 = extras.rights;
        c.desc = r->cab_desc.view();
        return c;
    }
    case LIST_DOCUMENTS: {
        const auto* r = as<doc_t>(record);
        if (!r)
            return std::nullopt;
        IDocument d;
        d.docid = r->doc_docid.view();
        d.docseq = r->doc_docseq;
        // The numbered slots differ in meaning per element: here long1 is the date and long2 the
        // time, whereas a folder's long1 is its document count and long2 its date.
        // element_to_record must use the same slots.
        d.short1 = r->doc_pgcnt;
        d.long1 = r->doc_date;
        d.ch1 = r->doc_flag;
        d.text1 = r->doc_sstype.view();
        d.text2 = extras.description;
        d.long2 = r->doc_time;
        d.text5 = r->doc_cuserid.view();
        return d;
    }
    case LIST_FOLDERS: {
        const auto* r = as<fol_t>(record);
        if (!r)
            return std::nullopt;
        IFolder f;
        f.folid = r->fol_folid.view();
        f.folseq = r->fol_folseq;
        f.long1 = r->fol_doccnt;
        f.long2 = r->fol_date;
        f.desc = extras.description;
        return f;
    }
    case LIST_PAGES: {
        const auto* r = as<image_t>(record);
        if (!r)
            return std::nullopt;
        IPage p;
        p.docid = r->image_docid.view();
        p.docseq = r->image_docseq;
        p.page = r->image_page;
        p.page_type = r->image_type;
        // Keeps only the two side bits: a compression byte of 0x52 gives 0x10, since 0x52 & 0x30
        // drops the rest.
        p.ch1 = static_cast<char>(r->image_comp & page_side_bits);
        p.ch2 = extras.annotated ? 'Y' : '\0';
        p.text1 = r->image_volume.view();
        p.text2 = extras.description;
        p.int1 = r->image_formid;
        return p;
    }
    case LIST_FILES: {
        const auto* r = as<image_t>(record);
        if (!r)
            return std::nullopt;
        IFile f;
        f.page_type = r->image_type;
        f.second = static_cast<char>(r->image_comp & page_side_bits);
        f.docid = r->image_docid.view();
        f.docseq = r->image_docseq;
        f.page = r->image_page;
        return f;
    }
    case LIST_GROUPS: {
        const auto* r = as<ssgroup_t>(record);
        if (!r)
            return std::nullopt;
        IGroup g;
        g.name = r->ssgroup_name.view();
        g.long1 = r->ssgroup_long;
        g.desc = r->ssgroup_desc.view();
        return g;
    }
    case LIST_PERMISSIONS: {
        const auto* r = as<ssperm_t>(record);
        if (!r)
            return std::nullopt;
        IPermission p;
        p.object_class = r->ssperm_class.view();
        p.object_name = r->ssperm_object.view();
        p.holder_kind = r->ssperm_kind.view();
        p.holder_name = r->ssperm_holder.view();
        p.allow = r->ssperm_allow;
        p.deny = r->ssperm_deny;
        return p;
    }
    case LIST_SECURITY_CODES: {
        const auto* r = as<sscode_t>(record);
        if (!r)
            return std::nullopt;
        ISscode s;
        s.code = r->sscode_code.view();
        s.name = r->sscode_name.view();
        s.desc = r->sscode_desc.view();
        return s;
    }
    case LIST_USERS: {
        const auto* r = as<ssuser_t>(record);
        if (!r)
            return std::nullopt;
        // Only the id and name are copied out; the other fields of the user record, ssuser_text2
        // among them, stay behind.
        IUser u;
        u.userid = r->ssuser_userid.view();
        u.name = r->ssuser_text1.view();
        return u;
    }
    default:
        return std::nullopt;
    }
}

// Chooses the record by the element's own type. list_type matters only for setup elements, so one
// that does not fit the element is not rejected here. Record fields with no counterpart in the
// element are not set, which makes the result a key for a lookup rather than a full copy.
std::optional<StaticRecord> element_to_record(int list_type, const ListElement& element)
{
    return std::visit(Overload {
                          [&](const ISetup& s) -> std::optional<StaticRecord> {
                              // The same element type stands for two tables: LIST_SETUP gives an
                              // abv_t, any other list type an abva_t.
                              if (list_type == LIST_SETUP) {
                                  abv_t r;
                                  r.abv_class = s.class_name.view();
                                  r.abv_key = s.key.view();
                                  r.abv_value = s.value.view();
                                  r.abv_value2 = s.value2.view();
                                  return r;
                              }
                              abva_t r;
                              r.abva_class = s.class_name.view();
                              r.abva_key = s.key.view();
                              r.abva_value = s.value.view();
                              r.abva_value2 = s.value2.view();
                              return r;
                          },
                          [](const IAnnotation& a) -> std::optional<StaticRecord> {
                              ann_t r;
                              r.ann_docid = a.docid.view();
                              r.ann_docseq = a.docseq;
                              r.ann_page = a.page;
                              r.ann_seq = a.seq;
                              r.ann_cuserid = a.cuserid.view();
                              r.ann_type = a.type;
                              r.ann_date = a.long1;
                              r.ann_time = a.long2;
                              return r;
                          },
                          [](const ICabinet& c) -> std::optional<StaticRecord> {
                              cab_t r;
                              r.cab_cabid = c.cabid.view();
                              r.cab_cabno = c.cabno;
                              r.cab_flag = c.flag;
                              r.cab_text = c.text1.view();
                              r.cab_text2 = c.text2.view();
                              r.cab_desc = c.desc.view();
                              return r;
                          },
                          [](const IDocument& d) -> std::optional<StaticRecord> {
                              doc_t r;
                              r.doc_docid = d.docid.view();
                              r.doc_docseq = d.docseq;
                              r.doc_pgcnt = d.short1;
                              r.doc_date = d.long1;
                              r.doc_flag = d.ch1;
                              r.doc_sstype = d.text1.view();
                              r.doc_time = d.long2;
                              r.doc_cuserid = d.text5.view();
                              return r;
                          },
                          [](const IFolder& f) -> std::optional<StaticRecord> {
                              fol_t r;
                              r.fol_folid = f.folid.view();
                              r.fol_folseq = f.folseq;
                              r.fol_doccnt = f.long1;
                              r.fol_date = f.long2;
                              return r;
                          },
                          [](const IPage& p) -> std::optional<StaticRecord> {
                              // The element's ch1 holds only the side bits, so the full
                              // compression byte cannot be rebuilt from it and is not set.
                              image_t r;
                              r.image_docid = p.docid.view();
                              r.image_docseq = p.docseq;
                              r.image_page = p.page;
                              r.image_type = p.page_type;
                              r.image_volume = p.text1.view();
                              r.image_formid = p.int1;
                              return r;
                          },
                          [](const IFile& f) -> std::optional<StaticRecord> {
                              // Document id, sequence and page are the three fields of image_t's
                              // first key, so they are enough to find the record.
                              image_t r;
                              r.image_docid = f.docid.view();
                              r.image_docseq = f.docseq;
                              r.image_page = f.page;
                              r.image_type = f.page_type;
                              return r;
                          },
                          [](const IGroup& g) -> std::optional<StaticRecord> {
                              ssgroup_t r;
                              r.ssgroup_name = g.name.view();
                              r.ssgroup_long = g.long1;
                              r.ssgroup_desc = g.desc.view();
                              return r;
                          },
                          [](const IPermission& p) -> std::optional<StaticRecord> {
                              ssperm_t r;
                              r.ssperm_class = p.object_class.view();
                              r.ssperm_object = p.object_name.view();
                              r.ssperm_kind = p.holder_kind.view();
                              r.ssperm_holder = p.holder_name.view();
                              r.ssperm_allow = p.allow;
                              r.ssperm_deny = p.deny;
                              return r;
                          },
                          [](const ISscode& s) -> std::optional<StaticRecord> {
                              sscode_t r;
                              r.sscode_code = s.code.view();
                              r.sscode_name = s.name.view();
                              r.sscode_desc = s.desc.view();
                              return r;
                          },
                          [](const IUser& u) -> std::optional<StaticRecord> {
                              ssuser_t r;
                              r.ssuser_userid = u.userid.view();
                              r.ssuser_text1 = u.name.view();
                              return r;
                          },
                          [](const auto&) -> std::optional<StaticRecord> { return std::nullopt; },
                      },
        element);
}

namespace {

// The table number whose first key finds a record of the kind.
int first_key_table(const StaticRecord& record)
{
    const TableSchema& schema = schema_of(record);
    return schema.first + 1;
}

} // namespace

// Works on a copy, shown, and assigns element only at the end, so a failure leaves the caller's
// element as it was. A record that is not a link is taken as given and not read again. A link's
// target is read before the list type is checked, so a missing target returns the read's error.
int element_of(TableStore& store, const Scope& scope, int list_type, const StaticRecord& record,
    std::int32_t rights, ListElement& element)
{
    StaticRecord shown = record;
    // A link shows the folder of a document's folder list, or the document of a folder's.
    if (const auto* link = as<fdi_t>(record)) {
        // link points into record, not shown, so it stays valid while shown is replaced. Only id
        // and sequence are set because those two form the first key of both fol_t and doc_t; the
        // read fills in the rest.
        if (list_type == LIST_FOLDERS) {
            fol_t folder;
            folder.fol_folid = link->fdi_folid.view();
            folder.fol_folseq = link->fdi_folseq;
            shown = folder;
        } else {
            doc_t document;
            document.doc_docid = link->fdi_docid.view();
            document.doc_docseq = link->fdi_docseq;
            shown = document;
        }
        if (int rc = store.read(scope, first_key_table(shown), shown, nullptr); rc != 0)
            return rc;
    }
    ElementExtras extras;
    extras.rights = rights;
    const TableSchema& schema = schema_of(shown);
    // text_kind is -1 for kinds without text rows, such as cab_t, and those skip the read. For a
    // document it names ddes_t, for a page ides_t.
    if (schema.text_kind >= 0)
        store.text_read(scope, schema.first, shown, extras.description);
    if (const auto* page = as<image_t>(shown)) {
        ann_t key;
        key.ann_docid = page->image_docid.view();
        key.ann_docseq = page->image_docseq;
        key.ann_page = page->image_page;
        std::int32_t count = 0;
        // The temporary record serves only to look up the kind; the reference is to the shared
        // schema and outlives it.
        const TableSchema& ann = schema_of(StaticRecord(key));
        // offset_in_key(0, 3) is where ann_seq starts in the first key, which equals the combined
        // width of document id, sequence and page. Comparing just that many bytes counts the
        // annotations of this page whatever their own number.
        store.count(scope, ann.first + 1, key, ann.offset_in_key(0, 3), count);
        extras.annotated = count > 0;
    }
    auto made = record_to_element(list_type, shown, extras);
    // Reached when the list type does not show this record, for example LIST_CABINETS with a link
    // that led to a document.
    if (!made)
        return error_not_found;
    element = std::move(*made);
    return 0;
}

// key goes into the read with the element's values and comes back as the stored record, so values
// edited in the element do not survive. An element with no record behind it fails before any read,
// and record is assigned only on success.
int record_of(TableStore& store, const Scope& scope, int list_type, const ListElement& element,
    StaticRecord& record)
{
    auto key = element_to_record(list_type, element);
    if (!key)
        return error_not_found;
    if (int rc = store.read(scope, first_key_table(*key), *key, nullptr); rc != 0)
        return rc;
    record = std::move(*key);
    return 0;
}

} // namespace tables
