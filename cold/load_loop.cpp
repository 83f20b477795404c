/*
 * Walks one print-data file with the form held by the module and turns what it meets into filing
 * records. load_data_file builds a FileLoad, whose run settles form type, ply and page type and
 * then goes group by group: index info, cabinet, folder and document records, then walk_document
 * for the pages. Both loops step forward through AdvanceGroup, which keeps its ply queue in the
 * module so that a document can be read again. The form is shared and changes with every step, so
 * offsets and page data have to be read before the next advance.
 */
#include "cold/load_loop.h"

#include "api/core/services/temp_name.h"
#include "api/core/wire/descriptions.h"
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/stream/page_type.h"
#include "base/env_overlay.h"
#include "base/files.h"
#include "base/log.h"
#include "cold/loader_module.h"
#include "cold/page_writers.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loader {

namespace {

// Sizes the accumulator arrays and bounds the loops over them; page_index_entry relies on its
// index staying below this.
constexpr int page_index_entries = 10;

// Members of an index info as the loop reads them.
constexpr int customer_key = IndexInfo::qx;
// Follows the key directly and stands in as cabinet description when the index info has none.
constexpr int customer_name = IndexInfo::qx + 1;
// Holds an expression, not finished text: walk_document evaluates it anew for each page.
constexpr int page_description = IndexInfo::document_index_1;
constexpr int form_number = IndexInfo::document_index_2;
constexpr int security_code = IndexInfo::document_type;

// A view into an IndexInfo: the references hold only while that info lives, and they show any
// later change to its members.
struct PageIndexEntry {
    const std::string& name;
    const std::string& document_expression;
    const std::string& prefix;
    const std::string& second_word;
    const std::string& page_expression;
};

// Entries lie one after another, page_index_size members apart: entry 2 starts at page_index + 2 *
// page_index_size, and its first five members are used.
PageIndexEntry page_index_entry(const IndexInfo& info, int i)
{
    const int base = IndexInfo::page_index + i * IndexInfo::page_index_size;
    const auto& m = info.members;
    return {m[base], m[base + 1], m[base + 2], m[base + 3], m[base + 4]};
}

// A stretch of the data file in byte offsets. An inline_offset of 0 means there is none; otherwise
// it ends the copied part of an 'M' page early.
struct Segment {
    long start = 0;
    long end = 0;
    long inline_offset = 0;
};

// The data file and the temporary page file of one call: every way out of the call closes
// the one and removes the other.
class CallFiles {
public:
    CallFiles() = default;
    // A copy would close the same handles and remove the same file a second time.
    CallFiles(const CallFiles&) = delete;
    CallFiles& operator=(const CallFiles&) = delete;
    ~CallFiles()
    {
        if (data)
            std::fclose(data);
        if (page_out)
            std::fclose(page_out);
        // Comes after the close, so the file is no longer open when it goes. run empties the name
        // when no temporary name was obtained, and then nothing is removed.
        if (!page_file.empty())
            std::remove(page_file.c_str());
    }

