// The mail client module MAPI32: the six Simple MAPI entry points over the user's mail
// profiles. A session is a profile taken at logon, with its address book and, for an SMTP
// profile with a user, the password read from the profile's private password file. A
// message is written as MIME and delivered to the profile's outbox folder or SMTP server.
// Session 0 stands for a logon to the default profile for the one call.
#include "base/log.h"
#include "platform/mapi/client/client_dialogs.h"
#include "platform/mapi/mail_profiles.h"
#include "platform/mapi/simple_mapi.h"
#include "platform/mapi/transport/mime_message.h"
#include "platform/mapi/transport/outbox.h"
#include "platform/mapi/transport/smtp.h"
#include "platform/sys/private_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string.h>
#include <strings.h>

// Turns C calls into work on C++ values and the results back into C records and codes.
// MAPIResolveName, MAPIAddress and MAPISendMail check their arguments, get a Session through
// session_for and hand it to helpers that return result codes. Sessions opened by MAPILogon stay
// in one process-wide ClientState until MAPILogoff, and the blocks handed to callers are recorded
// there until MAPIFreeBuffer. Names typed in a dialog, or given to MAPISendMail without an
// address, become mailboxes in resolve; a message then goes from send_mail to deliver.
#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

using namespace mapi;

namespace {

// Holds copies of what logon read, so later edits to the settings file, password file or address
// book reach only sessions opened afterwards.
struct Session {
    MailProfile profile;
    Mailbox from;
    std::vector<Mailbox> address_book;
    std::string password;

