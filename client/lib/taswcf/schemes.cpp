/*
 * Turns a scheme name into a numbered data file through a text index, one index per prefix, and
 * keeps that index up to date. Opening and deleting each read the whole index afresh, so nothing
 * about it is cached between those calls. Listing is different: it keeps a single index stream
 * open from call to call, shared by the whole process, until the end is reached or schemes_reset
 * drops it. A new name enters the index before its data file is opened, and a deleted one loses
 * its data file before its index line.
 */
#include "client/lib/taswcf/schemes.h"

#include "base/env_overlay.h"
#include "base/formatter.h"
#include "client/lib/taswcf/prompts.h"
#include "platform/win/dialog.h"
#include "platform/win/window.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Longer lines are cut here before the = is looked for, so a line whose only = lies further on is
// skipped.
constexpr std::size_t index_line_limit = 88;

struct SchemeEntry {
    std::string name;
    int number = 0;
};

// The counter is the number of entries already read from the stream, which is also the index of
// the next one. The prefix is not kept: it counts only in the call that opens the stream.
struct Listing {
    std::unique_ptr<std::ifstream> index;
    int counter = 0;
};

Listing& listing()
{
    static Listing l;
    return l;
}

fs::path folder()
{
    return fs::path(zun_getenv("OMRA").value_or("")) / "schemes";
}

fs::path index_path(const char* prefix)
{
    return folder() / (std::string(prefix ? prefix : "") + "_idx");
}

fs::path data_path(const char* prefix, int number)
{
    std::string name;
    // Prefix srch and number 12 give srch0012; a number above 9999 simply takes more digits.
    zun_sprintf(nullptr, name, "%s%04d", prefix ? prefix : "", number);
    return folder() / name;
}

// The next index line that holds "=", read within its 88 characters.
std::optional<SchemeEntry> next_entry(std::istream& in)
{
    std::string line;
    while (std::getline(in, line)) {
        line.resize(std::min(line.size(), index_line_limit));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        const std::size_t equals = line.rfind('=');
        if (equals == std::string::npos)
            continue;
        // Text without digits gives 0, which TasOpenScheme takes as not found.
        const long number = std::strtol(line.c_str() + equals + 1, nullptr, 10);
        return SchemeEntry {line.substr(0, equals), static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX))};
    }
    return std::nullopt;
}

std::vector<SchemeEntry> read_index(const char* prefix)
{
    std::vector<SchemeEntry> entries;
    std::ifstream in(index_path(prefix), std::ios::binary);
    while (std::optional<SchemeEntry> entry = next_entry(in))
        entries.push_back(std::move(*entry));
    return entries;
}

std::string index_line(const SchemeEntry& entry)
{
    std::string line;
    zun_sprintf(nullptr, line, "%s=%d\r\n", entry.name, entry.number);
    return line;
}

} // namespace

void schemes_reset()
{
    listing() = Listing {};
}

std::optional<std::string> TasGetScheme(const char* prefix, int index)
{
    Listing& l = listing();
    if (!l.index) {
        auto in = std::make_unique<std::ifstream>(index_path(prefix), std::ios::binary);
        if (!*in)
            return std::nullopt;
        l.index = std::move(in);
        l.counter = 0;
    }
    std::optional<std::string> name;
    // After indexes 0 and 1 the counter is 2. Asking for 2 reads one more entry; asking for 1
    // again reads none, leaves the name empty and so ends the listing.
    while (l.counter <= index) {
        std::optional<SchemeEntry> entry = next_entry(*l.index);
        if (!entry) {
            name.reset();
            break;
        }
        ++l.counter;
        name = entry->name;
    }
    if (!name)
        schemes_reset();
    return name;
}

