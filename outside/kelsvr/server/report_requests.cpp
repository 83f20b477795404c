// The reports the server writes for its clients, sent as text files: the population of the
// host's cabinets (request 25) and the pages an archive volume holds (request 143).
//
// Population report:
//   Database Population Report
//   Host: north   Date: 01/05/2024   Time: 14:03
//   (blank)
//   Cabinet          No. Type   Folders  Documents      Pages  Annotations
//   CAB1               0 H            2          5          7            1
//   Total                             2          5          7            1
// with the include-images flag two more columns, the page files found and their bytes.
//
// Volume contents report: the volume's description (its CREATEDVOL row) and location (its
// MOUNTEDVOL row), then one line per page whose volume field names it (cabinet, document,
// page, type letter) and the count of pages.

#include "api/core/services/dates.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/table_numbers.h"
#include "platform/sys/atomic_file.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view created_volume_row = "CREATEDVOL";
constexpr std::string_view mounted_volume_row = "MOUNTEDVOL";

// One line of a report (with its line end).
__attribute__((format(printf, 1, 2))) std::string report_line(const char* format, ...)
{
    // vsnprintf never writes past the buffer: text beyond 255 characters is cut, and the line end
    // is added afterwards, so even a cut line has one.
    char line[256];
    std::va_list values;
    va_start(values, format);
    std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    return std::string(line) + "\n";
}

std::string cabinet_name(const cab_t& cabinet)
{
    return std::string(cabinet.cab_cabid.view());
}

// Counts of one cabinet, and through add() the sum of them for the Total line. page_files and
// bytes stay 0 unless the page files were asked for.
struct Population {
    std::int32_t folders = 0;
    std::int32_t documents = 0;
    std::int32_t pages = 0;
    std::int32_t annotations = 0;
    std::int64_t page_files = 0;
    std::int64_t bytes = 0;

    void add(const Population& other)
    {
        folders += other.folders;
        documents += other.documents;
        pages += other.pages;
        annotations += other.annotations;
        page_files += other.page_files;
        bytes += other.bytes;
    }
};

// Builds each report as one text in memory; send_report then writes it to a file of the session
// and puts the path in the request's file argument. Both reports visit the cabinets through
// each_cabinet. The object keeps references to the list service and its records, so both must
// outlive it.
class ReportHandlers {
public:
    explicit ReportHandlers(ListService& lists)
        : l_(lists)
        , r_(lists.records)
    {
        // Reports of an earlier run belong to no session any more.
        lists.remove_earlier_files("reports");
    }

    // Request 25: the report file out, the include-images flag.
    ErrorWord population(RequestContext& call)
    {
        auto* out = call.request.value<std::string>(0);
        if (!out)
            return error_word(ERR_OUT_OF_STEP);
        const bool images = call.request.word(1) != 0;
        std::string text = "Database Population Report\n"
            + report_line("Host: %s   Date: %s   Time: %s", call.host.settings.name.c_str(),
                KelDateToStr(KelSysDate(), "MM/DD/YYYY").c_str(),
                KelTimeToStr(KelSysTime(), "HH:MM").c_str())
            + "\n";
        std::string heading = report_line("%-15s %4s %-4s %9s %10s %10s %12s", "Cabinet", "No.",
            "Type", "Folders", "Documents", "Pages", "Annotations");
        if (images) {
            // report_line ends each line, so the heading's line end is taken off before the two
            // extra columns; the second call adds it back.
            heading.pop_back();
            heading += report_line(" %11s %14s", "Page files", "Bytes");
        }
        text += heading;
        Population total;
        each_cabinet(
            call, [&](const cab_t& cabinet, const tables::Scope& scope, const fs::path& folder) {
                const Population counted = count(scope, folder, images);
                total.add(counted);
                const std::string type(cabinet.cab_flag ? 1 : 0, cabinet.cab_flag);
                // The prefix takes 15 + 1 + 4 + 1 + 4 = 25 characters while the number has at most
                // four digits, the width given to "Total" below, so the counts line up. A longer
                // cabinet name is cut to 15.
                text += counts_line(report_line("%-15.15s %4d %-4s", cabinet_name(cabinet).c_str(),
                                        int(cabinet.cab_cabno), type.c_str()),
                    counted, images);
            });
        text += counts_line(report_line("%-25s", "Total"), total, images);
        return send_report(call, "population", text, *out);
    }

