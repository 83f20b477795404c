/*
 * Reads and writes settings files through a small in-process store of parsed documents, keyed by
 * file path. A read resolves its path, takes the file's stamp and either reuses the parse kept
 * under that stamp or parses the file afresh; the readers then work on that document, or on null
 * when there is none. A write goes through one routine that loads the current document, asks an
 * edit function for the new text and replaces the file when there is some. Writers take the write
 * lock first and the lock on the kept parses briefly inside it, so that lock is not held during
 * file reading or writing.
 */
#include "base/ini_file.h"

#include "base/log.h"
#include "base/paths.h"
#include "platform/sys/atomic_file.h"
#include "platform/sys/file_stamp.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// A file whose status changed less than this long ago may change again within the same
// tick of its file system's clock without its stamp showing it, so its parse is not kept.
// Two seconds covers the coarsest clock of the file systems settings may live on.
constexpr std::int64_t default_settling_ns = 2'000'000'000;
constexpr std::size_t most_kept_files = 64;
// The integer reader reads the value into a buffer of this size, as it always has.
constexpr int int_reader_size = 30;

struct KeptFile {
    sys::FileStamp stamp;
    // Shared so that a reader can go on using a document after its entry is erased or replaced,
    // and const so that several threads can read it without a lock.
    std::shared_ptr<const IniDocument> doc;
};

struct IniFileState {
    std::mutex lock; // guards files
    // The key is the exact path string that was opened, so forget has to be given the same
    // spelling.
    std::unordered_map<std::string, KeptFile> files;
    // Held from the load to the replacement. Without it two threads could edit the same old text,
    // and the later replacement would lose the earlier change.
    std::mutex write_lock; // one read-change-write at a time in this process
    std::int64_t settling_ns = default_settling_ns;
};

IniFileState& state()
{
    // Built at the first call, so it is ready even when another static object's initialiser reads
    // a setting.
    static IniFileState files;
    return files;
}

void forget(const std::string& file)
{
    auto& kept = state();
    std::lock_guard guard(kept.lock);
    kept.files.erase(file);
}

std::optional<std::string> read_whole_file(const std::string& file)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
        std::fopen(file.c_str(), "rb"), std::fclose);
    if (!stream)
        return std::nullopt;
    std::string text;
    char block[65536];
    // A short count means the end of the file or an error, and ferror tells them apart afterwards,
    // so a partly read file is not taken for a whole one. A file of exactly 65536 bytes takes a
    // second read that returns 0.
    while (true) {
        const std::size_t got = std::fread(block, 1, sizeof block, stream.get());
        text.append(block, got);
        if (got < sizeof block)
            break;
    }
    if (std::ferror(stream.get()))
        return std::nullopt;
    return text;
}

// The parse of the file that carries stamp: the kept one when the stamps agree, else a
// fresh one. The stamp was taken before the file is read, so a change made while reading
// shows as a different stamp at the next read. Null when the file cannot be read.
std::shared_ptr<const IniDocument> load_stamped(
    const std::string& file, const sys::FileStamp& stamp)
{
    auto& kept = state();
    {
        std::lock_guard guard(kept.lock);
        const auto found = kept.files.find(file);
        if (found != kept.files.end() && found->second.stamp == stamp)
            return found->second.doc;
    }
    // The lock is released during reading and parsing, so a slow file does not hold up readers of
    // others. Two threads may parse the same file at once; each gets a usable document.
    auto text = read_whole_file(file);
    if (!text) {
        forget(file);
        return nullptr;
    }
    auto doc = std::make_shared<const IniDocument>(std::move(*text));
    std::lock_guard guard(kept.lock);
    // With the default of two seconds, a file changed at 10.0 s and read at 11.5 s is returned but
    // not kept, while a read at 12.0 s keeps it. A change time ahead of the clock gives a negative
    // age and also counts as unsettled.
    const bool settled = sys::wall_clock_ns() - stamp.changed_ns >= kept.settling_ns;
    if (!settled) {
        kept.files.erase(file);
        return doc;
    }
    // A new file that would exceed the limit empties the whole map; replacing the entry of a file
    // already in it does not. Documents already handed out live on through their own pointers.
    if (kept.files.size() >= most_kept_files && !kept.files.contains(file))
        kept.files.clear();
    kept.files[file] = KeptFile {stamp, doc};
    return doc;
}

