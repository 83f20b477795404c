/*
 * Saves the keys of the selected folders, documents and pages to a text file and loads such a file
 * back into lists. Saving asks the server for the selected elements, turns each into a line under
 * its section header and writes the finished text in one go. Retrieving runs the other way:
 * SearchResultListReader yields one key at a time, add_record fetches its record and appends it to
 * a temporary list, and the three lists are copied to the caller's once the whole file has been
 * read. Both directions must agree on the line format made by key_text and line_of.
 */
#include "client/app/trelm/search_result_list.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/taswcf/edit_fields.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/trap.h"
#include "platform/sys/atomic_file.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

const char* const source_name = "search_result_list";

// Each kind has a pair: add_record reads the record from the first table and has it turned into a
// list element with the elements table. The pair, the list type and the element type passed to
// add_record must all be of the same kind.
constexpr int folder_table = 10047;
constexpr int folder_elements_table = 10046;
constexpr int document_table = 10037;
constexpr int document_elements_table = 10036;
constexpr int page_table = 10052;
constexpr int page_elements_table = 10051;

// Lines are read into a buffer of 128 bytes: at most 127 characters a piece.
constexpr int piece_buffer = 128;

std::optional<std::string> choose_search_result_file(win::HWND owner, bool saving)
{
    win::OPENFILENAME request;
    request.hwndOwner = owner;
    // The filter is a run of label and pattern pairs parted by null characters. The s suffix keeps
    // them all; converted from a plain literal, the string would end at the first null.
    request.lpstrFilter = "Search Result List (*.srl)\0*.srl\0Text (*.txt)\0*.txt\0All Files (*.*)\0*.*\0"s;
    request.nFilterIndex = 1;
    request.nMaxFile = 260;
    // The lists folder under OMRA is made on first use; without OMRA nothing is made.
    if (const std::optional<std::string> omra = zun_getenv("OMRA"); omra && !omra->empty()) {
        // The closing slash makes LISTS itself one of the parent folders that KelParentDir
        // creates. It is cut off again for the dialog's starting folder.
        const std::string folder = *omra + "/LISTS/";
        KelParentDir(folder);
        request.lpstrInitialDir = folder.substr(0, folder.size() - 1);
    }
    if (saving) {
        request.lpstrTitle = "Save Search Result";
        request.lpstrDefExt = "srl";
        request.Flags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT | win::OFN_PATHMUSTEXIST;
        if (!win::GetSaveFileName(&request))
            return std::nullopt;
    } else {
        request.lpstrTitle = "Retrieve Search Result";
        request.Flags = win::OFN_HIDEREADONLY | win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST;
        if (!win::GetOpenFileName(&request))
            return std::nullopt;
    }
    return request.lpstrFile;
}

// Sequence 0 is left out: "DOC1" with 0 stays "DOC1", and with 2 becomes "DOC1.2".
std::string key_text(std::string_view id, std::int16_t sequence)
{
    std::string text(id);
    if (sequence != 0)
        text += "." + std::to_string(sequence);
    return text;
}

std::string line_of(const IFolder& folder)
{
    return key_text(folder.folid.view(), folder.folseq) + "\r\n";
}

std::string line_of(const IDocument& document)
{
    return key_text(document.docid.view(), document.docseq) + "\r\n";
}

std::string line_of(const IPage& page)
{
    // Page 5 of that document gives "DOC1.2", a tab and "5". key_word splits the line at this tab
    // when it is read back.
    return key_text(page.docid.view(), page.docseq) + "\t" + std::to_string(page.page) + "\r\n";
}

// The section's header, a line for each selected element of the list, and an empty line.
template <class Element> void append_section(std::string& text, const char* header, std::int16_t list)
{
    text += header;
    text += "\r\n";
    std::int32_t position = 0;
    Element element;
    while (api_send(KelGetServerKel(), SvrListNextSelected, {list, &element, &position}) == 0) {
        text += line_of(element);
        // Steps past the element just found, or the next request would find it again.
        ++position;
    }
    text += "\r\n";
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A number as the key parsers read it (blanks, a sign, digits) fits in 16 bits; a text
// without digits counts as 0 and fits.
bool fits_in_short(std::string_view text)
{
    // Guards the key parsers, which put the number into 16 bits: 32767 and -32768 fit, 32768 does
    // not. Reading stops at the first character that is not a digit, so "12x" is judged as 12.
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Leaving as soon as the value passes 32768 also keeps it from overflowing on a long run
        // of digits.
        if (value > 32768)
            return false;
    }
    return negative ? value <= 32768 : value <= 32767;
}

