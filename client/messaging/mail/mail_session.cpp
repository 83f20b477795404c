/*
 * Connects the library to a Simple MAPI mail client that is found and loaded at run time.
 * TasEmailLogin loads the client and opens the session, the KelMAPI functions forward single calls
 * through one common guard, and TasEmailLogoff closes the session and unloads the client.
 * Recipient texts are split into a table that can be resolved by the client or edited in its
 * address book. The session handle, the library and its entry addresses are shared by the whole
 * process, so logging in comes before the other calls.
 */
#include "client/messaging/mail/mail_session.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "base/process_start.h"
#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/lib/taswcf/prompts.h"
#include "client/messaging/mail/email_options.h"
#include "platform/mapi/mail_system.h"
#include "platform/sys/shared_library.h"
#include "platform/sys/windows_folder.h"

#include <array>
#include <cstring>
#include <strings.h>

using namespace mapi;

namespace {

// The values index both entry_names and the stored addresses, so the three lists must keep the
// same order and size.
enum EntryPoint : std::size_t {
    logon_entry,
    logoff_entry,
    resolve_entry,
    address_entry,
    send_entry,
    free_entry
};
constexpr std::array<const char*, 6> entry_names {
    "MAPILogon", "MAPILogoff", "MAPIResolveName", "MAPIAddress", "MAPISendMail", "MAPIFreeBuffer"};

// The whole process-wide state of the mail session.
struct MailSessionState {
    LHANDLE session = 0;
    std::optional<sys::SharedLibrary> library;
    // Addresses inside the loaded library. They are cleared whenever the library is replaced or
    // unloaded, since they would point to unmapped code.
    std::array<void*, 6> entries {};
    // Tells "not asked yet" from "asked, and the answer was no", so that a negative answer is
    // remembered too.
    bool client_64_tested = false;
    bool client_64 = false;
    // When set, this name is used instead of asking for the real version.
    std::optional<std::string> windows_version_name;
};

MailSessionState& mail_state()
{
    static MailSessionState state;
    return state;
}

constexpr const char* default_library = "MAPI32.DLL";
// The mail client module of that name in the Windows folder.
constexpr const char* default_library_file = "MAPI32.so";

// Where the mail client is named: the settings file, else the machine's default client,
// else the default name.
std::string mail_library_name()
{
    if (const auto file = zun_getenv("INIFILE"); file && !file->empty()) {
        std::string path;
        KelGetPrivateProfileString(
            "Email", "DLLPath", "", path, 260, file->c_str(), ini_level::search);
        if (!path.empty())
            return path;
    }
    // The first setting names the client, and that name completes the key under which its library
    // path is looked up. An empty answer at either step falls through to the default name.
    const auto client = read_machine_setting("Clients\\Mail", "", 256);
    if (client && !client->empty()) {
        const auto path = read_machine_setting("Clients\\Mail\\" + *client, "DLLPath", 256);
        if (path && !path->empty())
            return *path;
    }
    return default_library;
}

// Loads the named mail client: the default name from the Windows folder, anything else only
// from an absolute path of a file that nobody but its owner or root may change.
void load_mail_library()
{
    const std::string name = mail_library_name();
    std::string path;
    // Compared without regard to case and before the path check, because the bare default name is
    // not an absolute path and would be refused there.
    if (strcasecmp(name.c_str(), default_library) == 0) {
        path = sys::windows_folder_path(default_library_file);
    } else if (const std::string reason = sys::untrusted_library_reason(name); !reason.empty()) {
        // Leaving here keeps the state without a library, so the following logon answers
        // mail_library_not_loaded.
        zun_logerr("Taswmail: the mail library %s is not loaded: %s", name.c_str(), reason.c_str());
        return;
    } else {
        path = name;
    }
    // Loaded into a local object first; the shared state changes only once the library is really
    // there.
    sys::SharedLibrary library(path);
    if (!library.loaded()) {
        zun_logerr("Taswmail: the mail library %s cannot be loaded: %s", path.c_str(),
            library.error().c_str());
        return;
    }
    mail_state().library.emplace(std::move(library));
    mail_state().entries = {};
}

constexpr std::array<const char*, 4> client_64_components {"{E83B4360-C208-4325-9504-0D23003A74A5}",
    "{1E77DE88-BCAB-4C37-B9E5-073AF52DFD7A}", "{24AAE126-0911-478F-A019-07B875EB9996}",
    "{BC174BAD-2F53-4855-A1D5-0D575C19B1EA}"};

// The entry point's address, looked up on its first use; null when the client lacks it.
template <class Function> Function entry(EntryPoint which)
{
    MailSessionState& state = mail_state();
    // Only a found address is remembered; a missing one is looked up again on the next call. The
    // caller must have made sure that a library is loaded.
    if (!state.entries[which])
        state.entries[which] = state.library->symbol(entry_names[which]);
    // The symbol is untyped, so the Function type given by the caller must match the signature of
    // that entry point.
    return reinterpret_cast<Function>(state.entries[which]);
}

// The common guard: 991 without a client; success without a call for a 64-bit client
// (all but the send); 992 without the entry point.
template <class Function, class Call> ULONG guarded(EntryPoint which, Call call)
{
    if (!mail_state().library)
        return mail_library_not_loaded;
    // This early success leaves the caller's output arguments unwritten, so callers have to
    // initialize handles, counts and pointers before the call.
    if (which != send_entry && mail_client_is_64_bit())
        return SUCCESS_SUCCESS;
    const Function function = entry<Function>(which);
    if (!function)
        return mail_entry_point_missing;
    return call(function);
}

ULONG_PTR window_param(win::HWND window)
{
    return reinterpret_cast<ULONG_PTR>(window);
}

bool resolving_allowed()
{
    if (mail_client_is_64_bit())
        return false;
    // A name set for the process goes first, then the real version, then that of a default record
    // when the version cannot be read.
    const std::string name = mail_state().windows_version_name
        ? *mail_state().windows_version_name
        : zun_getwinver().value_or(WindowsVersion {}).name;
    // The blank at the end belongs to the compared names; without it neither comparison would
    // match.
    return name != "Windows 7 " && name != "2008 R2 ";
}

const char* resolve_failure_text(ULONG code)
{
    switch (code) {
    case MAPI_E_AMBIGUOUS_RECIPIENT:
        return "KelMAPIResolveName returns MAPI_E_AMBIGUOUS_RECIPIENT.";
    case MAPI_E_FAILURE:
        return "KelMAPIResolveName returns MAPI_E_FAILURE .";
    case MAPI_E_UNKNOWN_RECIPIENT:
        return "KelMAPIResolveName returns MAPI_E_UNKNOWN_RECIPIENT .";
    case MAPI_E_INSUFFICIENT_MEMORY:
        return "KelMAPIResolveName returns MAPI_E_INSUFFICIENT_MEMORY .";
    case MAPI_E_LOGIN_FAILURE:
        return "KelMAPIResolveName returns MAPI_E_LOGIN_FAILURE.";
    case MAPI_E_NOT_SUPPORTED:
        return "KelMAPIResolveName returns MAPI_E_NOT_SUPPORTED.";
    case MAPI_USER_ABORT:
        return "KelMAPIResolveName returns MAPI_E_USER_ABORT .";
    // A code without a text yields null, and parse_recipients then shows no message for that name.
    default:
        return nullptr;
    }
}

const char* result_text(ULONG code)
{
    switch (code) {
    case 2:
        return "MAPI: An unspecified error occurred.\nIf this error occurs frequently, you may "
               "want\nto designate a "
               "different Simple MAPI client.";
    case 3:
        return "MAPI: Failed to login.";
    case 5:
        return "MAPI: Insufficient memory.";
    case 8:
        return "MAPI: Too many sessions open.";
    case 9:
        return "MAPI: Too many file attachments.";
    case 10:
        return "MAPI: Too many recipients.";
    case 11:
        return "MAPI: Attachment not found.";
    case 12:
        return "MAPI: Could not open attachment";
    case 14:
        return "MAPI: Recipient not in address list.";
    case 15:
        return "MAPI: Bad recipient type.";
    case 18:
        return "MAPI: Message is too large.";
    case 19:
        return "MAPI: Invalid session handle used.";
    case 21:
        return "MAPI: Recipient has more than one match.";
    case 24:
        return "MAPI: Invalid number of edit controls.";
    case 25:
        return "MAPI: Invalid recipient. Check email address.";
    case 26:
        return "MAPI: Operation not supported.";
    case mail_library_not_loaded:
        return "MAPI: Could not load MAPI32.DLL!\nPlease enable the option on your email "
               "application\nthat will "
               "designate it as your Simple MAPI client.";
    case mail_entry_point_missing:
        return "MAPI: Failed to get procedure entry point!\nYour designated Simple MAPI client is "
               "incompatible.";
    // Codes without a text stay silent. Among them is 1, the user's own cancel in Simple MAPI, so
    // closing a dialog brings up no error.
    default:
        return nullptr;
    }
}

// Splits text in place at the separators; each piece becomes a NUL-terminated name.
std::vector<char*> split_in_place(char* text)
{
    std::vector<char*> names;
    if (!text)
        return names;
    // Measured once, before NULs are written into the text. The loop includes the final NUL so
    // that it ends the last name. From "a@x; b@y" come two pointers, at offsets 0 and 5, and the
    // neighbouring separators yield no empty name.
    const std::size_t length = std::strlen(text);
    char* start = nullptr;
    for (std::size_t i = 0; i <= length; ++i) {
        const bool separator = text[i] == '\0' || std::strchr(" ;,\r\n", text[i]) != nullptr;
        if (!separator) {
            if (!start)
                start = text + i;
            continue;
        }
        if (start) {
            text[i] = '\0';
            names.push_back(start);
            start = nullptr;
        }
    }
    return names;
}

// Appends text to a buffer of size bytes when it fits as the Part of the address book gives
// it: the text so far plus 3 plus the name's length stays below the size.
void append_recipient(char* buffer, int size, const char* text)
{
    const std::size_t now = std::strlen(buffer);
    const std::size_t length = std::strlen(text);
    // The 3 stands for the separator's two characters and the NUL, and it is counted for the first
    // name as well. With "abc" held and "de" to add, 3 + 3 + 2 = 8 needs a size of at least 9. A
    // name that does not fit is left out whole, not cut.
    if (size <= 0 || now + 3 + length >= static_cast<std::size_t>(size))
        return;
    if (now > 0)
        std::strcat(buffer, "; ");
    std::strcat(buffer, text);
}

} // namespace