// Null counts as having no break, so optional arguments can be passed without a test.
bool has_line_break(const char* text)
{
    return text && std::string_view(text).find_first_of("\r\n") != std::string_view::npos;
}

// Both ends must be the same quote, and one pair goes at most: ""a"" becomes "a". The length test
// keeps a lone quote from matching itself as both ends.
std::string_view without_quotes(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Needs a size of at least 1, which ini_get_string ensures, because size - 1 is converted to an
// unsigned type. One place is left for the final NUL: "north" with size 4 gives "nor" and 3.
int put_text(std::string_view text, std::string& out, int size)
{
    out.assign(text.substr(0, static_cast<std::size_t>(size - 1)));
    return static_cast<int>(out.size());
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The number at the start of text, read as the integer reader always has.
int read_number(std::string_view text)
{
    std::size_t at = 0;
    // Control characters count as blanks too. The unsigned cast keeps bytes above 127 from
    // comparing as negative and being skipped.
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ')
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    unsigned base = 10;
    // A lone "0" stays decimal, as a mark must follow it. Marks are lower case: "0x1F" gives 31,
    // but "0X1F" is read as decimal, stops at the X and gives 0.
    if (at + 1 < text.size() && text[at] == '0') {
        const char mark = text[at + 1];
        base = mark == 'x' ? 16 : mark == 'o' ? 8 : mark == 'b' ? 2 : 10;
        if (base != 10)
            at += 2;
    }
    std::uint32_t total = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        // Letters map to 10 and up in every base, and this test rejects those too large: "12ab"
        // gives 12, and "0b102" stops at the 2 and gives 2.
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            break;
        total = total * base + static_cast<std::uint32_t>(digit);
    }
    // Negating in unsigned arithmetic avoids signed overflow: "-5" becomes 4294967291 and converts
    // to -5, and "4294967295" converts to -1.
    return static_cast<int>(negative ? 0u - total : total);
}

using Edit = std::function<std::optional<std::string>(const IniDocument&)>;

// Rereads the file, applies the edit and replaces the file when the text changed.
int update_file(std::string_view path, const Edit& edit)
{
    if (path.empty())
        return 0;
    std::lock_guard guard(state().write_lock);
    // Resolved under the write lock, so a file just created by another thread under a different
    // case is found.
    const std::string file = ini_file_path(path);
    std::shared_ptr<const IniDocument> current;
    // No stamp means a missing file, and the edit starts from an empty document. A file that is
    // there but cannot be read must stop the write, or its whole contents would be replaced by the
    // new entry alone.
    if (const auto stamp = sys::file_stamp(file)) {
        current = load_stamped(file, *stamp);
        if (!current) {
            zun_logerrno("cannot read settings file %s", file.c_str());
            return 0;
        }
    }
    const IniDocument empty;
    const auto text = edit(current ? *current : empty);
    // No new text counts as success, for example when the value is already there or the key to
    // remove is absent.
    if (!text)
        return 1;
    forget(file);
    if (!sys::write_file_atomically(file, *text, sys::ExistingFile::replace)) {
        zun_logerrno("cannot write settings file %s", file.c_str());
        return 0;
    }
    return 1;
}

// The local pointer keeps the document alive just until read returns, so read must copy out what
// it needs and not return a view into the document.
template <class Reader> auto with_file(std::string_view path, Reader&& read)
{
    const auto doc = load_ini_file(path);
    return read(doc.get());
}

} // namespace

std::string ini_file_path(std::string_view path)
{
    const std::string native = native_path(path);
    if (native.empty() || sys::file_stamp(native))
        return native;
    return file_path_ignoring_case(native);
}

