// Scanner preferences with their settings files (requests 5, 78 and 39) and the server's
// scanner (requests 156 and 157); see scanner_service.h.

#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/login_policy.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/row_files.h"
#include "outside/kelsvr/server/scanner_devices.h"
#include "outside/kelsvr/server/scanner_service.h"
#include "outside/kelsvr/server/table_numbers.h"
#include "platform/imaging/isis.h"
#include "platform/sys/atomic_file.h"

#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <system_error>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view preference_row_name = "PREF_";
constexpr std::string_view preference_classes = "FIOPRS";
// Answer of a preference that exists already.
constexpr int ERR_PREFERENCE_EXISTS = 206;
constexpr long default_blank_limit = 1500;

std::string scanner_setting(const Host& host, std::string_view key)
{
    return std::string(host.settings.ini.value("Scanner", key).value_or(""));
}

// The virtual scanner's folder: [Scanner] Folder, read from the host folder when relative.
fs::path scanner_folder(const Host& host)
{
    const fs::path named = scanner_setting(host, "Folder");
    if (named.empty())
        return fs::path(host.settings.root) / "scanner";
    return named.is_absolute() ? named : fs::path(host.settings.root) / named;
}

std::string scanner_modules(const Host& host)
{
    std::string folder = scanner_setting(host, "Modules");
    return folder.empty() ? imaging::isis_module_folder() : folder;
}

// A scanner run of a session: its open scanner, and whether it is a feeder run.
struct ScannerRun {
    std::unique_ptr<ServerScanner> scanner;
    bool feeder = false;
};

class ScannerHandlers {
public:
    explicit ScannerHandlers(ListService& lists)
        : l_(lists)
        , r_(lists.records)
    {
        // Pages delivered by an earlier run belong to no session any more.
        lists.remove_earlier_files("scans");
    }

    // Request 5: setting id, class letter, settings file, description, value. The row and
    // its file are added; 206 when the id exists.
    ErrorWord put_preference(RequestContext& call)
    {
        std::optional<abva_t> row = preference_key(call);
        const std::string* received = call.request.text(2);
        if (!row || !received)
            return refusal(call, ERR_OUT_OF_STEP, "No such preference id");
        row->abva_value = text_argument(call, 4);
        row->abva_value2 = text_argument(call, 3);
        if (!policy_row_writable(call.server.base_host_of(call.host), *row, call.session.user))
            return refusal(call, ERR_RIGHT_REFUSED, "Secured preferences are kept from you");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        const tables::Scope scope = host_scope(call);
        tables::StaticRecord record = *row;
        if (r_.store.read(scope, table::setup_rows_by_key, record, nullptr) == 0)
            return refusal(call, ERR_PREFERENCE_EXISTS, "The preference exists already");
        const char device_class = row->abva_class.view().back();
        const fs::path file = preference_file(call.host, device_class, row->abva_key.view());
        const fs::path fresh = file.string() + ".new";
        if (!store_received_file(call, *received, call.host.settings.root, fresh))
            return error_word(ERR_NO_FILE);
        record = *row;
        std::error_code ec;
        if (int rc = r_.store.add(scope, table::setup_rows, record, nullptr); rc != 0) {
            fs::remove(fresh, ec);
            return error_word(rc);
        }
        fs::rename(fresh, file, ec);
        // The file's name is on disk with its row.
        return ec || !sys::sync_folder(file.parent_path().string()) ? error_word(ERR_NO_FILE) : 0;
    }

