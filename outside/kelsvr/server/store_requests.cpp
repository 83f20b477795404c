// The host's stores of scan templates and recognition trainings, the volume locations, and
// the ISAM error texts.
//
// A template is its "TEMPLATE" setup row (key: its name; value: its description; second
// value: "<type letter>;<sample count>;<training name>") with its rules file and sample files
// in <host root>/templates/<name>/. A training is its "OCRTRAIN" setup row with its file
// <host root>/trainings/<name>. Names are single names: never a path.

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/list_service.h"
#include "platform/sys/atomic_file.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

constexpr int setup_rows = 10000;
constexpr int setup_rows_by_key = 10001;
// Answer of a template that exists already.
constexpr int ERR_TEMPLATE_EXISTS = 206;

constexpr std::string_view template_row = "TEMPLATE";
constexpr std::string_view training_row = "OCRTRAIN";
constexpr std::string_view volume_row = "MOUNTEDVOL";

// A name that stays one file name inside its store folder.
bool single_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string text_argument(RequestContext& call, std::size_t n)
{
    const std::string* text = call.request.text(n);
    return text ? *text : std::string();
}

class StoreHandlers {
public:
    explicit StoreHandlers(ListService& lists)
        : l_(lists)
        , r_(lists.records)
    {
    }

    // SvrPutTemplate: type letter, name, description, list id of sample files or -1, rules
    // file, training name; 206 when a template of that name exists.
    ErrorWord put_template(RequestContext& call) { return store_template(call, false); }

    // SvrDeleteTemplate: type letter, name; 105 when there is none.
    ErrorWord delete_template(RequestContext& call)
    {
        const std::string name = text_argument(call, 1);
        if (!single_name(name))
            return error_word(ERR_OUT_OF_STEP);
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        abva_t row = setup_key(template_row, name);
        tables::StaticRecord key = row;
        if (int rc = r_.store.remove(host_scope(call), setup_rows, key); rc != 0)
            return error_word(rc);
        std::error_code ec;
        fs::remove_all(template_folder(call, name), ec);
        return 0;
    }

    // SvrGetTemplate: type letter, name, description out, list id or -1 (filled with the
    // sample files), sample count out, rules file out, training name out; 105 when there is
    // no such template.
    ErrorWord get_template(RequestContext& call)
    {
        const std::string name = text_argument(call, 1);
        if (!single_name(name))
            return error_word(ERR_OUT_OF_STEP);
        tables::StaticRecord record = setup_key(template_row, name);
        if (int rc = r_.store.read(host_scope(call), setup_rows_by_key, record, nullptr); rc != 0)
            return error_word(rc);
        const abva_t& row = std::get<abva_t>(record);
        const Shape shape = shape_of(row.abva_value2.view());
        const fs::path folder = template_folder(call, name);
        std::error_code ec;
        if (!fs::is_regular_file(folder / "rules", ec))
            return error_word(ERR_NO_FILE);
        if (auto* out = call.request.value<std::string>(2))
            *out = row.abva_value.str();
        if (auto* out = call.request.value<std::int16_t>(4))
            *out = static_cast<std::int16_t>(shape.samples);
        if (auto* out = call.request.value<std::string>(5))
            *out = (folder / "rules").string();
        if (auto* out = call.request.value<std::string>(6))
            *out = shape.training;
        const int list_id = call.request.word(3);
        if (list_id < 0)
            return 0;
        ServerList* list = l_.list_of(call, 3);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_FILES)
            return error_word(ERR_NOT_AVAILABLE);
        ListFill fill(l_, call, *list, static_cast<std::size_t>(shape.samples));
        for (int i = 0; i < shape.samples; ++i) {
            const fs::path sample = folder / ("sample" + std::to_string(i));
            // The list's copy goes with the list; the template keeps its own.
            const fs::path copy = l_.new_element_file(call, list_id);
            if (!copy_into_root(sample, call.host.settings.root, copy))
                return error_word(ERR_NO_FILE);
            IFile element;
            element.number = static_cast<std::int16_t>(i + 1);
            if (!fill.add(element, copy.string())) {
                ListService::remove_file(copy.string());
                break;
            }
            if (!fill.step())
                break;
        }
        return fill.finish();
    }

    // SvrCheckTraining: training name, its file out (when asked), description out; 105 when
    // there is no such training.
    ErrorWord check_training(RequestContext& call)
    {
        const std::string name = text_argument(call, 0);
        if (!single_name(name))
            return error_word(ERR_OUT_OF_STEP);
        tables::StaticRecord record = setup_key(training_row, name);
        if (int rc = r_.store.read(host_scope(call), setup_rows_by_key, record, nullptr); rc != 0)
            return error_word(rc);
        if (auto* out = call.request.value<std::string>(2))
            *out = std::get<abva_t>(record).abva_value.str();
        if (call.request.arguments.size() > 1 && call.request.arguments[1].present) {
            const fs::path file = fs::path(call.host.settings.root) / "trainings" / name;
            std::error_code ec;
            if (!fs::is_regular_file(file, ec))
                return error_word(ERR_NO_FILE);
            if (auto* out = call.request.value<std::string>(1))
                *out = file.string();
        }
        return 0;
    }

    // SvrLocateVolume: volume name, host out, location out, flag: from the volume's
    // "MOUNTEDVOL" row, whose value is "host!location"; 105 without a row.
    ErrorWord locate_volume(RequestContext& call)
    {
        const std::string volume = text_argument(call, 0);
        Host& base = call.server.base_host_of(call.host);
        for (const abva_t& row : base.tables->setup_rows(volume_row)) {
            if (row.abva_key.view() != volume)
                continue;
            const std::string value = row.abva_value.str();
            const std::size_t bang = value.find('!');
            if (auto* out = call.request.value<std::string>(1))
                *out = value.substr(0, bang);
            if (auto* out = call.request.value<std::string>(2))
                *out = bang == std::string::npos ? std::string() : value.substr(bang + 1);
            return 0;
        }
        return error_word(ERR_NOT_FOUND);
    }