std::shared_ptr<const IniDocument> load_ini_file(std::string_view path)
{
    if (path.empty())
        return nullptr;
    std::string file = native_path(path);
    auto stamp = sys::file_stamp(file);
    // The name as given is tried first, so the search ignoring case runs only after a miss.
    if (!stamp) {
        std::string spelled = file_path_ignoring_case(file);
        if (spelled == file)
            return nullptr;
        file = std::move(spelled);
        stamp = sys::file_stamp(file);
        if (!stamp)
            return nullptr;
    }
    return load_stamped(file, *stamp);
}

int pack_ini_list(const std::vector<std::string>& items, int size, std::string& out)
{
    out.clear();
    if (size <= 0)
        return 0;
    for (const auto& item : items) {
        out += item;
        out += '\0';
    }
    // Strictly less, because the final NUL needs a place too: "ab" and "cd" pack into 6 characters
    // and need a size of 7.
    if (out.size() < static_cast<std::size_t>(size))
        return static_cast<int>(out.size());
    if (size < 3) {
        out.clear();
        return 0;
    }
    // With size 6 the same two items are cut to 4 characters, "ab", NUL and "c". The added NUL and
    // the string's own one fill the buffer, and 4 is returned.
    out.resize(static_cast<std::size_t>(size - 2));
    out += '\0';
    return size - 2;
}