    // Request 78: setting id, class letter, settings file out, description out or none,
    // value out; 105 without the row, 3 without a file.
    ErrorWord get_preference(RequestContext& call)
    {
        std::optional<abva_t> key = preference_key(call);
        if (!key)
            return refusal(call, ERR_OUT_OF_STEP, "No such preference id");
        tables::StaticRecord record = *key;
        if (int rc = r_.store.read(host_scope(call), table::setup_rows_by_key, record, nullptr);
            rc != 0)
            return error_word(rc);
        const abva_t& row = std::get<abva_t>(record);
        const fs::path file
            = preference_file(call.host, row.abva_class.view().back(), row.abva_key.view());
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(file, ec)))
            return refusal(call, ERR_NO_FILE, "The preference has no settings file");
        if (auto* out = call.request.value<std::string>(2))
            *out = file.string();
        if (auto* out = call.request.value<std::string>(3))
            *out = row.abva_value2.str();
        if (auto* out = call.request.value<std::string>(4))
            *out = row.abva_value.str();
        return 0;
    }

    // Request 39: setting id, class letter: the row and its file go; 105 without the row.
    ErrorWord delete_preference(RequestContext& call)
    {
        std::optional<abva_t> key = preference_key(call);
        if (!key)
            return refusal(call, ERR_OUT_OF_STEP, "No such preference id");
        const tables::Scope scope = host_scope(call);
        tables::StaticRecord record = *key;
        if (int rc = r_.store.read(scope, table::setup_rows_by_key, record, nullptr); rc != 0)
            return error_word(rc);
        const abva_t stored = std::get<abva_t>(record);
        if (!policy_row_writable(call.server.base_host_of(call.host), stored, call.session.user))
            return refusal(call, ERR_RIGHT_REFUSED, "Secured preferences are kept from you");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        if (int rc = r_.store.remove(scope, table::setup_rows, record); rc != 0)
            return error_word(rc);
        remove_row_files(call.host, stored);
        return 0;
    }

    // Request 156: file out, feeder flag, start flag: (1, 1) starts a feeder run and scans
    // its first page, (1, 0) scans the run's next page, (0, 1) one page, (0, 0) ends the run.
    // 28 for a blank page (its file is sent), 67 without paper (the run ends).
    ErrorWord scan_to_file(RequestContext& call)
    {
        const bool feeder = call.request.word(1) != 0;
        const bool start = call.request.word(2) != 0;
        call.trace_detail = std::string(feeder ? "1" : "0") + "," + (start ? "1" : "0");
        if (!feeder && !start) {
            runs_.erase(call.session.id);
            return 0;
        }
        auto* out = call.request.value<std::string>(0);
        if (!out)
            return error_word(ERR_OUT_OF_STEP);
        if (start)
            runs_.erase(call.session.id);
        else if (!runs_.count(call.session.id))
            return refusal(call, ERR_OUT_OF_STEP, "No scanner run is open");
        forget_delivered(call.session.id);
        const fs::path file = fs::path(call.host.settings.root) / "scans"
            / (std::to_string(call.session.id) + "." + std::to_string(++next_file_) + ".tif");
        const ErrorWord scanned = scan_page(call, feeder, file);
        if (!feeder)
            runs_.erase(call.session.id);
        if (scanned && KelErrNo(scanned) != ERR_BLANK_PAGE)
            return scanned;
        delivered_[call.session.id] = file;
        *out = file.string();
        return scanned;
    }

    // Request 157: list id (of files): the run's next page (a feeder run starts when none is
    // open) appended as a selected file element; a blank page answers 28 and adds nothing.
    ErrorWord scan_to_list(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_FILES)
            return refusal(call, ERR_OUT_OF_STEP, "The list holds no files");
        if (list->elements.size() >= l_.list_limit(call))
            return refusal(call, ERR_LIST_FULL, "The list holds the most elements it may");
        const fs::path file = l_.new_element_file(call, call.request.word(0));
        const ErrorWord scanned = scan_page(call, true, file);
        if (scanned) {
            ListService::remove_file(file.string());
            return scanned;
        }
        IFile element;
        element.selected = 1;
        element.page_type = 'T';
        list->files.resize(list->elements.size());
        list->files.push_back(file.string());
        list->elements.push_back(element);
        return 0;
    }

    void end_session(int session)
    {
        runs_.erase(session);
        forget_delivered(session);
    }