    // Copying is deleted so that the password is not duplicated by accident. The moves must be
    // asked for by name, since the declared destructor and copies suppress the implicit ones, and
    // MAPILogon needs a move to put the session into the map.
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = default;
    Session& operator=(Session&&) = default;
    // Overwrites the password before its memory is released; explicit_bzero is used because a
    // plain memset just before the release may be optimized away.
    ~Session()
    {
        if (!password.empty())
            explicit_bzero(password.data(), password.size());
    }
};

struct ClientState {
    std::map<LHANDLE, Session> sessions;
    // Starts at 1 because handle 0 means the default profile in session_for and must not name a
    // stored session.
    LHANDLE next_session = 1;
    std::set<void*> buffers; // handed out, freed by MAPIFreeBuffer
};

// The state is built on the first call and shared by the entry points, so a handle or buffer from
// one call is known to the next.
ClientState& client()
{
    static ClientState state;
    return state;
}

win::HWND window_of(ULONG_PTR ui_param)
{
    return reinterpret_cast<win::HWND>(ui_param);
}

// The read flag tells whether the file could be opened; it separates a file that is empty from one
// that is missing, since both return an empty text.
std::string read_text_file(const std::string& path, bool& read)
{
    std::ifstream in(path, std::ios::binary);
    read = static_cast<bool>(in);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

// Opens a session on the profile; MAPI_E_LOGIN_FAILURE with a log line saying why when the
// profile cannot be used.
ULONG open_session(const MailProfile& profile, Session& session)
{
    // This check must come first: it establishes that From parses, which the unchecked dereference
    // of parse_mailbox below relies on, and that exactly one delivery route is set, which deliver
    // relies on.
    if (const std::string problem = profile_problem(profile); !problem.empty()) {
        zun_logerr("MAPI32: %s", problem.c_str());
        return MAPI_E_LOGIN_FAILURE;
    }
    session.profile = profile;
    session.from = *parse_mailbox(profile.from);
    if (!profile.password_file.empty()) {
        sys::PrivateFileText secret = sys::read_private_file(profile.password_file);
        if (!secret.refusal.empty()) {
            zun_logerr("MAPI32: the password file of profile %s is refused: %s",
                profile.name.c_str(), secret.refusal.c_str());
            return MAPI_E_LOGIN_FAILURE;
        }
        std::string& text = secret.text;
        // Only the first line is the password, so the newline an editor leaves at the end is not
        // sent: "secret\n" gives "secret". Without a line break, end is npos and the whole text is
        // taken.
        const std::size_t end = text.find_first_of("\r\n");
        session.password.assign(text, 0, end);
        // The password now lives in the session, so this second copy is wiped instead of being
        // left in freed memory.
        explicit_bzero(text.data(), text.size());
    }
    if (!profile.address_book.empty()) {
        bool read = false;
        const std::string book = read_text_file(profile.address_book, read);
        // An unreadable address book does not stop the logon: the failure is logged, the book is
        // parsed from an empty text, and full addresses can still be used as recipients.
        if (!read)
            zun_logerr("MAPI32: the address book %s of profile %s cannot be read",
                profile.address_book.c_str(), profile.name.c_str());
        session.address_book = read_address_book(book);
    }
    return SUCCESS_SUCCESS;
}

// Picks the profile name, then opens that profile. A non-empty name from the caller wins, then the
// user's choice if MAPI_LOGON_UI is set, then the file's default. The settings file is read again
// at each logon.
ULONG logon(win::HWND window, const char* profile_name, FLAGS flags, Session& session)
{
    const MailProfiles profiles = load_mail_profiles();
    std::string name = profile_name && *profile_name ? profile_name : profiles.default_profile;
    if ((flags & MAPI_LOGON_UI) && !(profile_name && *profile_name)) {
        std::vector<std::string> names;
        // Preselects the default profile in the dialog. The index counts the names pushed so far,
        // so a default in third place gives 2; when no profile matches, the first one stays
        // selected.
        std::size_t selected = 0;
        for (const MailProfile& profile : profiles.profiles) {
            if (strcasecmp(profile.name.c_str(), profiles.default_profile.c_str()) == 0)
                selected = names.size();
            names.push_back(profile.name);
        }
        const auto chosen = choose_profile(window, names, selected);
        if (!chosen)
            return MAPI_USER_ABORT;
        name = names[*chosen];
    }
    // The name may still be empty or stale here, for instance when the file is missing or Default
    // names a section that does not exist; both end as a login failure.
    const auto profile = find_profile(profiles, name);
    if (!profile) {
        zun_logerr("MAPI32: no mail profile named \"%s\"", name.c_str());
        return MAPI_E_LOGIN_FAILURE;
    }
    return open_session(*profile, session);
}

// The session of a handle, or a session of the default profile for handle 0 (kept in
// temporary for the call).
ULONG session_for(LHANDLE handle, Session& temporary, Session*& session)
{
    if (handle == 0) {
        // No flags and no window are passed, so a call with handle 0 does not open the profile
        // dialog; it uses the default profile or fails.
        const ULONG result = logon(nullptr, nullptr, 0, temporary);
        session = &temporary;
        return result;
    }
    const auto found = client().sessions.find(handle);
    if (found == client().sessions.end())
        return MAPI_E_INVALID_SESSION;
    // std::map keeps an entry in place while others are added or erased, so this pointer holds
    // until the same handle is logged off.
    session = &found->second;
    return SUCCESS_SUCCESS;
}

// A name resolved against the address book: a unique entry whose name or address matches
// ignoring case; else a valid address stands for itself.
ULONG resolve(const Session& session, std::string_view name, Mailbox& resolved)
{
    const Mailbox* match = nullptr;
    int matches = 0;
    for (const Mailbox& entry : session.address_book) {
        // The sizes are compared first because name is a view that need not end in a null
        // character, and because strncasecmp alone would accept a prefix: "Ann" would match
        // "Anna".
        const bool same_name = entry.name.size() == name.size()
            && strncasecmp(entry.name.c_str(), name.data(), name.size()) == 0;
        const bool same_address = entry.address.size() == name.size()
            && strncasecmp(entry.address.c_str(), name.data(), name.size()) == 0;
        // An entry counts once even if both its name and its address match. Two entries called
        // "Anna" give 2 matches, which is reported as ambiguous instead of picking one.
        if (same_name || same_address) {
            match = &entry;
            ++matches;
        }
    }
    if (matches > 1)
        return MAPI_E_AMBIGUOUS_RECIPIENT;
    if (matches == 1) {
        resolved = *match;
        return SUCCESS_SUCCESS;
    }
    if (auto mailbox = parse_mailbox(name)) {
        resolved = std::move(*mailbox);
        return SUCCESS_SUCCESS;
    }
    return MAPI_E_UNKNOWN_RECIPIENT;
}

// Keeps the class beside the mailbox so that one list can carry To, Cc and Bcc recipients until
// they are split up. An empty address marks a name that is not resolved.
struct Recipient {
    ULONG recip_class;
    Mailbox mailbox;
};

// One block holding the records and their texts, freed by MAPIFreeBuffer.
MapiRecipDesc* recipient_buffer(const std::vector<Recipient>& recipients)
{
    // A mailbox without a display name shows its address instead, so the name in a record is
    // filled from whichever is there. Sizing and copying both use this lambda, which keeps their
    // lengths equal.
    const auto shown_name = [](const Recipient& r) -> const std::string& {
        return r.mailbox.name.empty() ? r.mailbox.address : r.mailbox.name;
    };
    std::size_t bytes = recipients.size() * sizeof(MapiRecipDesc);
    for (const Recipient& r : recipients)
        bytes += shown_name(r).size() + r.mailbox.address.size() + 2;
    // At least one byte is asked for, so a null result means that memory ran out and not that the
    // list was empty. calloc also leaves the reserved and entry id fields zero.
    auto* block = static_cast<char*>(std::calloc(1, bytes == 0 ? 1 : bytes));
    if (!block)
        return nullptr;
    auto* records = reinterpret_cast<MapiRecipDesc*>(block);
    char* text = block + recipients.size() * sizeof(MapiRecipDesc);
    // Copies a text with its terminator and moves the shared position past it. The two calls per
    // record must copy just what was counted above, or the last text would run past the block.
    const auto put = [&text](const std::string& value) {
        char* start = text;
        std::memcpy(text, value.c_str(), value.size() + 1);
        text += value.size() + 1;
        return start;
    };
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        records[i].recip_class = recipients[i].recip_class;
        records[i].name = put(shown_name(recipients[i]));
        records[i].address = put(recipients[i].mailbox.address);
    }
    // Recording the block is what lets MAPIFreeBuffer accept it. The first record sits at the
    // start of the block, so the pointer the caller gets is the one stored here.
    client().buffers.insert(block);
    return records;
}

// The recipients of a field's text: each resolved, or kept by name when it cannot be.
std::vector<Recipient> field_recipients(
    const Session& session, std::string_view text, ULONG recip_class)
{
    std::vector<Recipient> recipients;
    for (const std::string& item : split_recipient_field(text)) {
        Recipient recipient {recip_class, {}};
        if (resolve(session, item, recipient.mailbox) != SUCCESS_SUCCESS)
            recipient.mailbox = {item, {}};
        recipients.push_back(std::move(recipient));
    }
    return recipients;
}

// Builds the text of one dialog field from the recipients of one class, separated by "; ".
// Recipients of other classes are left out, so an originator record appears in none of the three
// fields.
std::string field_text(const std::vector<Recipient>& recipients, ULONG recip_class)
{
    std::string text;
    for (const Recipient& recipient : recipients) {
        if (recipient.recip_class != recip_class)
            continue;
        if (!text.empty())
            text += "; ";
        text += recipient.mailbox.address.empty() ? recipient.mailbox.name
                                                  : mailbox_field_text(recipient.mailbox);
    }
    return text;
}

std::string text_or_empty(const char* text)
{
    return text ? text : "";
}

// The recipients of a message: an address is taken as given, a name alone is resolved.
ULONG message_recipients(
    const Session& session, const MapiMessage& message, std::vector<Recipient>& recipients)
{
    for (ULONG i = 0; i < message.recip_count; ++i) {
        const MapiRecipDesc& recip = message.recips[i];
        // The sender is taken from the profile, so an originator among the recipients is passed
        // over instead of being refused.
        if (recip.recip_class == MAPI_ORIG)
            continue;
        if (recip.recip_class > MAPI_BCC)
            return MAPI_E_BAD_RECIPTYPE;
        Recipient recipient {
            recip.recip_class, {text_or_empty(recip.name), text_or_empty(recip.address)}};
        if (recipient.mailbox.address.empty()) {
            // The name passed in is a view of the very mailbox being filled. This works because
            // resolve assigns its result only after its last use of the name; keep that order when
            // changing it.
            const ULONG resolved = resolve(session, recipient.mailbox.name, recipient.mailbox);
            if (resolved != SUCCESS_SUCCESS)
                return resolved;
        } else if (!is_valid_address(recipient.mailbox.address)) {
            zun_logerr("MAPI32: invalid recipient address");
            return MAPI_E_INVALID_RECIPS;
        }
        recipients.push_back(std::move(recipient));
    }
    return SUCCESS_SUCCESS;
}

// Builds the whole message text before choosing a route, so a missing or unreadable attachment
// fails the call with nothing written to the outbox or sent.
ULONG deliver(const Session& session, const OutgoingMessage& message)
{
    const MimeWriting writing = write_mime_message(message, std::time(nullptr));
    if (writing.problem == MimeProblem::attachment_missing) {
        zun_logerr("MAPI32: attachment not found: %s", writing.attachment.c_str());
        return MAPI_E_ATTACHMENT_NOT_FOUND;
    }
    if (writing.problem == MimeProblem::attachment_unreadable) {
        zun_logerr("MAPI32: attachment cannot be read: %s", writing.attachment.c_str());
        return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    }
    if (!session.profile.outbox.empty()) {
        const OutboxWrite written = write_to_outbox(session.profile.outbox, writing.text);
        if (written.path.empty()) {
            zun_logerr("MAPI32: %s", written.error.c_str());
            return MAPI_E_FAILURE;
        }
        return SUCCESS_SUCCESS;
    }
    // Reached only when the outbox is empty; open_session has made sure that the SMTP address is
    // then set.
    const SmtpServer server {session.profile.smtp_url, session.profile.user, session.password};
    const SmtpSend sent
        = send_by_smtp(server, session.from.address, envelope_recipients(message), writing.text);
    if (!sent.sent) {
        zun_logerr("MAPI32: the SMTP server did not take the message: %s", sent.error.c_str());
        return MAPI_E_FAILURE;
    }
    return SUCCESS_SUCCESS;
}

ULONG send_mail(const Session& session, win::HWND window, const MapiMessage& given, FLAGS flags)
{
    std::vector<Recipient> recipients;
    // Recipients are checked before any dialog opens, so an unknown name from the caller ends the
    // call instead of being shown for correction.
    if (const ULONG result = message_recipients(session, given, recipients);
        result != SUCCESS_SUCCESS)
        return result;
    OutgoingMessage message;
    message.from = session.from;
    message.subject = text_or_empty(given.subject);
    message.body = text_or_empty(given.note_text);
    message.receipt_requested = (given.flags & MAPI_RECEIPT_REQUESTED) != 0;
    for (ULONG i = 0; i < given.file_count; ++i) {
        const MapiFileDesc& file = given.files[i];
        if (!file.path_name)
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        message.attachments.push_back({file.path_name, text_or_empty(file.file_name)});
    }
    if (flags & MAPI_DIALOG) {
        ComposeFields fields;
        fields.recipients = {field_text(recipients, MAPI_TO), field_text(recipients, MAPI_CC),
            field_text(recipients, MAPI_BCC)};
        fields.subject = message.subject;
        fields.note = message.body;
        // The dialog gets the attachments only as labels, the given name or else the path. Nothing
        // is read back from them, so the message keeps the caller's files whatever was edited.
        for (const MailAttachment& attachment : message.attachments)
            fields.attachments.push_back(
                attachment.name.empty() ? attachment.path : attachment.name);
        const auto edited = run_compose(window, fields);
        if (!edited)
            return MAPI_USER_ABORT;
        // The edited fields replace the caller's recipients altogether; keeping the old list would
        // send to people the user removed and twice to those who stayed.
        recipients.clear();
        const std::pair<const std::string*, ULONG> texts[] = {{&edited->recipients.to, MAPI_TO},
            {&edited->recipients.cc, MAPI_CC}, {&edited->recipients.bcc, MAPI_BCC}};
        for (const auto& [text, recip_class] : texts) {
            for (const std::string& item : split_recipient_field(*text)) {
                Recipient recipient {recip_class, {}};
                // Unlike field_recipients, an unresolved name stops the call here, because a
                // message cannot be delivered to a mailbox without an address.
                if (const ULONG resolved = resolve(session, item, recipient.mailbox);
                    resolved != SUCCESS_SUCCESS)
                    return resolved;
                recipients.push_back(std::move(recipient));
            }
        }
        message.subject = edited->subject;
        message.body = edited->note;
    }
    // The last branch can stand for Bcc because the list holds only To, Cc and Bcc by now:
    // message_recipients rejects higher classes and skips originators, and the dialog path sets
    // the class itself.
    for (Recipient& recipient : recipients) {
        auto& list = recipient.recip_class == MAPI_TO ? message.to
            : recipient.recip_class == MAPI_CC        ? message.cc
                                                      : message.bcc;
        list.push_back(std::move(recipient.mailbox));
    }
    // Checked after the dialog, so a caller may pass no recipients and let the user enter them.
    if (message.to.empty() && message.cc.empty() && message.bcc.empty())
        return MAPI_E_INVALID_RECIPS;
    return deliver(session, message);
}

} // namespace

