// Error words: the 32-bit outcome of every core-library function and server request. The
// error number is in the high 16 bits and a class-dependent detail in the low 16; 0 is
// success. The library records where the last failure happened, and finds the texts of
// error numbers in the message files of the user's language.
//
//   if (!file) return KelErr(__FILE__, __LINE__, path, 3);
//   if (!file) return kel_fail(3, path);         // the same, with the caller's place
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using ErrorWord = std::uint32_t;

// Numbers this system raises itself.
enum ErrorNumber : int {
    ERR_MISSING_ARGUMENT = 1,
    ERR_FILE_OPEN = 3,
    ERR_HOST_NOT_FOUND = 19,
    ERR_CONNECT = 31,
    ERR_ENVIRONMENT = 45,
    ERR_ALREADY_CONNECTED = 55,
    ERR_NO_MEMORY = 59,
    ERR_NO_SLOT = 60,
    ERR_MKDIR = 61,
    ERR_RENAME = 63,
    ERR_NOT_CONNECTED = 66,
    ERR_MESSAGE_IO = 75,
    ERR_SOCKET = 77,
    ERR_SEEK = 85,
    ERR_NETWORK_START = 99,
    ERR_NOT_A_FOLDER = 206,
    ERR_END = 230,
    ERR_VERSION = 237,
    ERR_BUSY = 245,
    ERR_GO_ON = 251,
    ERR_FORM_SYNTAX = 271,
    ERR_NO_SIGNATURE = 279,
    ERR_VERIFY = 286,
};

// Class values of KelErrType.
enum ErrorClass : int {
    ERRCLASS_GENERAL = 0,
    ERRCLASS_ISAM = 100,
    ERRCLASS_KIPP = 125,
    ERRCLASS_SCSI = 150,
    ERRCLASS_ICR = 175,
    ERRCLASS_FAX = 200,
    ERRCLASS_PRINT = 225,
};

// Where the last failure was recorded: source base name (at most 14 characters), line and
// text (at most 255 characters).
struct ErrorPlace {
    std::string file;
    int line = 0;
    std::string text;
};

// The source place of a call: kel_fail records its caller's file and line through it.
struct SourcePlace {
    const char* file;
    int line;
    static constexpr SourcePlace current(const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return {file, line};
    }
};

// number << 16, after recording the place (not for the call-back numbers of the server
// dialogue, which are requests and answers rather than failures).
ErrorWord KelErr(std::string_view source_path, int line, std::string_view text, int number);
// KelErr with the caller's own source place.
ErrorWord kel_fail(int number, std::string_view text = {}, SourcePlace where = SourcePlace::current());

// Records the place for any word and returns the word unchanged.
ErrorWord KelErrSet(std::string_view source_path, int line, std::string_view text, ErrorWord word);

ErrorPlace KelErrLoc();
std::string KelErrMsg();

bool is_trap_number(int number);

int KelErrNo(ErrorWord word);
int KelErrType(ErrorWord word);
int KelErrISAMErrNo(ErrorWord word);
int KelErrISAMFileNo(ErrorWord word);
int KelErrKIPPNo(ErrorWord word);
int KelErrSCSIQualifierNo(ErrorWord word);
int KelErrSCSISenseCodeNo(ErrorWord word);
int KelErrICRNo(ErrorWord word);
int KelErrFaxNo(ErrorWord word);
int KelErrPrintNo(ErrorWord word);

// The text of the word's number from ApiMsgDB; the number in decimal when there is none.
std::string KelErrStr(ErrorWord word);
// The text of a device error from ScsiMsgDB; the device key when there is none.
std::string KelErrSCSIStr(ErrorWord word);
// The text of a fax error: built-in texts for fax codes, KelErrStr for other words.
std::string KelErrFaxStr(ErrorWord word);
// True when the error is shown as an internal program error rather than with its text.
bool KelErrInternal(ErrorWord word);

// The text of key in a message file ("key: text" lines, '!' comments, backslash-n as a line
// break); nullopt when the file cannot be read or has no such key.
std::optional<std::string> KelGetMessage(std::string_view key, const std::string& path);

// The path of a message file of the user's language: $OMRA/res/$KELLANG/<name>; without
// OMRA, the res folder of the installation the program runs from.
std::string message_file_path(std::string_view name);

// Forgets the recorded place and the cached DEBUG value.
void errors_reset();
