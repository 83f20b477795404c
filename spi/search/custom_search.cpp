// Custom search through the cabinet's field-map form, and custom fields of documents,
// folders and pages read from their descriptions by the cabinet's field tags.
#include "spi/search/custom_search.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/dates.h"
#include "api/core/services/temp_name.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/paths.h"
#include "spi/search/cabinet_info.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int document_object = 10036;
constexpr int folder_object = 10046;
constexpr int page_object = 10051;
constexpr std::size_t max_fields = 100;
// Returned by IuCustomSearchOpen for a cabinet without a field map. IuCustomSearch tests for this
// number to store a sample of its input, so it must differ from the other errors.
constexpr int no_custom_search = 261;

// The fields of the object asked for last. Kind, id, seq and page together are the key; page stays
// 0 for documents and folders. Callers usually ask for count, label and value of the same object
// in turn, and this spares the server calls in between.
struct FieldCache {
    int kind = 0;
    std::string id;
    std::int16_t seq = 0;
    std::int16_t page = 0;
    bool valid = false;
    std::vector<std::string> fields; // "TAG:value"
    // Positions in fields, arranged by the order of the tags. Position numbers given by callers
    // refer to this vector, not to fields.
    std::vector<std::size_t> index; // fields in [FieldTags] order
    // Number of fields less those whose tag entry has an empty label.
    std::int32_t visible = 0;
};

// One definition for the whole process. The tags can be loaded while open is false, namely for a
// cabinet without a field map, so custom fields depend on tags and searching depends on form.
struct CustomSearch {
    KelForm* form = nullptr;
    bool open = false;
    std::string cabinet;
    int version = 493;
    std::vector<std::string> tags;
    // Opens of the same cabinet beyond the first. At 0 the next close frees the definition.
    int references = 0;
    FieldCache cache;
    int show_matches = 0;
};

CustomSearch& state()
{
    static CustomSearch s;
    return s;
}

ServerHandle* server()
{
    return KelGetServerKel();
}

