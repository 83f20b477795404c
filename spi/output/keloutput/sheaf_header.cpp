/*
 * Writes the settings records at the head of a sheaf job file and keeps the bind modes that the
 * page writers read later. WriteSheafHeader() stores the modes and the job name, then sends its
 * records through a HeaderWriter in a fixed order and returns the first error. Fax jobs are told
 * from print jobs by the format word alone. When a cover text is given, write_cover() checks the
 * cover's setup rows, tries to fetch a cover page from the host and falls back to the cover form.
 * Custom captions must be opened before the header is written, because the caption records depend
 * on them.
 */
#include "spi/output/keloutput/sheaf_header.h"

#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_captions.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/services/dates.h"
#include "api/core/services/file_helpers.h"
#include "api/core/wire/static_records.h"
#include "base/env_overlay.h"
#include "base/sheaf_words.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <span>

namespace {

constexpr int cover_missing = 272;
constexpr std::size_t cover_prefix = 9; // "faxcover\" before the cover form's name

using Word = SheafWord;

constexpr auto& duplex_words = sheaf_duplex_words;
constexpr auto& orientation_words = sheaf_orientation_words;
constexpr auto& bin_words = sheaf_paper_bin_words;
constexpr auto& size_words = sheaf_paper_size_words;
constexpr auto& source_words = sheaf_paper_source_words;
constexpr auto& two_sided_words = sheaf_two_sided_words;
constexpr auto& scale_words = sheaf_scale_words;

// One set for the process: written by WriteSheafHeader(), read by the page walk through
// sheaf_bind_modes().
SheafBindModes& bind_modes()
{
    static SheafBindModes modes;
    return modes;
}

const char* word_of(int code, std::span<const Word> words)
{
    return sheaf_word(code, words);
}

// An absent text and an empty one are treated alike: the record is left out.
bool given(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

// Formats records for one stream, which it neither owns nor closes.
class HeaderWriter {
public:
    explicit HeaderWriter(std::FILE* stream)
        : stream_(stream)
    {
    }
    // key:value with the value as a field.
    ErrorWord text(std::string_view key, std::string_view value)
    {
        return line(std::string(key) + ":" + sheaf_text(value));
    }
    // A code without a word in the table writes no record and counts as success, so an unknown
    // setting is simply absent from the header.
    ErrorWord coded(std::string_view key, int code, std::span<const Word> words)
    {
        const char* word = word_of(code, words);
        return word ? line(std::string(key) + ":" + word) : 0;
    }
    ErrorWord line(std::string_view record) { return sheaf_line(stream_, record); }

private:
    std::FILE* stream_;
};

// Pads to three digits as the setup rows are keyed: 7 gives "007", while 1234 stays "1234".
std::string cover_key(int number)
{
    char key[32];
    std::snprintf(key, sizeof key, "%03ld", static_cast<long>(number));
    return key;
}

ErrorWord cover_missing_error(int number)
{
    return kel_fail(cover_missing, "Form Number " + std::to_string(number));
}

// The cover's record: the host's cover page when it can be fetched, else the cover form.
ErrorWord write_cover(HeaderWriter& out, int number)
{
    abva_t cover;
    cover.abva_class = "FAXCOVER";
    cover.abva_key = cover_key(number);
    // Only the existence of this row matters; its value is not used. The FORM row below has the
    // same key and holds the cover's name.
    if (api_send(keloutput_server(), SvrRecRead, {setup_table, &cover, WireSlot()}) != 0)
        return cover_missing_error(number);
    abva_t form;
    form.abva_class = "FORM";
    form.abva_key = cover_key(number);
    // A failed read here returns the server's own error, unlike the other failures in this method,
    // which give error 272 with the form number.
    if (ErrorWord error = api_send(keloutput_server(), SvrRecRead, {setup_table, &form, WireSlot()}))
        return error;
    const std::string value = form.abva_value.str();
    // The value becomes part of a path on the host and on this computer, so it is checked before
    // either path is built.
    if (!is_plain_cover_name(value))
        return cover_missing_error(number);

    std::string relative = value;
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    // ROZIRERU is preferred and OMRA is used when it is unset or empty. With neither, no fetch is
    // tried and the cover form is used.
    std::string root = zun_getenv("ROZIRERU").value_or("");
    if (root.empty())
        root = zun_getenv("OMRA").value_or("");
    std::string remote = "rozireru\\g_form\\" + value + ".cov";
    const std::string local = root + "/rozireru/g_form/" + relative + ".cov";
    std::string host = zun_getenv("KELBASE_HOST").value_or("");
    std::string received = local;
    char temporary = 0;
    // With the temporary mark clear, the path in received is recorded as it stands and no file is
    // moved.
    if (!root.empty() && api_send(keloutput_server(), SvrGetFile, {&host, &remote, 0, 0, &received, &temporary}) == 0) {
        if (!temporary)
            return out.text("wincover", received);
        // The copy the server sent takes the cover page's place on this computer.
        std::error_code ec;
        if (KelParentDir(local) == 0) {
            std::filesystem::remove(local, ec);
            if (KelRename(received, local) == 0)
                return out.text("wincover", local);
        }
        // Reached when the received copy could not be put in place; it is deleted and the cover
        // form is used instead.
        std::remove(received.c_str());
    }
    std::string file, folder;
    // Asked only to learn whether the form can be found; the file and folder it returns are not
    // used.
    if (api_send(keloutput_server(), SvrLocalizeForm,
            {static_cast<std::int32_t>(number), 1, WireSlot(), &file, &folder})
        != 0)
        return cover_missing_error(number);
    // Cuts the first nine characters by length: "faxcover\std" gives "std", and a value of nine
    // characters or fewer gives an empty field.
    return out.text("cover", value.size() > cover_prefix ? value.substr(cover_prefix) : std::string());
}

} // namespace

bool is_plain_cover_name(std::string_view value)
{
    // A NUL byte would end the name early once it is passed on as a C string, so the part checked
    // and the part used would differ.
    if (value.empty() || value.find('\0') != std::string_view::npos)
        return false;
    if (value.front() == '/' || value.front() == '\\')
        return false;
    // Refuses a drive even without a separator after it, as in "C:cover".
    if (value.size() >= 2 && value[1] == ':')
        return false;
    std::size_t start = 0;
    // The bound includes the size so that a trailing separator is seen: for "a/" the second round
    // starts at 2, finds an empty part and returns false. Doubled separators fail the same way.
    while (start <= value.size()) {
        const std::size_t end = value.find_first_of("/\\", start);
        const std::string_view part = value.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "..")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

ErrorWord WriteSheafHeader(const SheafHeader& h)
{
    // Set before the first write, because the page walk takes its bind modes from here rather than
    // from its own arguments.
    bind_modes() = {h.two_sided, h.statement_two_sided, h.flyer_two_sided};
    sheaf_job_name(h.sheaf_name.value_or(""));
    HeaderWriter out(h.stream);
    const bool fax = h.format && (*h.format == "fine" || *h.format == "normal");
    char number[64];
    ErrorWord error = 0;
    // Keeps the first error only. The record is written while the argument is evaluated, so later
    // records are still attempted after a failure.
    auto step = [&](ErrorWord e) {
        if (error == 0)
            error = e;
        return error == 0;
    };

    step(out.text("sheaf", h.sheaf_name.value_or("")));
    step(out.line("date:" + KelDateToStr(KelSysDate(), "MM/DD/YYYY")));
    step(out.line("time:" + KelTimeToStr(KelSysTime(), "HHMM")));
    step(out.text("user", zun_getenv("SSLOGIN").value_or("")));
    step(out.line("status:Q"));
    if (fax) {
        if (given(h.send_time))
            step(out.text("sendtime", *h.send_time));
        step(out.line(std::string("save:") + (h.save ? "yes" : "no")));
        std::snprintf(number, sizeof number, "retry:%d:%d", h.retry_count, h.retry_interval);
        step(out.line(number));
        step(out.line("priority:" + std::to_string(h.priority)));
    }
    step(out.coded("duplex", h.duplex, duplex_words));
    step(out.coded("orientation", h.orientation, orientation_words));
    step(out.coded("paperbin", h.paper_bin, bin_words));
    step(out.coded("papersize", h.paper_size, size_words));
    step(out.coded("papersource", h.paper_source, source_words));
    if (h.scale_mode == 0) {
        step(out.line("scale:none"));
    } else if (const char* scale = word_of(h.scale_mode, scale_words)) {
        // The tiling follows the scale word directly, so two rows and three columns end the record
        // in "2x3". A mode without a word writes nothing.
        std::snprintf(number, sizeof number, "scale:%s%dx%d", scale, h.tile_rows, h.tile_columns);
        step(out.line(number));
    }
    step(out.coded("statement_duplex", h.statement_duplex, duplex_words));
    step(out.coded("statement_papersource", h.statement_paper_source, source_words));
    step(out.coded("statement_twosided", h.statement_two_sided, two_sided_words));
    step(out.coded("flyer_duplex", h.flyer_duplex, duplex_words));
    step(out.coded("flyer_papersource", h.flyer_paper_source, source_words));
    step(out.coded("flyer_twosided", h.flyer_two_sided, two_sided_words));
    step(out.coded("twosided", h.two_sided, two_sided_words));
    if (h.caption == 1) {
        // These names must match the keys SheafCaptionValues() writes for the pages: line1 to
        // line3 with custom fields, otherwise docid, page, pagedesc and so on. The custom fields
        // must therefore stay open or closed from here until the pages are written.
        if (CaptionFieldsActive()) {
            for (const char* line : {"caption:line1", "caption:line2", "caption:line3"})
                step(out.line(line));
        } else {
            step(out.text("caption",
                "\"DocID: \" + docid + \" Page: \" + page + \" \" + trim( (len(pagedesc) = 0) ? \"\" : \"(\" + "
                "left(pagedesc,50) + \")\" ) + \" Date: \" + docdate + \" FolderID: \" + folid"));
            step(out.text("caption", "\"Description: \" + left(docdesc, 90)"));
        }
    }
    // Format and device are written even when unset, as empty fields; the optional settings after
    // them are left out.
    step(out.text("format", h.format.value_or("")));
    step(out.text("device", h.device.value_or("")));
    if (given(h.device_type))
        step(out.text("devicetype", *h.device_type));
    if (given(h.lp_options))
        step(out.text("lp_opts", *h.lp_options));
    if (given(h.phone_id))
        step(out.text("phone_id", *h.phone_id));
    if (given(h.phone))
        step(out.text("phone", *h.phone));
    if (given(h.alternate_phone))
        step(out.text("alt_phone", *h.alternate_phone));
    // Stops before the cover, which would otherwise cost server requests and a file transfer for a
    // header that has already failed.
    if (error)
        return error;
    if (given(h.to) || given(h.from) || given(h.subject) || given(h.message))
        if (ErrorWord failed = write_cover(out, h.cover_form))
            return failed;
    if (given(h.to))
        step(out.text("to", *h.to));
    if (given(h.from))
        step(out.text("from", *h.from));
    if (given(h.subject))
        step(out.text("subject", *h.subject));
    if (given(h.message))
        step(out.text("message", *h.message));
    if (given(h.free_line)) {
        std::string line = *h.free_line;
        // A line end inside the text would start a second record, so both characters become
        // blanks.
        for (char& c : line)
            if (c == '\r' || c == '\n')
                c = ' ';
        step(out.line(line));
    }
    // Written only when both halves are present; each is quoted separately, so a colon inside one
    // is not taken for the separator.
    if (given(h.page_click_name) && given(h.page_click_value))
        step(out.line("page_click:" + sheaf_text(*h.page_click_name) + ":" + sheaf_text(*h.page_click_value)));
    return error;
}

const SheafBindModes& sheaf_bind_modes()
{
    return bind_modes();
}

void sheaf_header_reset()
{
    bind_modes() = SheafBindModes {};
    sheaf_job_name({});
}
