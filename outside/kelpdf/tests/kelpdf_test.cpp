// PDFs of page lists, read back with poppler-utils (pdfinfo, pdfimages, pdftotext, pdftoppm)
// and with libqpdf; COLD pages drawn by the viewer's TIFF operations, registered as the display
// frame registers them; server pages from the main-server stand-in.
#include "api/core/services/tiff_operations.h"
#include "client/lib/tests/client_fixture.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_tiff.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "outside/kellist/kellist.h"
#include "outside/kelpdf/kelpdf.h"
#include "platform/sys/spawn.h"

#include "testing/tiff_fixtures.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <jpeglib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

struct ToolRun {
    // Stays -1 when the tool could not be started, so a check for 0 also catches a tool that is
    // not installed.
    int code = -1;
    std::string output;
};

// Runs a tool to its end with standard output and error together in one log. The log is opened for
// appending, so the old one is removed first; otherwise a check could pass on the words of an
// earlier run.
ToolRun run_tool(const TempDir& dir, const std::vector<std::string>& argv)
{
    const std::string log = dir.str("tool.out");
    fs::remove(log);
    sys::SpawnPlan plan;
    plan.argv = argv;
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(log);
    plan.error = sys::StreamSource::same_as_output();
    auto started = sys::spawn(plan);
    ToolRun run;
    if (started.error != 0)
        return run;
    run.code = started.process.wait().code;
    run.output = read_file(log);
    return run;
}

// Reads the number after "Pages:", whose 6 characters are stepped over; atoi skips the blanks that
// follow. With no such line the answer is -1, which no expected count equals.
int pdf_pages(const TempDir& dir, const std::string& pdf)
{
    const ToolRun info = run_tool(dir, {"pdfinfo", pdf});
    const std::size_t at = info.output.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.output.c_str() + at + 6);
}

// A letter page at 200 dpi: a band of text-like marks and small blocks down the page.
Bitmap letter_page(int seed)
{
    Bitmap page(1700, 2200);
    // The seed shifts the band by 10 rows, so seed 1 fills rows 210 to 269. Wherever x is a
    // multiple of 7 the next two columns stay white, which gives short runs for the Group 4 coder.
    for (int y = 200 + seed * 10; y < 260 + seed * 10; ++y)
        for (int x = 100; x < 1600; x += (x % 7 == 0 ? 3 : 1))
            page.set(x, y);
    // One 3 by 3 block every 97 rows, its column following the row; the remainder wraps it back to
    // the left, so the block at row 1746 starts in column 56.
    for (int y = 0; y + 3 < 2200; y += 97)
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                page.set((y + dx) % 1690, y + dy);
    return page;
}