std::vector<std::string> split_ini_list(std::string_view list)
{
    std::vector<std::string> items;
    while (!list.empty()) {
        const auto end = list.find('\0');
        const auto item = list.substr(0, end);
        if (item.empty())
            break;
        items.emplace_back(item);
        // A last item without its NUL is still taken. Going on would wrap end + 1 to 0, remove
        // nothing and repeat the item for ever.
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return items;
}

int ini_get_string(const IniDocument* doc, const char* section, const char* key, const char* def,
    std::string& out, int size)
{
    if (size <= 0) {
        out.clear();
        return 0;
    }
    if (!section)
        return pack_ini_list(doc ? doc->section_names() : std::vector<std::string>(), size, out);
    if (doc && key) {
        // A key that is present but empty gives an empty text and 0, not def.
        if (const auto value = doc->value(section, key))
            return put_text(without_quotes(*value), out, size);
    }
    if (doc && !key) {
        const auto keys = doc->key_names(section);
        if (!keys.empty())
            return pack_ini_list(keys, size, out);
    }
    std::string_view fallback = def ? def : "";
    // Stops at one character, so "ab  " becomes "ab" while a def of blanks alone keeps one.
    while (fallback.size() > 1 && fallback.back() == ' ')
        fallback.remove_suffix(1);
    return put_text(fallback, out, size);
}

int ini_get_string(const char* section, const char* key, const char* def, std::string& out,
    int size, std::string_view path)
{
    return with_file(path,
        [&](const IniDocument* doc) { return ini_get_string(doc, section, key, def, out, size); });
}

int ini_get_int(const IniDocument* doc, const char* section, const char* key, int def)
{
    std::string text;
    // The empty default makes an absent key and an empty value both count 0, which selects def. A
    // value without digits, such as "abc", is not empty and reads as 0. At most 29 characters are
    // looked at.
    if (ini_get_string(doc, section, key, "", text, int_reader_size) == 0)
        return def;
    return read_number(text);
}

int ini_get_int(const char* section, const char* key, int def, std::string_view path)
{
    return with_file(
        path, [&](const IniDocument* doc) { return ini_get_int(doc, section, key, def); });
}

int ini_get_section(const IniDocument* doc, const char* section, std::string& out, int size)
{
    if (!doc || !section) {
        out.clear();
        return 0;
    }
    return pack_ini_list(doc->section_entries(section), size, out);
}

int ini_get_section(const char* section, std::string& out, int size, std::string_view path)
{
    return with_file(
        path, [&](const IniDocument* doc) { return ini_get_section(doc, section, out, size); });
}

int ini_get_section_names(const IniDocument* doc, std::string& out, int size)
{
    return pack_ini_list(doc ? doc->section_names() : std::vector<std::string>(), size, out);
}

int ini_get_section_names(std::string& out, int size, std::string_view path)
{
    return with_file(
        path, [&](const IniDocument* doc) { return ini_get_section_names(doc, out, size); });
}

bool ini_get_struct(
    const IniDocument* doc, const char* section, const char* key, std::span<std::byte> out)
{
    if (!doc || !section || !key)
        return false;
    const auto value = doc->value(section, key);
    // Checking the length first keeps the indexing below in range. Four bytes of data need 10
    // characters.
    if (!value || value->size() != 2 * out.size() + 2)
        return false;
    // Decoded aside, with one more byte for the checksum, so that out is written only after every
    // check has passed.
    std::vector<std::byte> bytes(out.size() + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_digit((*value)[2 * i]);
        const int low = hex_digit((*value)[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<std::byte>(high * 16 + low);
    }
    // Bytes 01, 02 and FF add up to 258, or 0x102, so the stored text is "0102FF02".
    unsigned sum = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        sum += std::to_integer<unsigned>(bytes[i]);
    if ((sum & 0xFF) != std::to_integer<unsigned>(bytes.back()))
        return false;
    std::copy(bytes.begin(), bytes.end() - 1, out.begin());
    return true;
}

bool ini_get_struct(
    const char* section, const char* key, std::span<std::byte> out, std::string_view path)
{
    return with_file(
        path, [&](const IniDocument* doc) { return ini_get_struct(doc, section, key, out); });
}

int ini_write_string(const char* section, const char* key, const char* value, std::string_view path)
{
    if (!section && !key && !value) {
        if (!path.empty())
            forget(ini_file_path(path));
        return 0;
    }
    if (!section)
        return 0;
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) {
        zun_logerr("settings entry with a line break refused: [%s] %s", section, key ? key : "");
        return 0;
    }
    return update_file(path, [&](const IniDocument& doc) {
        // The key is tested before the value, so a null key removes the section even when a value
        // is given.
        if (!key)
            return doc.without_section(section);
        if (!value)
            return doc.without_key(section, key);
        return doc.with_value(section, key, value);
    });
}

int ini_write_section(const char* section, const char* text, std::string_view path)
{
    if (!section && !text)
        return ini_write_string(nullptr, nullptr, nullptr, path);
    if (!section)
        return 0;
    if (!text)
        return ini_write_string(section, nullptr, nullptr, path);
    if (has_line_break(section)) {
        zun_logerr("settings section name with a line break refused");
        return 0;
    }
    std::vector<std::string> lines;
    // Each step skips an item and its NUL. The list must end with an empty item, as nothing else
    // stops the walk.
    for (const char* item = text; *item; item += std::string_view(item).size() + 1) {
        // One bad item refuses the whole write, even an item that would be left out for lack of
        // '='. The file has not been touched yet.
        if (has_line_break(item)) {
            zun_logerr("settings entry with a line break refused: [%s]", section);
            return 0;
        }
        if (std::string_view(item).find('=') != std::string_view::npos)
            lines.emplace_back(item);
    }
    return update_file(
        path, [&](const IniDocument& doc) { return doc.with_section_body(section, lines); });
}

int ini_write_struct(
    const char* section, const char* key, std::span<const std::byte> data, std::string_view path)
{
    // Only a null pointer removes the key; an empty span with a non-null pointer stores just the
    // checksum "00".
    if (!data.data())
        return ini_write_string(section, key, nullptr, path);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    unsigned sum = 0;
    for (const std::byte b : data) {
        const auto value = std::to_integer<unsigned>(b);
        hex += digits[value >> 4];
        hex += digits[value & 0xF];
        sum += value;
    }
    hex += digits[(sum >> 4) & 0xF];
    hex += digits[sum & 0xF];
    return ini_write_string(section, key, hex.c_str(), path);
}

void ini_file_set_settling_time(std::int64_t nanoseconds)
{
    // Takes effect at the next parse; entries already kept stay.
    auto& kept = state();
    std::lock_guard guard(kept.lock);
    kept.settling_ns = nanoseconds;
}

void ini_file_reset()
{
    auto& kept = state();
    std::lock_guard guard(kept.lock);
    kept.files.clear();
    kept.settling_ns = default_settling_ns;
}
