/*
 * Creates, signs, closes and deletes the sheaf of a job, and formats command lines for the log.
 * open_sheaf hands the caller an open stream, the caller writes its records to it, and
 * finish_sheaf signs and closes it. discard_sheaf finds the temporary files by reading the sheaf
 * again from disk, so a stream still open on it must be closed first or buffered page records may
 * be missed.
 */
#include "spi/output/keloutput/job_files.h"

#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/services/temp_name.h"
#include "api/forms/definition/verify.h"
#include "base/sheaf_reader.h"

#include <filesystem>

std::string command_text(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty())
            line += ' ';
        // The arguments lp, -s and an empty one show as lp -s "". A quote inside an argument is
        // not escaped, so the text is for reading, not for running.
        const bool quoted = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
        line += quoted ? "\"" + argument + "\"" : argument;
    }
    return line;
}

void remove_file(const std::string& path)
{
    if (!path.empty())
        std::remove(path.c_str());
}

void discard_sheaf(const std::string& path)
{
    std::FILE* sheaf = sheaf_open(path.c_str());
    if (sheaf) {
        SheafRecord record;
        for (int end = sheaf_first("page", record, sheaf); !end; end = sheaf_next("page", record, sheaf)) {
            // Field 2 is the page's file and field 3 its mark: without the T the file is left
            // alone, while the overlay in field 5 goes either way.
            if (record.field[3] == "T") {
                remove_file(record.field[2]);
                const std::filesystem::path folder = std::filesystem::path(record.field[2]).parent_path();
                if (folder.filename().string().starts_with("temp_")) {
                    std::error_code ec;
                    std::filesystem::remove(folder, ec); // only when empty
                }
            }
            remove_file(record.field[5]);
        }
        sheaf_close(sheaf);
    }
    remove_file(path);
}

ErrorWord open_sheaf(const char* prefix, std::string& path, std::FILE*& stream)
{
    const ErrorWord named = KelTemp(path, prefix);
    keloutput_log("KelTemp(sheaffile[%s]) ierr[%d]", path.c_str(), static_cast<int>(named));
    if (named)
        return named;
    stream = std::fopen(path.c_str(), "w+b");
    if (!stream) {
        keloutput_log("Error in fopen(sheaffile[%s])", path.c_str());
        return kel_fail(ERR_MISSING_ARGUMENT, path);
    }
    KelSheafVerifyAdd(stream);
    keloutput_log("After KelSheafVerifyAdd(fp)");
    return 0;
}

ErrorWord finish_sheaf(std::FILE*& stream, const std::string& path)
{
    KelSheafVerifyAdd(stream);
    const ErrorWord error = close_sheaf_job(stream, path);
    if (error)
        discard_sheaf(path);
    return error;
}