    std::FILE* data = nullptr;
    std::string page_file;
    // The page file stays open from page to page: each page rewrites it from the start and
    // cuts it to what was written (opening and truncating it anew per page costs more than
    // the rest of the loop).
    std::FILE* page_out = nullptr;
    // Bytes the previous page left in the file; write_page_file compares against it to decide on a
    // cut.
    long page_out_size = 0;
};

void append_text(std::string& target, std::string_view text)
{
    // The first text gets no leading blank: "a" and then "b" give "a b".
    if (!target.empty())
        target += ' ';
    target += text;
}

// A value of a page-index entry: into its accumulator when the entry has a prefix or a
// second word ("Unique..." keeps a value only once), else onto the description.
void accumulate(const PageIndexEntry& entry, const std::string& value,
    std::optional<std::string>& accumulator, std::string& description)
{
    if (value.empty())
        return;
    // Plain entries land on the description at once, in the order the data brings them; the others
    // wait for append_accumulators.
    if (entry.prefix.empty() && entry.second_word.empty()) {
        append_text(description, value);
        return;
    }
    if (!accumulator) {
        accumulator = value;
        return;
    }
    // The test runs against the whole joined text, not value by value, and any second word that
    // begins with "Unique" turns it on.
    if (entry.second_word.starts_with("Unique") && KelStrStr(*accumulator, value))
        return;
    append_text(*accumulator, value);
}

// Puts each prefix once before its joined values, with no blank between: prefix "Acct:" with 12
// and 15 gives "Acct:12 15". The order is that of the entries, not of arrival. The info must be
// the one the values were gathered under, as the prefixes are read from it here.
void append_accumulators(const IndexInfo& info,
    std::array<std::optional<std::string>, page_index_entries>& accumulators, std::string& description)
{
    for (int i = 0; i < page_index_entries; ++i) {
        auto& accumulator = accumulators[static_cast<std::size_t>(i)];
        if (!accumulator)
            continue;
        append_text(description, page_index_entry(info, i).prefix + *accumulator);
        accumulator.reset();
    }
}

// Keeps letters, digits and hyphens: " 00-12/A" becomes "00-12A". A key of other characters alone
// becomes empty and then names no cabinet. The cast is needed because isalnum is undefined for
// negative char values.
std::string cleaned_customer_key(std::string_view key)
{
    std::string cleaned;
    for (const char c : key)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-')
            cleaned += c;
    return cleaned;
}

LoadRecord record_of(LoadRecordKind kind)
{
    LoadRecord record;
    record.kind = kind;
    return record;
}

// A number of 0 is left out: id D7 with number 2, folders A (0) and B (3) and cabinet C give
// "document [D7.2] folder [A B.3] cabinet [C]".
std::string document_line(const PendingDocument& document, const std::string& cabinet)
{
    std::string line = "document [" + document.id;
    if (document.number != 0)
        line += "." + std::to_string(document.number);
    line += "] folder [";
    for (std::size_t i = 0; i < document.folders.size(); ++i) {
        if (i > 0)
            line += " ";
        line += document.folders[i].first;
        if (document.folders[i].second != 0)
            line += "." + std::to_string(document.folders[i].second);
    }
    return line + "] cabinet [" + cabinet + "]";
}

// The state of a single call. Module, options and form are borrowed and must outlive it, and the
// form must not be null, which load_data_file checks beforehand. Its CallFiles member cleans up on
// every return from the load.
class FileLoad {
public:
    FileLoad(LoaderModule& module, FilingEngine& filing, const char* options_text)
        : m_(module)
        , filing_(filing)
        , form_(module.form.get())
        , o_(module.options)
        , options_text_(options_text ? options_text : "")
    {
    }

    int run(const char* path);

private:
    // Depends on where the form stands now, so it has to be asked before the form moves on.
    long page_end() const { return form_->page_type == 'V' ? KelEndPageOffset(form_) : KelNextPageOffset(form_); }
    Segment current_segment() const
    {
        const PageRecord* page = form_->current_page.get();
        return {KelPageOffset(form_), page_end(), page ? page->image_command_offset : 0};
    }
    // Logs the message with its one "%s" filled in; returns 1.
    static int fail(std::string_view format, const std::string& text)
    {
        // The format never reaches the logger as a format: the text is put in by hand and the line
        // goes out through "%s", so percent signs in a path are printed as they are.
        std::string line(format);
        if (const std::size_t at = line.find("%s"); at != std::string::npos)
            line.replace(at, 2, text);
        zun_logerr("%s", line.c_str());
        return 1;
    }

    int file_group_records(const std::string& cabinet, const std::string& cabinet_description);
    int walk_document(bool stores, int group);
    int write_page_file(const std::string& page_type, int group, int page_index, long end);

