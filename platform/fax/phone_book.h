// The fax service's phone book, $FAX/phonebook/phonebook.txt: one entry per line, the fields
// of a phone-book record in its order, separated by tabs. A tab, CR or LF inside a value
// becomes a blank, and every value is cut to its width, so that a value can neither add a
// field nor an entry. The file holds the entries' passwords: it is written only with mode
// 0600, as a whole and at once, under the fax folder's mutex "faxphonebook".
//
//   fax::PhoneBook book(folder);
//   if (auto entry = book.find("SALES")) dial(entry->fax_number);
#pragma once

#include "platform/fax/fax_folder.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fax {

struct PhoneBookEntry {
    std::string phone_id; // 15
    std::string group; // 8
    std::string user; // 8
    std::string keywords; // 79
    std::string fax_number; // 30
    std::string alternate_fax; // 30
    std::array<std::string, 4> texts; // 14 each
    std::string name; // 40
    std::string email; // 80
    std::string password; // 20
    bool operator==(const PhoneBookEntry&) const = default;
};

// The entry with every value made fit to stand in the file: tabs, CR and LF as blanks,
// cut to its width (never inside a UTF-8 character).
PhoneBookEntry fitted_entry(PhoneBookEntry entry);
std::string format_phone_book_line(const PhoneBookEntry& entry);
// A line of the file (without its LF); missing fields are empty, values are fitted.
PhoneBookEntry parse_phone_book_line(std::string_view line);

class PhoneBook {
public:
    explicit PhoneBook(const FaxFolder& folder);

    const std::string& path() const { return path_; }
    bool exists() const;

    // Every entry in file order; empty when there is no book; nullopt when it cannot be read.
    std::optional<std::vector<PhoneBookEntry>> entries() const;
    // The entry of the phone id (compared as stored: fitted); nullopt when there is none.
    std::optional<PhoneBookEntry> find(std::string_view phone_id) const;

    enum class Change {
        done,
        busy, // "faxphonebook" could not be taken
        unwritable, // the book could not be read or written
        missing, // no entry of that id to delete
    };
    // Makes an empty book when there is none; an existing one is kept.
    Change create();
    // Adds the entry, or replaces the one with its phone id.
    Change put(const PhoneBookEntry& entry);
    Change remove(std::string_view phone_id);

private:
    FaxFolder folder_;
    std::string path_;
};

} // namespace fax