private:
    std::string text_argument(RequestContext& call, std::size_t n)
    {
        const std::string* text = call.request.text(n);
        return text ? *text : std::string();
    }

    tables::Scope host_scope(RequestContext& call)
    {
        tables::Scope scope = l_.walk_scope(call);
        scope.cabinet = -1;
        return scope;
    }

    // The preference row key of arguments 0 (id) and 1 (class letter); nullopt for an id or
    // class that names none.
    std::optional<abva_t> preference_key(RequestContext& call)
    {
        const std::string id = text_argument(call, 0);
        const char device_class = static_cast<char>(call.request.word(1) & 0xFF);
        if (!valid_store_id(id) || device_class == 0
            || preference_classes.find(device_class) == std::string_view::npos)
            return std::nullopt;
        abva_t row;
        row.abva_class = std::string(preference_row_name) + device_class;
        row.abva_key = id;
        return row;
    }

    void forget_delivered(int session)
    {
        auto found = delivered_.find(session);
        if (found == delivered_.end())
            return;
        std::error_code ec;
        fs::remove(found->second, ec);
        delivered_.erase(found);
    }

    // The session's current scanner, opened for a run.
    ScanFailure open_scanner(RequestContext& call, ScannerRun& run)
    {
        const auto chosen = call.session.devices.find('S');
        if (chosen == call.session.devices.end() || chosen->second.empty())
            return {ERR_NO_SCANNER, "No scanner is chosen"};
        const std::string& name = chosen->second;
        const std::optional<Device> device
            = call.host.options.find_device(*call.host.tables, 'S', name);
        if (!device)
            return {ERR_NO_SCANNER, "No scanner " + name + " here"};
        if (name == call.host.settings.name + "!" + std::string(virtual_scanner_name)) {
            run.scanner = open_folder_scanner(scanner_folder(call.host));
            return {};
        }
        if (!device->type.starts_with("SANE "))
            return {ERR_NO_SCANNER, name + " is no scanner this server drives"};
        auto option = [&](std::string_view option_name) {
            return call.host.options.value(call.session.user, 'S', name, option_name)
                .value_or(std::string());
        };
        ScanOptions options;
        options.dpi = option("DPI");
        options.mode = option("Mode");
        options.paper_source = option("Paper Source");
        options.duplex = option("Duplex");
        ScanFailure failure;
        run.scanner = open_kit_scanner(device->type, options, scanner_modules(call.host), failure);
        return failure;
    }

    // Scans the next page of the session's run (a run starts when none is open) into file:
    // 0, 28 for a blank page, or the failure, which ends the run.
    ErrorWord scan_page(RequestContext& call, bool feeder, const fs::path& file)
    {
        // The page's folder is made through no link planted in the host root.
        if (!make_folders_in_root(call.host.settings.root, file.parent_path()))
            return refusal(call, ERR_NO_FILE, "The scanned page cannot be kept");
        auto found = runs_.find(call.session.id);
        if (found == runs_.end()) {
            ScannerRun run;
            run.feeder = feeder;
            if (ScanFailure failure = open_scanner(call, run); failure.error)
                return refusal(call, failure.error, failure.text);
            found = runs_.emplace(call.session.id, std::move(run)).first;
        }
        const ScanFailure page = found->second.scanner->scan(file, found->second.feeder);
        if (page.error) {
            runs_.erase(found);
            return refusal(call, page.error, page.text);
        }
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (!ec && size < static_cast<std::uintmax_t>(blank_limit(call)))
            return refusal(call, ERR_BLANK_PAGE, "The page is blank");
        return 0;
    }

    // The user's "BlankLimit" of the current scanner, 1500 without one.
    static long blank_limit(RequestContext& call)
    {
        const auto chosen = call.session.devices.find('S');
        const std::optional<std::string> text = call.host.options.value(call.session.user, 'S',
            chosen == call.session.devices.end() ? std::string() : chosen->second, "BlankLimit");
        long limit = default_blank_limit;
        if (text) {
            long value = 0;
            const auto [end, fault]
                = std::from_chars(text->data(), text->data() + text->size(), value);
            if (fault == std::errc() && end == text->data() + text->size() && value >= 0)
                limit = value;
        }
        return limit;
    }

    ListService& l_;
    RecordService& r_;
    std::map<int, ScannerRun> runs_; // by session id
    std::map<int, fs::path> delivered_; // the page file each session was sent last
    std::size_t next_file_ = 0;
};

} // namespace

void register_scanner_requests(KelServer& server, ListService& lists)
{
    auto handlers = std::make_shared<ScannerHandlers>(lists);
    auto bind = [&](int request, ErrorWord (ScannerHandlers::*method)(RequestContext&)) {
        server.handle(request,
            [handlers, method](RequestContext& call) { return ((*handlers).*method)(call); });
    };
    bind(5, &ScannerHandlers::put_preference);
    bind(78, &ScannerHandlers::get_preference);
    bind(39, &ScannerHandlers::delete_preference);
    bind(156, &ScannerHandlers::scan_to_file);
    bind(157, &ScannerHandlers::scan_to_list);
    server.on_session_end([handlers](Session& session) { handlers->end_session(session.id); });
}

} // namespace kelsvr