private:
    struct Shape {
        char type = 0;
        int samples = 0;
        std::string training;
    };

    static Shape shape_of(std::string_view text)
    {
        Shape shape;
        const std::size_t first = text.find(';');
        const std::size_t second
            = first == std::string_view::npos ? first : text.find(';', first + 1);
        if (second == std::string_view::npos)
            return shape;
        shape.type = first > 0 ? text[0] : 0;
        shape.samples
            = std::max(0, std::atoi(std::string(text.substr(first + 1, second - first - 1)).c_str()));
        shape.training = std::string(text.substr(second + 1));
        return shape;
    }

    static abva_t setup_key(std::string_view row_name, std::string_view key)
    {
        abva_t row;
        row.abva_class = row_name;
        row.abva_key = key;
        return row;
    }

    tables::Scope host_scope(RequestContext& call)
    {
        tables::Scope scope = r_.scope(call);
        scope.cabinet = -1;
        return scope;
    }

    static fs::path template_folder(RequestContext& call, std::string_view name)
    {
        return fs::path(call.host.settings.root) / "templates" / std::string(name);
    }

    // The sample files of the list given to a template: its file elements with a file.
    static std::vector<std::string> sample_files(const ServerList& list)
    {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < list.elements.size(); ++i) {
            if (!std::holds_alternative<IFile>(list.elements[i]))
                continue;
            if (i < list.files.size() && !list.files[i].empty())
                files.push_back(list.files[i]);
        }
        return files;
    }

    ErrorWord store_template(RequestContext& call, bool replace)
    {
        const std::string name = text_argument(call, 1);
        const std::string* rules = call.request.text(4);
        if (!single_name(name) || name.size() > decltype(abva_t::abva_key)::capacity || !rules)
            return error_word(ERR_OUT_OF_STEP);
        std::vector<std::string> samples;
        if (call.request.word(3) >= 0) {
            ServerList* list = l_.list_of(call, 3);
            if (!list)
                return error_word(ERR_OUT_OF_STEP);
            samples = sample_files(*list);
        }
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        const tables::Scope scope = host_scope(call);
        tables::StaticRecord existing = setup_key(template_row, name);
        const bool exists = r_.store.read(scope, setup_rows_by_key, existing, nullptr) == 0;
        if (exists && !replace)
            return error_word(ERR_TEMPLATE_EXISTS);

        // The files go into a fresh folder that then takes the template's place.
        const fs::path folder = template_folder(call, name);
        const fs::path fresh = folder.string() + ".new";
        std::error_code ec;
        fs::remove_all(fresh, ec);
        // Made beneath the host root through no link, as every folder the server makes there.
        if (!make_folders_in_root(call.host.settings.root, fresh)
            || !store_received_file(call, *rules, call.host.settings.root, fresh / "rules"))
            return error_word(ERR_NO_FILE);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (!copy_into_root(
                    samples[i], call.host.settings.root, fresh / ("sample" + std::to_string(i)))) {
                fs::remove_all(fresh, ec);
                return error_word(ERR_NO_FILE);
            }
        }
        abva_t row = setup_key(template_row, name);
        row.abva_value = text_argument(call, 2);
        const char type = static_cast<char>(call.request.word(0));
        row.abva_value2 = std::string(type ? 1 : 0, type) + ";" + std::to_string(samples.size())
            + ";" + text_argument(call, 5);
        tables::StaticRecord record = row;
        const int rc = exists ? r_.store.update(scope, setup_rows, record, nullptr, nullptr)
                              : r_.store.add(scope, setup_rows, record, nullptr);
        if (rc != 0) {
            fs::remove_all(fresh, ec);
            return error_word(rc);
        }
        fs::remove_all(folder, ec);
        fs::rename(fresh, folder, ec);
        // The template's new name is on disk with its row.
        return ec || !sys::sync_folder(folder.parent_path().string()) ? error_word(ERR_NO_FILE) : 0;
    }

    ListService& l_;
    RecordService& r_;
};

