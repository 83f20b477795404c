// The stores of scan templates, lexicons and recognition trainings, the volume locations,
// and the ISAM error texts.
//
// A template is its "TEMPLATE" setup row (key: its name; value: its description; second
// value: "<visibility letter>;<sample count>;<training name>") with its rules file and
// sample files in its folder (row_files.h). A system-wide template (visibility 1) keeps its
// row in the host's setup table and its files under the host's data root; a cabinet's
// (visibility 0) in the open cabinet's setup table and folder. Templates whose names begin
// with '~' are display templates: stored like any other, left out of the template list.
// A lexicon is its "LEXICON" row (value: its description) with its word file, a training its
// "OCRTRAIN" row (value: its description) with its session file. A store writes its files
// beside the old ones and puts them in place in one step once its row is written, so that a
// failed store leaves the old one whole; no row is left without the file it was stored with.

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/row_files.h"
#include "outside/kelsvr/server/table_numbers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

// Answer of a template, lexicon or training that exists already.
constexpr int ERR_STORE_EXISTS = 206;

constexpr std::string_view volume_row = "MOUNTEDVOL";
constexpr std::string_view display_pseudo_template = " (Display)";

std::string text_argument(RequestContext& call, std::size_t n)
{
    const std::string* text = call.request.text(n);
    return text ? *text : std::string();
}

// The fields of a host's (abva_t) or a cabinet's (abv_t) setup row.
struct SetupFields {
    std::string key, value, value2;
};

SetupFields fields_of(const tables::StaticRecord& record)
{
    if (const auto* row = std::get_if<abva_t>(&record))
        return {row->abva_key.str(), row->abva_value.str(), row->abva_value2.str()};
    if (const auto* row = std::get_if<abv_t>(&record))
        return {row->abv_key.str(), row->abv_value.str(), row->abv_value2.str()};
    return {};
}

// A setup row of the host's tables or, in_cabinet, of a cabinet's (cut to their widths).
tables::StaticRecord setup_row(bool in_cabinet, std::string_view name, std::string_view key,
    std::string_view value = "", std::string_view value2 = "")
{
    if (in_cabinet) {
        abv_t row;
        row.abv_class = name;
        row.abv_key = key;
        row.abv_value = value;
        row.abv_value2 = value2;
        return row;
    }
    abva_t row;
    row.abva_class = name;
    row.abva_key = key;
    row.abva_value = value;
    row.abva_value2 = value2;
    return row;
}

// What a template's second value says.
struct TemplateShape {
    int samples = 0;
    std::string training;
};

TemplateShape shape_of(std::string_view text)
{
    TemplateShape shape;
    const std::size_t first = text.find(';');
    const std::size_t second = first == std::string_view::npos ? first : text.find(';', first + 1);
    if (second == std::string_view::npos)
        return shape;
    shape.samples
        = std::max(0, std::atoi(std::string(text.substr(first + 1, second - first - 1)).c_str()));
    shape.training = std::string(text.substr(second + 1));
    return shape;
}

// A store of rows that own one file each (lexicons, trainings).
struct FileStore {
    std::string_view row;
    fs::path (*file)(const Host&, std::string_view);
    bool needs_file; // a row is stored only with its file
};

constexpr FileStore lexicons {lexicon_row, lexicon_file, false};
constexpr FileStore trainings {training_row, training_file, true};

class StoreHandlers {
public:
    explicit StoreHandlers(ListService& lists)
        : l_(lists)
        , r_(lists.records)
    {
    }