// Asks the installer about each component until one is found, and keeps the answer until
// mail_session_reset.
bool mail_client_is_64_bit()
{
    MailSessionState& state = mail_state();
    if (state.client_64_tested)
        return state.client_64;
    for (const char* component : client_64_components) {
        unsigned size = 0;
        // No path buffer is passed: only the status counts, not where the program lies.
        if (MsiProvideQualifiedComponent(component, "outlook.x64.exe", 0, nullptr, &size)
            == INSTALLER_SUCCESS) {
            state.client_64 = true;
            break;
        }
    }
    // Set after the loop, whatever it found, so the installer is not asked again.
    state.client_64_tested = true;
    return state.client_64;
}

// The handle is written only when the client is really called. After an early answer of the guard
// it still has the value the caller gave it.
ULONG KelMAPILogon(
    win::HWND window, const char* profile, const char* password, FLAGS flags, LHANDLE* session)
{
    return guarded<MapiLogonFunction>(logon_entry, [&](MapiLogonFunction f) {
        return f(window_param(window), profile, password, flags, 0, session);
    });
}

ULONG KelMAPILogoff(LHANDLE session)
{
    return guarded<MapiLogoffFunction>(
        logoff_entry, [&](MapiLogoffFunction f) { return f(session, 0, 0, 0); });
}

