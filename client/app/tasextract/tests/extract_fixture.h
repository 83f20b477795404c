// Support of the extraction tests: the client library's fixture with an OMRA of the test's
// own, the form engine reset around each test, an owner dialog that records the messages it
// gets, the viewer's display slots recording what they were asked to show, and the
// main-server stand-in whose host lists the fixture forms in its form catalogue:
//   7 statement.frm (groups Detail, Detail.Lines and the no-extract Notes), 8 toponly.frm
//   (top-level fields only), 6 twotypes.frm (two form types), 5 nofields.frm (none), 9
//   invoice.frm (top-level Title and Total, group Detail).
#pragma once

#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_reader.h"
#include "client/app/tasextract/extract_fields_dlg.h"
#include "client/app/tasextract/tasextract.h"
#include "client/lib/tests/client_fixture.h"
#include "platform/win/dialog.h"

#include <gmock/gmock.h>
#include <functional>

namespace extract_test {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name)
{
    return read_file(fs::path(KELORA_FIXTURES) / name);
}

// The data words of the fixture's COLD pages.
inline constexpr std::array<std::int32_t, 4> first_words {0, 11, 12, 13};
inline constexpr std::array<std::int32_t, 4> other_words {0, 21, 22, 23};

struct Shown {
    std::vector<std::string> files; // "<type letter> <path> <title>"
    std::vector<std::string> lists; // "<mode> <title>: <elements>"
};

struct OwnerRecord {
    std::vector<win::UINT> messages; // commands and requests to show files
    std::vector<std::string> listed_files; // the file names of the lists sent to be shown
};

inline OwnerRecord& owner_record()
{
    static OwnerRecord record;
    return record;
}

inline win::INT_PTR CALLBACK_owner(win::HWND, win::UINT message, win::WPARAM, win::LPARAM lParam)
{
    if (message == win::WM_INITDIALOG)
        return 1;
    if (message == win::WM_COMMAND || message == WM_TASEXTRACT_SHOW_FILES)
        owner_record().messages.push_back(message);
    if (message == WM_TASEXTRACT_SHOW_FILES) {
        const auto list = static_cast<std::int16_t>(lParam);
        std::int32_t count = 0;
        api_send(KelGetServerKel(), SvrListCount, {list, &count});
        for (std::int32_t i = 0; i < count; ++i) {
            IFile file;
            if (api_send(KelGetServerKel(), SvrListGetPos, {list, i, &file}) == 0)
                owner_record().listed_files.emplace_back(file.path.view());
        }
        return 1;
    }
    return 0;
}

class ExtractTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        reset_form_engine();
        owner_record() = {};
        fs::create_directories(dir.path() / "omra");
        zun_putenv("OMRA=" + dir.str("omra"));
        win::DialogTemplate form;
        form.style = win::WS_POPUP | win::WS_VISIBLE;
        form.cx = 100;
        form.cy = 50;
        owner_dialog = win::CreateDialogIndirectParam(nullptr, form, nullptr, CALLBACK_owner, 0);
        DisplayFuncs display;
        display.file = [this](const IFile& page, int, const char* title) {
            shown.files.push_back(std::string(1, page.page_type) + " " + std::string(page.path.view()) + " "
                + (title ? title : ""));
            return 1;
        };
        display.list = [this](int list, int mode, const char* title) {
            std::string text = std::to_string(mode) + " " + (title ? title : "") + ":";
            std::int32_t count = 0;
            api_send(KelGetServerKel(), SvrListCount, {static_cast<std::int16_t>(list), &count});
            for (std::int32_t i = 0; i < count; ++i) {
                IDocument document;
                api_send(KelGetServerKel(), SvrListGetPos, {static_cast<std::int16_t>(list), i, &document});
                text += " " + std::string(document.docid.view());
            }
            shown.lists.push_back(text);
            return 1;
        };
        TasRegisterDisplay(display);
    }
    void TearDown() override
    {
        ClientLibTest::TearDown();
        reset_form_engine();
        owner_record() = {};
    }

    static void reset_form_engine()
    {
        family_iterators_reset();
        kel_form_reset();
        page_reader_reset();
        page_identify_reset();
        expression_services_reset();
        expression_reset();
    }

    // The server with the forms in north's catalogue, logged in with CAB1 open.
    void start_with_forms()
    {
        start_server();
        const fs::path forms = fs::path(root) / "north" / "forms";
        for (const char* name : {"statement.frm", "toponly.frm", "twotypes.frm", "nofields.frm", "invoice.frm"}) {
            fs::create_directories(forms / "stmt");
            write_file(forms / "stmt" / name, fixture(name));
        }
        write_file(forms / "catalogue",
            "7;stmt;statement.frm\n8;stmt;toponly.frm\n6;stmt;twotypes.frm\n5;stmt;nofields.frm\n9;stmt;invoice.frm\n");
        cabinet = test_server->cabinet("CAB1");
    }

    void log_in()
    {
        cabinet.reset();
        ASSERT_EQ(login(), 0u);
        cab_t cab;
        cab.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cab}), 0u);
    }

    // A COLD page of the form holding the report data.
    image_t cold_page(const doc_t& document, std::int32_t form, const std::string& data,
        const std::array<std::int32_t, 4>& words = first_words)
    {
        return cabinet->add_page_file(document, 'C', data, 0, 0, form, {}, words);
    }

    static std::int16_t document_list(const std::vector<doc_t>& documents)
    {
        std::int16_t list = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &list, 0, -1, 0}), 0u);
        for (const doc_t& document : documents) {
            IDocument element;
            element.selected = 1;
            element.docid = document.doc_docid.view();
            element.docseq = document.doc_docseq;
            EXPECT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &element}), 0u);
        }
        return list;
    }

    static std::int16_t open_folder_list()
    {
        std::int16_t list = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_FOLDERS, &list, 0, -1, 0}), 0u);
        IFolder folder;
        folder.selected = 1;
        folder.folid = "F1";
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &folder}), 0u);
        return list;
    }

    // A dialog over the list after its start-up.
    std::unique_ptr<CExtractFieldsDlg> started(std::int16_t list)
    {
        auto dialog = std::make_unique<CExtractFieldsDlg>(owner_dialog, list);
        EXPECT_EQ(dialog->list_type_error, 0u);
        dialog->OnInitDialog();
        return dialog;
    }

    std::vector<std::string> grid_labels(const CExtractFieldsDlg& dialog) const
    {
        std::vector<std::string> labels;
        for (int row = 0; row < dialog.field_grid.row_count(); ++row)
            labels.push_back(dialog.field_grid.label(row));
        return labels;
    }

    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> texts;
        for (const win::MessageBoxRecord& box : ui.message_boxes())
            texts.push_back(box.request.caption + ": " + box.request.text);
        return texts;
    }

    // Files left in the temporary folder (copies of page files that were not removed).
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "tmp"))
            names.push_back(entry.path().filename().string() + " " + read_file(entry.path()).substr(0, 40));
        return names;
    }

    std::unique_ptr<kelsvr::testing::CabinetSeeder> cabinet;
    win::HWND owner_dialog = nullptr;
    Shown shown;
};

} // namespace extract_test