// The output handle is set to 0 first and gets its value only once the session is stored, so a
// failed logon leaves no usable handle. The password argument is ignored; the profile's file
// supplies it.
MAPI_EXPORT ULONG MAPILogon(
    ULONG_PTR ui_param, const char* profile_name, const char*, FLAGS flags, ULONG, LHANDLE* session)
{
    if (!session)
        return MAPI_E_FAILURE;
    *session = 0;
    Session opened;
    const ULONG result = logon(window_of(ui_param), profile_name, flags, opened);
    if (result != SUCCESS_SUCCESS)
        return result;
    // The counter only moves forward, so a handle that was logged off is not handed to the next
    // session.
    const LHANDLE handle = client().next_session++;
    client().sessions.emplace(handle, std::move(opened));
    *session = handle;
    return SUCCESS_SUCCESS;
}

// Erasing the entry destroys the Session, which wipes its password. Handle 0 is not stored, so
// logging it off reports an invalid session.
MAPI_EXPORT ULONG MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS, ULONG)
{
    return client().sessions.erase(session) == 1 ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}

MAPI_EXPORT ULONG MAPIResolveName(
    LHANDLE handle, ULONG_PTR, const char* name, FLAGS, ULONG, MapiRecipDesc** recip)
{
    if (!name || !recip)
        return MAPI_E_FAILURE;
    *recip = nullptr;
    Session temporary;
    Session* session = nullptr;
    if (const ULONG result = session_for(handle, temporary, session); result != SUCCESS_SUCCESS)
        return result;
    // The result is a copy of the address book entry, so the returned record stays valid after a
    // temporary session is gone.
    Mailbox resolved;
    if (const ULONG result = resolve(*session, name, resolved); result != SUCCESS_SUCCESS)
        return result;
    *recip = recipient_buffer({{MAPI_TO, resolved}});
    return *recip ? SUCCESS_SUCCESS : MAPI_E_INSUFFICIENT_MEMORY;
}