// The texts of the ISAM engine's answer codes.
std::string_view isam_text(int code)
{
    switch (code) {
    case 0:
        return "No error";
    case 2:
        return "Key value already exists";
    case 3:
        return "Key points at another record";
    case 4:
        return "Key value not found";
    case 12:
        return "File missing or cannot be opened";
    case 14:
        return "File store unreadable or its indexes unfinished";
    case 15:
        return "File holds another record kind or other indexes";
    case 16:
        return "Files could not be created";
    case 17:
        return "File exists already";
    case 22:
        return "File number out of range";
    case 23:
        return "No file open under that number";
    case 24:
        return "File number belongs to another file";
    case 25:
        return "File already open under another number";
    case 28:
        return "Wrong kind of file for the operation";
    case 29:
        return "File set description refused";
    case 30:
        return "Key too long";
    case 31:
        return "Record of the wrong length";
    case 32:
        return "Mode, percentage or position out of range";
    case 33:
        return "Stored records have another length";
    case 34:
        return "Data file has used every record position";
    case 35:
        return "Storage failed";
    case 36:
        return "No room to enlarge the file map";
    case 37:
        return "Locked batch could not be carried over";
    case 38:
        return "Locked batch changed too much at once";
    case 39:
        return "Engine not started";
    case 40:
        return "Engine started already";
    case 41:
        return "Engine instance held by another process";
    case 42:
        return "Record locked";
    case 100:
        return "No current record";
    case 101:
        return "No record satisfies the request";
    case 112:
        return "Write lock held already";
    default:
        return {};
    }
}

// SvrGetIsamErrText: the code, the text out; 105 for a code the engine never answers.
ErrorWord isam_error_text(RequestContext& call)
{
    const std::string_view text = isam_text(call.request.word(0));
    if (text.empty())
        return error_word(ERR_NOT_FOUND);
    if (auto* out = call.request.value<std::optional<std::string>>(1))
        *out = std::string(text);
    return 0;
}

} // namespace

void register_store_requests(KelServer& server, ListService& lists)
{
    auto handlers = std::make_shared<StoreHandlers>(lists);
    auto bind = [&](int request, ErrorWord (StoreHandlers::*method)(RequestContext&)) {
        server.handle(
            request, [handlers, method](RequestContext& call) { return ((*handlers).*method)(call); });
    };
    bind(SvrPutTemplate, &StoreHandlers::put_template);
    bind(SvrDeleteTemplate, &StoreHandlers::delete_template);
    bind(SvrGetTemplate, &StoreHandlers::get_template);
    bind(SvrCheckTraining, &StoreHandlers::check_training);
    bind(SvrLocateVolume, &StoreHandlers::locate_volume);
    server.handle(SvrLocateVolumeAck, [](RequestContext&) -> ErrorWord { return 0; });
    server.handle(SvrGetIsamErrText, isam_error_text);
}

} // namespace kelsvr
