// The main server stand-in for tests of its clients: kelsvr started in this process on an
// ephemeral loopback port over a data root seeded here. Client libraries never link the
// server; their tests link this library.
//
// The root holds two hosts, north on 127.0.0.1 and south on 127.0.0.2 (whose users log in at
// north); north's administrator "admin" has the password "sesame". seed_standard adds the
// ordinary user "ann" (password "apple", group "clerks") and the cabinet "CAB1" with folders,
// documents, TIFF pages with their OCR text, an annotation and setup rows. Seeding while the
// server runs takes its serving lock, so it never meets a request.
//
//   kelsvr::testing::TestServer server(dir.str("root"));
//   ASSERT_EQ(server.start(), "");
//   kelsvr::testing::seed_standard(server);
//   zun_putenv("KELSVR_PORT=" + std::to_string(server.port()));
#pragma once

#include "api/core/wire/static_records.h"
#include "outside/kelsvr/server/server.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelsvr::testing {

// Makes a host whose administrator is "admin" with the password "sesame", with cheap
// hashing, and with more settings appended to its settings file (lines of [Server] go
// into that section). Empty, or what went wrong.
std::string make_host(const std::string& root, const std::string& name, const std::string& address,
    const std::string& more_settings = {});

// A small bilevel TIFF page (width x height pixels, all white).
std::string tiff_page(int width = 8, int height = 8);

class TestServer;

// Adds records and files to one cabinet of a running (or not yet started) test server.
class CabinetSeeder {
public:
    CabinetSeeder(TestServer& server, const cab_t& cabinet, int handle, std::string folder);
    ~CabinetSeeder();
    CabinetSeeder(const CabinetSeeder&) = delete;
    CabinetSeeder& operator=(const CabinetSeeder&) = delete;

    // A document with a counter id (or the id given), its description, date and time.
    doc_t add_document(const std::string& description, std::int32_t date = 0,
        const std::string& id = {}, std::int32_t time = 0);
    // A folder with a counter id (or the id given) and the next sequence number, or the one
    // given (0 as folders of earlier releases have).
    fol_t add_folder(const std::string& description, const std::string& id = {},
        std::optional<std::int16_t> sequence = {});
    void link(const fol_t& folder, const doc_t& document);
    // A page with the next page number (or the one given) with its image file and its OCR
    // text file (none when the text is empty).
    image_t add_page(const doc_t& document, const std::string& text = {}, std::int16_t page = 0,
        char side_bits = 0);
    // A page of the given type letter (and form number) whose stored file holds the bytes,
    // with the next page number (or the one given), an OCR text when one is given and the
    // record's four trailing words (a COLD page's data words).
    image_t add_page_file(const doc_t& document, char type, const std::string& contents,
        std::int16_t page = 0, char side_bits = 0, std::int32_t form = 0, const std::string& text = {},
        const std::array<std::int32_t, 4>& words = {});
    void annotate(const image_t& page);
    // Files the page on an archive volume (its volume field names it).
    void set_volume(image_t& page, const std::string& volume);
    // A setup row of the cabinet's own (table 10034).
    void add_setup_row(const std::string& row, const std::string& key, const std::string& value,
        const std::string& value2 = {});
    // count bare page records (no files) after the document's last page, in one batch.
    void add_pages(const doc_t& document, int count);

    const std::string& folder() const { return folder_; }

private:
    TestServer& server_;
    cab_t cabinet_;
    int handle_ = -1;
    std::string folder_;
};

class TestServer {
public:
    // Makes the two hosts under the root; more settings go into their settings files.
    explicit TestServer(std::string root, const std::string& north_settings = {},
        const std::string& south_settings = {});
    ~TestServer();

    // Starts serving; empty, or what went wrong.
    std::string start();
    // Stops and forgets the server (a later start serves the same root afresh).
    void stop();

    KelServer& server() { return *server_; }
    std::uint16_t port() const { return server_ ? server_->port() : 0; }
    const std::string& root() const { return root_; }
    Host& host(const std::string& name);

    // A user of north with the password, in a group when one is named.
    void add_user(const std::string& user, const std::string& password,
        const std::string& group = {});
    void add_setup_row(const std::string& host, const std::string& row, const std::string& key,
        const std::string& value, const std::string& value2 = {});
    // The user's rights on a cabinet (class C).
    void grant(const std::string& user, const std::string& cabinet, std::int32_t allow,
        std::int32_t deny = 0);
    // The user's rights on an object of any class ("P" and a right's name ...).
    void permit(const std::string& user, const std::string& object_class, const std::string& object,
        std::int32_t allow, std::int32_t deny = 0);
    // Creates the cabinet of that name and number in north (when it is new) and opens it for
    // seeding.
    std::unique_ptr<CabinetSeeder> cabinet(const std::string& name, std::int16_t number = 0);

    // Runs f under the serving lock.
    template <class F> void locked(F&& f)
    {
        std::lock_guard lock(server_->request_mutex());
        f();
    }

private:
    std::string root_;
    std::unique_ptr<KelServer> server_;
};

// What seed_standard made.
struct StandardSeed {
    std::vector<doc_t> documents; // five: 0-2 in folder 0, 2 also in folder 1, 3-4 in none
    std::vector<fol_t> folders; // two
    std::vector<image_t> pages; // pages 1, 2 and 10 of document 0; page 2 annotated
};

// Seeds the running server: user ann, cabinet CAB1 with its folders, documents and pages,
// the setup rows RESOURCE_P "north!laser", MOUNTEDVOL "VOL1" = "north!Shelf 3" and OCRTRAIN
// "TR1".
StandardSeed seed_standard(TestServer& server);

// What seed_stores made on north.
struct StoreSeed {
    // Scanner preferences (PREF_S rows) with their settings files: "FLATBED", and the
    // secured "LOCKED".
    struct Preference {
        std::string id, value, description, file;
    };
    std::vector<Preference> preferences;
    // The volume "VOL2" (CREATEDVOL "Archive two", MOUNTEDVOL "north!Shelf 5") and its two
    // pages, pages 1 and 2 of document ARCHIVED in cabinet ARCH.
    std::string volume;
    cab_t volume_cabinet;
    std::vector<image_t> volume_pages;
    // The virtual scanner's folder (the host's "scanner") and its TIFF pages in name order;
    // the second is smaller than the blank limit of 1500 bytes.
    std::string scanner_folder;
    std::vector<std::string> scanner_pages; // their paths
    // The scanner device "north!sane" (RESOURCE_S) whose type names SANE's test device.
    std::string sane_scanner;
    // The templates "INV": the system-wide one (two sample pages, training TR2) and the
    // cabinet CAB1's (one sample page).
    struct Template {
        std::string name;
        bool system = false;
        std::string description, training, rules;
        std::vector<std::string> samples; // their bytes
    };
    std::vector<Template> templates;
    // Lexicons "NAMES" (with a word file) and "CODES" (without), trainings "TR2" and "TR3"
    // (with session files), in name order; file: the file's bytes, empty for none.
    struct Stored {
        std::string id, description, file;
    };
    std::vector<Stored> lexicons, trainings;
};

// Seeds the running server's stores beyond seed_standard: scanner preferences, an archive
// volume with its pages, the virtual scanner's pages, a SANE scanner device, templates,
// lexicons and trainings.
StoreSeed seed_stores(TestServer& server);

} // namespace kelsvr::testing