ULONG KelMAPIResolveName(
    LHANDLE session, win::HWND window, const char* name, FLAGS flags, MapiRecipDesc** recip)
{
    // On success the client allocates the record; it goes back through KelMAPIFreeBuffer.
    return guarded<MapiResolveNameFunction>(resolve_entry, [&](MapiResolveNameFunction f) {
        return f(session, window_param(window), name, flags, 0, recip);
    });
}

ULONG KelMAPIAddress(LHANDLE session, win::HWND window, ULONG edit_fields, ULONG recip_count,
    MapiRecipDesc* recips, ULONG* new_recip_count, MapiRecipDesc** new_recips)
{
    return guarded<MapiAddressFunction>(address_entry, [&](MapiAddressFunction f) {
        // The two null texts leave the dialog's caption and field labels to the client.
        return f(session, window_param(window), nullptr, edit_fields, nullptr, recip_count, recips,
            0, 0, new_recip_count, new_recips);
    });
}

ULONG KelMAPISendMail(LHANDLE session, win::HWND window, MapiMessage* message, FLAGS flags)
{
    // The one call that also reaches a 64-bit client, through the exception for send_entry in the
    // guard.
    return guarded<MapiSendMailFunction>(send_entry, [&](MapiSendMailFunction f) {
        return f(session, window_param(window), message, flags, 0);
    });
}