    // SvrPutTemplate (6) and 185: visibility, name, description, list id of sample files or
    // -1, rules file, training name. 6: 206 when the template exists; 185 replaces it, 105
    // when there is none.
    ErrorWord store_template(RequestContext& call, bool replace)
    {
        const std::string name = text_argument(call, 1);
        const std::string* rules = call.request.text(4);
        if (!valid_store_id(name, template_id_room) || !rules)
            return refusal(call, ERR_OUT_OF_STEP, "No such template name");
        std::vector<std::string> samples;
        if (call.request.word(3) >= 0) {
            ServerList* list = l_.list_of(call, 3);
            if (!list)
                return error_word(ERR_OUT_OF_STEP);
            samples = sample_files(*list);
        }
        const std::optional<Place> place = template_place(call);
        if (!place)
            return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        tables::StaticRecord existing = setup_row(place->in_cabinet, template_row, name);
        const bool exists = r_.store.read(place->scope, by_key(*place), existing, nullptr) == 0;
        if (exists && !replace)
            return refusal(call, ERR_STORE_EXISTS, "The template exists already");
        if (!exists && replace)
            return refusal(call, ERR_NOT_FOUND, "No template " + name);

        // The files go into a fresh folder that then takes the template's place.
        const fs::path folder = template_folder(place->root, name);
        const fs::path fresh = folder.string() + ".new";
        std::error_code ec;
        fs::remove_all(fresh, ec);
        // Made, and filled, through no link planted below the template's place.
        if (!make_folders_in_root(place->root, fresh)
            || !store_received_file(call, *rules, call.host.settings.root, fresh / "rules")) {
            fs::remove_all(fresh, ec);
            return error_word(ERR_NO_FILE);
        }
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (!copy_into_root(samples[i], place->root, fresh / ("sample" + std::to_string(i)))) {
                fs::remove_all(fresh, ec);
                return error_word(ERR_NO_FILE);
            }
        }
        const std::string shape = std::string(1, place->in_cabinet ? 'N' : 'Y') + ";"
            + std::to_string(samples.size()) + ";" + text_argument(call, 5);
        tables::StaticRecord record
            = setup_row(place->in_cabinet, template_row, name, text_argument(call, 2), shape);
        const int rc = exists
            ? r_.store.update(place->scope, rows(*place), record, nullptr, nullptr)
            : r_.store.add(place->scope, rows(*place), record, nullptr);
        if (rc != 0) {
            fs::remove_all(fresh, ec);
            return error_word(rc);
        }
        return replace_with_fresh(fresh, folder) ? 0 : error_word(ERR_NO_FILE);
    }

    // SvrDeleteTemplate: visibility, name; 105 when there is none.
    ErrorWord delete_template(RequestContext& call)
    {
        const std::string name = text_argument(call, 1);
        if (!valid_store_id(name, template_id_room))
            return refusal(call, ERR_OUT_OF_STEP, "No such template name");
        const std::optional<Place> place = template_place(call);
        if (!place)
            return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        tables::StaticRecord key = setup_row(place->in_cabinet, template_row, name);
        if (int rc = r_.store.remove(place->scope, rows(*place), key); rc != 0)
            return error_word(rc);
        std::error_code ec;
        fs::remove_all(template_folder(place->root, name), ec);
        return 0;
    }

    // SvrGetTemplate: visibility, name, description out, list id or -1 (filled with the
    // sample files), sample count out, rules file out, training name out; 105 when there is
    // no such template, 3 when its rules file has gone.
    ErrorWord get_template(RequestContext& call)
    {
        const std::string name = text_argument(call, 1);
        if (!valid_store_id(name, template_id_room))
            return refusal(call, ERR_OUT_OF_STEP, "No such template name");
        const std::optional<Place> place = template_place(call);
        if (!place)
            return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        tables::StaticRecord record = setup_row(place->in_cabinet, template_row, name);
        if (int rc = r_.store.read(place->scope, by_key(*place), record, nullptr); rc != 0)
            return error_word(rc);
        const SetupFields row = fields_of(record);
        const TemplateShape shape = shape_of(row.value2);
        const fs::path folder = template_folder(place->root, name);
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(folder / "rules", ec)))
            return refusal(call, ERR_NO_FILE, "The template's rules file has gone");
        if (auto* out = call.request.value<std::string>(2))
            *out = row.value;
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

    // Request 67: list id (of templates): first the display pseudo-template, then the
    // system-wide templates ('Y') and the open cabinet's ('N'), each in name order; display
    // templates are left out.
    ErrorWord list_templates(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_TEMPLATES)
            return refusal(call, ERR_NOT_AVAILABLE, "The list holds no templates");
        tables::Scope scope = l_.walk_scope(call);
        const bool with_cabinet = scope.cabinet >= 0;
        std::int32_t total = 0, in_cabinet = 0;
        const tables::StaticRecord host_key = setup_row(false, template_row, "");
        const tables::StaticRecord cabinet_key = setup_row(true, template_row, "");
        r_.store.count(scope, table::setup_rows_by_key, host_key, table::setup_name_prefix, total);
        if (with_cabinet)
            r_.store.count(scope, table::cabinet_setup_rows_by_key, cabinet_key,
                table::setup_name_prefix, in_cabinet);
        ListFill fill(l_, call, *list, static_cast<std::size_t>(total + in_cabinet));
        ITemplate display;
        display.ch1 = ' ';
        display.text1 = display_pseudo_template;
        bool going = fill.add(display);
        auto add = [&](const tables::StaticRecord& record, char visibility) {
            const SetupFields row = fields_of(record);
            if (!row.key.starts_with('~')) {
                const TemplateShape shape = shape_of(row.value2);
                ITemplate element;
                element.ch1 = visibility;
                element.text1 = row.key;
                element.text2 = row.value;
                element.short1 = static_cast<std::int16_t>(shape.samples);
                element.text3 = shape.training;
                if (!fill.add(element))
                    return false;
            }
            return fill.step();
        };
        if (going)
            going = each_row(scope, table::setup_rows_by_key, host_key,
                [&](const tables::StaticRecord& record) { return add(record, 'Y'); });
        if (going && with_cabinet)
            each_row(scope, table::cabinet_setup_rows_by_key, cabinet_key,
                [&](const tables::StaticRecord& record) { return add(record, 'N'); });
        return fill.finish();
    }

    // Requests 4 (lexicon) and 7 (training): id, the file (a lexicon's may be none),
    // description; 206 when the id exists, 3 when the file cannot be kept (and no row is).
    ErrorWord store_with_file(RequestContext& call, const FileStore& store)
    {
        const std::string id = text_argument(call, 0);
        if (!valid_store_id(id))
            return refusal(call, ERR_OUT_OF_STEP, "No such id");
        const std::string* received = call.request.text(1);
        if (!received && store.needs_file)
            return refusal(call, ERR_NO_FILE, "No file is given");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        const tables::Scope scope = host_scope(call);
        tables::StaticRecord record = setup_row(false, store.row, id);
        if (r_.store.read(scope, table::setup_rows_by_key, record, nullptr) == 0)
            return refusal(call, ERR_STORE_EXISTS, "The id exists already");
        const fs::path file = store.file(call.host, id);
        const fs::path fresh = file.string() + ".new";
        std::error_code ec;
        if (received) {
            // Its folder is made as the file is stored, through no link.
            if (!store_received_file(call, *received, call.host.settings.root, fresh)) {
                fs::remove(fresh, ec);
                return refusal(call, ERR_NO_FILE, "The file cannot be kept");
            }
        } else {
            fs::remove(file, ec); // none of an earlier row
        }
        record = setup_row(false, store.row, id, text_argument(call, 2));
        if (int rc = r_.store.add(scope, table::setup_rows, record, nullptr); rc != 0) {
            fs::remove(fresh, ec);
            return error_word(rc);
        }
        if (received && !replace_with_fresh(fresh, file)) {
            tables::StaticRecord key = setup_row(false, store.row, id);
            r_.store.remove(scope, table::setup_rows, key);
            return refusal(call, ERR_NO_FILE, "The file cannot be kept");
        }
        return 0;
    }

    // Requests 37 (lexicon) and 41 (training): id; the row and its file go; 105 without the
    // row.
    ErrorWord delete_with_file(RequestContext& call, const FileStore& store)
    {
        const std::string id = text_argument(call, 0);
        if (!valid_store_id(id))
            return refusal(call, ERR_OUT_OF_STEP, "No such id");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        tables::StaticRecord key = setup_row(false, store.row, id);
        if (int rc = r_.store.remove(host_scope(call), table::setup_rows, key); rc != 0)
            return error_word(rc);
        std::error_code ec;
        fs::remove(store.file(call.host, id), ec);
        return 0;
    }

    // Requests 75 (lexicon) and 81 (SvrCheckTraining): id, its file out (when asked),
    // description out; 105 without the row, 3 when its file is asked and there is none.
    ErrorWord fetch_with_file(RequestContext& call, const FileStore& store)
    {
        const std::string id = text_argument(call, 0);
        if (!valid_store_id(id))
            return refusal(call, ERR_OUT_OF_STEP, "No such id");
        tables::StaticRecord record = setup_row(false, store.row, id);
        if (int rc = r_.store.read(host_scope(call), table::setup_rows_by_key, record, nullptr);
            rc != 0)
            return error_word(rc);
        if (call.request.arguments.size() > 1 && call.request.arguments[1].present) {
            const fs::path file = store.file(call.host, id);
            std::error_code ec;
            if (!fs::is_regular_file(fs::symlink_status(file, ec)))
                return refusal(call, ERR_NO_FILE, "There is no file of " + id);
            if (auto* out = call.request.value<std::string>(1))
                *out = file.string();
        }
        if (auto* out = call.request.value<std::string>(2))
            *out = fields_of(record).value;
        return 0;
    }

    // Requests 59 (lexicons) and 68 (trainings): list id: the rows in name order, as
    // elements (id, description) of the list's kind.
    template <class Element>
    ErrorWord list_rows(RequestContext& call, const FileStore& store, int list_type)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != list_type)
            return refusal(call, ERR_NOT_AVAILABLE, "The list holds other elements");
        const tables::Scope scope = host_scope(call);
        const tables::StaticRecord key = setup_row(false, store.row, "");
        std::int32_t total = 0;
        r_.store.count(scope, table::setup_rows_by_key, key, table::setup_name_prefix, total);
        ListFill fill(l_, call, *list, static_cast<std::size_t>(total));
        each_row(scope, table::setup_rows_by_key, key, [&](const tables::StaticRecord& record) {
            const SetupFields row = fields_of(record);
            Element element;
            element.name = row.key;
            element.path = row.value;
            return fill.add(element) && fill.step();
        });
        return fill.finish();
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
    // Where the templates of a visibility live.
    struct Place {
        bool in_cabinet = false;
        tables::Scope scope;
        fs::path root; // the host's data root or the cabinet's folder
    };

    // The place of argument 0's visibility: 1 (any but 0) system-wide, 0 the open cabinet's;
    // nullopt when it is the cabinet's and none is open.
    std::optional<Place> template_place(RequestContext& call)
    {
        Place place;
        place.scope = host_scope(call);
        if (call.request.word(0) != 0) {
            place.root = call.host.settings.root;
            return place;
        }
        const RecordService::OpenCabinet* cabinet = r_.cabinet_of(call.session.id);
        if (!cabinet)
            return std::nullopt;
        const std::optional<fs::path> folder = r_.cabinet_folder(call.host, cabinet->record);
        if (!folder)
            return std::nullopt;
        place.in_cabinet = true;
        place.scope.cabinet = cabinet->handle;
        place.root = *folder;
        return place;
    }

    static int rows(const Place& place)
    {
        return place.in_cabinet ? table::cabinet_setup_rows : table::setup_rows;
    }
    static int by_key(const Place& place)
    {
        return place.in_cabinet ? table::cabinet_setup_rows_by_key : table::setup_rows_by_key;
    }

    // The server's own walk of the host's tables (a client's walk stays where it is).
    tables::Scope host_scope(RequestContext& call)
    {
        tables::Scope scope = l_.walk_scope(call);
        scope.cabinet = -1;
        return scope;
    }

    // Calls visit with each row of the key's name in key order, while it answers true; false
    // when a visit stopped the walk.
    template <class Visit>
    bool each_row(
        const tables::Scope& scope, int table, const tables::StaticRecord& key, Visit visit)
    {
        tables::StaticRecord walk = key;
        for (int rc = r_.store.first(scope, table, walk, table::setup_name_prefix, nullptr);
             rc == 0; rc = r_.store.next(scope, table, walk, table::setup_name_prefix, nullptr))
            if (!visit(walk))
                return false;
        return true;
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
    auto bind = [&](int request, std::function<ErrorWord(StoreHandlers&, RequestContext&)> run) {
        server.handle(
            request, [handlers, run](RequestContext& call) { return run(*handlers, call); });
    };
    using H = StoreHandlers;
    using C = RequestContext;
    bind(SvrPutTemplate, [](H& h, C& c) { return h.store_template(c, false); });
    bind(185, [](H& h, C& c) { return h.store_template(c, true); });
    bind(SvrDeleteTemplate, [](H& h, C& c) { return h.delete_template(c); });
    bind(SvrGetTemplate, [](H& h, C& c) { return h.get_template(c); });
    bind(67, [](H& h, C& c) { return h.list_templates(c); });
    bind(4, [](H& h, C& c) { return h.store_with_file(c, lexicons); });
    bind(37, [](H& h, C& c) { return h.delete_with_file(c, lexicons); });
    bind(59, [](H& h, C& c) { return h.list_rows<ILexicon>(c, lexicons, LIST_LEXICONS); });
    bind(75, [](H& h, C& c) { return h.fetch_with_file(c, lexicons); });
    bind(7, [](H& h, C& c) { return h.store_with_file(c, trainings); });
    bind(41, [](H& h, C& c) { return h.delete_with_file(c, trainings); });
    bind(68, [](H& h, C& c) { return h.list_rows<ITraining>(c, trainings, LIST_TRAINING); });
    bind(SvrCheckTraining, [](H& h, C& c) { return h.fetch_with_file(c, trainings); });
    bind(SvrLocateVolume, [](H& h, C& c) { return h.locate_volume(c); });
    server.handle(SvrLocateVolumeAck, [](RequestContext&) -> ErrorWord { return 0; });
    server.handle(SvrGetIsamErrText, isam_error_text);
}

} // namespace kelsvr
