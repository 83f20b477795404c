#include "platform/fax/receiving.h"

#include "platform/fax/line.h"
#include "platform/fax/routing.h"

#include "base/ini_file.h"
#include "base/log.h"
#include "base/process_start.h"
#include "platform/sys/install_layout.h"
#include "platform/sys/shared_library.h"
#include "platform/sys/spawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fax {

namespace {

constexpr int routing_value_size = 4096;

bool plain_name(std::string_view name, bool c_name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && (c_name || c != '-'))
            return false;
    }
    return !(name[0] >= '0' && name[0] <= '9');
}

std::u16string utf16_of(std::string_view text)
{
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0 || (byte & 0xF0) == 0xE0 || (byte & 0xF8) == 0xF0) {
            length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
            code = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            bool whole = at + length <= text.size();
            for (std::size_t i = 1; whole && i < length; ++i) {
                const auto next = static_cast<unsigned char>(text[at + i]);
                whole = (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            if (!whole || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                code = 0xFFFD;
                length = 1;
            }
        }
        at += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// The received files the extensions may ask for, by job id (the service calls several
// extensions at once).
struct ReceivedFiles {
    std::mutex lock;
    std::map<DWORD, std::u16string> files;
};

ReceivedFiles& received_files()
{
    static ReceivedFiles files;
    return files;
}

BOOL get_received_file(DWORD job_id, DWORD index, WCHAR* buffer, DWORD* size)
{
    if (!size || index != 1)
        return FALSE;
    ReceivedFiles& files = received_files();
    std::lock_guard guard(files.lock);
    const auto found = files.files.find(job_id);
    if (found == files.files.end())
        return FALSE;
    const auto needed = static_cast<DWORD>((found->second.size() + 1) * sizeof(WCHAR));
    if (!buffer) {
        *size = needed;
        return TRUE;
    }
    if (*size < needed) {
        *size = needed;
        return FALSE;
    }
    std::copy(found->second.begin(), found->second.end(), buffer);
    buffer[found->second.size()] = 0;
    *size = needed;
    return TRUE;
}

const FAX_ROUTE_CALLBACKS callbacks = {sizeof(FAX_ROUTE_CALLBACKS), get_received_file};

std::vector<int> spool_entries(const std::string& incoming)
{
    std::vector<int> entries;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(incoming, ignored))
        if (const auto number = parse_job_id(entry.path().filename().string()); number && entry.is_directory(ignored))
            entries.push_back(*number);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Moves a folder to a free name in the area: the name, else the name followed by -2, -3 ...
std::string move_into(const std::string& from, const std::string& area, const std::string& name)
{
    std::error_code ignored;
    std::filesystem::create_directories(area, ignored);
    for (int suffix = 1; suffix < 1000; ++suffix) {
        const std::string to = area + "/" + name + (suffix == 1 ? "" : "-" + std::to_string(suffix));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    return {};
}

} // namespace

ReceiveSettings read_receive_settings(const FaxFolder& folder)
{
    ReceiveSettings settings;
    const auto document = load_ini_file(folder.settings_file());
    const auto number = [&](const char* key, int fallback, int lowest) {
        const int value = ini_get_int(document.get(), "Receive", key, fallback);
        return value < lowest ? fallback : value;
    };
    settings.threads = std::min(number("Threads", settings.threads, 1), 64);
    settings.first_wait_ms = number("RetryWait", settings.first_wait_ms, 0);
    settings.longest_wait_ms = std::max(number("RetryWaitLimit", settings.longest_wait_ms, 0), settings.first_wait_ms);
    settings.attempts = std::min(number("Attempts", settings.attempts, 1), 1000);
    return settings;
}

std::vector<RoutingEntry> routing_entries(const FaxFolder& folder)
{
    std::vector<RoutingEntry> entries;
    const auto document = load_ini_file(folder.settings_file());
    std::string keys;
    ini_get_string(document.get(), "Routing", nullptr, "", keys, routing_value_size);
    for (const std::string& key : split_ini_list(keys)) {
        std::string method;
        ini_get_string(document.get(), "Routing", key.c_str(), "", method, routing_value_size);
        if (!plain_name(key, false) || !plain_name(method, true)) {
            zun_logerr("fax service: the routing entry \"%s\" of %s names no library and method; left out",
                clean_field(key.substr(0, 64)).c_str(), folder.settings_file().c_str());
            continue;
        }
        entries.push_back({key, method});
    }
    return entries;
}

struct Extension {
    std::string name;
    std::unique_ptr<sys::SharedLibrary> library;
    PFAXROUTEMETHOD method = nullptr;
};

struct ReceivingSide::State {
    FaxFolder folder;
    std::string library_folder;
    ReceiveSettings settings;
    RoutingHeap heap;
    std::vector<Extension> extensions;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<int> waiting; // spool entries to route
    std::vector<int> stuck; // entries that cannot be taken from the spool
    int in_progress = 0;
    bool stopping = false;

    State(const FaxFolder& fax_folder, std::string libraries)
        : folder(fax_folder)
        , library_folder(std::move(libraries))
    {
    }
    int next_job_id();
    void route(int entry);
    void work();
};

int ReceivingSide::State::next_job_id()
{
    // Only the holder of "faxreceive" gives ids; an id whose folders exist is passed over.
    const std::string counter = folder.path("line/jobid");
    int id = 0;
    if (std::FILE* file = std::fopen(counter.c_str(), "r")) {
        if (std::fscanf(file, "%d", &id) != 1)
            id = 0;
        std::fclose(file);
    }
    std::error_code ignored;
    do
        ++id;
    while (id > 0
        && (std::filesystem::exists(folder.inbound_job(id), ignored)
            || std::filesystem::exists(folder.path("received/" + std::to_string(id)), ignored)));
    if (std::FILE* file = std::fopen(counter.c_str(), "w")) {
        std::fprintf(file, "%d\n", id);
        std::fclose(file);
    }
    return id;
}

void ReceivingSide::State::route(int entry)
{
    const std::string name = std::to_string(entry);
    const std::string active = move_into(folder.incoming_folder() + "/" + name, folder.path("line/active"), name);
    if (active.empty()) {
        zun_logerrno("fax service: cannot take the received fax %s from the spool", name.c_str());
        std::lock_guard guard(lock);
        stuck.push_back(entry);
        return;
    }
    std::string text;
    if (std::FILE* file = std::fopen((active + "/" + spool_call_name).c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536)
            text.append(buffer, got);
        std::fclose(file);
    }
    const auto call = parse_call_file(text);
    if (!call) {
        zun_logerr("fax service: the received fax %s has no readable call file; kept in line/failed", name.c_str());
        move_into(active, folder.path("line/failed"), name);
        return;
    }
    int id = 0;
    {
        std::lock_guard guard(lock);
        id = next_job_id();
    }
    const std::u16string tsid = call->tsid ? utf16_of(*call->tsid) : std::u16string();
    FAX_ROUTE_RECORD record {sizeof(FAX_ROUTE_RECORD), static_cast<DWORD>(id), call->tsid ? tsid.c_str() : nullptr,
        static_cast<DWORD>(call->pages), call->time};
    {
        ReceivedFiles& files = received_files();
        std::lock_guard guard(files.lock);
        files.files[record.JobId] = utf16_of(active + "/" + spool_fax_name);
    }
    std::string refused_by;
    for (const Extension& extension : extensions) {
        int wait = settings.first_wait_ms;
        bool taken = false;
        for (int attempt = 1; attempt <= settings.attempts && !taken; ++attempt) {
            void* failure = nullptr;
            DWORD failure_size = 0;
            taken = extension.method(&record, &failure, &failure_size) != FALSE;
            if (failure)
                HeapFree(heap.handle(), 0, failure);
            if (taken || attempt == settings.attempts)
                break;
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::milliseconds(wait), [&] { return stopping; });
            wait = std::min(wait * 2, settings.longest_wait_ms);
        }
        if (!taken) {
            refused_by = extension.name;
            break;
        }
    }
    {
        ReceivedFiles& files = received_files();
        std::lock_guard guard(files.lock);
        files.files.erase(record.JobId);
    }
    if (refused_by.empty()) {
        if (move_into(active, folder.path("received"), std::to_string(id)).empty())
            zun_logerrno("fax service: cannot keep the received fax %d", id);
        return;
    }
    const std::string kept = move_into(active, folder.path("line/failed"), name);
    zun_logerr("fax service: the received fax %d (line entry %s) was not taken by %s after %d attempts; kept in %s",
        id, name.c_str(), refused_by.c_str(), settings.attempts, kept.c_str());
}

void ReceivingSide::State::work()
{
    for (;;) {
        int entry = 0;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return stopping || !waiting.empty(); });
            if (waiting.empty())
                return;
            entry = waiting.front();
            waiting.pop_front();
            ++in_progress;
        }
        route(entry);
        std::lock_guard guard(lock);
        --in_progress;
        changed.notify_all();
    }
}

