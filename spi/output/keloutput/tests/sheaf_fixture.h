// The sheaf writers' tests: the output fixture with a form catalogue on host north (forms 1
// to 6 in the group "statements"), fax cover rows and a cover page among the host's files,
// ROZIRERU for the forms this computer receives, the full record of the current cabinet, a
// fixed clock, and helpers that make sheafs as a job does and lists of pages.
#pragma once

#include "spi/output/keloutput/tests/output_fixture.h"

#include "spi/output/keloutput/sheaf_captions.h"
#include "spi/output/keloutput/sheaf_header.h"
#include "spi/output/keloutput/sheaf_pages.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/wire/list_objects.h"
#include "api/forms/definition/verify.h"
#include "base/sheaf_reader.h"

#include <gmock/gmock.h>

#include <functional>
#include <sstream>

// A print form of one solid box, as the renderer draws COLD pages.
inline const char* const box_form = "formtype(\"Test\")\ndatatype(\"A\", 66, 132, 6, 0, 0, \"\", , )\n"
                                    "ply(\"Test#1\", , 0.5, 10, 0, \"\", \"\")\nbox(2, 1, 1, 1, \"s100\")\n";

class SheafTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        sheaf_writers_reset();
        north = dir.str("root") + "/north";
        client = dir.str("client");
        zun_putenv("ROZIRERU=" + client);
        zun_putenv("SSLOGIN=ann");
        dates_fix_clock(2024061, 13 * 3600 + 5 * 60); // 1 March 2024, 13:05
        std::string catalogue;
        for (int form = 1; form <= 6; ++form) {
            catalogue += std::to_string(form) + ";statements;form" + std::to_string(form) + ".frm;\n";
            write_file(north + "/forms/statements/form" + std::to_string(form) + ".frm", box_form);
        }
        catalogue += "7;faxcover;STANDARD.frm;\n8;faxcover;MISSING.frm;\n";
        write_file(north + "/forms/faxcover/STANDARD.frm", box_form);
        write_file(north + "/forms/faxcover/MISSING.frm", box_form);
        write_file(north + "/forms/catalogue", catalogue);
        write_file(north + "/rozireru/g_form/faxcover/STANDARD.cov", "COVER PAGE BYTES");
        test_server->add_setup_row("north", "FAXCOVER", "007", "Standard cover");
        test_server->add_setup_row("north", "FORM", "007", "faxcover\\STANDARD");
        test_server->add_setup_row("north", "FAXCOVER", "008", "No cover page");
        test_server->add_setup_row("north", "FORM", "008", "faxcover\\MISSING");
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10003, &cabinet, WireSlot()}), 0u);
        KelGetCurrentCab() = cabinet;
    }
    void TearDown() override
    {
        sheaf_writers_reset();
        OutputTest::TearDown();
    }

    // A sheaf as a job starts it: a KelTemp name, "w+b" and the first verification line.
    struct Sheaf {
        std::string path;
        std::FILE* stream = nullptr;
    };
    Sheaf open_sheaf()
    {
        Sheaf sheaf;
        EXPECT_EQ(KelTemp(sheaf.path, "pps"), 0u);
        sheaf.stream = std::fopen(sheaf.path.c_str(), "w+b");
        EXPECT_NE(sheaf.stream, nullptr);
        KelSheafVerifyAdd(sheaf.stream);
        return sheaf;
    }
    // The second verification line and the close; the records after the verification line,
    // which is checked to match and every record checked to read back.
    std::string close_sheaf(Sheaf& sheaf)
    {
        KelSheafVerifyAdd(sheaf.stream);
        EXPECT_EQ(close_sheaf_job(sheaf.stream, sheaf.path), 0u);
        std::FILE* in = std::fopen(sheaf.path.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        EXPECT_EQ(KelSheafVerifyCheck(in), 0u) << read_file(sheaf.path);
        std::fclose(in);
        const std::string text = read_file(sheaf.path);
        EXPECT_THAT(text, testing::StartsWith("verify:"));
        return text.substr(text.find('\n') + 1);
    }
    // A header of the fields' defaults with the sheaf's stream and name.
    static SheafHeader header_of(const Sheaf& sheaf)
    {
        SheafHeader header;
        header.stream = sheaf.stream;
        header.sheaf_name = sheaf.path;
        return header;
    }

    // The records of a sheaf with this key, as the readers give their fields.
    static std::vector<std::vector<std::string>> records(const std::string& path, const char* key)
    {
        std::vector<std::vector<std::string>> found;
        std::FILE* in = sheaf_open(path.c_str());
        SheafRecord record;
        for (int end = sheaf_first(key, record, in); !end; end = sheaf_next(key, record, in))
            found.emplace_back(record.field.begin(), record.field.begin() + record.count);
        sheaf_close(in);
        return found;
    }

    // The lines of a text.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    // A server page list of the pages, all selected.
    static std::int16_t page_list(const std::vector<image_t>& pages)
    {
        std::int16_t list = -1;
        EXPECT_EQ(SpiListOpen(LIST_PAGES, list, 1, -1, 0), 0u);
        for (const image_t& page : pages) {
            IPage element;
            element.docid = page.image_docid.view();
            element.docseq = page.image_docseq;
            element.page = page.image_page;
            element.page_type = page.image_type;
            EXPECT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
        }
        EXPECT_EQ(SpiListSelectAll(list), 0u);
        return list;
    }

    // A document of CAB1 with its description, security type and flag.
    static doc_t document(const std::string& description, const std::string& security = {}, char flag = 0,
        KelDate date = 2024010)
    {
        doc_t record;
        record.doc_sstype = security;
        record.doc_flag = flag;
        record.doc_date = date;
        std::string text = description;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd,
                      {10037, &record, description.empty() ? WireSlot() : WireSlot(&text)}),
            0u);
        return record;
    }

    // Links the document into a new folder of that id.
    static fol_t folder_with(const std::string& id, const doc_t& member)
    {
        fol_t folder;
        folder.fol_folid = id;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10046, &folder, WireSlot()}), 0u);
        link(folder, member);
        return folder;
    }
    static void link(const fol_t& folder, const doc_t& member)
    {
        fdi_t link;
        link.fdi_folid = folder.fol_folid.view();
        link.fdi_folseq = folder.fol_folseq;
        link.fdi_docid = member.doc_docid.view();
        link.fdi_docseq = member.doc_docseq;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10043, &link, WireSlot()}), 0u);
    }

    // The user's rights on a security type (class D) of host north.
    void permit(const std::string& security, std::int32_t allow, std::int32_t deny = 0)
    {
        test_server->locked([&] {
            ssperm_t record;
            record.ssperm_class = "D";
            record.ssperm_object = security;
            record.ssperm_kind = "U";
            record.ssperm_holder = "admin";
            record.ssperm_allow = allow;
            record.ssperm_deny = deny;
            test_server->host("north").tables->store_permission(record);
        });
    }

    int requests_of(int request) const { return test_server->server().trace().count(request); }

    std::string north;
    std::string client;
    cab_t cabinet;
};