ULONG KelMAPIFreeBuffer(void* buffer)
{
    return guarded<MapiFreeBufferFunction>(
        free_entry, [&](MapiFreeBufferFunction f) { return f(buffer); });
}

// Shows nothing without a window or for a code that result_text does not know, so callers can pass
// on a failure code unchecked.
void mail_result_message(win::HWND window, ULONG code)
{
    if (!window)
        return;
    if (const char* text = result_text(code))
        TasPromptErr(window, nullptr, "%s", text);
}

LHANDLE mail_session_handle()
{
    return mail_state().session;
}

// Tries the given profile quietly first and, if that fails and there is a window, lets the client
// show its own logon dialog for a new session. Without a window the first failure is final.
// Answers 1 when logged in, else 0.
int TasEmailLogin(win::HWND window, const char* profile, const char* password)
{
    MailSessionState& state = mail_state();
    // An open session is reused, and the profile and password are then not looked at.
    if (state.session != 0)
        return 1;
    // A library kept from an earlier login is not loaded again. If loading fails, the logon below
    // reports it, so no check is needed here.
    if (!state.library)
        load_mail_library();
    LHANDLE session = 0;
    ULONG result = KelMAPILogon(window, profile, password, 0, &session);
    if (result != SUCCESS_SUCCESS && window) {
        session = 0;
        result = KelMAPILogon(window, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, &session);
    }
    if (result != SUCCESS_SUCCESS) {
        mail_result_message(window, result);
        state.session = 0;
        return 0;
    }
    // For a 64-bit client the guard answers success without a call, so the stored handle stays 0
    // although the login answers 1.
    state.session = session;
    // 0 is the format of a record that was never filled, so the options are read from the settings
    // file at this point. Options set before the login are left alone.
    if (email_options().scanned_page_format == 0)
        TasEmailSetOptions(nullptr);
    return 1;
}

int TasEmailLogoff()
{
    MailSessionState& state = mail_state();
    if (state.session != 0) {
        // The logoff runs code of the library, so it has to come before the unloading below.
        KelMAPILogoff(state.session);
        state.session = 0;
    }
    // Tested apart from the session, because a failed login or a 64-bit client leaves a library
    // loaded with the handle at 0.
    if (state.library) {
        state.library.reset();
        state.entries = {};
    }
    return 1;
}

int parse_recipients(
    win::HWND window, char* to, char* cc, char* bcc, RecipientTable& table, FLAGS resolve_flags)
{
    // This drops earlier entries without giving their buffers back, so a table that is used again
    // must go through free_resolution_buffers first.
    table = {};
    // Flags of 0 mean that names are taken as written and the client is not asked.
    if (!resolving_allowed())
        resolve_flags = 0;
    const std::pair<char*, ULONG> texts[] = {{to, MAPI_TO}, {cc, MAPI_CC}, {bcc, MAPI_BCC}};
    for (const auto& [text, recip_class] : texts) {
        // The split writes NULs into the caller's text, and unresolved records point into it. The
        // text must therefore stay unchanged for as long as the table is used.
        for (char* name : split_in_place(text)) {
            // The limit covers the three lists together. One name too many discards the whole
            // table, not just the surplus.
            if (table.recipients.size() >= recipient_limit) {
                TasPromptErr(window, nullptr, "Too many recipients.  Maximum is %d.",
                    static_cast<int>(recipient_limit));
                free_resolution_buffers(table);
                table.recipients.clear();
                return 0;
            }
            if (resolve_flags == 0) {
                MapiRecipDesc record {};
                record.recip_class = recip_class;
                record.name = name;
                table.recipients.push_back(record);
                continue;
            }
            MapiRecipDesc* resolved = nullptr;
            const ULONG result
                = KelMAPIResolveName(mail_state().session, window, name, resolve_flags, &resolved);
            // A name that cannot be resolved is left out and the rest goes on, so an answer of 1
            // does not mean that every name is in the table.
            if (result != SUCCESS_SUCCESS || !resolved) {
                if (const char* failure = resolve_failure_text(result))
                    TasPromptErr(window, nullptr, "%s", failure);
                continue;
            }
            // A shallow copy: its name and address still lie in the client's buffer, which is
            // therefore kept in resolution_buffers and not freed here.
            MapiRecipDesc record = *resolved;
            // The list the name came from decides the class, whatever the client filled in.
            record.recip_class = recip_class;
            table.recipients.push_back(record);
            table.resolution_buffers.push_back(resolved);
        }
    }
    return 1;
}

