/*
 * Runs a kelsvr server inside the test process over a data root on disk and fills that root with
 * known records and files. Constructing TestServer writes both hosts' settings files, start loads
 * them and creates the server, and seeding works only after that because it reaches the tables
 * through the live server. Table rows are written under the serving lock, while page images, texts
 * and template files go straight to disk. cabinet opens a cabinet's tables and hands out a
 * CabinetSeeder that owns the open handle, so the seeder must be destroyed before the server is
 * stopped. The seed functions at the end combine these steps into fixed data sets whose rows and
 * file names must agree.
 */
#include "outside/kelsvr/testing/test_server.h"

#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/server/host_creation.h"
#include "outside/kelsvr/server/record_service.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace kelsvr::testing {

namespace fs = std::filesystem;

namespace {

// Numbers by which the table store is told which table a row belongs to; the record put in the
// StaticRecord has to be of the matching type. Cabinet rows are added under this number but looked
// up under 10003.
constexpr int cabinets = 10002;
constexpr int documents = 10036;
constexpr int links = 10043;
constexpr int folders = 10046;
constexpr int pages = 10051;
constexpr int annotations = 10053;

// Appends the low byte first, whatever the byte order of the machine, as the "II" mark of the TIFF
// header promises. For example 259 (0x0103) becomes the bytes 03 01.
void put_short(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

// Low half first, so 0x00010002 becomes 02 00 01 00. A value below 65536 therefore has its two
// meaningful bytes in front, which tiff_page relies on for its short entries.
void put_long(std::string& out, std::uint32_t value)
{
    put_short(out, static_cast<std::uint16_t>(value & 0xffff));
    put_short(out, static_cast<std::uint16_t>(value >> 16));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. It makes no directories, so callers create the parent first.
void write_file(const fs::path& path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Flushing here brings out errors still hidden in the buffer, which the destructor would
    // swallow. A failed open is caught here too, since the stream stays in its failed state.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Turns a non-zero table store code into an exception, so that a failed seeding step stops the
// test at its cause. Thrown inside locked, it still releases the lock, because the guard is
// unwound.
void check(int rc, const std::string& what)
{
    if (rc != 0)
        throw std::runtime_error(what + " failed: " + std::to_string(rc));
}

} // namespace

std::string make_host(const std::string& root, const std::string& name, const std::string& address,
    const std::string& more_settings)
{
    NewHost host;
    host.name = name;
    host.address = address;
    host.port = 0;
    host.administrator = "admin";
    host.password = "sesame";
    host.hash_cost = HashCost::minimum;
    if (std::string error = create_host(root, host); !error.empty())
        return error;
    // The extra settings are merged only after create_host has written the settings file, since
    // they are edited into its text.
    if (more_settings.empty())
        return {};
    const fs::path ini = fs::path(root) / name / "kelsvr.ini";
    std::string text = read_file(ini);
    // Lines before the first section heading go into [Server].
    std::string server_lines;
    std::string rest = more_settings;
    // Moves whole lines from rest to server_lines until a line starts with a bracket.
    // "A=1\n[Options S]\nDPI=300\n" gives server_lines "A=1\n" and leaves rest at "[Options S]";
    // text that starts with a heading skips the loop. A last line without a newline is taken whole
    // and ends it.
    while (!rest.empty() && rest.front() != '[') {
        const std::size_t end = rest.find('\n');
        server_lines += rest.substr(0, end == std::string::npos ? rest.size() : end + 1);
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
    if (!server_lines.empty()) {
        // Without this newline the last inserted line would run into the line that follows the
        // heading in the file.
        if (server_lines.back() != '\n')
            server_lines += '\n';
        // The 9 is the length of "[Server]\n", so the lines land directly below the heading. A
        // file without that heading gets one at its very start.
        const std::size_t at = text.find("[Server]\n");
        text.insert(at == std::string::npos ? 0 : at + 9,
            at == std::string::npos ? "[Server]\n" + server_lines : server_lines);
    }
    // The remaining sections go at the end of the file, after everything create_host wrote.
    write_file(ini, text + rest);
    return {};
}

// Builds the file in the order header, pixel data, directory. The default 8 x 8 page has 8 data
// bytes, so its directory starts at 16 and the file is 130 bytes long.
std::string tiff_page(int width, int height)
{
    // Rows are padded to whole bytes at one bit per pixel: 240 pixels take 30 bytes, 9 pixels take
    // 2.
    const int row_bytes = (width + 7) / 8;
    const auto data_size = static_cast<std::uint32_t>(row_bytes * height);
    // The length is given because the literal contains a zero byte, at which a plain C string
    // would end.
    std::string out("II*\0", 4);
    // Offset of the directory: the 8 header bytes plus the pixel data. It must change if anything
    // else is written before the directory.
    put_long(out, 8 + data_size);
    out.append(data_size, '\0'); // white where 0 is white
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // TIFF wants the entries in ascending tag order. Type 3 is a 16-bit and type 4 a 32-bit value;
    // both fit in the entry itself, so no entry points elsewhere for its value. The strip offset 8
    // is the end of the header.
    const Entry entries[] = {
        {256, 3, 1, static_cast<std::uint32_t>(width)},
        {257, 3, 1, static_cast<std::uint32_t>(height)},
        {258, 3, 1, 1}, // bits per sample
        {259, 3, 1, 1}, // no compression
        {262, 3, 1, 0}, // 0 is white
        {273, 4, 1, 8}, // strip offset
        {277, 3, 1, 1},
        {278, 3, 1, static_cast<std::uint32_t>(height)},
        {279, 4, 1, data_size},
    };
    put_short(out, static_cast<std::uint16_t>(std::size(entries)));
    for (const Entry& entry : entries) {
        put_short(out, entry.tag);
        put_short(out, entry.type);
        put_long(out, entry.count);
        put_long(out, entry.value);
    }
    // A next-directory offset of zero marks this as the only page.
    put_long(out, 0);
    return out;
}

// --------------------------------------------------------------------------- TestServer

TestServer::TestServer(
    std::string root, const std::string& north_settings, const std::string& south_settings)
    : root_(std::move(root))
{
    // Both hosts must be on disk before start, which reads the root. A failure throws, as a
    // constructor has no error text to return.
    if (std::string error = make_host(root_, "north", "127.0.0.1", north_settings);
        !error.empty())
        throw std::runtime_error(error);
    if (std::string error = make_host(root_, "south", "127.0.0.2", south_settings); !error.empty())
        throw std::runtime_error(error);
    // south's users log in at north.
    const fs::path south = fs::path(root_) / "south" / "kelsvr.ini";
    std::string text = read_file(south);
    // 18 is the length of "KELBASE_HOST=south". If create_host did not write that text, find
    // returns npos and replace throws std::out_of_range, so a changed settings format shows up at
    // once.
    text.replace(text.find("KELBASE_HOST=south"), 18, "KELBASE_HOST=north");
    write_file(south, text);
}

TestServer::~TestServer()
{
    stop();
}

// Loads the settings anew each time, so files edited between stop and start take effect. Settings
// that fail to load leave server_ as it was.
std::string TestServer::start()
{
    SettingsResult settings = load_server_settings(root_, {}, 0);
    if (!settings.settings)
        return settings.error;
    // The server is stored before it is started, so one whose start fails is still held until stop
    // or the next start.
    server_ = std::make_unique<KelServer>(std::move(*settings.settings));
    return server_->start();
}

// Harmless when repeated or when nothing was started. Afterwards port gives 0, but server, host
// and locked must not be used until the next start, as they dereference server_.
void TestServer::stop()
{
    server_.reset();
}

// Takes no lock itself, which lets the seeding methods call it from inside locked. The reference
// belongs to the current server and ends with it.
Host& TestServer::host(const std::string& name)
{
    Host* found = server_->find_host(name);
    if (!found)
        throw std::runtime_error("no host " + name);
    return *found;
}

// The user, password, group and membership are stored under one lock, so no request sees the user
// half made.
void TestServer::add_user(
    const std::string& user, const std::string& password, const std::string& group)
{
    locked([&] {
        Host& north = host("north");
        ssuser_t record;
        record.ssuser_userid = user;
        record.ssuser_text1 = user;
        north.tables->store_user(record);
        north.passwords.set(user, KelEncrypt(password));
        if (!group.empty()) {
            ssgroup_t row;
            row.ssgroup_name = group;
            tables::StaticRecord any = row;
            // The -1 stands where a cabinet's handle goes, as this table belongs to the host. The
            // returned code is not checked, so a non-zero one does not keep the user from being
            // made a member.
            server_->table_store().add({north.table_handle, -1, 0}, 10010, any, nullptr);
            ssusrg_t member;
            member.ssusrg_userid = user;
            member.ssusrg_group = group;
            north.tables->store_membership(member);
        }
    });
}

void TestServer::add_setup_row(const std::string& host_name, const std::string& row,
    const std::string& key, const std::string& value, const std::string& value2)
{
    locked([&] {
        abva_t record;
        record.abva_class = row;
        record.abva_key = key;
        record.abva_value = value;
        record.abva_value2 = value2;
        host(host_name).tables->store_setup_row(record);
    });
}

void TestServer::grant(
    const std::string& user, const std::string& cabinet, std::int32_t allow, std::int32_t deny)
{
    // "C" is the class under which rights on cabinets are filed; the rest is the same as for other
    // objects.
    permit(user, "C", cabinet, allow, deny);
}

void TestServer::permit(const std::string& user, const std::string& object_class,
    const std::string& object, std::int32_t allow, std::int32_t deny)
{
    locked([&] {
        ssperm_t record;
        record.ssperm_class = object_class;
        record.ssperm_object = object;
        // The holder here is a user name; rights are stored at north, where the users of both
        // hosts log in.
        record.ssperm_kind = "U";
        record.ssperm_holder = user;
        record.ssperm_allow = allow;
        record.ssperm_deny = deny;
        host("north").tables->store_permission(record);
    });
}

// Can be called again for a cabinet that exists, as seed_stores does with CAB1 after
// seed_standard. The row found then decides the folder, not the path built here.
std::unique_ptr<CabinetSeeder> TestServer::cabinet(const std::string& name, std::int16_t number)
{
    std::unique_ptr<CabinetSeeder> seeder;
    locked([&] {
        Host& north = host("north");
        cab_t record;
        record.cab_cabid = name;
        record.cab_cabno = number;
        // Number 0 adds nothing to the path: CAB1 gives cabinets\kel\CAB1, while number 2 would
        // give cabinets\kel\CAB1_2.
        record.cab_path = "cabinets\\kel\\" + name + (number != 0 ? "_" + std::to_string(number) : "");
        record.cab_text = "H";
        record.cab_flag = 'H';
        tables::StaticRecord any = record;
        const tables::Scope scope {north.table_handle, -1, 0};
        if (server_->table_store().read(scope, 10003, any, nullptr) != 0) {
            // Starts again from the intended values, as the failed read was given this same record
            // to fill.
            any = record;
            check(server_->table_store().add(scope, cabinets, any, nullptr), "cabinet " + name);
        }
        const auto folder = server_->records().cabinet_folder(north, std::get<cab_t>(any));
        if (!folder)
            throw std::runtime_error("cabinet folder outside the root");
        // The directory is made before open_cabinet is asked to open tables in it.
        fs::create_directories(*folder);
        int handle = -1;
        check(server_->table_store().open_cabinet(folder->string(), handle), "opening " + name);
        seeder = std::make_unique<CabinetSeeder>(
            *this, std::get<cab_t>(any), handle, folder->string());
    });
    return seeder;
}

// ------------------------------------------------------------------------- CabinetSeeder

CabinetSeeder::CabinetSeeder(TestServer& server, const cab_t& cabinet, int handle, std::string folder)
    : server_(server)
    , cabinet_(cabinet)
    , handle_(handle)
    , folder_(std::move(folder))
{
}

// Closing needs the lock and the live server, so let the seeder go before TestServer::stop.
CabinetSeeder::~CabinetSeeder()
{
    server_.locked([&] { server_.server().table_store().close_cabinet(handle_); });
}

doc_t CabinetSeeder::add_document(
    const std::string& description, std::int32_t date, const std::string& id, std::int32_t time)
{
    doc_t document;
    document.doc_docid = id;
    document.doc_cuserid = "admin";
    document.doc_date = date;
    document.doc_time = time;
    server_.locked([&] {
        tables::StaticRecord any = document;
        const std::string text = description;
        check(server_.server().table_store().add(
                  {server_.host("north").table_handle, handle_, 0}, documents, any, &text),
            "document");
        // The store completes the row it is given, for instance with a counter id when id is
        // empty. Copying it back gives the caller the real key, which link and add_page need.
        document = std::get<doc_t>(any);
    });
    return document;
}

fol_t CabinetSeeder::add_folder(
    const std::string& description, const std::string& id, std::optional<std::int16_t> sequence)
{
    fol_t folder;
    folder.fol_folid = id;
    folder.fol_folseq = sequence.value_or(0);
    server_.locked([&] {
        tables::StaticRecord any = folder;
        const std::string text = description;
        // The last argument tells a missing sequence from a given 0, since both leave fol_folseq
        // at 0: true lets the store pick the next number, false keeps the one given.
        check(server_.server().table_store().add({server_.host("north").table_handle, handle_, 0},
                  folders, any, &text, !sequence.has_value()),
            "folder");
        folder = std::get<fol_t>(any);
    });
    return folder;
}

// Joins the two by id and sequence number, so pass the records that add_folder and add_document
// returned.
void CabinetSeeder::link(const fol_t& folder, const doc_t& document)
{
    fdi_t record;
    record.fdi_folid = folder.fol_folid.view();
    record.fdi_folseq = folder.fol_folseq;
    record.fdi_docid = document.doc_docid.view();
    record.fdi_docseq = document.doc_docseq;
    server_.locked([&] {
        tables::StaticRecord any = record;
        check(server_.server().table_store().add(
                  {server_.host("north").table_handle, handle_, 0}, links, any, nullptr),
            "link");
    });
}

image_t CabinetSeeder::add_page(
    const doc_t& document, const std::string& text, std::int16_t page, char side_bits)
{
    return add_page_file(document, 'T', tiff_page(), page, side_bits, 0, text);
}

// The row is added first because the store may assign the page number, and the file path is worked
// out from the finished row.
image_t CabinetSeeder::add_page_file(const doc_t& document, char type, const std::string& contents,
    std::int16_t page, char side_bits, std::int32_t form, const std::string& text,
    const std::array<std::int32_t, 4>& words)
{
    image_t record;
    record.image_docid = document.doc_docid.view();
    record.image_docseq = document.doc_docseq;
    record.image_page = page;
    record.image_type = type;
    record.image_comp = side_bits;
    record.image_formid = form;
    record.image_longs = words;
    server_.locked([&] {
        tables::StaticRecord any = record;
        check(server_.server().table_store().add(
                  {server_.host("north").table_handle, handle_, 0}, pages, any, nullptr),
            "page");
        record = std::get<image_t>(any);
    });
    const fs::path image = RecordService::page_file_in(folder_, record, false);
    fs::create_directories(image.parent_path());
    write_file(image, contents);
    // Only the image's directory is created above; the text file relies on its own being there.
    // With an empty text no file is written at all, rather than an empty one.
    if (!text.empty())
        write_file(RecordService::page_file_in(folder_, record, true), text);
    return record;
}

// Finds its page by document id, sequence and page number, so the page must be a record returned
// by add_page or add_page_file.
void CabinetSeeder::annotate(const image_t& page)
{
    ann_t record;
    record.ann_docid = page.image_docid.view();
    record.ann_docseq = page.image_docseq;
    record.ann_page = page.image_page;
    record.ann_cuserid = "admin";
    record.ann_type = 'N';
    server_.locked([&] {
        tables::StaticRecord any = record;
        check(server_.server().table_store().add(
                  {server_.host("north").table_handle, handle_, 0}, annotations, any, nullptr),
            "annotation");
    });
}

// Changes only the row: the image file stays where add_page wrote it. The caller's page is
// replaced by the stored row, so a copy taken before the call lacks the volume.
void CabinetSeeder::set_volume(image_t& page, const std::string& volume)
{
    server_.locked([&] {
        tables::StaticRecord any = page;
        std::get<image_t>(any).image_volume = volume;
        check(server_.server().table_store().update(
                  {server_.host("north").table_handle, handle_, 0}, pages, any, nullptr, nullptr),
            "page volume");
        page = std::get<image_t>(any);
    });
}

// Goes to the table inside this cabinet; TestServer::add_setup_row writes to the host's table
// instead.
void CabinetSeeder::add_setup_row(const std::string& row, const std::string& key,
    const std::string& value, const std::string& value2)
{
    abv_t record;
    record.abv_class = row;
    record.abv_key = key;
    record.abv_value = value;
    record.abv_value2 = value2;
    server_.locked([&] {
        tables::StaticRecord any = record;
        check(server_.server().table_store().add(
                  {server_.host("north").table_handle, handle_, 0}, 10034, any, nullptr),
            "cabinet setup row");
    });
}

// Holds the lock across the whole batch, so requests wait until the last page is in. image_page is
// left unset for the store to number.
void CabinetSeeder::add_pages(const doc_t& document, int count)
{
    server_.locked([&] {
        tables::TableStore& store = server_.server().table_store();
        store.begin_batch();
        for (int i = 0; i < count; ++i) {
            image_t record;
            record.image_docid = document.doc_docid.view();
            record.image_docseq = document.doc_docseq;
            record.image_type = 'T';
            tables::StaticRecord any = record;
            check(store.add({server_.host("north").table_handle, handle_, 0}, pages, any, nullptr),
                "page");
        }
        store.end_batch();
    });
}

StandardSeed seed_standard(TestServer& server)
{
    server.add_user("ann", "apple", "clerks");
    server.add_setup_row("north", "RESOURCE_P", "north!laser", "Laser");
    server.add_setup_row("north", "MOUNTEDVOL", "VOL1", "north!Shelf 3");
    server.add_setup_row("north", "OCRTRAIN", "TR1", "Invoice fonts");
    StandardSeed seed;
    auto cabinet = server.cabinet("CAB1");
    seed.folders.push_back(cabinet->add_folder("Invoices"));
    seed.folders.push_back(cabinet->add_folder("Letters"));
    const char* descriptions[]
        = {"Invoice March", "Invoice April", "Letter to the bank", "Loose note", "Old receipt"};
    // Counts down one day per document, from 20240105 for the first to 20240101 for the fifth, so
    // date order is the reverse of creation order. Plain subtraction works only while the dates
    // stay within one month.
    std::int32_t date = 20240105;
    for (const char* description : descriptions)
        seed.documents.push_back(cabinet->add_document(description, date--));
    for (int i = 0; i < 3; ++i)
        cabinet->link(seed.folders[0], seed.documents[static_cast<std::size_t>(i)]);
    cabinet->link(seed.folders[1], seed.documents[2]);
    seed.pages.push_back(cabinet->add_page(seed.documents[0], "first page text", 1));
    seed.pages.push_back(cabinet->add_page(seed.documents[0], "second page text", 2));
    // The gap makes page numbers differ from positions, and 10 sorts before 2 when compared as
    // text, so numeric page order can be told apart.
    seed.pages.push_back(cabinet->add_page(seed.documents[0], "tenth page text", 10));
    cabinet->annotate(seed.pages[1]);
    // The other four documents get one page each, which is not listed in seed.pages.
    for (std::size_t i = 1; i < seed.documents.size(); ++i)
        cabinet->add_page(seed.documents[i], "page of " + std::string(descriptions[i]));
    return seed;
}

StoreSeed seed_stores(TestServer& server)
{
    StoreSeed seed;
    const fs::path north = fs::path(server.root()) / "north";
    seed.preferences = {
        {"FLATBED", "N 1 SANE 0 0 0 0 0 0 0 0 0 0 1 1500 1 0", "Flatbed pages",
            "[SANE test:0]\nSource=Flatbed\nResolution=200\n"},
        {"LOCKED", "S 1 SANE 0 0 0 0 0 0 0 0 0 0 0 1500 0 -1", "Kept for the administrator",
            "[SANE test:0]\nSource=Automatic Document Feeder\n"},
    };
    // Each preference is a row plus a file named by the same id; change both together.
    for (const StoreSeed::Preference& preference : seed.preferences) {
        server.add_setup_row(
            "north", "PREF_S", preference.id, preference.value, preference.description);
        const fs::path file = north / "preferences" / "S" / preference.id;
        fs::create_directories(file.parent_path());
        write_file(file, preference.file);
    }

    seed.volume = "VOL2";
    server.add_setup_row("north", "CREATEDVOL", seed.volume, "Archive two", "2 5000 NEVER NEVER");
    server.add_setup_row("north", "MOUNTEDVOL", seed.volume, "north!Shelf 5");
    auto cabinet = server.cabinet("ARCH");
    const doc_t document = cabinet->add_document("Archived statement", 20230101, "ARCHIVED");
    for (int i = 0; i < 2; ++i) {
        image_t page = cabinet->add_page(document, "archived page " + std::to_string(i + 1));
        cabinet->set_volume(page, seed.volume);
        // Saved after set_volume, so the kept record names the volume.
        seed.volume_pages.push_back(page);
    }
    cabinet->add_page(document); // on line
    server.locked([&] {
        // The seeder does not expose its cabinet row, so it is read back from the store, which
        // fills in the key record.
        tables::StaticRecord key = cab_t {};
        std::get<cab_t>(key).cab_cabid = "ARCH";
        server.server().table_store().first(
            {server.host("north").table_handle, -1, 0}, 10003, key, 15, nullptr);
        seed.volume_cabinet = std::get<cab_t>(key);
    });

    seed.scanner_folder = (north / "scanner").string();
    fs::create_directories(seed.scanner_folder);
    // With 122 bytes around the pixel data the files are 2042, 130 and 2042 bytes long, so only
    // the second falls below 1500.
    const std::pair<const char*, std::string> pages[] = {
        {"page1.tif", tiff_page(240, 64)},
        {"page2.tif", tiff_page(8, 8)},
        {"page3.tif", tiff_page(320, 48)},
    };
    for (const auto& [name, contents] : pages) {
        const fs::path file = fs::path(seed.scanner_folder) / name;
        write_file(file, contents);
        seed.scanner_pages.push_back(file.string());
    }

    // Both templates share the name INV and are kept apart by place: one under north's folder and
    // table, the other under the cabinet's. The training TR2 named here is seeded further down.
    seed.templates = {
        {"INV", true, "Invoices of every cabinet", "TR2", "INV:DI:1.000:1.000:2.000:0.500:ALL\n",
            {tiff_page(16, 16), tiff_page(24, 24)}},
        {"INV", false, "Invoices of CAB1", "", "INV:DD:0.500:0.500:3.000:1.000:ALL\n",
            {tiff_page(32, 32)}},
    };
    // Opens CAB1, creating it if seed_standard has not run.
    auto with_templates = server.cabinet("CAB1");
    for (const StoreSeed::Template& each : seed.templates) {
        const fs::path folder
            = (each.system ? north : fs::path(with_templates->folder())) / "templates" / each.name;
        fs::create_directories(folder);
        write_file(folder / "rules", each.rules);
        for (std::size_t i = 0; i < each.samples.size(); ++i)
            write_file(folder / ("sample" + std::to_string(i)), each.samples[i]);
        // Joins the scope, the sample count and the training: "Y;2;TR2" for the first template and
        // "N;1;" for the second. The count must match the sample files just written.
        const std::string shape = std::string(each.system ? "Y" : "N") + ";"
            + std::to_string(each.samples.size()) + ";" + each.training;
        if (each.system)
            server.add_setup_row("north", "TEMPLATE", each.name, each.description, shape);
        else
            with_templates->add_setup_row("TEMPLATE", each.name, each.description, shape);
    }
    // Closes the cabinet here, as the remaining rows all belong to the host.
    with_templates.reset();
    seed.lexicons = {{"CODES", "Product codes", ""}, {"NAMES", "Customer names", "ACME\nZENITH\n"}};
    seed.trainings = {{"TR2", "Invoice digits", "trained shapes two"},
        {"TR3", "Handwriting", "trained shapes three"}};
    // Both kinds take the same steps and differ only in row class, folder and list. An entry with
    // no file contents, such as CODES, gets its row but no file.
    for (const auto& [row, folder, stored] : {std::tuple {"LEXICON", "lexicons", &seed.lexicons},
             std::tuple {"OCRTRAIN", "trainings", &seed.trainings}})
        for (const StoreSeed::Stored& each : *stored) {
            server.add_setup_row("north", row, each.id, each.description);
            if (each.file.empty())
                continue;
            fs::create_directories(north / folder);
            write_file(north / folder / each.id, each.file);
        }

    // The device text "SANE test:0" matches the section heading in the preference files above, so
    // the two must change together.
    seed.sane_scanner = "north!sane";
    server.add_setup_row(
        "north", "RESOURCE_S", seed.sane_scanner, "SANE test device", "SANE test:0");
    return seed;
}

} // namespace kelsvr::testing
