// The OCR runs over stored pages: the recognition test set-up with the cabinet CAB1 open in
// the session, pages stored from the page maker (type 'T', on line, bilevel at 100 dpi unless
// a test draws its own), server page lists of them, templates stored by request 6 (the
// cabinet's, with as many sample pages as asked), and readers of what the runs wrote back.
#pragma once

#include "kelocr_fixture.h"

#include "api/core/wire/list_objects.h"
#include "client/messaging/ocr/template/template_file.h"
#include "outside/kelsvr/testing/test_server.h"
#include "spi/ocr/job/ocr_job_store.h"
#include "spi/ocr/testing/page_maker.h"

#include <tiffio.h>

#include <optional>
#include <span>

class OcrRunTest : public KelocrTest {
protected:
    void SetUp() override
    {
        KelocrTest::SetUp();
        cabinet = test_server->cabinet("CAB1");
        cab_t open;
        open.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&open}), 0u);
        ASSERT_TRUE(ocr_testing::PageMaker(8.5, 11, 100, 100).write_group4(dir.str("blank.tif")));
        blank = read_file(dir.path() / "blank.tif");
        ProgressSink sink;
        sink.check_cancel = [this](std::string_view text, int mode) {
            progress.push_back(std::string(text) + " " + std::to_string(mode));
            return ++polls == cancel_at_poll ? 252u : cancel_answer;
        };
        sink.show_status = [this](std::string_view text) { statuses.emplace_back(text); };
        kellist_install_progress_sink(sink);
    }
    void TearDown() override
    {
        cabinet.reset();
        KelocrTest::TearDown();
    }

    doc_t document(const std::string& id, const std::string& description = {})
    {
        return cabinet->add_document(description, 0, id);
    }
    // A stored page with the image's bytes, on line (volume "*") unless a volume is given.
    image_t page(const doc_t& owner, const std::string& image = {}, const std::string& volume = "*",
        char type = 'T')
    {
        image_t stored = cabinet->add_page_file(owner, type, image.empty() ? blank : image);
        cabinet->set_volume(stored, volume);
        return stored;
    }
    // A page image drawn with lines of text at 1 inch from the left, 300 dpi.
    std::string printed(const std::vector<std::string>& lines)
    {
        ocr_testing::PageMaker made(8.5, 11, 300, 300);
        double y = 1.5;
        for (const std::string& line : lines) {
            made.text(1.0, y, line);
            y += 0.5;
        }
        const std::string path = dir.str("printed" + std::to_string(++made_pages) + ".tif");
        EXPECT_TRUE(made.write_group4(path));
        return read_file(path);
    }
    // A colour (RGB) page of 100 x 100 pixels at 100 dpi.
    std::string colour_image()
    {
        const std::string path = dir.str("colour.tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        EXPECT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 100);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 100);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 100.0);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 100.0);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<unsigned char> row(300, 200);
        for (std::uint32_t y = 0; y < 100; ++y)
            TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFClose(tiff);
        return read_file(path);
    }

    // A server page list of the pages; the positions given are selected (all when none).
    std::int16_t page_list(const std::vector<image_t>& pages, std::vector<int> selected = {})
    {
        std::int16_t list = -1;
        EXPECT_EQ(SpiListOpen(LIST_PAGES, list, 1, -1, 0), 0u);
        for (const image_t& stored : pages) {
            IPage element;
            element.docid = stored.image_docid.view();
            element.docseq = stored.image_docseq;
            element.page = stored.image_page;
            element.page_type = stored.image_type;
            element.text2 = page_description(stored);
            EXPECT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
        }
        if (selected.empty()) {
            EXPECT_EQ(SpiListSelectAll(list), 0u);
        }
        for (int position : selected)
            EXPECT_EQ(SpiListSelectOne(list, position), 0u);
        return list;
    }
    IPage element(std::int16_t list, int position)
    {
        IPage found;
        EXPECT_EQ(SpiListGetPos(list, position, std::as_writable_bytes(std::span(&found, 1))), 0u);
        return found;
    }

    // Stores the cabinet template written from the rules with that many sample pages.
    void store_template(const std::string& name, const OcrTemplateFile& rules, int samples,
        const std::string& training = {})
    {
        const std::string path = dir.str(name + ".rules");
        ASSERT_EQ(write_template_file(rules, path), 0u);
        std::int16_t list = -1;
        if (samples > 0) {
            ASSERT_EQ(SpiListOpen(LIST_FILES, list, 1, -1, 0), 0u);
            for (int i = 0; i < samples; ++i) {
                IFile sample;
                ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&sample, 1))), 0u);
                ASSERT_EQ(SpiListSetFile(list, i, dir.str("blank.tif")), 0u);
            }
        }
        std::string id = name, description = "Template " + name, file = path, session = training;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrPutTemplate, {'\0', &id, &description, list, &file, &session}), 0u);
        if (list >= 0)
            SpiListClose(list);
    }
    static OcrTemplateFile rules_of(std::initializer_list<std::pair<std::string, std::string>> rules)
    {
        OcrTemplateFile file;
        file.id = "T1";
        for (const auto& [code, value] : rules)
            file.add_rule(code, 0, value);
        return file;
    }

    std::string page_description(image_t stored)
    {
        std::optional<std::string> text;
        if (api_send(KelGetServerKel(), SvrRecRead, {10052, &stored, &text}) != 0)
            return "(no page)";
        return text.value_or("");
    }
    void set_page_description(image_t stored, std::string text)
    {
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecTextUpdate, {10051, &stored, &text}), 0u);
    }
    std::string document_description(const doc_t& document)
    {
        doc_t key = document;
        std::optional<std::string> text;
        if (api_send(KelGetServerKel(), SvrRecRead, {10037, &key, &text}) != 0)
            return "(no document)";
        return text.value_or("");
    }
    // The page's text file (request 130), "(none)" without one.
    std::string page_text(image_t stored)
    {
        std::string path;
        char temporary = 0;
        if (api_send(KelGetServerKel(), SvrGetPageText, {&stored, &path, &temporary}) != 0)
            return "(none)";
        std::string text = read_file(path);
        std::filesystem::remove(path);
        return text;
    }
    // The page's image fetched back: its size in pixels, (-1, -1) without one.
    std::pair<int, int> page_size(image_t stored)
    {
        std::string path;
        char temporary = 0;
        if (api_send(KelGetServerKel(), SvrGetPageFile, {&stored, &path, &temporary}) != 0)
            return {-1, -1};
        int width = 0, height = 0;
        double x = 0, y = 0;
        KelTiffInfo(path, width, height, x, y);
        std::filesystem::remove(path);
        return {width, height};
    }
    // A background job's row: "<computer>!<user>" and the state letter, a blank and the file.
    void add_job_row(const std::string& key, const std::string& computer, const std::string& user, char state,
        const std::string& file)
    {
        abva_t row;
        row.abva_class = ocr_job_row;
        row.abva_key = key;
        row.abva_value = computer + "!" + user;
        row.abva_value2 = std::string(1, state) + " " + file;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10000, &row, WireSlot()}), 0u);
    }
    // The row of the name and key as stored; nullopt when there is none.
    std::optional<abva_t> setup_row(const char* name, const std::string& key)
    {
        abva_t row;
        row.abva_class = name;
        row.abva_key = key;
        if (api_send(KelGetServerKel(), SvrRecRead, {10001, &row, WireSlot()}) != 0)
            return std::nullopt;
        return row;
    }
    // A job file for the page in $OMRA/ocr.
    OcrJobFile job_for(const image_t& stored, const std::string& template_path = {}, std::int16_t template_page = 1)
    {
        OcrJobFile job;
        job.cabinet.cab_cabid = "CAB1";
        job.page = stored;
        job.date = 2024100;
        job.time = 3600;
        job.template_path = template_path;
        job.template_page = template_page;
        return job;
    }
    void write_job(const std::string& name, const OcrJobFile& job)
    {
        std::filesystem::create_directories(dir.path() / "omra/ocr");
        ASSERT_TRUE(write_ocr_job_file_in(dir.str("omra/ocr"), name, job));
    }

    int sent(int request) const { return test_server->server().trace().count(request); }
    // The temporary folder holds no file of the runs.
    std::vector<std::string> left_in_tmp() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::unique_ptr<kelsvr::testing::CabinetSeeder> cabinet;
    std::string blank;
    std::vector<std::string> statuses;
    int polls = 0;
    int cancel_at_poll = -1;
    int made_pages = 0;
};
