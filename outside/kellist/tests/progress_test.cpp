/*
 * Checks that the progress calls answer 0 and do nothing harmful without a sink, and reach the
 * matching function with the right text once one is installed. The recording sink writes every
 * call into a single vector, so the order of calls is checked too. A table then covers the filing
 * line's layout by itself.
 */
#include "outside/kellist/kellist.h"
#include "outside/kellist/progress.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ProgressCalls, GoToTheInstalledSinkAndAnswerZeroWithoutOne)
{
    kellist_reset();
    EXPECT_EQ(SpiCheckCancel("Reading image 3 for OCR...", 2), 0u);
    EXPECT_EQ(SpiTrainStatus("OCR is working..."), 0);
    SpiShowStatus("Done");
    SpiScanStatus("CAB1", "INV1", 0, 0, ' ', "Invoice");

    std::vector<std::string> shown;
    ProgressSink sink;
    sink.check_cancel = [&](std::string_view text, int mode) {
        shown.push_back("cancel? " + std::string(text) + " " + std::to_string(mode));
        // Any non-zero word will do for a cancel; the test wants the same one back from
        // SpiCheckCancel.
        return ErrorWord {252};
    };
    sink.show_status = [&](std::string_view text) { shown.push_back("status " + std::string(text)); };
    sink.filing_line = [&](std::string_view line) { shown.push_back(std::string(line)); };
    sink.training_text = [&](std::string_view text) {
        shown.push_back("training " + std::string(text));
        return 1;
    };
    kellist_install_progress_sink(sink);
    EXPECT_EQ(SpiCheckCancel("Processing barcode results...", 2), 252u);
    EXPECT_EQ(SpiTrainStatus("OCR engine is waiting..."), 1);
    SpiShowStatus("Done");
    SpiScanStatus("CAB1", "INV1", 2, 3, 'F', "Page");
    // INV1 with sequence 2 shows as INV1.2, and the text "Page" does not appear in the line.
    EXPECT_EQ(shown, (std::vector<std::string> {"cancel? Processing barcode results... 2",
                         "training OCR engine is waiting...", "status Done", "ICAB1            INV1.2                3F"}));
    // The sink's functions hold a reference to shown, so it must be removed before this test
    // returns.
    kellist_reset();
    EXPECT_EQ(SpiCheckCancel("x", 2), 0u);
}

TEST(ProgressCalls, FilingLinesOfDocumentsAndPages)
{
    struct Case {
        const char* cabinet;
        const char* document;
        std::int16_t sequence;
        std::int16_t page;
        char status;
        std::string line;
    };
    const Case cases[] = {
        {"CAB1", "INV1", 0, 0, ' ', "DCAB1            INV1              "},
        {"CAB1", "INV1", 7, 0, ' ', "DCAB1            INV1.7            "},
        {"CAB1", "INV1", 0, 12, 'B', "ICAB1            INV1                 12B"},
        {"CAB1", "INV1", 0, 1, ' ', "ICAB1            INV1                  1 "},
        {"A_CABINET_NAME_LONGER", "DOCUMENT_ID_OF_MORE_THAN_18", 0, 1234, 'F',
            "IA_CABINET_NAME  DOCUMENT_ID_OF_MORE_THAN_18 1234F"},
    };
    // In the last case the cabinet is cut to 14 characters, while the 27-character document id
    // stays whole and moves the page column.
    for (const Case& c : cases)
        EXPECT_EQ(scan_status_line(c.cabinet, c.document, c.sequence, c.page, c.status), c.line) << c.line;
}

} // namespace