// Writes a 300 by 200 RGB picture at 100 dots per inch. Its contents hardly matter, as the test
// compares the file's bytes and not its pixels.
void write_jpeg_page(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 300;
    info.image_height = 200;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.density_unit = 1;
    info.X_density = 100;
    info.Y_density = 100;
    jpeg_start_compress(&info, TRUE);
    // One row is 300 pixels of 3 samples, hence 900 bytes.
    std::vector<std::uint8_t> row(900);
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>(i * 3 + info.next_scanline);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// The raw data of each page's image, as the PDF holds it.
std::vector<std::string> image_streams(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::string> streams;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
        // A page without an image still adds an empty string, so that index 3 always means the
        // fourth page.
        if (!xobjects.isDictionary() || !xobjects.hasKey("/Im0")) {
            streams.emplace_back();
            continue;
        }
        // Raw data is the stream before its filters are undone; decoded data would not show
        // whether the page had been coded again.
        const auto data = xobjects.getKey("/Im0").getRawStreamData();
        streams.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return streams;
}

// Lists the top-level titles in outline order, which is the order in which the documents first
// appear among the pages.
std::vector<std::string> outline_titles(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::string> titles;
    for (QPDFOutlineObjectHelper& item : QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines())
        titles.push_back(item.getTitle());
    return titles;
}

const char* describe_document(std::span<const std::byte> element, int list_type, const char* key)
{
    // Static because the caller reads the returned pointer after the function has ended. The next
    // call overwrites it, so a title must be copied before another is asked for.
    static std::string text;
    // Answers null for anything but the expected list type and key, which would show up as an
    // empty title in the outline test.
    if (list_type != LIST_FILES || std::string(key) != "DOC_DESC")
        return nullptr;
    IFile file;
    std::memcpy(&file, element.data(), sizeof file);
    text = "Document " + std::string(file.docid.view());
    return text.c_str();
}

class KelPdf : public ClientLibTest {
protected:
    // Clears what earlier tests may have left in the COLD and list state, registers the two TIFF
    // operations that COLD and prepared pages need, and writes one page file of each kind for the
    // tests to share.
    void SetUp() override
    {
        ClientLibTest::SetUp();
        cold_draw_reset_all();
        kellist_reset();
        TiffFuncs functions;
        functions.form_to_tiff = cold_form_to_tiff;
        functions.add_annotation_to_tiff = annotation_tiff_operation;
        KelTiffRegister(functions);
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
        PageOptions at_200;
        at_200.y_resolution = 200;
        write_bilevel(dir.str("g4.tif"), {letter_page(1)}, at_200);
        write_jpeg_page(dir.str("photo.jpg"));
        // Parentheses and the backslash have a meaning of their own inside PDF strings, so the
        // second line comes back intact only if the writer escapes them.
        write_file(dir.path() / "report.txt", "LINE ONE OF THE REPORT\nLINE (TWO) \\ THREE\n");
        std::string cold;
        for (int i = 1; i <= 20; ++i)
            cold += "STATEMENT LINE " + std::to_string(i) + "\n";
        write_file(dir.path() / "cold.txt", cold);
    }
    void TearDown() override
    {
        TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0);
        // Undoes SetUp in reverse: the views go before the pixmap kit they were started on.
        TasPixmViewFree();
        TasPixmFree();
        tiff_operations_reset();
        cold_draw_reset_all();
        kellist_reset();
        ClientLibTest::TearDown();
    }

    // A local file list of the page files: (letter, file, document id).
    std::int16_t file_list(const std::vector<std::tuple<char, std::string, std::string>>& files)
    {
        SpiSetLocalList(1);
        std::int16_t list = -1;
        EXPECT_EQ(SpiListOpen(LIST_FILES, list, 0, -1, 0), 0u);
        std::int32_t position = 0;
        for (const auto& [letter, name, document] : files) {
            IFile file;
            file.selected = 1;
            file.page_type = letter;
            file.path = dir.str(name);
            file.docid = document;
            // The record is built in a buffer of the list's own element size, which has to hold at
            // least an IFile.
            std::vector<std::byte> bytes(kellist_record_size(LIST_FILES));
            std::memcpy(bytes.data(), &file, sizeof file);
            EXPECT_EQ(SpiListAdd(list, bytes), 0u);
            // The position counts along with the additions, so each file is attached to the record
            // just added.
            EXPECT_EQ(SpiListSetFile(list, position++, dir.str(name)), 0u);
        }
        // KelListToPDF walks selected elements only; without this it would answer error 230.
        EXPECT_EQ(SpiListSelectAll(list), 0u);
        return list;
    }
    // Four pages of three documents: the first two share D1, so a correct outline has three
    // entries and not four.
    std::int16_t four_pages()
    {
        return file_list({{'T', "g4.tif", "D1"}, {'J', "photo.jpg", "D1"}, {'C', "cold.txt", "D2"},
            {'A', "report.txt", "D3"}});
    }
};

} // namespace

