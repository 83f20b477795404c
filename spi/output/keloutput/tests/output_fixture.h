// The output library's tests: a main-server stand-in on an ephemeral loopback port whose
// host north knows every printer and fax option, seeded with the standard cabinet CAB1 and
// logged in as admin with CAB1 open; a temporary KELTMP and OMRA (with the library's bitmaps
// under res/english/bitmaps) and every module of the client side reset around each test.
#pragma once

#include "spi/output/keloutput/annotation_overlay.h"
#include "spi/output/keloutput/device_options.h"
#include "spi/output/keloutput/output_library.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/expression/expression.h"
#include "api/forms/render/text_wrap.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/server/server.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/list/list_walk.h"
#include "spi/search/custom_search.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The option names of the printer and fax classes, each known to the host with an empty
// default, and "Local" on; the printer's duplex choices.
inline std::string output_option_settings()
{
    // Names missing from this list are not known to the host, so a test that sets a further
    // printer option needs it added here; the fax class has its own list below.
    const char* print[] = {"Annotation", "Break Tiling By", "Copies", "Duplex", "Orientation", "Page Filter",
        "Page Format", "Paper Bin", "Paper Size", "Paper Source", "Tiled Columns", "Tiled Rows",
        "Two-sided Forms", "Statement Duplex", "Statement Paper Source", "Statement Two-sided Forms",
        "Statement Print", "Flyer Duplex", "Flyer Paper Source", "Flyer Two-sided Forms", "Flyer Document ID",
        "Flyer Document Seq", "Caption"};
    const char* fax[] = {"Annotation", "Break Tiling By", "Cover Sheet", "Orientation", "Page Filter",
        "Page Format", "Paper Size", "Statement Print", "Priority", "Retry Count", "Retry Interval", "Save",
        "Send Time", "Tiled Columns", "Tiled Rows", "Two-sided Forms", "Statement Two-sided Forms",
        "Flyer Two-sided Forms", "Flyer Document ID", "Flyer Document Seq", "Caption"};
    // Builds the settings as INI text with one Options section per device class, P for printers
    // and F for fax. Each listed name becomes a line such as "Copies=", while Local is written
    // apart because it starts switched on.
    std::string text = "[Options P]\nLocal=*\n";
    for (const char* name : print)
        text += std::string(name) + "=\n";
    text += "[Choices P]\nDuplex=None|Long Edge|Short Edge\n";
    text += "[Options F]\nLocal=*\n";
    for (const char* name : fax)
        text += std::string(name) + "=\n";
    return text;
}