// Has to run while the client is still loaded, because after TasEmailLogoff the guard answers
// without freeing. Records copied from these buffers must not be used afterwards.
void free_resolution_buffers(RecipientTable& table)
{
    for (MapiRecipDesc* buffer : table.resolution_buffers)
        KelMAPIFreeBuffer(buffer);
    table.resolution_buffers.clear();
}

// Lets the user edit the recipients in the client's address book. The three texts are input and
// output: they are split into recipients, then rewritten with what was chosen. Answers 0 when the
// login, the split or the address book fails.
int TasEmailAddress(
    win::HWND window, char* to, int to_size, char* cc, int cc_size, char* bcc, int bcc_size)
{
    if (!TasEmailLogin(window, nullptr, nullptr))
        return 0;
    RecipientTable table;
    if (!parse_recipients(window, to, cc, bcc, table, 0))
        return 0;
    // The names point into the buffers that are written below: the given recipients are
    // kept apart for a client that answers without showing its address book.
    std::vector<std::pair<ULONG, std::string>> given;
    for (const MapiRecipDesc& recipient : table.recipients)
        given.emplace_back(recipient.recip_class, recipient.name);

    ULONG count = 0;
    MapiRecipDesc* chosen = nullptr;
    // The 3 edit fields match the three buffers. The count and the pointer start at 0 and null
    // because a 64-bit client leaves both unwritten.
    const ULONG result = KelMAPIAddress(mail_session_handle(), window, 3,
        static_cast<ULONG>(table.recipients.size()),
        table.recipients.empty() ? nullptr : table.recipients.data(), &count, &chosen);
    if (result != SUCCESS_SUCCESS) {
        mail_result_message(window, result);
        free_resolution_buffers(table);
        return 0;
    }
    const std::pair<char*, int> buffers[] = {{to, to_size}, {cc, cc_size}, {bcc, bcc_size}};
    // Emptied first, since append_recipient adds behind whatever text it finds. From here on the
    // names in the table are no longer valid.
    for (const auto& [buffer, size] : buffers)
        if (buffer && size > 0)
            buffer[0] = '\0';
    const auto append = [&](ULONG recip_class, const char* text) {
        // To, Cc and Bcc are 1 to 3 in MAPI, so the class less 1 is the index into buffers. An
        // originator, class 0, would fall outside and is skipped.
        if (recip_class < MAPI_TO || recip_class > MAPI_BCC || !text || !*text)
            return;
        const auto& [buffer, size] = buffers[recip_class - 1];
        if (buffer)
            append_recipient(buffer, size, text);
    };
    // The guard reported success without showing an address book, so the given recipients are
    // written back. A text "a,b" comes back as "a; b".
    if (!chosen && mail_client_is_64_bit()) {
        for (const auto& [recip_class, name] : given)
            append(recip_class, name.c_str());
    }
    for (ULONG i = 0; chosen && i < count; ++i) {
        const MapiRecipDesc& recipient = chosen[i];
        // The address is preferred; the name serves only when the address is missing or empty.
        append(recipient.recip_class,
            recipient.address && *recipient.address ? recipient.address : recipient.name);
    }
    free_resolution_buffers(table);
    // Freed last, because the texts copied above lie inside this buffer.
    if (chosen)
        KelMAPIFreeBuffer(chosen);
    return 1;
}

void mail_session_reset()
{
    // Drops the session handle without a logoff, and with it the library, the cached 64-bit answer
    // and a set version name.
    mail_state() = MailSessionState {};
}

void mail_session_set_windows_version_name(std::optional<std::string> name)
{
    // nullopt goes back to the real version. The name only affects whether parse_recipients may
    // ask the client to resolve names.
    mail_state().windows_version_name = std::move(name);
}