// Checks that each kind of page takes its intended route, first by the kind and bytes of the
// streams, then by the extracted text, and last by drawing the Group 4 page and comparing it with
// its source.
TEST_F(KelPdf, PagesOfEveryKindGoInAsTheyAre)
{
    const std::string pdf = dir.str("pages.pdf");
    PdfListOptions options;
    ASSERT_EQ(KelListToPDF(four_pages(), pdf.c_str(), &options, 'E'), 0u);
    EXPECT_EQ(pdf_pages(dir, pdf), 4);

    const ToolRun images = run_tool(dir, {"pdfimages", "-list", pdf});
    EXPECT_EQ(images.code, 0);
    // The pattern fixes the order as well: the bilevel page, the photo, then the COLD page, which
    // was drawn to a TIFF and so is ccitt too.
    EXPECT_THAT(images.output, testing::MatchesRegex("(.|\n)*ccitt(.|\n)*jpeg(.|\n)*ccitt(.|\n)*"));
    // The Group 4 page's own strip and the JPEG's own bytes, unchanged.
    const auto streams = image_streams(pdf);
    ASSERT_EQ(streams.size(), 4u);
    const auto strips = raw_chunks(dir.str("g4.tif"));
    // The comparison below holds only for a page of one strip, since a TIFF of several strips is
    // coded anew.
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(streams[0], std::string(strips[0].begin(), strips[0].end()));
    EXPECT_EQ(streams[1], read_file(dir.path() / "photo.jpg"));
    EXPECT_TRUE(streams[3].empty()) << "the text page holds text, not an image";

    // Limited to page 4, so the words can only come from the text page and not from the drawn COLD
    // page.
    const ToolRun text = run_tool(dir, {"pdftotext", "-f", "4", "-l", "4", "-layout", pdf, "-"});
    EXPECT_THAT(text.output, HasSubstr("LINE ONE OF THE REPORT"));
    EXPECT_THAT(text.output, HasSubstr("LINE (TWO) \\ THREE"));

    // The Group 4 page as poppler draws it at its own resolution: its pixels, each within
    // the one pixel that the drawing's rounding may move it.
    ASSERT_EQ(run_tool(dir,
                  {"pdftoppm", "-f", "1", "-l", "1", "-r", "200", "-mono", pdf, dir.str("drawn")})
                  .code,
        0);
    const std::string pbm = read_file(dir.path() / "drawn-1.pbm");
    const std::string head = "P4\n1700 2200\n";
    ASSERT_EQ(pbm.substr(0, head.size()), head);
    Bitmap drawn(1700, 2200);
    // A P4 bitmap packs eight pixels to a byte and pads each row to a whole byte, so 1700 pixels
    // take 213 bytes. Equal sizes are needed before the bytes can be copied straight into the
    // Bitmap.
    ASSERT_EQ(pbm.size() - head.size(), drawn.bits.size());
    std::copy(pbm.begin() + static_cast<long>(head.size()), pbm.end(), drawn.bits.begin());
    const Bitmap source = letter_page(1);
    // Looks at the pixel and its eight neighbours, leaving out those beyond the edge, so corner
    // pixels need no special case.
    const auto black_near = [](const Bitmap& page, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < page.width && y + dy >= 0 && y + dy < page.length
                    && page.black(x + dx, y + dy))
                    return true;
        return false;
    };
    // Missing counts source marks that were not drawn, stray counts drawn marks without a source.
    // Both directions are needed: an all-black drawing would have nothing missing, and a blank one
    // nothing stray.
    int missing = 0, stray = 0, black = 0;
    for (int y = 0; y < 2200; ++y) {
        for (int x = 0; x < 1700; ++x) {
            black += source.black(x, y);
            missing += source.black(x, y) && !black_near(drawn, x, y);
            stray += drawn.black(x, y) && !black_near(source, x, y);
        }
    }
    // Guards against an empty source, for which nothing could be missing. The band alone gives
    // about 64,000 black pixels.
    EXPECT_GT(black, 50000);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(stray, 0);
}

// Makes three PDFs from the same four pages: with an outline, with an outline and the form filter,
// and with neither.
TEST_F(KelPdf, OutlineAndPageFilter)
{
    const std::string pdf = dir.str("outlined.pdf");
    PdfListOptions options;
    options.description = describe_document;
    ASSERT_EQ(KelListToPDF(four_pages(), pdf.c_str(), &options, 'X'), 0u);
    EXPECT_THAT(
        outline_titles(pdf), testing::ElementsAre("Document D1", "Document D2", "Document D3"));

    const std::string forms = dir.str("forms.pdf");
    // Of the four letters only 'C' passes this mode, so one page is left. The call-back is still
    // set, and the single title shows that documents whose pages were all dropped get no entry.
    options.page_filter = 1;
    ASSERT_EQ(KelListToPDF(four_pages(), forms.c_str(), &options, 'E'), 0u);
    EXPECT_EQ(pdf_pages(dir, forms), 1);
    EXPECT_THAT(run_tool(dir, {"pdfimages", "-list", forms}).output, HasSubstr("ccitt"));
    EXPECT_THAT(outline_titles(forms), testing::ElementsAre("Document D2"));
    const std::string plain = dir.str("plain.pdf");
    // Fresh options carry no call-back, and without one no outline is made at all.
    options = PdfListOptions {};
    ASSERT_EQ(KelListToPDF(four_pages(), plain.c_str(), &options, 'E'), 0u);
    EXPECT_TRUE(outline_titles(plain).empty());
}

