/*
 * Builds single records of a sheaf job file and checks that they reach the stream. The record
 * builders join their fields and hand the result to sheaf_line, which cuts, writes and tests it. A
 * failure there is reported under the name last given to sheaf_job_name, so that name has to be
 * set before the first record. close_sheaf_job takes its path from the caller instead and ends the
 * use of the stream.
 */
#include "spi/output/keloutput/sheaf_records.h"

#include "base/env_overlay.h"
#include "base/sheaf_reader.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr int blank_page_blanks = 249;

std::string& job_name()
{
    static std::string name;
    return name;
}

bool is_full_path(std::string_view path)
{
    return (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        || (path.size() > 1 && path[1] == ':');
}

// blank.txt in KELTMP, made when missing; empty without KELTMP or when it cannot be made.
std::string blank_page_file()
{
    const std::optional<std::string> folder = zun_getenv("KELTMP");
    if (!folder || folder->empty())
        return {};
    const std::string path = *folder + "/blank.txt";
    // The error_code form keeps exists from throwing; a failed lookup counts as missing and leads
    // on to fopen.
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return path;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    const std::string text = std::string(blank_page_blanks, ' ') + ".\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. A partial file is
    // removed, since the next call would take it as finished.
    if (std::fclose(file) != 0 || !written) {
        std::remove(path.c_str());
        return {};
    }
    return path;
}

} // namespace

void sheaf_job_name(std::string name)
{
    job_name() = std::move(name);
}

const std::string& sheaf_job_name()
{
    return job_name();
}

ErrorWord sheaf_write_failed()
{
    return kel_fail(ERR_FILE_OPEN, job_name());
}

ErrorWord sheaf_line(std::FILE* stream, std::string_view record)
{
    if (!stream)
        return sheaf_write_failed();
    // The cut comes before the line feed is added, so an overlong record still ends its own line.
    record = record.substr(0, sheaf_max_line);
    if (std::fwrite(record.data(), 1, record.size(), stream) != record.size() || std::fputc('\n', stream) == EOF
        || std::ferror(stream))
        return sheaf_write_failed();
    return 0;
}

ErrorWord write_note_page(std::FILE* stream, const std::string& note_file)
{
    return sheaf_line(stream, "page:A:" + sheaf_text(note_file) + ":T::::");
}

ErrorWord write_text_file_page(std::FILE* stream, const std::string& copy)
{
    return sheaf_line(stream, "page:A:" + sheaf_text(copy) + ":T:::");
}

ErrorWord write_background_form(
    std::FILE* stream, bool statement, const std::string& form_file, const std::string& form_path)
{
    const std::string blank = blank_page_file();
    if (blank.empty())
        return 0;
    std::string record = statement ? "statement_bgform" : "bgform";
    record += ":C:" + sheaf_text(blank) + ":";
    record += "O:" + sheaf_text(form_file) + ":";
    record += ":";
    record += std::string(statement ? "S" : "") + ":" + sheaf_text(sheaf_form_path(form_path)) + ":";
    return sheaf_line(stream, record);
}

std::string sheaf_form_path(const std::string& folder)
{
    if (folder.empty() || is_full_path(folder))
        return folder;
    std::string root = zun_getenv("ROZIRERU").value_or("");
    if (root.empty())
        root = zun_getenv("OMRA").value_or("");
    return root + "/coldform/" + folder;
}

ErrorWord close_sheaf_job(std::FILE*& stream, const std::string& path)
{
    if (!stream)
        return kel_fail(ERR_FILE_OPEN, path);
    // ferror is asked while the stream still exists, and fclose runs whatever the flush gave. The
    // null pointer turns a second call into error 3 instead of a double close.
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return flushed && closed ? 0 : kel_fail(ERR_FILE_OPEN, path);
}
