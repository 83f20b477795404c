// Cabinets (open and close per connection), host files, page files and their text files, and
// the form catalogue with its refresh notices.
//
// A host's forms are listed in <host root>/forms/catalogue, one "number;group;name" line per
// form; the form's files are the files of <host root>/forms/<group>.

#include "api/core/requests/request_catalogue.h"
#include "api/core/services/temp_name.h"
#include "base/files.h"
#include "outside/kelsvr/server/client_paths.h"
#include "outside/kelsvr/server/record_service.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/table_numbers.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

// The call-back that asks for a cabinet's password, and the room of each answer field.
constexpr int CABINET_PASSWORD_QUESTION = 260;
constexpr std::size_t answer_field_room = 31;
// The cabinet right that allows changing its password.
constexpr std::uint32_t cabinet_update_right = 0x100;

bool is_regular(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

class CabinetHandlers {
public:
    explicit CabinetHandlers(RecordService& records)
        : r_(records)
    {
    }

    // SvrOpenCab: the cabinet by its name (and number when it is not 0); 105 when there is
    // no such cabinet.
    ErrorWord open(RequestContext& call)
    {
        const cab_t* wanted = call.request.value<cab_t>(0);
        if (!wanted)
            return error_word(ERR_OUT_OF_STEP);
        tables::Scope scope = r_.scope(call);
        scope.connection = 0; // the server's own walk, not the client's
        tables::StaticRecord found = *wanted;
        const int rc = wanted->cab_cabno != 0
            ? r_.store.read(scope, table::cabinets_by_name, found, nullptr)
            : r_.store.first(scope, table::cabinets_by_name, found, 15, nullptr);
        if (rc != 0)
            return error_word(ERR_NOT_FOUND);
        const cab_t& cabinet = std::get<cab_t>(found);
        const auto folder = r_.cabinet_folder(call.host, cabinet);
        if (!folder)
            return error_word(ERR_NOT_FOUND);
        if (ErrorWord refused = ask_password(call, cabinet))
            return refused;
        return r_.open_cabinet(call, cabinet, *folder);
    }

    ErrorWord close(RequestContext& call)
    {
        r_.close_cabinet(call.session.id);
        return 0;
    }

    // SvrGetFile: host, path, two longs, file out, temporary flag out.
    ErrorWord get_file(RequestContext& call)
    {
        const std::string* path = call.request.text(1);
        auto* out = call.request.value<std::string>(4);
        if (!path || !out)
            return error_word(ERR_OUT_OF_STEP);
        const auto file = confine_to_root(root_named(call, call.request.text(0)), *path);
        if (!file || !is_regular(*file))
            return error_word(ERR_NO_FILE);
        *out = file->string();
        if (char* temporary = call.request.value<char>(5))
            *temporary = 1;
        return 0;
    }

    // SvrPutFile: host or null, path, the file.
    ErrorWord put_file(RequestContext& call)
    {
        const std::string* path = call.request.text(1);
        const std::string* received = call.request.text(2);
        if (!path)
            return error_word(ERR_OUT_OF_STEP);
        const fs::path root = root_named(call, call.request.text(0));
        const auto file = confine_to_root(root, *path);
        if (!file || !received || !store_received_file(call, *received, root, *file))
            return error_word(ERR_NO_FILE);
        return 0;
    }

    // SvrGetPageFile and SvrGetPageText: the page record, file out, temporary flag out; 230
    // when the page has no such file. A form-data page stored without a file of its own
    // shows the file of the page before it that has one.
    ErrorWord get_page(RequestContext& call, bool text)
    {
        const image_t* key = call.request.value<image_t>(0);
        auto* out = call.request.value<std::string>(1);
        if (!key || !out)
            return error_word(ERR_OUT_OF_STEP);
        const tables::Scope scope = r_.scope(call);
        tables::StaticRecord record = *key;
        if (int rc = page_record(call, record); rc != 0)
            return error_word(rc);
        const image_t& page = std::get<image_t>(record);
        fs::path file = r_.page_file(scope.cabinet, page, text);
        if (!is_regular(file) && !text && page.image_type == 'M')
            file = shared_page_file(call, page);
        if (file.empty() || !is_regular(file))
            return error_word(ERR_NOTHING_MORE);
        *out = file.string();
        if (char* temporary = call.request.value<char>(2))
            *temporary = 1;
        return 0;
    }

    // SvrPutPageFile (record in/out) and SvrPutPageText: the page record, the file or null.
    ErrorWord put_page(RequestContext& call, bool text)
    {
        const image_t* key = call.request.value<image_t>(0);
        if (!key)
            return error_word(ERR_OUT_OF_STEP);
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        tables::StaticRecord record = *key;
        if (int rc = page_record(call, record); rc != 0)
            return error_word(rc);
        // No file: the page shares the data of the page before it.
        if (const std::string* received = call.request.text(1)) {
            const fs::path file
                = r_.page_file(r_.scope(call).cabinet, std::get<image_t>(record), text);
            if (!store_received_file(call, *received, call.host.settings.root, file))
                return error_word(ERR_NO_FILE);
        }
        if (!text)
            if (image_t* slot = call.request.value<image_t>(0))
                *slot = std::get<image_t>(record);
        return 0;
    }

    // SvrLocalizeForm: form number, version, version text, form name out, form group out.
    // Each of the form's files is announced first, so that the client fetches those it
    // lacks or holds in another version.
    ErrorWord localize_form(RequestContext& call)
    {
        auto* name_out = call.request.value<std::string>(3);
        auto* group_out = call.request.value<std::string>(4);
        if (!name_out || !group_out)
            return error_word(ERR_OUT_OF_STEP);
        const fs::path forms = fs::path(call.host.settings.root) / "forms";
        std::ifstream catalogue(forms / "catalogue");
        const long wanted = call.request.word(0);
        std::string line;
        while (std::getline(catalogue, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream fields(line);
            std::string number, group, name;
            if (!std::getline(fields, number, ';') || !std::getline(fields, group, ';')
                || !std::getline(fields, name, ';'))
                continue;
            if (std::strtol(number.c_str(), nullptr, 10) != wanted)
                continue;
            const auto folder = confine_to_root(forms, group);
            if (!folder)
                return error_word(ERR_NOT_FOUND);
            if (ErrorWord sent = announce(call, *folder, group))
                return sent;
            *name_out = name;
            *group_out = group;
            return 0;
        }
        return error_word(ERR_NOT_FOUND);
    }

private:
    // A cabinet with a password asks the client for it (call-back 260 with "name|key|stored
    // form"). The server judges the answer: 251 with the kept form opens; with another form
    // (a change) it opens only for a holder of the cabinet's update right or the
    // administrator, and the new form is kept; anything else is refused (78). 252 ends the
    // open with 252.
    ErrorWord ask_password(RequestContext& call, const cab_t& cabinet)
    {
        Host& base = call.server.base_host_of(call.host);
        const std::optional<CabinetPassword> kept
            = cabinet_password(call.host.secrets, cabinet.cab_cabid.view(), cabinet.cab_cabno);
        if (!kept)
            return 0;
        std::string text
            = std::string(cabinet.cab_cabid.view()) + "|" + kept->key + "|" + kept->form;
        const ErrorWord answer = call.call_back(error_word(CABINET_PASSWORD_QUESTION), text);
        if (call.broken() || call.cancelled())
            return error_word(ERR_CANCELLED);
        const std::optional<std::string> form = answered_form(text);
        if (KelErrNo(answer) != ERR_GO_ON || !form)
            return error_word(ERR_LOGIN_REFUSED);
        if (*form == kept->form)
            return 0;
        const bool administrator = !base.settings.administrator.empty()
            && call.session.user == base.settings.administrator;
        const std::uint32_t rights
            = fold_rights(*base.tables, call.session.user, "C", cabinet.cab_cabid.view());
        if (!administrator && (rights & cabinet_update_right) == 0)
            return error_word(ERR_LOGIN_REFUSED);
        if (!set_cabinet_password(call.host.secrets, cabinet.cab_cabid.view(), cabinet.cab_cabno,
                {kept->key, *form}))
            return error_word(ERR_LOGIN_REFUSED);
        return 0;
    }

    // The stored form of an answer "name|key|form", each field at most 31 characters; a
    // missing or empty field is no answer.
    static std::optional<std::string> answered_form(std::string_view text)
    {
        std::string fields[3];
        for (std::string& field : fields) {
            const std::size_t bar = text.find('|');
            field = std::string(text.substr(0, bar));
            text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
            if (field.empty() || field.size() > answer_field_room)
                return std::nullopt;
        }
        return fields[2];
    }

    // The data root of the host a request names (this connection's when none or unknown).
    fs::path root_named(RequestContext& call, const std::string* host)
    {
        Host* target = &call.host;
        if (host && !host->empty())
            if (Host* named = call.server.find_host(*host))
                target = named;
        return target->settings.root;
    }

    int page_record(RequestContext& call, tables::StaticRecord& record)
    {
        tables::Scope scope = r_.scope(call);
        scope.connection = 0;
        if (scope.cabinet < 0)
            return ERR_NOT_FOUND;
        return r_.store.read(scope, table::pages_by_key, record, nullptr);
    }

    fs::path shared_page_file(RequestContext& call, const image_t& page)
    {
        tables::Scope scope = r_.scope(call);
        scope.connection = 0;
        tables::StaticRecord walk = page;
        if (r_.store.read(scope, table::pages_by_key, walk, nullptr) != 0)
            return {};
        while (r_.store.prev(scope, table::pages_by_key, walk, 17, nullptr) == 0) {
            fs::path file = r_.page_file(scope.cabinet, std::get<image_t>(walk), false);
            if (is_regular(file))
                return file;
        }
        return {};
    }

    ErrorWord announce(RequestContext& call, const fs::path& folder, const std::string& group)
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        const fs::path root = call.host.settings.root;
        for (const fs::path& file : files) {
            const std::string remote = fs::relative(file, root, ec).generic_string();
            char sum[16];
            std::snprintf(sum, sizeof sum, "%u", get_check_sum(file.string()));
            std::string text = std::string(sum) + ";" + group + ";" + file.filename().string() + ";"
                + call.host.settings.name + ";" + remote + ";";
            call.call_back(error_word(FORM_REFRESH_NOTICE), text);
            if (call.broken() || call.cancelled())
                return error_word(ERR_CANCELLED);
        }
        return 0;
    }

    RecordService& r_;
};

} // namespace