    LoaderModule& m_;
    FilingEngine& filing_;
    KelForm* form_;
    const LoadOptions& o_;
    std::string options_text_;
    CallFiles files_;
    // Measured only when progress is asked for; else it stays 0.
    long file_size_ = 0;
    // Must stay unchanged while walk_document runs, which holds references into it.
    IndexInfo current_;
    // Kept for its customer key, which decides whether a "Listing" line is due.
    IndexInfo previous_;
    // The stretches of the page being gathered, the first taken at its start; an 'M' page can
    // collect several.
    std::vector<Segment> segments_;
    std::string verbose_dots_;
};

// Files the cabinet first, then its folders, then the document, and stops with 1 at the first
// record the engine refuses.
int FileLoad::file_group_records(const std::string& cabinet, const std::string& cabinet_description)
{
    const auto& w = current_.members;
    LoadRecord cabinet_record = record_of(LoadRecordKind::cabinet);
    cabinet_record.field(1) = cabinet;
    cabinet_record.field(2) = cabinet_description;
    if (filing_.FileCabinetRecord(cabinet_record))
        return 1;
    // Id, description and flags are three parallel runs of four members. A level is skipped when
    // all three are empty, without ending the loop: with levels 0 and 2 filled, two folders are
    // filed.
    for (int level = 0; level < 4; ++level) {
        const std::string& id = w[static_cast<std::size_t>(IndexInfo::folder_id + level)];
        const std::string& description = w[static_cast<std::size_t>(IndexInfo::folder_description + level)];
        const std::string& folder_options = w[static_cast<std::size_t>(IndexInfo::folder_flags + level)];
        if (id.empty() && description.empty() && folder_options.empty())
            continue;
        LoadRecord folder = record_of(LoadRecordKind::folder);
        folder.field(1) = id;
        folder.field(2) = "0";
        folder.field(3) = "root";
        folder.field(6) = description;
        folder.field(7) = folder_options;
        if (filing_.FileFolderRecord(folder))
            return 1;
    }
    // Documents a PDF import files keep the owner their data names.
    const std::string& data_owner = w[IndexInfo::user];
    std::string owner = data_owner.empty() ? "root" : data_owner;
    // The override beats both the data's owner and the "root" default, unless the name member
    // contains "pdffeed".
    if (!m_.owner_override.empty() && w[IndexInfo::name].find("pdffeed") == std::string::npos)
        owner = m_.owner_override;
    LoadRecord document = record_of(LoadRecordKind::document);
    document.field(1) = w[IndexInfo::document_id];
    document.field(2) = "0";
    document.field(3) = owner;
    document.field(4) = w[IndexInfo::document_date];
    document.field(7) = w[security_code];
    document.field(9) = w[IndexInfo::flag];
    if (filing_.FileDocumentRecord(document))
        return 1;
    if (o_.verbose) {
        const PendingDocument pending = filing_.pending_document();
        if (!pending.id.empty())
            zun_logerr("%s", document_line(pending, cabinet).c_str());
    }
    return 0;
}

// Picks the page file's content from the data's page type and the stored page type. The first
// matching branch wins, so their order matters; whatever matches none is copied raw from start to
// end. Group counts from 1, page_index from 0.
int FileLoad::write_page_file(const std::string& page_type, int group, int page_index, long end)
{
    if (!files_.page_out)
        files_.page_out = std::fopen(files_.page_file.c_str(), "w+b");
    std::FILE* out = files_.page_out;
    if (!out)
        return fail("Unable to open %s for writing.", files_.page_file);
    std::rewind(out);
    const char data_type = form_->page_type;
    // An empty type becomes '\0', which equals none of the letters tested below.
    const char stored_type = page_type.empty() ? '\0' : page_type[0];
    const PageRecord* page = form_->current_page.get();
    // The form has already walked to the end of the page, so the start comes from the segment
    // noted before that walk.
    const long start = segments_.empty() ? KelPageOffset(form_) : segments_.front().start;
    std::FILE* data = files_.data;
    const auto lines = [&] {
        if (!page)
            return;
        for (const char* line : page->lines) {
            std::fputs(line, out);
            std::fputc('\n', out);
        }
    };
    // The header row goes in front of every such page, since each page file is filed by itself.
    if (data_type == 'C' && !form_->header_names.empty()) {
        std::fputs(form_->header_names.c_str(), out);
        std::fputc('\n', out);
        append_file_chunk(data, start, end, out);
    } else if (data_type == 'V' && stored_type == 'T') {
        CopyInlineData(data, page ? page->image_command_offset : 0, out);
    } else if (data_type == 'V' && stored_type == 'M') {
        // A document that starts at offset 0 is copied without added job info lines; one that
        // starts further on gets them first.
        if (start != 0)
            write_jobinfo_lines(out, page);
        // With start 1000, inline_offset 1400 and end 9000, bytes 1000 to 1400 are copied; with
        // inline_offset 0, the whole 1000 to 9000.
        for (const Segment& segment : segments_) {
            if (segment.inline_offset != 0)
                append_file_chunk_with_formfeed(data, segment.start, segment.inline_offset, out);
            else
                append_file_chunk(data, segment.start, segment.end, out);
        }
    } else if (page && page->line0 && stored_type != 'M') {
        // 'M' is kept out because the current page is by now the last one of the document, and its
        // lines alone would lose the pages before it.
        std::fputs(page->line0->c_str(), out);
        std::fputc('\n', out);
        lines();
    } else if (stored_type == 'F' && !(group == 1 && page_index == 0)) {
        // The very first page of the file is excepted and falls through to the plain copy, without
        // job info lines.
        write_jobinfo_lines(out, page);
        append_file_chunk(data, start, end, out);
    } else if (data_type == 'V' && (stored_type == 'A' || stored_type == 'C')) {
        WriteNativeHeader(out, page);
        lines();
    } else if (stored_type == 'A' || stored_type == 'C') {
        lines();
    } else {
        append_file_chunk(data, start, end, out);
    }
    const long size = std::ftell(out);
    std::error_code cut;
    // Buffered writes can fail as late as the flush, and ferror reports the earlier ones. The
    // flush also has to come before the resize, which works on the file by name and knows nothing
    // of buffered bytes.
    if (std::fflush(out) != 0 || std::ferror(out) != 0 || size < 0)
        return fail("Unable to open %s for writing.", files_.page_file);
    // Only a shorter page leaves old bytes behind.
    if (size < files_.page_out_size)
        std::filesystem::resize_file(files_.page_file, static_cast<std::uintmax_t>(size), cut);
    if (cut)
        return fail("Unable to open %s for writing.", files_.page_file);
    // After pages of 5000 and 3200 bytes the file was cut to 3200; a next page of 4000 then needs
    // no cut.
    files_.page_out_size = size;
    return 0;
}

// The page loop of one group: every page of the group (for 'M' pages the whole document),
// its page file and page record. Returns 0, 1 on failure, or 2 when the data ended inside.
int FileLoad::walk_document(bool stores, int group)
{
    // Runs even when nothing is stored, because the form has to reach the end of the group before
    // the next one can be evaluated. Document accumulators last for the whole walk, page
    // accumulators for one page.
    const auto& w = current_.members;
    const std::string& stored_type = w[IndexInfo::page_type];
    std::string document_description = w[IndexInfo::document_description];
    std::array<std::optional<std::string>, page_index_entries> document_accumulators;
    const bool whole_document = stored_type == "M";
    // Stays empty unless storing and verbose, which also turns off the dots further down.
    const PendingDocument pending = stores && o_.verbose ? filing_.pending_document() : PendingDocument {};
    bool ended = false;
    for (int page_index = 0;; ++page_index) {
        std::string description;
        if (ErrorWord error = KelEval(form_, w[page_description], description))
            return fail("Error in page index expressions %s", LoaderErrorText(error));
        std::array<std::optional<std::string>, page_index_entries> page_accumulators;
        segments_.clear();
        // Noted before the inner loop moves the form; write_page_file takes the page's start from
        // here.
        segments_.push_back(current_segment());
        // An 'M' document is gathered to its end in one go, so it yields a single page record.
        while (!(whole_document ? KelEndOfDoc(form_) : KelEndOfPage(form_))) {
            FormType* type = nullptr;
            DataGroup* instance = nullptr;
            // A nonzero result ends the walk, but the page gathered so far is still written and
            // filed below.
            if (AdvanceGroup(form_, &type, &instance)) {
                ended = true;
                break;
            }
            // A step without an instance adds a stretch at the place the form has now reached.
            if (!instance) {
                segments_.push_back(current_segment());
                continue;
            }
            if (!stores)
                continue;
            // One instance can feed several entries of the same name; entries without a name are
            // unused.
            for (int i = 0; i < page_index_entries; ++i) {
                const PageIndexEntry entry = page_index_entry(current_, i);
                if (entry.name.empty() || entry.name != instance->name)
                    continue;
                std::string value;
                if (ErrorWord error = KelEval(form_, entry.document_expression, value))
                    return fail("Error in doc index expressions %s", LoaderErrorText(error));
                accumulate(entry, value, document_accumulators[static_cast<std::size_t>(i)],
                    document_description);
                if (ErrorWord error = KelEval(form_, entry.page_expression, value))
                    return fail("Error in page index expressions %s", LoaderErrorText(error));
                accumulate(entry, value, page_accumulators[static_cast<std::size_t>(i)], description);
            }
        }
        // Taken while the form still stands at the end of this page, before the advance at the
        // bottom of the loop.
        const long end = page_end();
        if (stores) {
            if (write_page_file(stored_type, group, page_index, end))
                return 1;
            // Fixes the order within the description: the page's own text, plain values, tag,
            // accumulated values, as in "Stmt 100 T1 Acct:12 15".
            if (!o_.tag.empty())
                append_text(description, o_.tag);
            append_accumulators(current_, page_accumulators, description);
            LoadRecord page = record_of(LoadRecordKind::page);
            page.field(1) = "0";
            page.field(2) = stored_type;
            page.field(3) = w[form_number];
            // Every page hands over the same path and the next page overwrites the file, so the
            // record is filed before the loop goes on.
            page.field(4) = files_.page_file;
            page.field(5) = description;
            page.field(6) = "0";
            page.field(7) = "0";
            if (filing_.FilePageRecord(page))
                return 1;
            if (o_.verbose && !pending.id.empty() && !filing_.pending_document().no_pages)
                verbose_dots_ += '.';
        }
        if (ended || KelEndOfDoc(form_))
            break;
        FormType* type = nullptr;
        DataGroup* instance = nullptr;
        // Steps off the finished page; the next round takes its first segment where this lands. If
        // the data ends here, no further page is written.
        if (AdvanceGroup(form_, &type, &instance)) {
            ended = true;
            break;
        }
    }
    segments_.clear();
    append_accumulators(current_, document_accumulators, document_description);
    // A group that is not filed has no document of its own: its description must not
    // reach the document still pending from an earlier group.
    if (stores && !document_description.empty()) {
        if (o_.verbose)
            zun_logerr("Doc Desc: [%s]\n", document_description.c_str());
        LoadRecord text = record_of(LoadRecordKind::document_description);
        text.field(1) = document_description;
        if (filing_.AppendDocumentDescription(text))
            return 1;
    }
    KelEndPageOffset(form_);
    if (o_.verbose && !pending.id.empty()) {
        zun_logerr("%s", verbose_dots_.c_str());
        verbose_dots_.clear();
    }
    return ended ? 2 : 0;
}

// Sets up form and data, then files group after group. A failure returns 1 at once, without
// FinishDocument; reaching the end of the data calls it, so that the last pending document is
// completed.
int FileLoad::run(const char* path)
{
    filing_.LoaderStateInit(o_.verbose != 0, o_.tag);
    if (KelTemp(files_.page_file, "QXI_") != 0) {
        files_.page_file.clear();
        zun_logerr("Unable to get temp name");
        return 1;
    }
    // The form and the module outlive this call, so what an earlier load fixed has to be cleared
    // first.
    form_->fixed_form_type = nullptr;
    m_.fixed_ply = nullptr;
    if (!o_.form.empty()) {
        FormType* type = form_->form_types.get(o_.form);
        if (!type)
            return fail("Error finding formtype %s", o_.form);
        form_->fixed_form_type = type;
        // A ply is looked up inside the fixed form type, so a ply option without a form option has
        // no effect.
        if (!o_.ply.empty()) {
            Ply* ply = type->plies.get(o_.ply);
            if (!ply)
                return fail("Error finding ply %s", o_.ply);
            m_.fixed_ply = ply;
        }
    }
    form_->current_ply = m_.fixed_ply;
    if (!path)
        return fail("Error openning data file %s", "(none)");
    files_.data = std::fopen(path, "rb");
    if (!files_.data)
        return fail("Error openning data file %s", path);
    // The size is measured by seeking to the end, so the position is put back before the form
    // starts reading.
    if (o_.progress) {
        std::fseek(files_.data, 0, SEEK_END);
        file_size_ = std::ftell(files_.data);
        std::fseek(files_.data, 0, SEEK_SET);
    }
    if (ErrorWord error = KelFormSeek(form_, files_.data, 0))
        return fail("Error seeking %s", LoaderErrorText(error));
    // The type option wins, then the letter of the fixed form type; KelFormGetKelType decides when
    // neither is given.
    char page_type = 0;
    if (!o_.type.empty())
        page_type = o_.type[0];
    else if (form_->fixed_form_type && form_->fixed_form_type->type_letter)
        page_type = form_->fixed_form_type->type_letter;
    else
        page_type = KelFormGetKelType('M', form_);
    form_->page_type = page_type;
    form_->cabinet_name = o_.cabinet;
    // Compared with the cleaned key, so a value with other characters than letters, digits and
    // hyphens matches no group. Set but empty, it matches none either. LIST_ONLY counts as soon as
    // it is set, whatever its value.
    const std::optional<std::string> one_customer = zun_getenv("ONE_CUSTOMER");
    const bool list_only = zun_getenv("LIST_ONLY").has_value();

    current_ = IndexInfo {};
    previous_ = IndexInfo {};
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    if (AdvanceGroup(form_, &type, &instance))
        return filing_.FinishDocument() ? 1 : 0;
    const FormType* previous_type = nullptr;
    const Ply* previous_ply = nullptr;
    for (int group = 1;; ++group) {
        const FormType* identified = form_->current_page ? form_->current_page->form_type : nullptr;
        // Fixes the type identified on this page for the pages that follow.
        if (o_.level_file && identified)
            form_->fixed_form_type = form_->current_page->form_type;
        if (o_.verbose) {
            if (identified != previous_type)
                zun_logerr("form type [%s]", identified ? identified->name.c_str() : "");
            if (form_->current_ply != previous_ply)
                zun_logerr("ply type [%s]", form_->current_ply ? form_->current_ply->name.c_str() : "");
        }
        previous_type = identified;
        previous_ply = form_->current_ply;
        std::string error_text;
        if (KelEvalIndexInfo(form_, current_, &error_text))
            return fail("KelEvalIndexInfo() failed [%s]", error_text);
        if (o_.progress && form_->stream) {
            // The wide type keeps position * 100 from overflowing where long has 32 bits:
            // 30,000,000 * 100 is already too large. Position 250 of 1000 gives 25, and a size of
            // 0 reports 100.
            const long long position = std::ftell(form_->stream);
            const int percent = file_size_ > 0 ? static_cast<int>(position * 100 / file_size_) : 100;
            zun_logerr("[Progress %d%%]", percent);
        }
        auto& w = current_.members;
        // Cleaned in place, so the cabinet fallback, the ONE_CUSTOMER test and the comparison with
        // the next group all use the same form of the key.
        w[customer_key] = cleaned_customer_key(w[customer_key]);
        const std::string& key = w[customer_key];
        // One line per run of equal keys; groups with an empty key are each listed.
        if (list_only && (key.empty() || key != previous_.members[customer_key]))
            zun_logerr("Listing [%s] [%s]", key.c_str(), options_text_.c_str());
        std::string cabinet = !w[IndexInfo::cabinet].empty() ? w[IndexInfo::cabinet] : key;
        // The cabinet option takes over only for groups with a ply or some folder or document
        // value. Without these, the cabinet stays what the index info or the key gave, and if that
        // is empty the group is walked but not filed.
        const bool has_index_values = form_->current_ply || !w[IndexInfo::folder_id].empty()
            || !w[IndexInfo::folder_description].empty() || !w[IndexInfo::document_id].empty()
            || !w[IndexInfo::document_description].empty() || !w[IndexInfo::document_date].empty();
        if (!o_.cabinet.empty() && has_index_values)
            cabinet = o_.cabinet;
        const std::string cabinet_description
            = !w[IndexInfo::cabinet_description].empty() ? w[IndexInfo::cabinet_description] : w[customer_name];
        const bool customer_wanted = !one_customer || (!key.empty() && key == *one_customer);
        const bool stores = !list_only && customer_wanted && !cabinet.empty();
        previous_ = current_;
        if (stores && file_group_records(cabinet, cabinet_description))
            return 1;
        const int walked = walk_document(stores, group);
        if (walked == 1)
            return 1;
        if (walked == 2 || AdvanceGroup(form_, &type, &instance))
            return filing_.FinishDocument() ? 1 : 0;
    }
}

} // namespace