// The text cut to the buffer, always terminated.
void copy_out(std::string_view text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    // One byte is kept for the terminator: "Invoice" in a buffer of 5 becomes "Invo".
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = std::min(room, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Fetches a host file; the local copy and whether it is temporary.
ErrorWord fetch(const cab_t& cabinet, const std::string& remote, std::string& local, char& temporary)
{
    // The request takes addresses of strings, so the cabinet's text and the constant path are
    // copied into locals that live through the call.
    std::string host = cabinet.cab_text.str();
    std::string path = remote;
    temporary = 0;
    local.clear();
    return api_send(server(), SvrGetFile, {&host, &path, 0, 0, &local, &temporary});
}

void drop_local(const std::string& local, char temporary)
{
    // A local copy not marked temporary is left where it is.
    if (temporary && !local.empty())
        std::remove(local.c_str());
}

// The tag must match exactly, case included, and the first such entry wins. The pointer leads into
// the state's tags and is lost when they are cleared or loaded again.
const std::string* entry_of(std::string_view tag)
{
    for (const std::string& entry : state().tags)
        if (tag_entry_tag(entry) == tag)
            return &entry;
    return nullptr;
}

bool listed(std::string_view tag)
{
    return entry_of(tag) != nullptr;
}

// Tags and cached fields go together with the form, because the cache was built from those tags.
// The version is left as it is; the next open sets it.
void free_definition()
{
    CustomSearch& s = state();
    s.tags.clear();
    s.cache = FieldCache {};
    if (s.form)
        KelFormClose(s.form);
    s.form = nullptr;
    s.open = false;
    s.cabinet.clear();
    s.references = 0;
}

const char* type_word(char letter)
{
    switch (letter) {
    case 'T':
        return "Scan";
    case 'J':
        return "Pict";
    case 'C':
        return "Form";
    case 'F':
        return "FormX";
    case 'M':
        return "FormD";
    case 'A':
        return "Text";
    default:
        return "Unknown";
    }
}

// The id's field: its own tag when listed, else a listed prefix of it.
void add_id_field(std::vector<std::string>& fields, std::string_view tag, const std::string& id)
{
    // The id's own tag goes first. Failing that, the letters in front of the first digit may be a
    // tag: with "INV" listed, "INV00123" becomes "INV:00123".
    if (listed(tag)) {
        fields.push_back(std::string(tag) + ":" + id);
        return;
    }
    const std::size_t digit = id.find_first_of("0123456789");
    // An id that starts with a digit has no prefix to look up.
    if (digit == 0 || id.empty())
        return;
    const std::size_t end = digit == std::string::npos ? id.size() : digit;
    // Below version 460 the whole part before the digit must be listed.
    if (state().version < 460) {
        if (listed(std::string_view(id).substr(0, end)))
            fields.push_back(id.substr(0, end) + ":" + id.substr(end));
        return;
    }
    // From version 460 on the longest listed prefix is taken. For "ABC12" the tries are "ABC",
    // "AB" and "A"; if "AB" is listed, the field is "AB:C12".
    for (std::size_t length = end; length > 0; --length)
        if (listed(std::string_view(id).substr(0, length))) {
            fields.push_back(id.substr(0, length) + ":" + id.substr(length));
            return;
        }
}

void add_description_fields(std::vector<std::string>& fields, std::string_view description,
    std::string_view description_tag)
{
    // Text without an underscore has no tags, so the whole of it, less trailing blanks and line
    // ends, becomes the value of the description's own tag, if that is listed.
    if (description.find('_') == std::string_view::npos) {
        std::string text(description);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty() && listed(description_tag) && fields.size() < max_fields)
            fields.push_back(std::string(description_tag) + ":" + text);
        return;
    }
    for (const auto& [tag, value] : description_items(description)) {
        if (fields.size() >= max_fields)
            break;
        const std::string* entry = entry_of(tag);
        // Tags the cabinet does not list are left out, so each field added here has an entry to
        // take its label from.
        if (!entry)
            continue;
        const std::string_view type = tag_entry_type(*entry);
        // The description holds the amount in hundredths: "12345" is shown as "123.45". Text that
        // is not a number gives "0.00".
        if (type == "MONEY") {
            char money[64];
            std::snprintf(money, sizeof money, "%.2f", std::strtod(value.c_str(), nullptr) / 100.0);
            fields.push_back(tag + ":" + money);
        } else if (!type.empty()) {
            // Types other than MONEY are handed to KelDateToStr as the date format.
            fields.push_back(tag + ":" + KelDateToStr(KelStrToDate(value), type));
        } else {
            fields.push_back(tag + ":" + value);
        }
    }
}

// Builds (or reuses) the fields of the object.
ErrorWord fields_of(int table, const void* record, FieldCache*& out)
{
    if (!record)
        return kel_fail(1, "No object record");
    CustomSearch& s = state();
    FieldCache key;
    key.kind = table;
    doc_t document;
    fol_t folder;
    image_t page;
    switch (table) {
    case document_object:
        // The record comes as an untyped pointer and must really be of the table's type. Working
        // on a copy keeps the caller's record out of the server calls below.
        std::memcpy(&document, record, sizeof document);
        key.id = document.doc_docid.str();
        key.seq = document.doc_docseq;
        break;
    case folder_object:
        std::memcpy(&folder, record, sizeof folder);
        key.id = folder.fol_folid.str();
        key.seq = folder.fol_folseq;
        break;
    case page_object:
        std::memcpy(&page, record, sizeof page);
        key.id = page.image_docid.str();
        key.seq = page.image_docseq;
        key.page = page.image_page;
        break;
    default:
        return kel_fail(1, "No custom fields for table " + std::to_string(table));
    }
    FieldCache& cache = s.cache;
    // The description is not part of the comparison: a new description of the same object is read
    // after another object was asked for or the cabinet was opened anew.
    if (cache.valid && cache.kind == key.kind && cache.id == key.id && cache.seq == key.seq
        && cache.page == key.page) {
        out = &cache;
        return 0;
    }
    // Emptied before the server is asked, so an error on the way leaves the cache invalid and the
    // next request tries again.
    cache = FieldCache {};
    std::optional<std::string> description;
    std::vector<std::string>& fields = key.fields;
    if (table == document_object) {
        if (ErrorWord error = api_send(server(), SvrRecRead, {10037, &document, &description}))
            return error;
        add_id_field(fields, "DOCID", key.id);
        if (listed("PAGECNT")) {
            image_t first;
            first.image_docid = key.id;
            first.image_docseq = key.seq;
            const int count = document.doc_pgcnt;
            std::string value = std::to_string(count);
            // Looks for the document's first page. If that is page 5 and the count is 3, the value
            // is "5-7". When the lookup fails, the pages start at 1 or there is one page, the
            // plain count stays.
            if (api_send(server(), SvrRecFirst, {10052, &first, 17, WireSlot()}) == 0
                && first.image_page != 1 && count != 1)
                value = std::to_string(first.image_page) + "-"
                    + std::to_string(first.image_page + count - 1);
            fields.push_back("PAGECNT:" + value);
        }
        if (const std::string* entry = entry_of("DOCDATE"))
            fields.push_back("DOCDATE:" + KelDateToStr(document.doc_date, tag_entry_type(*entry)));
        add_description_fields(fields, description.value_or(""), "DOCDESC");
    } else if (table == folder_object) {
        if (ErrorWord error = api_send(server(), SvrRecRead, {10047, &folder, &description}))
            return error;
        add_id_field(fields, "FOLID", key.id);
        if (const std::string* entry = entry_of("FOLDATE"))
            fields.push_back("FOLDATE:" + KelDateToStr(folder.fol_date, tag_entry_type(*entry)));
        add_description_fields(fields, description.value_or(""), "FOLDESC");
    } else {
        // Page records are read here under 10052, and the page's number and type are used after
        // the read.
        if (ErrorWord error = api_send(server(), SvrRecRead, {10052, &page, &description}))
            return error;
        if (listed("PAGENO"))
            fields.push_back("PAGENO:" + std::to_string(page.image_page));
        if (listed("KELTYPE"))
            fields.push_back(std::string("KELTYPE:") + type_word(page.image_type));
        add_description_fields(fields, description.value_or(""), "PAGEDESC");
    }
    if (fields.size() > max_fields)
        fields.resize(max_fields);
    std::int32_t hidden = 0;
    for (const std::string& entry : s.tags) {
        // The colon belongs to the prefix, so the tag "DOC" does not catch "DOCDATE:...".
        const std::string prefix = std::string(tag_entry_tag(entry)) + ":";
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].starts_with(prefix)) {
                // A tag that occurs twice in the description enters twice, in the order of the
                // text.
                key.index.push_back(i);
                if (tag_entry_label(entry).empty())
                    ++hidden;
            }
    }
    // With 5 fields, one of them under a tag with an empty label, visible is 4.
    key.visible = static_cast<std::int32_t>(fields.size()) - hidden;
    key.valid = true;
    cache = std::move(key);
    out = &cache;
    return 0;
}

