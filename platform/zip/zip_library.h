// The zip library: puts a list of files into one zip archive, each file deflated and, when
// asked, encrypted with the traditional PKWARE method. A caller drives it in three steps:
// the options (read, changed, set), a table of call-backs, then one archive call.
//
//   ZpOptions options = ZpGetOptions();
//   options.root_folder = "/data/pages";
//   ZpSetOptions(options);
//   ZpInit(&callbacks);
//   int rc = ZpArchive(count, "/out/pages.zip", names); // 0: written
//
// Entry names are the files' paths relative to the root folder (base names when folder
// names are junked); no entry name climbs out of the archive. The archive is written under
// a temporary name beside the target and renamed into place, so a failure leaves nothing at
// the target. One archive at a time per process.
#pragma once

#include <cstddef>
#include <string>

struct ZpOptions {
    // The folder that relative file names are read from and that entry names are relative
    // to; empty: the current folder.
    std::string root_folder;
    // 1: every entry is encrypted with the password the password call-back gives.
    int encrypt = 0;
    // 1: entries are stored under their base names alone.
    int junk_folder_names = 0;
    // Set by ZpGetOptions: 1 when the library can encrypt (ZpSetOptions ignores it).
    int fEncryption = 0;
};

// The call-backs, in the library's order. Any may be null.
struct ZpCallbacks {
    // A progress or warning line of size bytes; answers the bytes taken.
    int (*print)(const char* text, unsigned long size);
    // Fills the archive's comment into buffer (size bytes, NUL-terminated); answers 1 when
    // the buffer holds a comment to use (an empty one sets none).
    int (*comment)(char* buffer, std::size_t size);
    // Fills the password into buffer (size bytes, NUL-terminated) for the archive named;
    // answers 0 when it did, anything else to give up.
    int (*password)(char* buffer, std::size_t size, const char* prompt, const char* archive);
    // Called before each file is added with its name and size; non-zero stops the archive.
    int (*service)(const char* name, unsigned long long size);
};

// Answers of ZpArchive.
enum ZpResult : int {
    ZP_OK = 0,
    ZP_NOTHING_TO_DO = 1, // no file names, or no archive name
    ZP_BAD_NAME = 2, // a file name with a ".." part, or one that leaves no entry name
    ZP_MISSING_FILE = 3, // a listed file that is not a readable regular file
    ZP_NO_PASSWORD = 4, // encryption asked for and no password given
    ZP_CANNOT_ENCRYPT = 5, // encryption asked for and not available
    ZP_STOPPED = 6, // the service call-back stopped the archive
    ZP_WRITE_ERROR = 7, // the archive could not be written
};

// The size of the buffer the password call-back fills.
inline constexpr std::size_t ZP_PASSWORD_BUFFER = 256;

// The current options, with fEncryption saying whether encryption is available.
ZpOptions ZpGetOptions();
// Takes the options for the next archives. Answers 1.
int ZpSetOptions(const ZpOptions& options);
// Takes a copy of the call-back table; null clears it. Answers 1.
int ZpInit(const ZpCallbacks* callbacks);
// Writes the archive zip_file of count files. Answers ZP_OK or another ZpResult.
int ZpArchive(int count, const char* zip_file, const char* const* file_names);

// For tests: how often the library's entry points were called, and a switch that makes it
// report that it cannot encrypt.
namespace zp_testing {
long entry_calls();
void set_encryption_unavailable(bool unavailable);
} // namespace zp_testing
