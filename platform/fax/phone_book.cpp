#include "platform/fax/phone_book.h"

#include "platform/sys/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fax {

namespace {

constexpr unsigned book_permissions = 0600;

struct Field {
    std::string PhoneBookEntry::*member;
    std::size_t width;
};

// The record order of a phone-book entry; the four further texts sit between the numbers
// and the name.
const Field leading_fields[] = {
    {&PhoneBookEntry::phone_id, 15},
    {&PhoneBookEntry::group, 8},
    {&PhoneBookEntry::user, 8},
    {&PhoneBookEntry::keywords, 79},
    {&PhoneBookEntry::fax_number, 30},
    {&PhoneBookEntry::alternate_fax, 30},
};
constexpr std::size_t text_width = 14;
const Field trailing_fields[] = {
    {&PhoneBookEntry::name, 40},
    {&PhoneBookEntry::email, 80},
    {&PhoneBookEntry::password, 20},
};

std::string fitted(std::string_view value, std::size_t width)
{
    std::string text;
    text.reserve(std::min(value.size(), width));
    for (const char c : value)
        text.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    if (text.size() <= width)
        return text;
    std::size_t cut = width;
    // Back to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// Every value of the entry in file order.
template <class Visit> void each_value(PhoneBookEntry& entry, Visit visit)
{
    for (const Field& field : leading_fields)
        visit(entry.*field.member, field.width);
    for (std::string& text : entry.texts)
        visit(text, text_width);
    for (const Field& field : trailing_fields)
        visit(entry.*field.member, field.width);
}

} // namespace

PhoneBookEntry fitted_entry(PhoneBookEntry entry)
{
    each_value(entry, [](std::string& value, std::size_t width) { value = fitted(value, width); });
    return entry;
}

std::string format_phone_book_line(const PhoneBookEntry& entry)
{
    PhoneBookEntry fit = fitted_entry(entry);
    std::string line;
    bool first = true;
    each_value(fit, [&](std::string& value, std::size_t) {
        if (!first)
            line.push_back('\t');
        first = false;
        line += value;
    });
    return line;
}

PhoneBookEntry parse_phone_book_line(std::string_view line)
{
    PhoneBookEntry entry;
    std::size_t start = 0;
    each_value(entry, [&](std::string& value, std::size_t width) {
        if (start > line.size())
            return;
        const std::size_t tab = line.find('\t', start);
        const std::size_t stop = tab == std::string_view::npos ? line.size() : tab;
        value = fitted(line.substr(start, stop - start), width);
        start = stop + 1;
    });
    return entry;
}

PhoneBook::PhoneBook(const FaxFolder& folder)
    : folder_(folder)
    , path_(folder.path("phonebook/phonebook.txt"))
{
}

bool PhoneBook::exists() const
{
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::vector<PhoneBookEntry>> PhoneBook::entries() const
{
    std::vector<PhoneBookEntry> book;
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0 && errno == ENOENT)
            return book;
        return std::nullopt;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            book.push_back(parse_phone_book_line(line));
    }
    if (in.bad())
        return std::nullopt;
    return book;
}

std::optional<PhoneBookEntry> PhoneBook::find(std::string_view phone_id) const
{
    const std::string wanted = fitted(phone_id, 15);
    const auto book = entries();
    if (!book)
        return std::nullopt;
    for (const PhoneBookEntry& entry : *book)
        if (entry.phone_id == wanted)
            return entry;
    return std::nullopt;
}

namespace {

bool write_book(const std::string& path, const std::vector<PhoneBookEntry>& book)
{
    std::string text;
    for (const PhoneBookEntry& entry : book)
        text += format_phone_book_line(entry) + "\n";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return sys::write_file_atomically(path, text, sys::ExistingFile::replace, book_permissions);
}

} // namespace

PhoneBook::Change PhoneBook::create()
{
    sys::NamedMutex book_mutex = folder_.mutex("faxphonebook");
    if (!take(book_mutex))
        return Change::busy;
    if (exists())
        return Change::done;
    return write_book(path_, {}) ? Change::done : Change::unwritable;
}

PhoneBook::Change PhoneBook::put(const PhoneBookEntry& entry)
{
    sys::NamedMutex book_mutex = folder_.mutex("faxphonebook");
    if (!take(book_mutex))
        return Change::busy;
    auto book = entries();
    if (!book)
        return Change::unwritable;
    const PhoneBookEntry fit = fitted_entry(entry);
    bool replaced = false;
    for (PhoneBookEntry& known : *book)
        if (known.phone_id == fit.phone_id) {
            known = fit;
            replaced = true;
        }
    if (!replaced)
        book->push_back(fit);
    return write_book(path_, *book) ? Change::done : Change::unwritable;
}

PhoneBook::Change PhoneBook::remove(std::string_view phone_id)
{
    sys::NamedMutex book_mutex = folder_.mutex("faxphonebook");
    if (!take(book_mutex))
        return Change::busy;
    auto book = entries();
    if (!book)
        return Change::unwritable;
    const std::string wanted = fitted(phone_id, 15);
    if (std::erase_if(*book, [&](const PhoneBookEntry& entry) { return entry.phone_id == wanted; }) == 0)
        return Change::missing;
    return write_book(path_, *book) ? Change::done : Change::unwritable;
}

} // namespace fax