// The position counts from 0 in the order of the tags and includes fields with an empty label. The
// field is returned as a copy, so it outlives a later change of the cache.
ErrorWord field_at(int table, const void* record, int position, std::string& field)
{
    FieldCache* cache = nullptr;
    if (ErrorWord error = fields_of(table, record, cache))
        return error;
    if (position < 0 || static_cast<std::size_t>(position) >= cache->index.size())
        return kel_fail(1, "No custom field " + std::to_string(position));
    field = cache->fields[cache->index[static_cast<std::size_t>(position)]];
    return 0;
}

// Passed to search_command through the form's user data: the three result lists go in, the outcome
// of the search comes back. It is kept apart from the return value because that one also serves to
// stop the rendering.
struct SearchData {
    // A negative number stands for a list that is not wanted.
    std::int16_t lists[3] = {-1, -1, -1};
    ErrorWord result = 0;
};

// Called while the field map is rendered. Commands other than "link" return 0, which changes
// nothing; for "link" the arguments that the form filled in from the search text become one server
// search.
int search_command(KelForm* form, const CFD* command)
{
    if (!command || command->arguments[0] != "link")
        return 0;
    // Arguments are copied into strings of their own, because the request below takes the
    // addresses of several of them.
    auto word = [&](int n) { return std::string(command->arguments[static_cast<std::size_t>(n)]); };
    std::string folder_id = word(2), document_id = word(3), folder_text = word(4),
                document_text = word(5), page_text = word(6), contents = word(7);
    const std::string options = word(12);
    const KelDate folder_from = KelStrToDate(word(8)), folder_to = KelStrToDate(word(9));
    const KelDate document_from = KelStrToDate(word(10)), document_to = KelStrToDate(word(11));
    // Logged before the check for "ERROR", so the values can be seen even when the form stops the
    // search.
    const std::optional<std::string> debug = zun_getenv("DEBUG");
    if (debug && (debug->starts_with('Y') || debug->starts_with('y')))
        zun_logerr("\nFol ID=[%s]\nFol Date=[%s]-[%s]\nFol Desc=[%s]\nDoc ID=[%s]\nDoc "
                   "Date=[%s]-[%s]\nDoc Desc=[%s]\nPage Desc=[%s]\nPage Contents=[%s]",
            folder_id.c_str(), word(8).c_str(), word(9).c_str(), folder_text.c_str(),
            document_id.c_str(), word(10).c_str(), word(11).c_str(), document_text.c_str(),
            page_text.c_str(), contents.c_str());
    // Covers the ids, texts and dates, not the options in argument 12. A form can put the word
    // "ERROR" into any of them to refuse the input, and no request is sent.
    for (int n = 2; n <= 11; ++n)
        if (command->arguments[static_cast<std::size_t>(n)] == "ERROR")
            return static_cast<int>(kel_fail(1, "The field map asked to stop the search"));
    auto* data = static_cast<SearchData*>(KelFormGetUserData(form));
    const char last_result = options.find("last_result") != std::string::npos ? 1 : 0;
    // A form with several "link" commands runs through here again; the result of the last search
    // is the one that stays.
    data->result = api_send(server(), SvrDocumentSearch,
        {last_result, &folder_id, &document_id, &folder_text, &document_text, &page_text,
            &contents, folder_from, folder_to, document_from, document_to, data->lists[0],
            data->lists[1], data->lists[2]});
    // Set to 1 when the search asked for page contents; IuCustomSearchShowMatches returns it.
    state().show_matches = contents.empty() ? 0 : 1;
    // With "keep_going" the rendering goes on and later commands can search too. Otherwise ERR_END
    // breaks it off, and IuCustomSearch turns that into success.
    if (options.find("keep_going") != std::string::npos)
        return 0;
    return static_cast<int>(kel_fail(ERR_END, "The search is done"));
}

} // namespace

