/*
 * Reads the header of a fax job's sheaf file into a FaxJobRecord and produces the file's new
 * contents from such a record. read_sheaf_record fills the record, rewritten_sheaf_records writes
 * its header lines anew and carries over the old records it does not own, and write_signed_sheaf
 * puts that text into a file between two calls of KelSheafVerifyAdd. The words chosen when writing
 * must be ones the reader understands, so the two functions have to change together.
 */
#include "fax/faxamend/amend_sheaf.h"

#include "api/core/services/dates.h"
#include "api/forms/definition/verify.h"
#include "base/sheaf_reader.h"
#include "base/sheaf_words.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

// The header records the rewrite writes itself; the old file's records of these keys go.
constexpr std::array<std::string_view, 24> rewritten_keys = {"sheaf", "date", "time", "user", "status", "sendtime",
    "save", "retry", "priority", "orientation", "papersize", "scale", "twosided", "format", "device", "phone_id",
    "phone", "alt_phone", "wincover", "cover", "to", "from", "subject", "message"};

// Field 1 is the first value after the key. A missing record gives an empty string, so callers
// cannot tell it from an empty value.
std::string value_of(std::FILE* sheaf, std::string_view key, int index = 1)
{
    SheafRecord record;
    if (sheaf_first(key, record, sheaf) != 0)
        return {};
    return record.field[static_cast<std::size_t>(index)];
}

// The view need not end in a NUL, which atoi needs, hence the copy. Text without a leading number
// gives 0, so a sheaf without a priority record has priority 0.
int number_of(std::string_view text)
{
    return std::atoi(std::string(text).c_str());
}

// A line without a colon has an empty key. It matches none of the rewritten keys and is therefore
// kept among the header records.
std::string_view key_of(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

// Seconds within the minute are dropped and hours wrap at 24: 52200 gives 14 and 1800 / 60 = 30,
// so "1430", and 86400 gives "0000".
std::string hhmm(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d", seconds / 3600 % 24, seconds % 3600 / 60);
    return text;
}

} // namespace

int requested_send_time(const std::string& text)
{
    if (text == "ASAP")
        return fax::send_asap;
    if (text == "Optimal")
        return fax::send_optimal;
    const KelTime time = KelStrToTime(text);
    // A time of 0 is moved to 1, so this step never answers 0; hhmm drops the second again and
    // still writes "0000".
    return time == 0 ? 1 : time;
}

fax::FaxJobRecord read_sheaf_record(std::FILE* sheaf, const std::string& path)
{
    fax::FaxJobRecord record;
    record.filled_from_sheaf = -1;
    record.sheaf_path = path;
    record.phone_id = value_of(sheaf, "phone_id");
    record.phone = value_of(sheaf, "phone");
    record.dial_number = record.phone;
    record.alternate_phone = value_of(sheaf, "alt_phone");
    record.to = value_of(sheaf, "to");
    record.from = value_of(sheaf, "from");
    record.message = value_of(sheaf, "message");
    record.device = value_of(sheaf, "device");
    record.windows_cover = value_of(sheaf, "wincover");
    record.cover_form = value_of(sheaf, "cover");
    record.subject = value_of(sheaf, "subject");
    record.paper_size = value_of(sheaf, "papersize");
    record.user = value_of(sheaf, "user");
    record.save = value_of(sheaf, "save") == "yes" ? 1 : 0;
    SheafRecord retry;
    // Count and interval are fields 1 and 2 of one record, so both are taken from a single lookup;
    // without the record both are 5.
    if (sheaf_first("retry", retry, sheaf) == 0) {
        record.retry_count = number_of(retry.field[1]);
        record.retry_interval = number_of(retry.field[2]);
    } else {
        record.retry_count = 5;
        record.retry_interval = 5;
    }
    record.date_read = KelSysDate();
    record.time_read = KelSysTime();
    record.priority = number_of(value_of(sheaf, "priority"));
    const std::string orientation = value_of(sheaf, "orientation");
    record.orientation = orientation == "portrait" ? 4 : orientation == "landscape" ? 3 : 0;
    const std::string two_sided = value_of(sheaf, "twosided");
    // Any word but "front" and "both", or none at all, becomes 3, which the rewrite turns into
    // "auto".
    record.two_sided = two_sided == "front" ? 0 : two_sided == "both" ? 2 : 3;
    const std::string scale = value_of(sheaf, "scale");
    record.scale_rows = record.scale_columns = 1;
    // The text is a scale word with the numbers directly behind it, so a word followed by "2x3"
    // gives 2 rows and 3 columns. Unless both numbers are there, rows and columns keep their
    // values. The loop does not stop at a match, so the last matching word sets the mode.
    for (const SheafWord& word : sheaf_scale_words) {
        const std::string_view name = word.text;
        if (!std::string_view(scale).starts_with(name))
            continue;
        record.scale_mode = word.code;
        int rows = 0, columns = 0;
        if (std::sscanf(scale.c_str() + name.size(), "%dx%d", &rows, &columns) == 2) {
            record.scale_rows = rows;
            record.scale_columns = columns;
        }
    }
    const std::string send = value_of(sheaf, "sendtime");
    record.requested_send_time = send.empty() ? fax::send_asap : requested_send_time(send);
    record.send_time = record.requested_send_time;
    return record;
}