// Each test gets its own server, folder and login. Derived fixtures call this SetUp before their
// own work, since they need the folder, the overlay variables and the open cabinet, and call this
// TearDown when their own use of the library is over.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because it also empties the environment overlay: run later, it would drop
        // the variables set below.
        reset_modules();
        std::filesystem::create_directories(dir.path() / "tmp");
        omra = dir.str("omra");
        std::filesystem::create_directories(omra + "/res");
        std::filesystem::copy(KELOUTPUT_RES_DIR, omra + "/res", std::filesystem::copy_options::recursive);
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("OMRA=" + omra);
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), output_option_settings());
        // An empty string means the server started; other text is the reason it did not, and the
        // assertion then ends the setup before a login is tried.
        ASSERT_EQ(test_server->start(), "");
        // The port is chosen when the server starts, so it can be published to the client side
        // only now.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        seed = kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    }
    void TearDown() override
    {
        // The client modules let go of their handles and cached state while the server still
        // exists; only then is the server destroyed.
        reset_modules();
        test_server.reset();
    }

    // These modules keep their state for the whole process, so what one test leaves would reach
    // the next. A module that gains such state needs its reset added here.
    static void reset_modules()
    {
        server_handles_reset();
        api_send_reset();
        trap_slot_reset();
        wire_types_reset();
        table_registry_reset();
        host_address_reset();
        env_overlay_reset();
        errors_reset();
        dates_reset();
        temp_name_reset();
        text_wrap_reset();
        expression_reset();
        kellist_reset();
        list_walk_reset();
        custom_search_reset();
        KelDebugLevelSet(0);
        log_reset();
        output_library_reset();
        device_options_reset();
    }

    static ErrorWord login(std::string user = "admin", std::string password = "sesame")
    {
        std::string host = "127.0.0.1", product = "tests";
        // The request takes the addresses of its texts, which is why host and product are named
        // variables and user and password are taken by value.
        return api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0});
    }

    static ErrorWord set_option(char device_class, std::string name, std::string value)
    {
        return api_send(KelGetServerKel(), SvrSetOption, {device_class, &name, &value});
    }

    // A new document of CAB1.
    static doc_t add_document(const std::string& description = {})
    {
        doc_t record;
        // A modifiable copy whose address can go into the request. An empty description sends an
        // empty slot instead of an empty text.
        std::string text = description;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd,
                      {10037, &record, description.empty() ? WireSlot() : WireSlot(&text)}),
            0u);
        return record;
    }

    // A page of the document stored with its file.
    image_t add_page(const doc_t& document, std::int16_t number, char type, const std::string& contents,
        char side = 0, std::int32_t form = 0)
    {
        // Storing a page takes two requests: the record first, then the file that is attached to
        // it. The page returned has been through both.
        image_t page;
        page.image_docid = document.doc_docid.view();
        page.image_docseq = document.doc_docseq;
        page.image_page = number;
        page.image_type = type;
        page.image_comp = side;
        page.image_formid = form;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}), 0u);
        // The same upload file is overwritten for each page. It lies beside tmp and not in it, so
        // temporary_files() does not report it.
        std::string path = dir.str("page_upload");
        write_file(path, contents);
        EXPECT_EQ(api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}), 0u);
        return page;
    }

    // An annotation of the page (kind, g1 .. g4, colour), with its text when one is given.
    static ann_t annotate(const image_t& page, char type, int g1, int g2, int g3, int g4, int colour,
        std::optional<std::string> text = std::nullopt, std::string creator = "admin")
    {
        // Copies the page's document id, sequence and number, which tie the annotation to that
        // page. The positions and codes are narrowed to 16 bits, so values must stay within -32768
        // to 32767.
        ann_t record;
        record.ann_docid = page.image_docid.view();
        record.ann_docseq = page.image_docseq;
        record.ann_page = page.image_page;
        record.ann_cuserid = creator;
        record.ann_type = type;
        record.ann_x = static_cast<std::int16_t>(g1);
        record.ann_y = static_cast<std::int16_t>(g2);
        record.ann_code1 = static_cast<std::int16_t>(g3);
        record.ann_code2 = static_cast<std::int16_t>(g4);
        record.ann_color = static_cast<std::int16_t>(colour);
        record.ann_date = 2024032; // 1 February 2024
        // Seconds since midnight: 9 * 3600 + 30 * 60 = 34200, which is 09:30.
        record.ann_time = 9 * 3600 + 30 * 60;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10053, &record, text ? WireSlot(&*text) : WireSlot()}),
            0u);
        return record;
    }

    // The files of KELTMP.
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> names;
        // Goes into subfolders but returns bare file names in no fixed order, so folders left
        // behind are not reported and a list of several names should be sorted before it is
        // compared.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "tmp"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before the server so that it is destroyed after it: the server's root lies in this
    // folder.
    TempDir dir;
    std::string omra;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    kelsvr::testing::StandardSeed seed;
};

inline ErrorWord error_number(int number)
{
    // The number goes into the upper half of the word, leaving the lower 16 bits free for a detail
    // such as an exit code: error 40 is 40 * 65536 = 2621440, or 0x280000.
    return static_cast<ErrorWord>(number) << 16;
}