ErrorWord IuCustomSearchOpen(const cab_t& cabinet)
{
    CustomSearch& s = state();
    // A second open of the same cabinet just counts. Two opens need two closes: the first brings
    // references from 1 to 0, the second frees the form.
    if (s.open && s.cabinet == cabinet.cab_cabid.str()) {
        ++s.references;
        return 0;
    }
    // Another cabinet replaces the definition at once, however many opens of the old one are still
    // counted.
    if (s.open)
        free_definition();
    const std::string folder = cabinet.cab_path.str();
    std::vector<std::string> names;
    // A file named by the environment is tried first, and the usual CABINFO serves when it cannot
    // be fetched. The error returned is that of the last try.
    if (const auto chosen = zun_getenv("CABINFO"); chosen && !chosen->empty())
        names.push_back(folder + "\\" + *chosen);
    names.push_back(folder + "\\CABINFO");
    std::string local;
    char temporary = 0;
    ErrorWord error = 0;
    for (const std::string& name : names)
        if ((error = fetch(cabinet, name, local, temporary)) == 0)
            break;
    if (error)
        return error;
    std::ifstream in(local, std::ios::binary);
    if (!in) {
        drop_local(local, temporary);
        return kel_fail(ERR_FILE_OPEN);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Closed before the temporary copy is removed, since some systems do not delete an open file.
    in.close();
    drop_local(local, temporary);
    const CabinetInfo info = parse_cabinet_info(text.str());
    s.version = info.version;
    // Stored before the field map is looked at, so a cabinet without one still has its custom
    // fields. The old cache must go, as it was built from other tags.
    s.tags = info.tags;
    s.cache = FieldCache {};
    if (info.field_map.empty())
        return kel_fail(no_custom_search, "The cabinet has no field map");
    // A name that is not a full path is taken relative to the cabinet's folder.
    const std::string map
        = is_fullpath(info.field_map) ? info.field_map : folder + "\\" + info.field_map;
    if ((error = fetch(cabinet, map, local, temporary)))
        return error;
    KelForm* form = nullptr;
    if ((error = KelFormOpen(&form)) == 0)
        error = KelFormRead(form, "", local);
    drop_local(local, temporary);
    if (error) {
        // The form may exist although reading it failed, so it has to be closed here; the state
        // does not know it yet.
        if (form)
            KelFormClose(form);
        s.tags.clear();
        return error;
    }
    // Set after the form has been read, so open being true means that there is a form to render.
    s.form = form;
    s.open = true;
    s.cabinet = cabinet.cab_cabid.str();
    s.references = 0;
    return 0;
}

ErrorWord IuCustomSearchClose()
{
    CustomSearch& s = state();
    if (s.references > 0) {
        --s.references;
        return 0;
    }
    // Noted before the form is freed. Without a form the result is -1, but tags that were loaded
    // without a field map are cleared all the same.
    const bool had_form = s.form != nullptr;
    free_definition();
    return had_form ? 0 : static_cast<ErrorWord>(-1);
}

ErrorWord IuCustomSearch(int count, const char* const* lines, std::int16_t folders,
    std::int16_t documents, std::int16_t pages)
{
    // A reference to the current cabinet: the path completed below stays changed after this call.
    cab_t& cabinet = KelGetCurrentCab();
    if (cabinet.cab_cabid.str().empty())
        return kel_fail(2, "No cabinet is open");
    const std::string folder = cabinet.cab_path.str();
    // A path relative to the base cabinet is completed with that cabinet's folder. With
    // KELBASE_CAB "C:\KEL\MAIN" the path ".\CAB1" becomes "C:\KEL" + "\CAB1". Afterwards it no
    // longer starts with a point, so the step is not repeated.
    if (folder.starts_with('.')) {
        const auto base = zun_getenv("KELBASE_CAB");
        const std::size_t slash = folder.find('\\');
        if (base && slash != std::string::npos) {
            const std::size_t last = base->rfind('\\');
            const std::string base_folder
                = last == std::string::npos ? std::string() : base->substr(0, last);
            cabinet.cab_path = base_folder + folder.substr(slash);
        }
    }
    std::string search_file;
    if (ErrorWord error = KelTemp(search_file, "srch"))
        return error;
    std::FILE* file = std::fopen(search_file.c_str(), "w+b");
    if (!file)
        return kel_fail(ERR_FILE_OPEN, search_file);
    // The lines are written as a print page that the field map can read: one line each, a null
    // line as an empty one, and a form feed at the end.
    for (int i = 0; i < count && lines; ++i) {
        std::fputs(lines[i] ? lines[i] : "", file);
        std::fputc('\n', file);
    }
    std::fputc('\f', file);
    std::fflush(file);
    // The form reads from the same open file, so it has to stand at the beginning again.
    std::rewind(file);
    CustomSearch& s = state();
    ErrorWord error = 0;
    // Callers need not open the cabinet first. A definition opened here stays loaded for later
    // searches until it is closed or replaced.
    if (!s.open || s.cabinet != cabinet.cab_cabid.str()) {
        error = IuCustomSearchOpen(cabinet);
        if (KelErrNo(error) == no_custom_search) {
            // A sample of real input lets someone design the cabinet's field map.
            std::string host = cabinet.cab_text.str();
            std::string remote = cabinet.cab_path.str() + "\\custom\\samples\\search.txt";
            // Whether the sample arrives makes no difference; the caller gets the missing field
            // map as the error in both cases.
            api_send(server(), SvrPutSampleFile, {&host, &remote, &search_file});
            error = kel_fail(no_custom_search, "The cabinet has no field map");
        }
    }
    SearchData data;
    data.lists[0] = folders;
    data.lists[1] = documents;
    data.lists[2] = pages;
    // With three negative lists there is nowhere to put results, so the call ends after opening
    // the cabinet, which still reports a missing field map.
    if (error == 0 && (folders >= 0 || documents >= 0 || pages >= 0)) {
        KelFormSetUserData(s.form, &data);
        error = KelFormSeek(s.form, file, 0);
        if (error == 0)
            error = KelFormRender(s.form, 'C', 'V', 0, "", search_command);
        // The regular end of a search, as search_command breaks off the rendering with ERR_END.
        if (KelErrNo(error) == ERR_END)
            error = 0;
        // The form outlives this call, but the file and data do not, so both are taken away from
        // it before the file is closed.
        KelFormSeek(s.form, nullptr, 0);
        KelFormSetUserData(s.form, nullptr);
    }
    std::fclose(file);
    std::remove(search_file.c_str());
    // An error of opening or rendering comes first; otherwise the server's answer to the search is
    // returned.
    return error ? error : data.result;
}

int IuCustomSearchShowMatches()
{
    return state().show_matches;
}

ErrorWord IuCustomFieldCount(int table, const void* record, std::int32_t* count)
{
    FieldCache* cache = nullptr;
    if (ErrorWord error = fields_of(table, record, cache))
        return error;
    // Fields with an empty label are not counted, although they keep their positions in field_at.
    if (count)
        *count = cache->visible;
    return 0;
}

ErrorWord IuCustomFieldLabel(int table, const void* record, int position, char* buffer, int size)
{
    std::string field;
    if (ErrorWord error = field_at(table, record, position, field))
        return error;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) {
        copy_out(field, buffer, size);
        return 0;
    }
    // The label comes from the tag list, not from the field: "CUSTNO:12345" with the entry
    // "CUSTNO=Customer" gives "Customer".
    const std::string* entry = entry_of(std::string_view(field).substr(0, colon));
    if (!entry)
        return kel_fail(ERR_END, "No label for " + field.substr(0, colon));
    copy_out(tag_entry_label(*entry), buffer, size);
    return 0;
}

