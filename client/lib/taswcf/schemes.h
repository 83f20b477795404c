// Saved dialog schemes: named sets of a dialog's settings that the user saves and reloads.
// Each dialog family owns a prefix; under $OMRA/schemes the index "<prefix>_idx" maps names
// to numbers in lines "name=number" (CR LF; the name may hold "=", the number follows the
// last one), and each scheme's data lies in "<prefix><number in four digits>", beginning
// with the dialog's format version as a 16-bit little-endian word.
//
//   if (auto scheme = TasOpenScheme("srch", name, "wb", 3)) scheme->write(&criteria, sizeof criteria);
//   for (int i = 0; auto name = TasGetScheme("srch", i); ++i) list.add(*name);
#pragma once

#include "platform/win/types.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

// An open scheme data file, positioned after its version word; closed when it goes.
class SchemeFile {
public:
    explicit SchemeFile(std::FILE* file)
        : file_(file)
    {
    }
    std::size_t read(void* data, std::size_t size) { return std::fread(data, 1, size, file_.get()); }
    std::size_t write(const void* data, std::size_t size) { return std::fwrite(data, 1, size, file_.get()); }
    std::FILE* file() const { return file_.get(); }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// The index-th scheme name of the prefix (asked for 0, 1, 2 ... in turn); nullopt at the end,
// which also ends the listing.
std::optional<std::string> TasGetScheme(const char* prefix, int index);
// Opens the named scheme's data file with the mode; a name not yet in the index is added
// with the next number. A non-zero version is written first when writing, and checked when
// reading: another version shows the incompatibility box and gives null.
std::unique_ptr<SchemeFile> TasOpenScheme(const char* prefix, const char* name, const char* mode, int version);
void TasCloseScheme(std::unique_ptr<SchemeFile>& file);
// Deletes the scheme's data file and its index line (the index is replaced in one step):
// non-zero when both went, 0 when the name is not in the index or the index could not be
// rewritten.
int TasDeleteScheme(const char* prefix, const char* name);
// Selects the item of exactly the name in the combo box, adding it when it has none.
void TasUpdateSchemeBox(win::HWND dialog, int combo, const char* name);

// Ends any listing (for tests).
void schemes_reset();