std::unique_ptr<SchemeFile> TasOpenScheme(const char* prefix, const char* name, const char* mode, int version)
{
    if (!name || !mode)
        return nullptr;
    int number = 0;
    int largest = 0;
    // The first entry of the name wins, while the largest number is taken over all entries: 1, 2
    // and 5 give a new name 6, so a gap is not refilled.
    for (const SchemeEntry& entry : read_index(prefix)) {
        largest = std::max(largest, entry.number);
        if (number == 0 && entry.name == name)
            number = entry.number;
    }
    if (number == 0) {
        number = largest + 1;
        std::error_code error;
        fs::create_directories(folder(), error);
        std::ofstream out(index_path(prefix), std::ios::binary | std::ios::app);
        out << index_line({name, number});
        if (!out.flush())
            return nullptr;
    }
    std::FILE* opened = std::fopen(data_path(prefix, number).c_str(), mode);
    if (!opened)
        return nullptr;
    auto file = std::make_unique<SchemeFile>(opened);
    if (version == 0)
        return file;
    // Low byte first, and only the low 16 bits count: version 258 is stored as 2, 1.
    const unsigned char word[2] = {static_cast<unsigned char>(version & 0xFF),
        static_cast<unsigned char>((version >> 8) & 0xFF)};
    // The r is tested first, so a mode with r+ checks the word and never writes it. An append mode
    // does neither.
    if (std::strchr(mode, 'r')) {
        unsigned char stored[2] = {};
        if (file->read(stored, 2) != 2 || stored[0] != word[0] || stored[1] != word[1]) {
            TasPromptInfo(win::GetActiveWindow(), nullptr,
                "Scheme is not compatible with this version.\nDelete and re-create the scheme again.");
            return nullptr;
        }
    } else if (std::strchr(mode, 'w')) {
        if (file->write(word, 2) != 2)
            return nullptr;
    }
    return file;
}

void TasCloseScheme(std::unique_ptr<SchemeFile>& file)
{
    file.reset();
}

int TasDeleteScheme(const char* prefix, const char* name)
{
    if (!name)
        return 0;
    std::ifstream in(index_path(prefix), std::ios::binary);
    if (!in)
        return 0;
    std::vector<SchemeEntry> entries = read_index(prefix);
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const SchemeEntry& e) { return e.name == name; });
    if (found == entries.end())
        return 0;
    std::error_code error;
    fs::remove(data_path(prefix, found->number), error);
    // The new index goes into a file of its own beside the old one and replaces it in one
    // step, so that a crash or another client never finds the prefix without an index.
    std::string temporary = (folder() / (std::string(prefix ? prefix : "") + "_idx.XXXXXX")).string();
    // mkstemp fills in the X characters and creates the file; lying in the same folder, it can be
    // renamed over the index without crossing file systems.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return 0;
    std::string text;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        if (entry != found)
            text += index_line(*entry);
    bool written = true;
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t put = ::write(descriptor, text.data() + at, text.size() - at);
        if (put <= 0) {
            written = false;
            break;
        }
        at += static_cast<std::size_t>(put);
    }
    // The bytes must reach the disk before the rename makes them the index.
    written = ::fsync(descriptor) == 0 && written;
    ::close(descriptor);
    if (!written || std::rename(temporary.c_str(), index_path(prefix).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    return 1;
}

void TasUpdateSchemeBox(win::HWND dialog, int combo, const char* name)
{
    const std::string wanted = name ? name : "";
    const auto text_of = [](std::string& text) { return win::to_lparam(text.data()); };
    std::string search = wanted;
    // The exact search ignores case: each item it finds is compared as written, once round.
    const win::LRESULT first = win::SendDlgItemMessage(dialog, combo, win::CB_FINDSTRINGEXACT,
        static_cast<win::WPARAM>(-1), text_of(search));
    win::LRESULT at = first;
    while (at >= 0) {
        const win::LRESULT length = win::SendDlgItemMessage(dialog, combo, win::CB_GETLBTEXTLEN, static_cast<win::WPARAM>(at));
        std::string item(static_cast<std::size_t>(std::max<win::LRESULT>(length, 0)) + 1, '\0');
        win::SendDlgItemMessage(dialog, combo, win::CB_GETLBTEXT, static_cast<win::WPARAM>(at), text_of(item));
        item.resize(std::strlen(item.c_str()));
        if (item == wanted) {
            win::SendDlgItemMessage(dialog, combo, win::CB_SETCURSEL, static_cast<win::WPARAM>(at));
            return;
        }
        // The search goes on below the given item and wraps to the top. With abc at 2 and ABC at
        // 5, looking for Abc visits 2, then 5, then finds 2 again, and the name is added as a new
        // item.
        const win::LRESULT next = win::SendDlgItemMessage(dialog, combo, win::CB_FINDSTRINGEXACT,
            static_cast<win::WPARAM>(at), text_of(search));
        if (next < 0 || next == first)
            break; // wrapped round
        at = next;
    }
    // In a sorted box the new item may land anywhere, so the returned position is the one
    // selected.
    const win::LRESULT added = win::SendDlgItemMessage(dialog, combo, win::CB_ADDSTRING, 0, text_of(search));
    if (added >= 0)
        win::SendDlgItemMessage(dialog, combo, win::CB_SETCURSEL, static_cast<win::WPARAM>(added));
}