    // Request 143: volume id, the report file out; 105 when no page and no volume row
    // names the volume.
    ErrorWord volume_contents(RequestContext& call)
    {
        const std::string* given = call.request.text(0);
        auto* out = call.request.value<std::string>(1);
        if (!out)
            return error_word(ERR_OUT_OF_STEP);
        const std::string volume = given ? *given : std::string();
        if (volume.empty())
            return refusal(call, ERR_NOT_FOUND, "No volume is named");
        // Either row alone is enough for a report: a volume known only by its setup rows gives an
        // empty page list and "0 pages".
        const std::optional<std::string> description = volume_row(call, created_volume_row, volume);
        const std::optional<std::string> location = volume_row(call, mounted_volume_row, volume);
        std::string lines;
        int pages = 0;
        each_cabinet(call, [&](const cab_t& cabinet, const tables::Scope& scope, const fs::path&) {
            tables::StaticRecord walk = image_t {};
            for (int rc = r_.store.first(scope, table::pages_by_key, walk, 0, nullptr); rc == 0;
                 rc = r_.store.next(scope, table::pages_by_key, walk, 0, nullptr)) {
                const image_t& page = std::get<image_t>(walk);
                if (page.image_volume.view() != volume)
                    continue;
                // Document id and sequence number share one column: id DOC with sequence 2 prints
                // as DOC.2, cut at 20 characters.
                const std::string document = std::string(page.image_docid.view()) + "."
                    + std::to_string(page.image_docseq);
                const std::string type(page.image_type ? 1 : 0, page.image_type);
                lines += report_line("%-15.15s %-20.20s %5d %-4s", cabinet_name(cabinet).c_str(),
                    document.c_str(), int(page.image_page), type.c_str());
                ++pages;
            }
        });
        if (pages == 0 && !description && !location)
            return refusal(call, ERR_NOT_FOUND, "No page and no volume record names " + volume);
        // Put together only now because the refusal above depends on the page count; the page
        // lines were gathered apart and go in under their heading.
        std::string text = "Optical Disk Contents List\n"
            + report_line("Volume: %s", volume.c_str())
            + report_line("Description: %s", description.value_or("").c_str())
            + report_line("Location: %s", location.value_or("").c_str())
            + report_line("Date: %s   Time: %s", KelDateToStr(KelSysDate(), "MM/DD/YYYY").c_str(),
                KelTimeToStr(KelSysTime(), "HH:MM").c_str())
            + "\n" + report_line("%-15s %-20s %5s %-4s", "Cabinet", "Document", "Page", "Type")
            + lines + report_line("%d pages", pages);
        return send_report(call, "volume", text, *out);
    }

    // Only the session's number is known here, not its host, so both kinds are tried under every
    // host. Removing a file that was never written is no error, and other failures are ignored
    // through ec.
    void end_session(int session)
    {
        for (const std::unique_ptr<Host>& host : l_.server.hosts())
            for (const char* kind : {"population", "volume"}) {
                std::error_code ec;
                fs::remove(report_file(*host, session, kind), ec);
            }
    }

private:
    using CabinetVisit
        = std::function<void(const cab_t&, const tables::Scope&, const fs::path& folder)>;

    // Each cabinet of the connection's host with its tables open (in a scope of its own).
    void each_cabinet(RequestContext& call, const CabinetVisit& visit)
    {
        // Cabinet -1 stands for the host's own tables; count() relies on it to tell a cabinet that
        // was not opened.
        tables::Scope host_scope = l_.walk_scope(call);
        host_scope.cabinet = -1;
        // The records are collected before any cabinet is opened: scope below is a copy with the
        // same connection, and forgetting that connection's walks after a cabinet would also hit a
        // host walk still in progress.
        std::vector<cab_t> cabinets;
        tables::StaticRecord walk = cab_t {};
        for (int rc = r_.store.first(host_scope, table::cabinets_by_name, walk, 0, nullptr);
             rc == 0; rc = r_.store.next(host_scope, table::cabinets_by_name, walk, 0, nullptr))
            cabinets.push_back(std::get<cab_t>(walk));
        for (const cab_t& cabinet : cabinets) {
            const std::optional<fs::path> folder = r_.cabinet_folder(call.host, cabinet);
            tables::Scope scope = host_scope;
            std::error_code ec;
            // A cabinet is visited with the host scope and an empty folder when its path leads
            // outside the data root, its folder is missing or the store cannot open it. The tests
            // run in that order, so the store is asked only for an existing folder, and one such
            // cabinet does not stop the report.
            if (!folder || !fs::is_directory(*folder, ec)
                || r_.store.open_cabinet(folder->string(), scope.cabinet) != 0) {
                visit(cabinet, host_scope, fs::path());
                continue;
            }
            visit(cabinet, scope, *folder);
            // The walks are dropped while the handle is still open, then the handle is closed, so
            // this loop holds one cabinet open at a time.
            r_.store.forget_walks(scope.connection);
            r_.store.close_cabinet(scope.cabinet);
        }
    }