std::string rewritten_sheaf_records(std::string_view old_contents, const fax::FaxJobRecord& r)
{
    std::string out;
    // Writes the value as it stands, so a colon inside it divides it into fields; text from the
    // job goes through the next helper and sheaf_text instead.
    const auto line = [&](std::string_view key, std::string_view value) {
        out += std::string(key) + ":" + std::string(value) + "\n";
    };
    const auto text = [&](std::string_view key, const std::string& value) { line(key, sheaf_text(value)); };
    char number[64];

    text("sheaf", r.sheaf_path);
    line("date", KelDateToStr(KelSysDate(), "MM/DD/YYYY"));
    line("time", KelTimeToStr(KelSysTime(), "HHMM"));
    text("user", r.user);
    // The old file's status is not carried over: whatever it was, the new one is Q.
    line("status", "Q");
    // HHMM: a colon would split the time into two fields.
    const int send = r.requested_send_time;
    line("sendtime", send == fax::send_asap ? "ASAP" : send == fax::send_optimal ? "Optimal" : hhmm(send));
    line("save", r.save ? "yes" : "no");
    // The colon is wanted here: it makes the two fields that read_sheaf_record reads back as count
    // and interval.
    std::snprintf(number, sizeof number, "%d:%d", r.retry_count, r.retry_interval);
    line("retry", number);
    line("priority", std::to_string(r.priority));
    const char* orientation = sheaf_word(r.orientation, sheaf_orientation_words);
    line("orientation", orientation ? orientation : "auto");
    // A size for which sheaf_code finds no code is written as "letter".
    const auto size = sheaf_code(r.paper_size, sheaf_paper_size_words);
    line("papersize", size ? r.paper_size : "letter");
    if (const char* scale = sheaf_word(r.scale_mode, sheaf_scale_words)) {
        std::snprintf(number, sizeof number, "%s%dx%d", scale, r.scale_rows, r.scale_columns);
        line("scale", number);
    } else {
        line("scale", "none");
    }
    line("twosided", r.two_sided == 0 ? "front" : r.two_sided == 2 ? "both" : "auto");
    line("format", "fine");
    text("device", r.device);
    if (!r.phone_id.empty())
        text("phone_id", r.phone_id);
    if (!r.phone.empty())
        text("phone", r.phone);
    if (!r.alternate_phone.empty())
        text("alt_phone", r.alternate_phone);
    // A cover is named only when there is something to put on it, and a wincover goes before a
    // cover form. With all four texts empty the old cover records are lost, since their keys are
    // among the rewritten ones.
    if (!r.to.empty() || !r.from.empty() || !r.subject.empty() || !r.message.empty()) {
        if (!r.windows_cover.empty())
            text("wincover", r.windows_cover);
        else if (!r.cover_form.empty())
            text("cover", r.cover_form);
    }
    for (const auto& [key, value] : {std::pair {"to", &r.to}, {"from", &r.from}, {"subject", &r.subject},
             {"message", &r.message}})
        if (!value->empty())
            text(key, *value);

    // The old file's other records: header records first, then the page records, each as
    // it stands. The first line is the old verify line.
    std::vector<std::string_view> header;
    // Both lists hold views into old_contents, which must stay alive until the lines are copied
    // into out below.
    std::vector<std::string_view> pages;
    std::string_view rest = old_contents;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end);
        // Steps over the newline as well. A last line without one is still taken, and gets its
        // newline when it is copied out.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (std::exchange(first, false) && piece.starts_with("verify:"))
            continue;
        // Each key written above must be in rewritten_keys, or its old record would be kept beside
        // the new one. A field that is now empty is thereby removed. Verify lines go wherever they
        // stand, since write_signed_sheaf calls KelSheafVerifyAdd for the new file.
        const std::string_view key = key_of(piece);
        if (key == "verify"
            || std::find(rewritten_keys.begin(), rewritten_keys.end(), key) != rewritten_keys.end())
            continue;
        (key == "page" || key == "bgform" || key == "statement_bgform" ? pages : header).push_back(piece);
    }
    for (const std::string_view kept : header)
        out += std::string(kept) + "\n";
    for (const std::string_view kept : pages)
        out += std::string(kept) + "\n";
    return out;
}

// The chain stops at the first step that fails, and a null file gives false. The seek puts the
// records behind whatever the first KelSheafVerifyAdd left, and the second call comes once they
// are all written. Flushing before the last test brings out errors of buffered writes. The file
// stays open for the caller.
bool write_signed_sheaf(std::FILE* out, std::string_view records)
{
    return out && KelSheafVerifyAdd(out) == 0 && std::fseek(out, 0, SEEK_END) == 0
        && std::fwrite(records.data(), 1, records.size(), out) == records.size() && KelSheafVerifyAdd(out) == 0
        && std::fflush(out) == 0 && !std::ferror(out);
}