ErrorWord IuCustomFieldValue(int table, const void* record, int position, char* buffer, int size)
{
    std::string field;
    if (ErrorWord error = field_at(table, record, position, field))
        return error;
    const std::size_t colon = field.find(':');
    // Cut at the first colon, so a value such as "12:30" stays whole.
    copy_out(colon == std::string::npos ? field : field.substr(colon + 1), buffer, size);
    return 0;
}

ErrorWord IuCustomFieldTag(int table, const void* record, int position, char* buffer, int size)
{
    std::string field;
    if (ErrorWord error = field_at(table, record, position, field))
        return error;
    copy_out(field.substr(0, field.find(':')), buffer, size);
    return 0;
}

ErrorWord IuCustomFieldValueByTag(
    int table, const void* record, const char* tag, char* buffer, int size)
{
    FieldCache* cache = nullptr;
    if (ErrorWord error = fields_of(table, record, cache))
        return error;
    // Tags are compared by their first 14 characters. Two tags that agree that far cannot be told
    // apart here, and the one built first is returned.
    const std::string wanted = std::string(tag ? tag : "").substr(0, 14);
    // Goes through fields directly, so a field with an empty label is found as well.
    for (const std::string& field : cache->fields) {
        const std::string name = field.substr(0, field.find(':'));
        if (name.substr(0, 14) == wanted) {
            const std::size_t colon = field.find(':');
            copy_out(colon == std::string::npos ? field : field.substr(colon + 1), buffer, size);
            return 0;
        }
    }
    return kel_fail(ERR_END, "No field " + wanted);
}

