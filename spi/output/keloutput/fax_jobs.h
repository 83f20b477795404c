// The fax operations of the desktop client: faxing a page list, faxing the pages of a page
// list to the phone-book entries that a phone-ID rule computes for each page's document
// (batch fax), changing queued fax jobs, keeping phone-book entries and purging old faxes.
// When the fax device is another computer's (SpiIsLocalFax false) each operation is one
// server request with the same arguments. When it is this computer's, the library works with
// the fax programs in $FAX/bin: it hands a sheaf job file to faxdispatch, and runs faxamend,
// faxdial and faxsweep to their end. Programs start from argument vectors, so every value
// is one argument however it is spelled; with DEBUG the log shows each command line.
// SpiInitLocalFax (device_options.h) loads the fax options first.
//
// A program that fails gives an error word with its number in the high half and its result
// shifted right by 8 in the low half: 216 faxdispatch, 218 faxamend, 219 faxsweep, 220 faxdial.
//
//   SpiInitLocalFax();
//   if (ErrorWord error = SpiFaxPageList("SALES", "555 0100", "", "Sales", "Ann", "Offer",
//           "See the pages.", "", list)) ...
#pragma once

#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"

#include <cstdint>
#include <string>

inline constexpr int faxdispatch_failed = 216;
inline constexpr int faxamend_failed = 218;
inline constexpr int faxsweep_failed = 219;
inline constexpr int faxdial_failed = 220;

// Faxes the selected entries of a page list (ListType 6) or a fax page list (11) with a cover
// of the texts; a list id below 0 sends the cover alone. Empty texts are left out. Local: the
// sheaf and the cover's message file (the text wrapped at 80 columns) go to faxdispatch,
// which takes them into its queue before it is ready; both are deleted at once. 0; 1 when
// the sheaf cannot be created; 3 when the message file cannot be written; 20 for another list
// kind; 216 when faxdispatch cannot be started or refuses the job; else the failing step's
// error. Not local: request 49's answer.
ErrorWord SpiFaxPageList(const std::string& phone_id, const std::string& phone, const std::string& alternate_phone,
    const std::string& to, const std::string& from, const std::string& subject, const std::string& message,
    const std::string& free_line, std::int16_t list);

// Faxes the selected pages of a page list to the phone-book entries the rule computes for
// each page's document: the pages of one phone id go in one job to its entry's phone; an id
// without an entry or a phone is skipped. Progress through SpiCheckCancel, and at the end
// SpiShowStatus("<faxed> of <seen> pages sent to <ids> Phone IDs"). 0, a cancel's answer, 20
// for another list kind, 256 for a rule that cannot be read, or a failing job's error (jobs
// already handed to faxdispatch stay queued). Not local: request 19's answer.
ErrorWord SpiBatchFax(const std::string& rule, const std::string& from, const std::string& subject,
    const std::string& message, const std::string& free_line, std::int16_t list);

// Fax queue actions.
enum FaxAmendAction { fax_cancel = 1, fax_suspend = 2, fax_resubmit = 3, fax_modify = 4, fax_resend = 5 };

// Applies the action to every selected job of a fax queue list (ListType 14); modify takes
// the entry's phone, alternate phone, priority, retries, send time and save flag. 0; 1 for
// another action; 218 for the first faxamend run that fails (the later jobs are not
// touched). Not local: request 48's answer.
ErrorWord SpiFaxAmend(int action, char force, std::int16_t list);

// Phone-book actions.
enum FaxDialAction { phone_book_delete = 1, phone_book_update = 2 };

// Deletes (1) or adds or replaces (2) the phone-book entry. The logged-in user (the client's
// login state; "root" counts as none) may change only entries of no user or of their own:
// error 40 otherwise. The entry goes to faxdial of the phone book's host (the server's
// FAXPHB_HOST for the host KELBASE_HOST names, else this computer); its password through
// faxdial's standard input from an owner-only file. 0; 1 for another action; 220 when
// faxdial fails. Not local: request 50's answer.
ErrorWord SpiFaxDial(int action, const IPhoneBook& entry);

// Purges received (inbound set) or sent faxes of one request number (0: any) or a date range
// (0: open end): with content set only their pages go and their log entries stay, else the
// log entries go. 0, or 219 when faxsweep fails. Not local: request 148's answer.
ErrorWord SpiPurgeFax(char inbound, char content, std::int32_t request, KelDate from, KelDate to);