void register_cabinet_requests(KelServer& server, const std::shared_ptr<RecordService>& records)
{
    auto handlers = std::make_shared<CabinetHandlers>(*records);
    auto bind = [&](int request, auto method) {
        server.handle(request,
            [records, handlers, method](RequestContext& call) { return method(*handlers, call); });
    };
    bind(SvrOpenCab, [](CabinetHandlers& h, RequestContext& c) { return h.open(c); });
    bind(SvrCloseCab, [](CabinetHandlers& h, RequestContext& c) { return h.close(c); });
    bind(SvrGetFile, [](CabinetHandlers& h, RequestContext& c) { return h.get_file(c); });
    bind(SvrPutFile, [](CabinetHandlers& h, RequestContext& c) { return h.put_file(c); });
    bind(
        SvrGetPageFile, [](CabinetHandlers& h, RequestContext& c) { return h.get_page(c, false); });
    bind(SvrGetPageText, [](CabinetHandlers& h, RequestContext& c) { return h.get_page(c, true); });
    bind(
        SvrPutPageFile, [](CabinetHandlers& h, RequestContext& c) { return h.put_page(c, false); });
    bind(SvrPutPageText, [](CabinetHandlers& h, RequestContext& c) { return h.put_page(c, true); });
    bind(SvrLocalizeForm, [](CabinetHandlers& h, RequestContext& c) { return h.localize_form(c); });
}

} // namespace kelsvr