ErrorWord IuCustomTag(const char* tag, char* buffer, int size)
{
    // Works on the tags of the cabinet opened last and needs no object record.
    const std::string* entry = entry_of(tag ? tag : "");
    if (!entry)
        return kel_fail(ERR_END, std::string("No field tag ") + (tag ? tag : ""));
    copy_out(tag_entry_rest(*entry), buffer, size);
    return 0;
}

ErrorWord IuCustomTagByPos(int number, char* tag, int tag_size, char* rest, int rest_size)
{
    if (number < 0)
        return kel_fail(1, "No field tag " + std::to_string(number));
    const std::vector<std::string>& tags = state().tags;
    // ERR_END past the last tag lets a caller count up from 0 until it appears, while a negative
    // number or an entry without "=" gives error 1.
    if (static_cast<std::size_t>(number) >= tags.size())
        return kel_fail(ERR_END);
    const std::string& entry = tags[static_cast<std::size_t>(number)];
    if (entry.find('=') == std::string::npos)
        return kel_fail(1, "A field tag without '=': " + entry);
    copy_out(tag_entry_tag(entry), tag, tag_size);
    copy_out(tag_entry_rest(entry), rest, rest_size);
    return 0;
}

void custom_search_reset()
{
    // Must come before the assignment, which would overwrite the form pointer without closing the
    // form.
    free_definition();
    state() = CustomSearch {};
}