ReceivingSide::ReceivingSide(const FaxFolder& folder, std::string library_folder)
    : state_(std::make_unique<State>(folder, std::move(library_folder)))
{
}

ReceivingSide::~ReceivingSide() = default;

int ReceivingSide::load()
{
    State& s = *state_;
    s.settings = read_receive_settings(s.folder);
    std::map<std::string, sys::SharedLibrary*> initialised;
    for (const RoutingEntry& entry : routing_entries(s.folder)) {
        const std::string file = entry.library + ".so";
        const std::string path = s.library_folder.empty() ? sys::installed_library(file) : s.library_folder + "/" + file;
        Extension extension;
        extension.name = entry.library;
        auto known = initialised.find(entry.library);
        if (known == initialised.end()) {
            auto library = std::make_unique<sys::SharedLibrary>(path);
            const auto initialize = library->loaded() ? library->function<PFAXROUTEINITIALIZE>("FaxRouteInitialize") : nullptr;
            if (!initialize) {
                zun_logerr("fax service: cannot load the routing extension %s: %s", entry.library.c_str(),
                    library->error().c_str());
                continue;
            }
            initialize(s.heap.handle(), &callbacks);
            known = initialised.emplace(entry.library, library.get()).first;
            extension.library = std::move(library);
        }
        extension.method = known->second->function<PFAXROUTEMETHOD>(entry.method);
        if (!extension.method) {
            zun_logerr("fax service: the routing extension %s has no method %s", entry.library.c_str(),
                entry.method.c_str());
            continue;
        }
        s.extensions.push_back(std::move(extension));
    }
    return static_cast<int>(s.extensions.size());
}

