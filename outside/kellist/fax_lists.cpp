/*
 * Looks up one phone-book entry by its id, and maps entries to and from the numbered text fields
 * of a list element. SpiGetPhone either passes the caller's record to the main server or reads all
 * entries of the local phone book and scans them. On the local path the record is overwritten only
 * when a match is found.
 */
#include "outside/kellist/fax_lists.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/device_local.h"

namespace {

constexpr int request_get_phone = 77;

} // namespace

IPhoneBook phone_book_element(const fax::PhoneBookEntry& entry)
{
    IPhoneBook element;
    element.text1 = entry.phone_id;
    element.text2 = entry.group;
    element.text3 = entry.user;
    element.text4 = entry.keywords;
    element.text5 = entry.fax_number;
    element.text6 = entry.alternate_fax;
    element.text7 = entry.texts[0];
    element.text8 = entry.texts[1];
    element.text9 = entry.texts[2];
    element.text10 = entry.texts[3];
    element.text11 = entry.name;
    element.text12 = entry.email;
    element.text13 = entry.password;
    return element;
}

// The inverse of phone_book_element; the two must keep the same field order, or values land in the
// wrong field.
fax::PhoneBookEntry phone_book_entry(const IPhoneBook& element)
{
    fax::PhoneBookEntry entry;
    entry.phone_id = element.text1.str();
    entry.group = element.text2.str();
    entry.user = element.text3.str();
    entry.keywords = element.text4.str();
    entry.fax_number = element.text5.str();
    entry.alternate_fax = element.text6.str();
    entry.texts = {element.text7.str(), element.text8.str(), element.text9.str(), element.text10.str()};
    entry.name = element.text11.str();
    entry.email = element.text12.str();
    entry.password = element.text13.str();
    return entry;
}

ErrorWord SpiGetPhone(IPhoneBook& entry)
{
    if (!device_is_local(KelGetServerKel(), 'F'))
        return api_send(KelGetServerKel(), request_get_phone, {&entry});
    const std::optional<fax::FaxFolder> folder = fax::FaxFolder::from_environment();
    if (!folder)
        return kel_fail(ERR_FILE_OPEN, "FAX");
    const fax::PhoneBook book(*folder);
    // A missing book ends like an unknown id, with ERR_END; a book that exists but cannot be read
    // gives ERR_FILE_OPEN.
    if (!book.exists())
        return kel_fail(ERR_END, "No phone book");
    const std::optional<std::vector<fax::PhoneBookEntry>> entries = book.entries();
    if (!entries)
        return kel_fail(ERR_FILE_OPEN, book.path());
    // The id asked for goes through fitted_entry before it is compared. If several entries share
    // the id, the first one wins.
    const fax::PhoneBookEntry wanted = fax::fitted_entry(phone_book_entry(entry));
    for (const fax::PhoneBookEntry& found : *entries)
        if (found.phone_id == wanted.phone_id) {
            entry = phone_book_element(found);
            return 0;
        }
    return kel_fail(ERR_END, "No phone-book entry " + wanted.phone_id);
}