MAPI_EXPORT ULONG MAPIAddress(LHANDLE handle, ULONG_PTR ui_param, const char*, ULONG edit_fields,
    const char*, ULONG recip_count, MapiRecipDesc* recips, FLAGS, ULONG, ULONG* new_recip_count,
    MapiRecipDesc** new_recips)
{
    if (!new_recip_count || !new_recips || (recip_count > 0 && !recips))
        return MAPI_E_FAILURE;
    // The value is checked for range but does not change which fields the dialog gets.
    if (edit_fields > 4)
        return MAPI_E_INVALID_EDITFIELDS;
    *new_recip_count = 0;
    *new_recips = nullptr;
    Session temporary;
    Session* session = nullptr;
    if (const ULONG result = session_for(handle, temporary, session); result != SUCCESS_SUCCESS)
        return result;
    std::vector<Recipient> given;
    for (ULONG i = 0; i < recip_count; ++i)
        given.push_back({recips[i].recip_class,
            {text_or_empty(recips[i].name), text_or_empty(recips[i].address)}});
    const RecipientTexts start {
        field_text(given, MAPI_TO), field_text(given, MAPI_CC), field_text(given, MAPI_BCC)};
    const auto chosen = run_address_book(window_of(ui_param), session->address_book, start);
    if (!chosen)
        return MAPI_USER_ABORT;
    // Joins the fields in the order To, Cc, Bcc. Names that cannot be resolved are kept with an
    // empty address, so the caller gets back what the user entered.
    std::vector<Recipient> recipients = field_recipients(*session, chosen->to, MAPI_TO);
    for (Recipient& r : field_recipients(*session, chosen->cc, MAPI_CC))
        recipients.push_back(std::move(r));
    for (Recipient& r : field_recipients(*session, chosen->bcc, MAPI_BCC))
        recipients.push_back(std::move(r));
    // An empty choice is a success with count 0 and a null pointer, so there is no block for the
    // caller to free.
    if (recipients.empty())
        return SUCCESS_SUCCESS;
    *new_recips = recipient_buffer(recipients);
    if (!*new_recips)
        return MAPI_E_INSUFFICIENT_MEMORY;
    *new_recip_count = static_cast<ULONG>(recipients.size());
    return SUCCESS_SUCCESS;
}

MAPI_EXPORT ULONG MAPISendMail(
    LHANDLE handle, ULONG_PTR ui_param, MapiMessage* message, FLAGS flags, ULONG)
{
    // A count without its array is refused here because the loops in send_mail index the arrays
    // without checking them again.
    if (!message || (message->recip_count > 0 && !message->recips)
        || (message->file_count > 0 && !message->files))
        return MAPI_E_FAILURE;
    Session temporary;
    Session* session = nullptr;
    if (const ULONG result = session_for(handle, temporary, session); result != SUCCESS_SUCCESS)
        return result;
    return send_mail(*session, window_of(ui_param), *message, flags);
}

MAPI_EXPORT ULONG MAPIFreeBuffer(void* buffer)
{
    if (!buffer)
        return SUCCESS_SUCCESS;
    // Only pointers still on record are freed. A second call with the same pointer finds nothing
    // to erase and returns MAPI_E_FAILURE without touching the memory.
    if (client().buffers.erase(buffer) != 1)
        return MAPI_E_FAILURE;
    std::free(buffer);
    return SUCCESS_SUCCESS;
}
