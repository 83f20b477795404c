// The list library's fax side: phone-book entries read from the fax service that serves this
// computer (its phone book in the folder FAX names) when faxing is local, else from the main
// server. Faxing is local when the fax device's "Local" value begins with '*'.
//
//   IPhoneBook entry;
//   entry.text1 = "SALES";
//   if (SpiGetPhone(entry) == 0) dial(entry.text5.view());
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "platform/fax/phone_book.h"

// Fills the record whose phone id (text1) is set with its phone-book entry: 0, error 230 when
// the phone book has no entry of that id, error 3 when the fax folder is not named (FAX) or
// its phone book cannot be read. Not local: request 77's answer.
ErrorWord SpiGetPhone(IPhoneBook& entry);

// A phone-book entry of the fax service as a list element, and back: phone id, group, user,
// keywords, phone, alternate phone, the four texts, name, e-mail and password in the
// element's order (each cut to its field).
IPhoneBook phone_book_element(const fax::PhoneBookEntry& entry);
fax::PhoneBookEntry phone_book_entry(const IPhoneBook& element);