bool ReceivingSide::run()
{
    State& s = *state_;
    sys::NamedMutex receiving = s.folder.mutex("faxreceive");
    const bool owned = receiving.lock_for(std::chrono::milliseconds(0)) == sys::MutexWait::acquired;
    // Whoever started this side may go on: the faxes are in its hands (or another's).
    sys::signal_ready();
    if (!owned)
        return false;
    if (s.extensions.empty())
        return true;
    std::vector<std::thread> pool;
    for (int i = 0; i < s.settings.threads; ++i)
        pool.emplace_back([&s] { s.work(); });
    for (;;) {
        // Once every fax taken so far is done (each has left the spool), the spool is looked
        // at again: new faxes may have landed meanwhile.
        std::unique_lock guard(s.lock);
        s.changed.wait(guard, [&] { return s.waiting.empty() && s.in_progress == 0; });
        std::vector<int> entries = spool_entries(s.folder.incoming_folder());
        std::erase_if(entries, [&](int entry) { return std::find(s.stuck.begin(), s.stuck.end(), entry) != s.stuck.end(); });
        if (entries.empty())
            break;
        s.waiting.insert(s.waiting.end(), entries.begin(), entries.end());
        s.changed.notify_all();
    }
    {
        std::lock_guard guard(s.lock);
        s.stopping = true;
        s.changed.notify_all();
    }
    for (auto& thread : pool)
        thread.join();
    return true;
}

bool ReceivingSide::spool_holds_faxes() const
{
    std::vector<int> entries = spool_entries(state_->folder.incoming_folder());
    std::erase_if(entries, [&](int entry) {
        return std::find(state_->stuck.begin(), state_->stuck.end(), entry) != state_->stuck.end();
    });
    return !entries.empty();
}

void start_receiving_side(const FaxFolder& folder)
{
    if (routing_entries(folder).empty())
        return;
    {
        sys::NamedMutex receiving = folder.mutex("faxreceive");
        if (receiving.lock_for(std::chrono::milliseconds(0)) != sys::MutexWait::acquired)
            return; // the running one takes the new fax too
    }
    const int result = zun_winexec_argv({folder.path("bin/faxreceive")}, 0, winexec_until_ready_detached, nullptr,
        nullptr, nullptr);
    if (result != 0)
        zun_logerr("fax service: the receiving side of %s cannot be started (%d)", folder.root().c_str(), result);
}

} // namespace fax