// An engaged m.ply_queue means that a document is being run again. If the first step finds plies
// P2 and P3 on the form, they are copied; at the document's end the form seeks back and runs P2,
// then P3, three passes in all. Then the ply saved at the start is restored and the walk goes on.
ErrorWord AdvanceGroup(KelForm* form, FormType** form_type, DataGroup** instance)
{
    LoaderModule& m = loader_module();
    if (!form) {
        m.ply_queue.reset();
        m.saved_ply = nullptr;
        return 0;
    }
    // An empty queue differs from none: the last ply's pass is still running, and the queue is
    // dropped only at the end of that pass.
    if (m.ply_queue && KelEndOfDoc(form)) {
        if (!m.ply_queue->empty()) {
            Ply* ply = m.ply_queue->front();
            m.ply_queue->pop_front();
            if (ErrorWord error = KelFormSeek(form, form->stream, form->document_position))
                return error;
            form->next_ply = ply;
        } else {
            m.ply_queue.reset();
            form->next_ply = m.saved_ply;
            m.saved_ply = nullptr;
        }
    }
    // The fixed ply steps in only outside a rerun and when no next ply is set already.
    if (!m.ply_queue && !form->next_ply && m.fixed_ply)
        form->next_ply = m.fixed_ply;
    *form_type = nullptr;
    *instance = nullptr;
    if (ErrorWord error = KelDataGroupNext(form, form_type, instance))
        return error;
    // Copied once per document: with a queue engaged the copy is skipped, or each step would start
    // the reruns afresh.
    if (!m.ply_queue && !form->ply_queue.empty()) {
        m.saved_ply = form->next_ply;
        m.ply_queue = std::deque<Ply*>(form->ply_queue.begin(), form->ply_queue.end());
    }
    return 0;
}

// Checks for the form here because FileLoad uses it without asking. The load object is local, so
// its files are closed and removed on return.
int load_data_file(const char* path, const char* options_text)
{
    LoaderModule& module = loader_module();
    if (!module.form) {
        zun_logerr("No form is held: the loader was not warmed up");
        return 1;
    }
    FileLoad load(module, filing_engine(), options_text);
    return load.run(path);
}

} // namespace loader