// The key word of a line (up to its first blank or tab) when its sequence fits.
std::optional<std::string> key_word(std::string_view line, std::string_view& rest)
{
    // "DOC1.2", a tab and "5" give the word "DOC1.2" and a rest that still begins with the tab. A
    // word without a point has no sequence to check and is accepted as it is.
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end]))
        ++end;
    const std::string_view word = line.substr(0, end);
    rest = line.substr(end);
    const std::size_t point = word.find('.');
    if (point != std::string_view::npos && !fits_in_short(word.substr(point + 1)))
        return std::nullopt;
    return std::string(word);
}

// Shows the wait cursor for the length of a block and takes it off on each way out. Copying is
// ruled out because each copy would switch the cursor off once more.
class SearchResultCursor {
public:
    explicit SearchResultCursor(win::HWND owner)
        : owner_(owner)
    {
        TasTimeoutCursor(owner_, 1);
    }
    ~SearchResultCursor() { TasTimeoutCursor(owner_, 0); }
    SearchResultCursor(const SearchResultCursor&) = delete;
    SearchResultCursor& operator=(const SearchResultCursor&) = delete;

private:
    win::HWND owner_;
};

// The three temporary lists of a retrieval, closed on every way out.
struct RetrievalLists {
    // -1 marks a list that is not open, and the destructor passes over it.
    std::array<std::int16_t, 3> ids {-1, -1, -1};
    ~RetrievalLists()
    {
        for (const std::int16_t id : ids)
            if (id >= 0)
                api_send(KelGetServerKel(), SvrListClose, {id});
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool not_found(ErrorWord error)
{
    // This one error is taken to mean that no such record exists. add_record then reports success,
    // so a key whose record has since gone does not stop the retrieval.
    return KelErrNo(error) == 105;
}

// Reads the record the key names and appends its element, selected, to the list: 0, also
// when no such record exists, or the error that stops the reading.
template <class Element, class Record>
ErrorWord add_record(Record record, int table, int elements_table, int list_type, std::int16_t list)
{
    // record is the function's own copy. It goes in holding the key from the file and comes back
    // filled, ready for the conversion below.
    if (ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {table, &record, WireSlot()}))
        return not_found(error) ? 0 : error;
    Element element;
    if (ErrorWord error
        = api_send(KelGetServerKel(), SvrRecordToObject, {elements_table, list_type, 1, &record, &element}))
        return error;
    return api_send(KelGetServerKel(), SvrListAdd, {list, &element});
}

} // namespace

// Goes on from where the last call stopped: the file position and section_ carry over between
// calls. Lines that yield no key are skipped inside the loop, so nullopt means there is nothing
// more to read.
std::optional<SearchResultKey> SearchResultListReader::next()
{
    std::array<char, piece_buffer> buffer {};
    while (std::fgets(buffer.data(), piece_buffer, file_)) {
        std::string_view piece(buffer.data(), std::strlen(buffer.data()));
        // The file is read in binary mode, so both the carriage return and the line feed are taken
        // off here. A line ended by a line feed alone works too.
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n'))
            piece.remove_suffix(1);
        if (piece.empty())
            continue;
        if (piece[0] == '[') {
            // One letter after the bracket decides, in either case, so "[folders]" and "[F" both
            // open the folder section. The cast to unsigned char is needed because toupper is
            // undefined for negative values. An unknown header switches to no section, and its
            // lines are skipped.
            const char letter = piece.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(piece[1]))) : 0;
            section_ = letter == 'F' ? Section::folders
                : letter == 'D'      ? Section::documents
                : letter == 'P'      ? Section::pages
                                     : Section::none;
            continue;
        }
        // A key must begin with a letter or digit and stand under a known header. Other lines,
        // such as ones beginning with a blank, are passed over.
        if (!std::isalnum(static_cast<unsigned char>(piece[0])) || section_ == Section::none)
            continue;
        std::string_view rest;
        std::optional<std::string> key = key_word(piece, rest);
        if (!key)
            continue;
        switch (section_) {
        case Section::folders: {
            fol_t folder;
            IuStrToFOL(&*key, folder);
            return folder;
        }
        case Section::documents: {
            doc_t document;
            IuStrToDOC(&*key, document);
            return document;
        }
        case Section::pages: {
            // The page number must fit in 16 bits like the sequence. This continue goes on with
            // the while loop, to the next line, since a switch has no continue of its own.
            if (!fits_in_short(rest))
                continue;
            while (!rest.empty() && is_blank(rest.front()))
                rest.remove_prefix(1);
            // Whatever blanks or tabs stood between the two parts become a single blank, so the
            // tab written on saving reaches the parser as "DOC1.2 5".
            std::string text = *key + " " + std::string(rest);
            image_t page;
            IuStrToKEL(&text, page);
            return page;
        }
        case Section::none:
            break;
        }
    }
    return std::nullopt;
}