// Runs several failures against the same target path and expects the right error number and no
// file each time. As no case may create the file, one that did would also make the later cases
// fail.
TEST_F(KelPdf, UnreadablePagesLeaveNoPdf)
{
    write_file(dir.path() / "garbage.tif", "not a page at all");
    // These four bytes pass the signature test in read_pdf_page, so the failure has to come from
    // libjpeg's header reader, through its long jump. The length is given so that exactly four
    // bytes are stored.
    write_file(dir.path() / "short.jpg", std::string("\xFF\xD8\xFF\xE0", 4));
    const std::string pdf = dir.str("broken.pdf");
    struct Case {
        std::string name;
        std::vector<std::tuple<char, std::string, std::string>> files;
        int number;
    };
    // In two cases a good page comes before the bad one, so the failure strikes when the document
    // already holds a page; that page must not reach the disk.
    const std::vector<Case> cases {
        {"unreadable TIFF", {{'T', "g4.tif", "D1"}, {'T', "garbage.tif", "D1"}}, 3},
        {"JPEG without a frame", {{'J', "short.jpg", "D1"}}, 3},
        {"missing file", {{'T', "g4.tif", "D1"}, {'T', "gone.tif", "D1"}}, 3},
        {"nothing passes the filter", {{'A', "report.txt", "D3"}}, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfListOptions options;
        // Only the last case uses the filter: its text page is readable, but mode 1 drops it,
        // which leaves no pages and gives 230.
        options.page_filter = c.name == "nothing passes the filter" ? 1 : 0;
        const ErrorWord error = KelListToPDF(file_list(c.files), pdf.c_str(), &options, 'E');
        EXPECT_EQ(KelErrNo(error), c.number);
        EXPECT_FALSE(fs::exists(pdf));
    }
    // A list number that was never opened, together with null options, must give an error word and
    // not a crash. Which error it is does not matter here.
    EXPECT_EQ(KelErrNo(KelListToPDF(12345, pdf.c_str(), nullptr, 'E')) != 0, true);
    EXPECT_THAT(log_text(), HasSubstr("kelpdf: "));
}

// Takes the other route through fetch_entry, where the list holds page records and the server
// supplies the files, then converts the same list again with prepared pages.
TEST_F(KelPdf, ServerPagesAreFetched)
{
    start_server();
    image_t image, text;
    {
        auto cabinet = test_server->cabinet("CAB1");
        const doc_t document = cabinet->add_document("letters", 0, "D9");
        image = cabinet->add_page_file(document, 'T', read_file(dir.path() / "g4.tif"));
        text = cabinet->add_page_file(document, 'A', "SERVER TEXT PAGE\n");
    }
    ASSERT_EQ(login(), 0u);
    cab_t cab;
    cab.cab_cabid = "CAB1";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cab}), 0u);
    // Undoes the local mode that file_list switches on, as this list holds pages of the server.
    SpiSetLocalList(0);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_PAGES, list, 0, -1, 0), 0u);
    // An item carries only the docid, docseq, page number and letter; fetch_entry has the server
    // complete the record from these.
    for (const image_t& page : {image, text}) {
        IPage item;
        item.docid = page.image_docid.view();
        item.docseq = page.image_docseq;
        item.page = page.image_page;
        item.page_type = page.image_type;
        std::vector<std::byte> bytes(kellist_record_size(LIST_PAGES));
        std::memcpy(bytes.data(), &item, sizeof item);
        ASSERT_EQ(SpiListAdd(list, bytes), 0u);
    }
    ASSERT_EQ(SpiListSelectAll(list), 0u);
    const std::string pdf = dir.str("server.pdf");
    PdfListOptions options;
    ASSERT_EQ(KelListToPDF(list, pdf.c_str(), &options, 'E'), 0u);
    EXPECT_EQ(pdf_pages(dir, pdf), 2);
    EXPECT_THAT(run_tool(dir, {"pdftotext", pdf, "-"}).output, HasSubstr("SERVER TEXT PAGE"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "fetched copies are removed";
    const auto strips = raw_chunks(dir.str("g4.tif"));
    // Being fetched changes nothing: the strip matches the local file that was uploaded.
    EXPECT_EQ(image_streams(pdf).at(0), std::string(strips[0].begin(), strips[0].end()));

    // Prepared pages carry their annotations: a box on the Group 4 page.
    ann_t box;
    // The annotation is tied to the page by the same docid, docseq and page number as the image
    // record, so it can only show up on the first page.
    box.ann_docid = image.image_docid.view();
    box.ann_docseq = image.image_docseq;
    box.ann_page = image.image_page;
    box.ann_cuserid = "admin";
    box.ann_type = 'O';
    box.ann_x = 1000;
    box.ann_y = 5000;
    box.ann_code1 = 2000;
    box.ann_code2 = 1000;
    box.ann_color = 1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10053, &box, WireSlot()}), 0u);
    options.prepare_pages = 1;
    // Writes to the same target again, so it also relies on an existing PDF being replaced.
    ASSERT_EQ(KelListToPDF(list, pdf.c_str(), &options, 'E'), 0u);
    // Burning the box in changes the pixels, so the strip must differ from the stored one, while
    // the next check shows that the page is still Group 4.
    EXPECT_NE(image_streams(pdf).at(0), std::string(strips[0].begin(), strips[0].end()));
    EXPECT_THAT(run_tool(dir, {"pdfimages", "-list", pdf}).output, HasSubstr("ccitt"));
    annotation_burn_reset();
    SpiListClose(list);
}