    // The counts of a cabinet (all zero when its tables are not open).
    Population count(const tables::Scope& scope, const fs::path& folder, bool images)
    {
        Population counted;
        if (scope.cabinet < 0)
            return counted;
        r_.store.count(scope, table::folders, fol_t {}, 0, counted.folders);
        r_.store.count(scope, table::documents, doc_t {}, 0, counted.documents);
        r_.store.count(scope, table::pages, image_t {}, 0, counted.pages);
        r_.store.count(scope, table::annotations, ann_t {}, 0, counted.annotations);
        if (!images)
            return counted;
        tables::StaticRecord walk = image_t {};
        for (int rc = r_.store.first(scope, table::pages_by_key, walk, 0, nullptr); rc == 0;
             rc = r_.store.next(scope, table::pages_by_key, walk, 0, nullptr)) {
            std::error_code ec;
            const fs::path file
                = RecordService::page_file_in(folder, std::get<image_t>(walk), false);
            // symlink_status does not follow links, so a link in a page file's place is left out,
            // as is a page whose file is missing. With 7 page rows and 5 regular files, Pages
            // shows 7 and Page files 5.
            const fs::file_status status = fs::symlink_status(file, ec);
            if (!fs::is_regular_file(status))
                continue;
            ++counted.page_files;
            counted.bytes += static_cast<std::int64_t>(fs::file_size(file, ec));
        }
        return counted;
    }

    // prefix must end in a line end, as report_line leaves it; on an empty string pop_back would
    // be undefined. The column widths 9, 10, 10 and 12 repeat those of the heading and must change
    // with them.
    static std::string counts_line(std::string prefix, const Population& counted, bool images)
    {
        prefix.pop_back(); // its line end
        std::string line = prefix
            + report_line(" %9d %10d %10d %12d", counted.folders, counted.documents, counted.pages,
                counted.annotations);
        if (images) {
            line.pop_back();
            line += report_line(" %11" PRId64 " %14" PRId64, counted.page_files, counted.bytes);
        }
        return line;
    }

    // The value of the host's setup row of the name whose key is the volume.
    std::optional<std::string> volume_row(
        RequestContext& call, std::string_view name, const std::string& volume)
    {
        // The first row with the key wins. An absent row gives nullopt, not an empty text, and
        // volume_contents needs that difference to decide on its refusal.
        for (const abva_t& row : call.host.tables->setup_rows(name))
            if (row.abva_key.view() == volume)
                return row.abva_value.str();
        return std::nullopt;
    }

    // One file per session and kind, such as reports/7.population for session 7, so a second
    // report of a kind replaces the first. end_session builds the same names to delete them.
    static fs::path report_file(const Host& host, int session, const char* kind)
    {
        return fs::path(host.settings.root) / "reports" / (std::to_string(session) + "." + kind);
    }

    ErrorWord send_report(
        RequestContext& call, const char* kind, const std::string& text, std::string& out)
    {
        const fs::path file = report_file(call.host, call.session.id, kind);
        // Never through a link planted in the host root.
        if (!make_folders_in_root(call.host.settings.root, file.parent_path())
            || !sys::write_file_atomically(file.string(), text, sys::ExistingFile::replace,
                sys::FileRole::private_store))
            return refusal(call, ERR_NO_FILE, "The report cannot be written");
        // Set only after the file is written, so a refused request leaves the argument as it was.
        out = file.string();
        return 0;
    }

    ListService& l_;
    RecordService& r_;
};

} // namespace

void register_report_requests(KelServer& server, ListService& lists)
{
    // The three lambdas share one object through the shared_ptr, which lives until the last of
    // them is gone. Making it here clears the earlier files before these requests can run.
    auto handlers = std::make_shared<ReportHandlers>(lists);
    server.handle(25, [handlers](RequestContext& call) { return handlers->population(call); });
    server.handle(
        143, [handlers](RequestContext& call) { return handlers->volume_contents(call); });
    server.on_session_end([handlers](Session& session) { handlers->end_session(session.id); });
}

} // namespace kelsvr