// Returns 1 when the file was written, and 2 both when the user cancels the dialog and when the
// file cannot be created.
int save_search_result(win::HWND owner, std::int16_t folders, std::int16_t documents, std::int16_t pages)
{
    const std::optional<std::string> path = choose_search_result_file(owner, true);
    if (!path)
        return 2;
    std::string text;
    {
        // The block ends the wait cursor before the file is written, so it is off by the time a
        // failure is reported.
        SearchResultCursor busy(owner);
        append_section<IFolder>(text, "[Folders]", folders);
        append_section<IDocument>(text, "[Documents]", documents);
        append_section<IPage>(text, "[Pages]", pages);
    }
    // The list goes to a fresh file beside the chosen one that then replaces it, so that a
    // failure never leaves half a list where the user's file was.
    if (!sys::write_file_atomically(*path, text, sys::ExistingFile::replace)) {
        TasPromptErr(owner, "", "Could not create %s", *path);
        return 2;
    }
    TasResetDrive();
    return 1;
}

int retrieve_search_result(win::HWND owner, std::int16_t folders, std::int16_t documents, std::int16_t pages)
{
    const std::optional<std::string> path = choose_search_result_file(owner, false);
    if (!path)
        return 2;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path->c_str(), "rb"));
    if (!file) {
        TasPromptErr(owner, "", "Could not open %s", *path);
        return 2;
    }
    RetrievalLists lists;
    // The order is shared by lists.ids, the index given to add_record and the targets array below:
    // folders, documents, pages. Changing one means changing all of them.
    const std::array<int, 3> kinds {LIST_FOLDERS, LIST_DOCUMENTS, LIST_PAGES};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {kinds[i], &lists.ids[i], 0, 0, 0})) {
            // After a failed open the id must not be closed, so it goes back to -1. Lists opened
            // earlier in the loop are closed by the destructor of lists.
            lists.ids[i] = -1;
            TasErr(owner, source_name, __LINE__, nullptr, error);
            return 2;
        }
    }

    ErrorWord error = 0;
    {
        SearchResultCursor busy(owner);
        SearchResultListReader reader(file.get());
        // The first error ends the reading and also skips the copying below, leaving the caller's
        // lists as they were.
        while (error == 0) {
            const std::optional<SearchResultKey> key = reader.next();
            if (!key)
                break;
            if (const auto* folder = std::get_if<fol_t>(&*key))
                error = add_record<IFolder>(*folder, folder_table, folder_elements_table, LIST_FOLDERS, lists.ids[0]);
            else if (const auto* document = std::get_if<doc_t>(&*key))
                error = add_record<IDocument>(
                    *document, document_table, document_elements_table, LIST_DOCUMENTS, lists.ids[1]);
            else
                error = add_record<IPage>(std::get<image_t>(*key), page_table, page_elements_table, LIST_PAGES, lists.ids[2]);
        }
        // Only a whole file goes into the client's lists, each list after the one before it.
        const std::array<std::int16_t, 3> targets {folders, documents, pages};
        for (std::size_t i = 0; error == 0 && i < targets.size(); ++i)
            error = api_send(KelGetServerKel(), SvrListCopy, {lists.ids[i], targets[i]});
        if (error)
            TasErr(owner, source_name, __LINE__, nullptr, error);
    }
    TasResetDrive();
    return error ? 2 : 1;
}
