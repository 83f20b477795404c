/*
 * Checks how annotation records in mils become items in device pixels and back, how they are
 * saved, loaded and deleted through a test server, and how they are painted, listed as notes and
 * burnt into TIFF pages. AnnotationRecords needs only a device resolution; AnnotationServer adds a
 * started server with a logged-in client, and AnnotationBurn builds on it; AnnotationPaint draws
 * from a PageState filled by hand. The resolution, active page, hooks and environment outlive a
 * single test, so the fixtures set them in a fixed order and undo them afterwards.
 */
#include "client/viewer/annotation/annotation.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/host_address.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/imaging/kit.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/surface_test_driver.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
#include "testing/tiff_fixtures.h"

#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Builds the error word the client sees for a server error number: the number sits in the upper 16
// bits and the lower half stays zero, so 110 becomes 110 * 65536 = 7208960.
ErrorWord annotation_word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// Gives the same measure for both axes: 960 pixels over 254 millimetres, which is ten inches, so
// 96 pixels to the inch. Every pixel figure in the tests that use this screen depends on that
// ratio.
ScreenExtent annotation_screen_of_96(ScreenAxis)
{
    return {960, 254};
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The meaning of the two codes depends on the kind: shape number for 'C', point size for 'T',
// width and height for 'O' and 'S', and the other end's x and y for 'U'. Values must fit 16 bits,
// as the casts do not saturate. The colour is a palette index, not a COLORREF.
ann_t record_of(char kind, int x, int y, int code1, int code2, int colour = 1)
{
    ann_t record;
    record.ann_type = kind;
    record.ann_x = static_cast<std::int16_t>(x);
    record.ann_y = static_cast<std::int16_t>(y);
    record.ann_code1 = static_cast<std::int16_t>(code1);
    record.ann_code2 = static_cast<std::int16_t>(code2);
    record.ann_color = static_cast<std::int16_t>(colour);
    return record;
}

// ---- Records to items, without a server ----

class AnnotationRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first so that the screen measure, device resolution and scale set below
        // start from a known state and are not wiped again.
        device_resolution_reset();
        set_screen_measure(annotation_screen_of_96);
        set_device_dpi(96, 96);
        set_draw_scale(1.0);
    }
    void TearDown() override { device_resolution_reset(); }
};

// The two 5s passed to annotation_item_of are an offset added to each position. For the box at
// 10,10 sized 30 x 20 that gives left 10 + 5 = 15 and right 15 + 30 = 45. The insertion note
// ignores its stored 300,300 and lands at the offset itself, 150 x 40 pixels.
TEST_F(AnnotationRecords, ItemsTakeTheRectangleOfTheirKind)
{
    struct Case {
        ann_t record;
        int dpi;
        bool monochrome;
        win::RECT rectangle;
        win::COLORREF colour;
        int shape;
    };
    // Colours in the table are COLORREF values with red in the lowest byte, so index 2 gives
    // 0x0000FF, red. A 'T' item has only its left and baseline filled, here 15 and 40 + 5 = 45;
    // top and right stay 0 until the text is measured by painting. A 'U' item is a band one pixel
    // above and below its height of 35.
    const Case cases[] = {
        // A checkmark of shape 2 at twice the screen's resolution covers 64 x 64 pixels.
        {record_of('C', 10, 20, 2, 0, 2), 192, false, {15, 25, 79, 89}, 0x0000FF, 2},
        // A shape outside the table is drawn as shape 0 (16 x 16).
        {record_of('C', 0, 0, 77, 0, 3), 96, false, {5, 5, 21, 21}, 0x00FF00, 0},
        {record_of('N', 0, 0, 0, 0, 4), 96, false, {5, 5, 69, 69}, 0xFF0000, 0},
        {record_of('O', 10, 10, 30, 20, 9), 96, false, {15, 15, 45, 35}, 0x000000, 0},
        // See-through boxes keep their colour when loaded for a one-bit page; others turn black
        // unless white.
        {record_of('S', 10, 10, 30, 20, 5), 96, true, {15, 15, 45, 35}, 0x00FFFF, 0},
        {record_of('O', 10, 10, 30, 20, 5), 96, true, {15, 15, 45, 35}, 0x000000, 0},
        {record_of('O', 10, 10, 30, 20, 0), 96, true, {15, 15, 45, 35}, 0xFFFFFF, 0},
        {record_of('T', 10, 40, 12, 0, 2), 96, false, {15, 0, 0, 45}, 0x0000FF, 0},
        // Lines run left to right whichever end was stored first.
        {record_of('U', 60, 30, 20, 30), 96, false, {25, 34, 65, 36}, 0, 0},
        {record_of('I', 300, 300, 0, 0), 96, false, {5, 5, 155, 45}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.record.ann_type) + " at " + std::to_string(c.dpi));
        // The resolution must be set before the conversion, because fixed-size kinds such as the
        // checkmark are scaled from their 96 dpi size by it: 32 * 192 / 96 = 64.
        set_device_dpi(c.dpi, c.dpi);
        const AnnotationItem item = annotation_item_of(c.record, "words", 5, 5, c.monochrome);
        EXPECT_EQ(item.rectangle, c.rectangle);
        EXPECT_EQ(item.colour, c.colour);
        EXPECT_EQ(item.shape, c.shape);
        // The text passed in is kept for the two kinds in this table that show words; a sticky
        // note drops it here, since its text goes to the notes listing instead of the picture.
        EXPECT_EQ(item.text, c.record.ann_type == 'T' || c.record.ann_type == 'I' ? "words" : "");
    }
}

// At 96 dpi a pixel position p becomes p * 1000 / 96 mils, so 48 gives 500 and 96 gives 1000.
// Shape numbers and point sizes pass through untouched, because scaling them would turn shape 5
// into another shape.
TEST_F(AnnotationRecords, FieldsOfItemsKeepShapesAndSizesUnconverted)
{
    AnnotationItem check;
    check.kind = 'C';
    check.shape = 5;
    check.rectangle = {48, 96, 72, 120};
    AnnotationItem text;
    text.kind = 'T';
    text.point_size = 24;
    text.rectangle = {48, 80, 100, 96};
    AnnotationItem box;
    box.kind = 'O';
    box.rectangle = {48, 96, 144, 120};
    AnnotationItem line;
    line.kind = 'U';
    line.rectangle = {48, 95, 144, 97};
    struct Case {
        AnnotationItem item;
        ann_t expected;
    };
    // The text takes its y from the bottom of its rectangle, the baseline at 96. The box stores
    // width 144 - 48 = 96, so 1000 mils, and height 24, so 250. The line stores both ends and the
    // middle of its band, (95 + 97) / 2 = 96.
    const Case cases[] = {
        {check, record_of('C', 500, 1000, 5, 0)},
        {text, record_of('T', 500, 1000, 24, 0)},
        {box, record_of('O', 500, 1000, 1000, 250)},
        {line, record_of('U', 500, 1000, 1500, 1000)},
    };
    for (const Case& c : cases) {
        ann_t record;
        // The whole record is compared below, so kind and colour are filled by hand to match
        // record_of, whose colour defaults to 1.
        record.ann_type = c.item.kind;
        record.ann_color = 1;
        annotation_fields_of(c.item, record);
        ann_to_mils(record);
        EXPECT_EQ(record, c.expected) << c.item.kind;
    }
    // Far beyond the 16-bit fields the values saturate.
    AnnotationItem far = box;
    // A plain cast would wrap 100000 to 100000 - 131072 = -31072 and move the annotation across
    // the page. The height of 200000 must saturate too, which is what ann_code2 checks. The values
    // stay in pixels, as no conversion to mils follows.
    far.rectangle = {100000, -100000, 100001, 100000};
    ann_t record;
    annotation_fields_of(far, record);
    EXPECT_EQ(record.ann_x, 32767);
    EXPECT_EQ(record.ann_y, -32768);
    EXPECT_EQ(record.ann_code2, 32767);
}

// The heading is chosen by the number passed in, not by the record's kind: 1 gives "Sticky Note 1"
// and 0 gives "Insertion Note", although both calls pass an 'N' record. A sequence of 0 leaves out
// the ".2" part of the document id.
TEST_F(AnnotationRecords, NoteLinesHaveTheirHeadingAndWrapByPitch)
{
    ann_t note = record_of('N', 0, 0, 0, 0);
    note.ann_docid = "A123";
    note.ann_docseq = 2;
    note.ann_page = 3;
    note.ann_cuserid = "ann";
    note.ann_date = KelStrToDate("03/04/2025", "MM/DD/YYYY");
    note.ann_time = KelStrToTime("09:07", "HH:MM");
    image_t back;
    back.image_comp = 0x20;
    EXPECT_EQ(annotation_note_lines(note, back, "Call the customer back", "", 1, 80),
        "Sticky Note 1 for Doc ID A123.2 Page 3 (Back)  Created by ann 03/04/2025 09:07\r\n"
        "Call the customer back\r\n");
    image_t both;
    both.image_comp = 0x30;
    note.ann_docseq = 0;
    // The mark is put before the heading only, not before the body lines. With a width of 8, "one
    // two" takes 7 characters and "three" no longer fits, so the break falls at the space.
    EXPECT_EQ(annotation_note_lines(note, both, "one two three", "\x01", 0, 8),
        "\x01Insertion Note for Doc ID A123 Page 3 (Front)  Created by ann 03/04/2025 09:07\r\n"
        "one two\r\nthree\r\n");
    // The widths match eight inches of text: 8 * 10 = 80, 8 * 12 = 96 and 8 * 17 = 136. An empty
    // pitch falls back to the widest of these.
    for (const auto& [pitch, width] : {std::pair {"10 cpi", 80}, {"12 cpi", 96}, {"17 cpi", 136}, {"", 136}})
        EXPECT_EQ(notes_wrap_width(pitch), width) << pitch;
}

// ---- Against the main-server stand-in ----

void annotation_reset_client()
{
    // Runs at both ends of a server test. In SetUp it must come before the environment settings
    // and the login, because it clears both; in TearDown it follows the stop of the server, so
    // that no handle or setting reaches the next test.
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    dates_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
}

class AnnotationServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        annotation_reset_client();
        free_annotation();
        set_screen_measure(annotation_screen_of_96);
        set_device_dpi(96, 96);
        set_draw_scale(1.0);
        // The folder must exist before KELTMP points at it, since the notes file is written there.
        // It is open to the owner alone.
        fs::create_directories(dir.path() / "tmp");
        fs::permissions(dir.path() / "tmp", fs::perms::owner_all);
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        // Created before the first ASSERT in this method, because TearDown runs even when SetUp
        // fails and calls stop() through this pointer. The 12 cpi pitch in the options later
        // decides the wrap width of printed notes.
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "[Options P]\nPitch=12 cpi\n");
        ASSERT_EQ(test_server->start(), "");
        // The port is known only once the server has started, so the client is told of it here,
        // before its first request.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        seed = kelsvr::testing::seed_standard(*test_server);
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        cabinet.cab_cabid = "CAB1";
        // The login has to succeed before the cabinet can be opened, and the cabinet has to be
        // open before the tests store or read annotations. Both calls return 0 on success.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        owner = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
            nullptr, nullptr, nullptr);
        state.page_record = seed.pages[0];
        // The active page is a plain pointer to this fixture's member, so TearDown must clear it
        // before the member is destroyed.
        set_active_page_state(&state);
        init_annotation();
    }
    void TearDown() override
    {
        // Annotations are freed while the page state is still active, and the pointer is dropped
        // only afterwards. The log is reset last, while the folder holding the log file still
        // exists.
        free_annotation();
        set_active_page_state(nullptr);
        test_server->stop();
        annotation_reset_client();
        log_reset();
    }

    // Leaves ann_seq at its default, which save_annotation treats as a new annotation and replaces
    // with the number it is given. Text gets 12 points, so it does not count as unmeasured.
    AnnotationItem item(char kind, win::RECT rectangle, win::COLORREF colour = 0, std::string text = {})
    {
        AnnotationItem a;
        a.kind = kind;
        a.rectangle = rectangle;
        a.colour = colour;
        a.text = std::move(text);
        a.point_size = kind == 'T' ? 12 : 0;
        return a;
    }

    // The page's records as the server keeps them, with their texts.
    std::vector<std::pair<ann_t, std::string>> stored(const image_t& page)
    {
        // Reads straight from the server rather than from state.annotations, so a test can tell
        // what was stored from what the client remembers. The record first carries the page's key
        // and is then overwritten by each answer; any nonzero result ends the loop.
        std::vector<std::pair<ann_t, std::string>> out;
        ann_t record;
        record.ann_docid = page.image_docid.view();
        record.ann_docseq = page.image_docseq;
        record.ann_page = page.image_page;
        std::optional<std::string> text;
        for (ErrorWord e = api_send(KelGetServerKel(), SvrRecFirst, {10054, &record, 19, &text}); e == 0;
             e = api_send(KelGetServerKel(), SvrRecNext, {10054, &record, 19, &text})) {
            out.emplace_back(record, text.value_or(""));
            // Emptied between answers so that a record without text cannot inherit the text of the
            // one before it.
            text.reset();
        }
        return out;
    }

    // Returns the request numbers in the order the server received them. The trace runs on from
    // the start of the server, so tests that compare a whole sequence clear it first.
    std::vector<int> requests() const
    {
        std::vector<int> numbers;
        for (const auto& entry : test_server->server().trace().entries())
            numbers.push_back(entry.request);
        return numbers;
    }

    // Members are destroyed in reverse order, so the folder, declared first, is removed after the
    // server that keeps its root in it.
    TempDir dir;
    win::TestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    kelsvr::testing::StandardSeed seed;
    cab_t cabinet;
    win::HWND owner = nullptr;
    PageState state;
};

TEST_F(AnnotationServer, AddUpdateAndDeleteRoundTripWithTexts)
{
    // The clock stands at 09:07:42. The stored time is expected to be 9 * 3600 + 7 * 60 = 32820,
    // without the 42 seconds.
    dates_fix_clock(KelStrToDate("03/04/2025", "MM/DD/YYYY"), 9 * 3600 + 7 * 60 + 42);
    // The corners are given the wrong way round on purpose. Saving must put them in order and
    // write the ordered rectangle back into the item, along with its number.
    AnnotationItem box = item('S', {144, 120, 48, 96}, 0x00FFFF);
    ASSERT_EQ(save_annotation(owner, box), 1);
    EXPECT_EQ(box.ann_seq, 1);
    EXPECT_EQ(box.rectangle, (win::RECT {48, 96, 144, 120}));
    AnnotationItem words = item('T', {48, 0, 0, 200}, 0x0000FF, "Paid in full");
    ASSERT_EQ(save_annotation(owner, words), 1);
    EXPECT_EQ(words.ann_seq, 2);
    ASSERT_EQ(state.annotations.size(), 2u);

    auto records = stored(state.page_record);
    ASSERT_EQ(records.size(), 2u);
    // At 96 dpi the ordered rectangle gives x 48 = 500 mils, y 96 = 1000, width 96 = 1000 and
    // height 24 = 250. The yellow COLORREF 0x00FFFF is stored as index 5.
    ann_t expected = record_of('S', 500, 1000, 1000, 250, 5);
    expected.ann_docid = state.page_record.image_docid.view();
    expected.ann_docseq = state.page_record.image_docseq;
    expected.ann_page = state.page_record.image_page;
    expected.ann_seq = 1;
    expected.ann_cuserid = "admin";
    expected.ann_date = KelStrToDate("03/04/2025", "MM/DD/YYYY");
    expected.ann_time = 9 * 3600 + 7 * 60;
    EXPECT_EQ(records[0].first, expected);
    EXPECT_EQ(records[1].second, "Paid in full");
    EXPECT_EQ(records[1].first.ann_code1, 12);

    // A move keeps the stored kind, colour, user, date and time.
    dates_fix_clock(KelStrToDate("05/06/2026", "MM/DD/YYYY"), 10 * 3600);
    // The copy carries ann_seq 1, and that is what makes the next save an update of the stored
    // record instead of a new one.
    AnnotationItem moved = state.annotations[0];
    moved.rectangle = {96, 192, 192, 216};
    moved.colour = 0xFF0000;
    moved.kind = 'O';
    ASSERT_EQ(save_annotation(owner, moved), 1);
    records = stored(state.page_record);
    // The new corner 96,192 gives 1000,2000 mils. Width and height are the same as before, so no
    // other field of the expected record changes, despite the new colour and kind in the item.
    expected.ann_x = 1000;
    expected.ann_y = 2000;
    EXPECT_EQ(records[0].first, expected);
    EXPECT_EQ(state.annotations[0].rectangle, moved.rectangle);

    // Loading again gives the same items, the text with its record.
    ASSERT_EQ(load_annotation(state.page_record, 0, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(state.flags & page_flag_annotations_loaded);
    ASSERT_EQ(state.annotations.size(), 2u);
    EXPECT_EQ(state.annotations[0].rectangle, (win::RECT {96, 192, 192, 216}));
    // The blue given to the moved item is gone after a reload, because the colour comes back from
    // the stored record, which the move left yellow.
    EXPECT_EQ(state.annotations[0].colour, 0x00FFFFu);
    EXPECT_EQ(state.annotations[1].text, "Paid in full");
    EXPECT_EQ(state.annotations[1].rectangle, (win::RECT {48, 0, 0, 200}));
    int before = -1;
    ASSERT_EQ(load_annotation(state.page_record, 10, 10, 1, &before, 0), 1);
    EXPECT_EQ(before, 2);
    EXPECT_EQ(state.annotations.size(), 4u);

    // An empty box stores nothing.
    AnnotationItem flat = item('O', {10, 10, 10, 50});
    EXPECT_EQ(save_annotation(owner, flat), 0);

    // Deleting all of the page after the confirmation; Cancel first leaves everything.
    ui.answer_message_box(win::IDCANCEL);
    TasDeleteAnn(owner, nullptr);
    EXPECT_EQ(stored(state.page_record).size(), 2u);
    ui.answer_message_box(win::IDOK);
    TasDeleteAnn(owner, nullptr);
    EXPECT_EQ(ui.message_boxes().back().request.text, "Are you sure you want to delete\nall annotation from this page?");
    EXPECT_TRUE(stored(state.page_record).empty());
    EXPECT_TRUE(state.annotations.empty());
    // The page's next annotation starts again at 1.
    EXPECT_EQ(TasAnnGetNextSeq(expected), 1);
}

TEST_F(AnnotationServer, RefusedUpdateLeavesTheArrayAndReleasesTheLock)
{
    AnnotationItem box = item('O', {48, 96, 144, 120});
    ASSERT_EQ(save_annotation(owner, box), 1);
    // The scripted error makes the server refuse each SvrRecUpdate until an empty script is set
    // again below.
    kelsvr::RequestScript refuse;
    refuse.error = annotation_word(110);
    test_server->server().script(SvrRecUpdate, refuse);
    test_server->server().trace().clear();
    AnnotationItem moved = box;
    moved.rectangle = {0, 0, 10, 10};
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(save_annotation(owner, moved), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.caption, "Error");
    ASSERT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(state.annotations[0].rectangle, box.rectangle);
    // The stored record is read first, because an update changes its position and size and keeps
    // its other fields. The unlock must follow even though the update failed; otherwise the page
    // would stay locked for everybody else.
    EXPECT_EQ(requests(), (std::vector<int> {SvrRecRead, SvrLock, SvrRecUpdate, SvrUnlock}));
    test_server->server().script(SvrRecUpdate, {});

    // A refused delete shows the error's text in a box without a caption; the lock is
    // released and the page keeps its annotation.
    test_server->server().script(SvrRecDelete, refuse);
    test_server->server().trace().clear();
    // Two answers are needed, one for the confirmation and one for the error. With the box from
    // the refused update that makes three.
    ui.answer_message_box(win::IDOK);
    ui.answer_message_box(win::IDOK);
    TasDeleteAnn(owner, nullptr);
    ASSERT_EQ(ui.message_boxes().size(), 3u);
    EXPECT_EQ(ui.message_boxes()[2].request.caption, "");
    EXPECT_EQ(ui.message_boxes()[2].request.type, win::MB_ICONEXCLAMATION);
    EXPECT_EQ(ui.message_boxes()[2].request.text, KelErrStr(annotation_word(110)));
    // No SvrRecNext follows the refused delete: the loop stops at the first error and goes on to
    // the unlock.
    EXPECT_EQ(requests(), (std::vector<int> {SvrLock, SvrRecFirst, SvrRecDelete, SvrUnlock}));
    EXPECT_EQ(state.annotations.size(), 1u);
    test_server->server().script(SvrRecDelete, {});
}

// The second seeded page has one sticky note on the server. The same page loads it when it is an
// image and returns 0 when its type is 'A', so the type alone decides. Without an active page
// there is nowhere to put items, and the result is 0 again.
TEST_F(AnnotationServer, TextPagesLoadNothing)
{
    image_t text_page = seed.pages[1];
    text_page.image_type = 'A';
    EXPECT_EQ(load_annotation(text_page, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(load_annotation(seed.pages[1], 0, 0, 0, nullptr, 0), 1);
    ASSERT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(state.annotations[0].kind, 'N');
    set_active_page_state(nullptr);
    EXPECT_EQ(load_annotation(seed.pages[1], 0, 0, 0, nullptr, 0), 0);
    // Put back so that free_annotation in TearDown finds an active page, as it does after the
    // other tests.
    set_active_page_state(&state);
}

TEST_F(AnnotationServer, DeletingBySelectedPagesClearsTheirMarks)
{
    for (const image_t& page : {seed.pages[0], seed.pages[2]}) {
        // save_annotation stores onto the active page, so the page record is exchanged before each
        // save. With the note seeded on the middle page, all three pages then have an annotation
        // to delete.
        state.page_record = page;
        AnnotationItem box = item('O', {48, 96, 144, 120});
        ASSERT_EQ(save_annotation(owner, box), 1);
    }
    // The list number is filled in by the server; -1 only marks it as not yet given. The list has
    // to be opened, filled and selected in this order, since the delete works on selected entries.
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_PAGES, &list, 0, -1, 0}), 0u);
    image_t key;
    key.image_docid = seed.documents[0].doc_docid;
    key.image_docseq = seed.documents[0].doc_docseq;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 17}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListSelectAll, {list}), 0u);

    ui.answer_message_box(win::IDOK);
    ui.answer_message_box(win::IDOK);
    TasDeleteAnnByList(owner, list);
    ASSERT_EQ(ui.message_boxes().size(), 2u);
    EXPECT_EQ(ui.message_boxes()[1].request.text, "Annotation deleted\nfrom selected pages.");
    for (int i = 0; i < 3; ++i) {
        IPage element;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListGetPos, {list, i, &element}), 0u);
        // The annotation mark in the list entry is cleared while the selection stays, so the user
        // can go on working with the same pages.
        EXPECT_EQ(element.ch2, 0) << i;
        EXPECT_EQ(element.selected, '\x01') << i;
    }
    for (const image_t& page : seed.pages)
        EXPECT_TRUE(stored(page).empty());

    // A list the server does not know is no success.
    ui.answer_message_box(win::IDOK);
    ui.answer_message_box(win::IDOK);
    TasDeleteAnnByList(owner, 19);
    ASSERT_EQ(ui.message_boxes().size(), 4u);
    EXPECT_NE(ui.message_boxes()[3].request.text, "Annotation deleted\nfrom selected pages.");
    EXPECT_NE(ui.message_boxes()[3].request.caption, "Information");
}

TEST_F(AnnotationServer, ResetDeletesOnlyTheCabinetsFourFiles)
{
    cab_t current;
    current.cab_cabid = "CAB1";
    // The last part of the path, CAB1, names the folder below KELTMP in which the reset looks for
    // its files.
    current.cab_path = "cabinets\\kel\\CAB1";
    IuSetCurrentCab(&current);
    // Without ANN.DAT the changes are permanent.
    ui.answer_message_box(win::IDOK);
    TasResetAnn(owner);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text,
        "Could not reset annotation for this cabinet.\nAnnotation changes are permanent.");

    const fs::path folder = dir.path() / "tmp" / "CAB1";
    fs::create_directories(folder);
    for (const char* name : {"ANN.DAT", "ANN.IDX", "ATXT.DAT", "ATXT.IDX", "KEEP.DAT"})
        std::ofstream(folder / name) << "x";
    // One answer is for the confirmation and one for the closing message; together with the box of
    // the first attempt that makes three.
    ui.answer_message_box(win::IDOK);
    ui.answer_message_box(win::IDOK);
    TasResetAnn(owner);
    ASSERT_EQ(ui.message_boxes().size(), 3u);
    EXPECT_EQ(ui.message_boxes()[2].request.text, "Annotation has been reset.");
    EXPECT_FALSE(fs::exists(folder / "ANN.DAT"));
    EXPECT_FALSE(fs::exists(folder / "ATXT.IDX"));
    EXPECT_TRUE(fs::exists(folder / "KEEP.DAT"));
    const auto numbers = requests();
    ASSERT_GE(numbers.size(), 2u);
    // The trace still holds the requests from SetUp, so only its tail is compared. The cabinet has
    // to be closed and opened again, in this order, so that the server does not go on with the
    // removed files.
    EXPECT_EQ(std::vector<int>(numbers.end() - 2, numbers.end()), (std::vector<int> {SvrCloseCab, SvrOpenCab}));

    // A cabinet path whose last part names no folder of its own ends the reset silently.
    for (const char* path : {"cabinets\\..", "cabinets\\.", "cabinets\\", "CAB1"}) {
        current.cab_path = path;
        IuSetCurrentCab(&current);
        TasResetAnn(owner);
    }
    EXPECT_EQ(ui.message_boxes().size(), 3u);
}

// The insertion note is saved first and the box between the two sticky notes, so the expected text
// shows that the file's order does not follow the numbers and that kinds without notes are left
// out.
TEST_F(AnnotationServer, NotesFileHoldsStickyNotesThenTheInsertionNote)
{
    dates_fix_clock(KelStrToDate("03/04/2025", "MM/DD/YYYY"), 9 * 3600 + 7 * 60);
    AnnotationItem insertion = item('I', {0, 0, 150, 40}, 0, "Insert the signed form here");
    AnnotationItem first = item('N', {10, 10, 74, 74}, 0x00FFFF, std::string(90, 'a'));
    AnnotationItem second = item('N', {100, 10, 164, 74}, 0x00FFFF, "Second");
    AnnotationItem box = item('O', {48, 96, 144, 120});
    for (AnnotationItem* a : {&insertion, &first, &box, &second})
        ASSERT_EQ(save_annotation(owner, *a), 1);
    image_t page = state.page_record;
    page.image_comp = 0x20;
    const std::string id = std::string(page.image_docid.view()) + "." + std::to_string(page.image_docseq);
    const std::string tail = " Page 1 (Back)  Created by admin 03/04/2025 09:07\r\n";

    // Without a device context the headings have no mark and lines wrap at 80, whatever the
    // configured pitch: the 90 letters are split into 80 and 10.
    EXPECT_EQ(print_annotation_notes(nullptr, page, 1, 0), 0u);
    const std::string notes = annotation_notes_path();
    EXPECT_EQ(fs::path(notes).parent_path(), dir.path() / "tmp");
    EXPECT_EQ(read_text(notes),
        "Sticky Note 1 for Doc ID " + id + tail + std::string(80, 'a') + "\r\n" + std::string(10, 'a') + "\r\n"
            + "Sticky Note 2 for Doc ID " + id + tail + "Second\r\n" + "Insertion Note for Doc ID " + id + tail
            + "Insert the signed form here\r\n");
    EXPECT_EQ((fs::status(notes).permissions() & (fs::perms::group_all | fs::perms::others_all)), fs::perms::none);

    // For a print job the lines carry the printer's heading mark and wrap by its pitch
    // (12 cpi: 96 characters); the printed file is deleted.
    fs::remove(notes);
    // Static so that the lambda can reach it without a capture; only a lambda without captures
    // converts to a plain function pointer. The text must be read inside the callback, because the
    // file is gone when the print call returns.
    static std::string printed;
    printed.clear();
    set_annotation_text_printer([](const char* file, win::HDC, int copies) {
        printed = read_text(file) + "copies " + std::to_string(copies);
        return 1;
    });
    const win::HDC target = win::CreateCompatibleDC(nullptr);
    EXPECT_EQ(print_annotation_notes(target, page, 2, 1), 0u);
    win::DeleteDC(target);
    set_annotation_text_printer(nullptr);
    // The mark and the 13 characters of "Sticky Note 1" make 14. The 90 letters now stay on one
    // line, as 96 fit.
    EXPECT_EQ(printed.substr(0, 14), "\x01Sticky Note 1");
    EXPECT_NE(printed.find(std::string(90, 'a') + "\r\n\x01Sticky Note 2"), std::string::npos);
    EXPECT_EQ(printed.substr(printed.size() - 8), "copies 2");
    EXPECT_FALSE(fs::exists(notes));

    // The file is never opened through a link planted in its place.
    fs::remove(notes);
    // The link's target does not exist. Opening through the link would create it, so its absence
    // afterwards shows that the link was not followed; the call reports error number 3 instead.
    fs::create_symlink(dir.path() / "elsewhere.txt", notes);
    EXPECT_EQ(KelErrNo(print_annotation_notes(nullptr, page, 1, 0)), 3);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.txt"));
}

// ---- Painting ----

std::optional<QImage> picture(win::HDC dc)
{
    return win::image_of_dc(dc);
}

class AnnotationPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_resolution_reset();
        set_screen_measure(annotation_screen_of_96);
        set_device_dpi(96, 96);
        set_draw_scale(1.0);
        set_active_page_state(&state);
        init_annotation();
    }
    void TearDown() override
    {
        // The annotations are freed before the active page is cleared, as in the server fixture.
        // Environment settings are not reset here, so a test that changes them has to do that
        // itself.
        free_annotation();
        set_active_page_state(nullptr);
        device_resolution_reset();
    }

    // A white page with a black band across rows 40..59.
    win::HDC page_dc(int width, int height)
    {
        // The bitmap that was selected before is kept, because a bitmap cannot be deleted while a
        // device context still holds it. A test that calls this must call release() at its end.
        dc = win::CreateCompatibleDC(nullptr);
        bitmap = win::CreateBitmap(width, height, 1, 32, nullptr);
        previous = win::SelectObject(dc, bitmap);
        win::PatBlt(dc, 0, 0, width, height, win::WHITENESS);
        win::PatBlt(dc, 0, 40, width, 20, win::BLACKNESS);
        return dc;
    }
    void release()
    {
        win::SelectObject(dc, previous);
        win::DeleteObject(bitmap);
        win::DeleteDC(dc);
    }

    PageState state;
    win::HDC dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    win::HBITMAP previous = nullptr;
};

// Drops the alpha byte. The result has red in the highest byte, the reverse of a COLORREF, so an
// item painted with 0x0000FF reads back as 0xFF0000.
QRgb rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

TEST_F(AnnotationPaint, EachKindPaintsInItsRectangle)
{
    page_dc(200, 100);
    // Fills the page state directly, so painting is tested without records, conversion or a
    // server.
    auto add = [&](char kind, win::RECT r, win::COLORREF colour, int shape = 0) {
        AnnotationItem a;
        a.kind = kind;
        a.rectangle = r;
        a.colour = colour;
        a.shape = shape;
        state.annotations.push_back(a);
    };
    add('S', {10, 30, 30, 70}, 0x00FFFF); // yellow marker over the band
    add('O', {40, 30, 60, 70}, 0xFF0000); // blue box over the band
    add('U', {70, 9, 100, 11}, 0x0000FF); // red line at y 10
    add('C', {110, 0, 142, 32}, 0x000000, 2);
    add('N', {150, 0, 182, 32}, 0x00FF00);
    // The first index 0 and last index -1 stand for the whole array. The two zeros before the
    // update rectangle are the scroll position.
    ASSERT_EQ(ann_paint_cb(nullptr, dc, 0, 0, win::RECT {0, 0, 200, 100}, 0, -1, 1), 1);
    const QImage image = *picture(dc);
    // The marker: yellow on white, black stays black beneath it.
    EXPECT_EQ(rgb(image, 20, 35), 0xFFFF00u);
    EXPECT_EQ(rgb(image, 20, 50), 0x000000u);
    EXPECT_EQ(rgb(image, 9, 35), 0xFFFFFFu);
    // Right and bottom are exclusive: for the rectangle 10,30 to 30,70 the pixel at 29,69 is
    // painted and the one at 30,35 is not.
    EXPECT_EQ(rgb(image, 29, 69), 0xFFFF00u);
    EXPECT_EQ(rgb(image, 30, 35), 0xFFFFFFu);
    // The opaque box covers the band.
    EXPECT_EQ(rgb(image, 50, 35), 0x0000FFu);
    EXPECT_EQ(rgb(image, 50, 50), 0x0000FFu);
    EXPECT_EQ(rgb(image, 60, 35), 0xFFFFFFu);
    // The line, two pixels wide, at its height.
    EXPECT_EQ(rgb(image, 85, 10), 0xFF0000u);
    EXPECT_EQ(rgb(image, 85, 14), 0xFFFFFFu);
    // Checkmark and note: ink inside their rectangles only.
    int ink = 0;
    // Starts at 105 to stay clear of the line, which ends at 100, and skips rows 40 to 59, where
    // the page's own band would count as ink.
    for (int y = 0; y < 100; ++y)
        for (int x = 105; x < 200; ++x) {
            if (rgb(image, x, y) == 0xFFFFFF || (y >= 40 && y < 60))
                continue;
            ++ink;
            EXPECT_TRUE((x >= 110 && x < 142 && y < 32) || (x >= 150 && x < 182 && y < 32)) << x << "," << y;
        }
    EXPECT_GT(ink, 50);
    EXPECT_EQ(rgb(image, 151, 1), 0x00FF00u); // the note's frame
    release();
}

// The item's right edge is 0, so its extent is unknown and cannot be tested against the 10 x 10
// update area. Painting therefore draws it anyway, replaces the zero point size with 14, and
// writes the measured rectangle back into the state.
TEST_F(AnnotationPaint, UnmeasuredTextIsDrawnOutsideTheUpdateAndMeasured)
{
    page_dc(300, 100);
    AnnotationItem text;
    text.kind = 'T';
    text.text = "Approved";
    text.point_size = 0;
    text.colour = 0x0000FF;
    text.rectangle = {200, 0, 0, 30};
    state.annotations.push_back(text);
    ASSERT_EQ(ann_paint_cb(nullptr, dc, 0, 0, win::RECT {0, 0, 10, 10}, 0, -1, 1), 1);
    const AnnotationItem& drawn = state.annotations[0];
    EXPECT_EQ(drawn.point_size, 14);
    EXPECT_GT(drawn.rectangle.right, 230);
    EXPECT_LT(drawn.rectangle.top, 30);
    const QImage image = *picture(dc);
    int red = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            if (rgb(image, x, y) == 0xFF0000) {
                ++red;
                EXPECT_GE(x, 200);
                EXPECT_LE(y, 40); // descenders go below the baseline
            }
    EXPECT_GT(red, 20);
    release();
}

TEST_F(AnnotationPaint, TextFontFollowsTheSettingsFileAndTheScale)
{
    TempDir dir;
    const std::string settings = dir.str("kelora.ini");
    std::ofstream(settings) << "[COLD Font]\nVariableSerif=Liberation Serif\n";
    zun_putenv("INIFILE=" + settings);
    set_device_dpi(300, 300);
    set_draw_scale(0.5);
    int points = 0;
    const win::HFONT font = ann_make_font(points);
    EXPECT_EQ(points, 14);
    win::LOGFONT shape;
    ASSERT_TRUE(win::GetObject(font, &shape));
    // The height is 14 * 300 / 72 * 0.5 = 29.17, cut to 29; it is negative because a LOGFONT
    // height below zero means character height without internal leading.
    EXPECT_EQ(shape.lfHeight, -29); // 14 points at 300 dpi and half scale
    EXPECT_EQ(shape.lfWeight, 700);
    EXPECT_EQ(shape.lfFaceName, "Liberation Serif");
    EXPECT_EQ(shape.lfPitchAndFamily, win::VARIABLE_PITCH | win::FF_ROMAN);
    ann_free_font();
    // A settings file that cannot be found leaves the face name empty. The given 20 points are
    // kept, and 20 * 300 / 72 * 0.5 = 41.67 is cut to 41, not rounded up.
    zun_putenv("INIFILE=" + dir.str("missing.ini"));
    points = 20;
    ASSERT_TRUE(win::GetObject(ann_make_font(points), &shape));
    EXPECT_EQ(shape.lfFaceName, "");
    EXPECT_EQ(shape.lfHeight, -41);
    // Needed here because this fixture's TearDown leaves INIFILE pointing into a folder that is
    // about to be removed.
    env_overlay_reset();
}

TEST_F(AnnotationPaint, WindowShowsScrolledItemsAndTheInsertionSignOutsideAnnotationMode)
{
    win::SurfaceTestDriver ui;
    const win::HWND view = win::CreateWindowEx(0, "STATIC", "", win::WS_VISIBLE | win::WS_POPUP, 0, 0, 200, 100,
        nullptr, nullptr, nullptr, nullptr);
    AnnotationItem insertion;
    insertion.kind = 'I';
    insertion.rectangle = {40, 40, 190, 80}; // loaded at an origin: the sign stays at the corner
    AnnotationItem box;
    box.kind = 'O';
    box.colour = 0x00FF00;
    box.rectangle = {60, 60, 80, 70};
    state.annotations = {insertion, box};
    // Items before the first index or after the last are left out.
    win::HDC dc = win::GetDC(view);
    // First and last index are both 1, so only the box is drawn. The scroll of 10,20 moves its
    // rectangle from 60,60 to 50,40 in the window, which makes x 49 the first column left of it.
    ASSERT_EQ(ann_paint_cb(view, dc, 10, 20, win::RECT {0, 0, 200, 100}, 1, 1, 1), 1);
    win::ReleaseDC(view, dc);
    QImage image = *ui.surfaces.picture(view);
    EXPECT_EQ(rgb(image, 55, 45), 0x00FF00u); // page (65, 65) less the scroll
    EXPECT_EQ(rgb(image, 49, 45), 0xFFFFFFu);
    EXPECT_EQ(rgb(image, 5, 5), 0xFFFFFFu);

    dc = win::GetDC(view);
    // A first index of -1 starts at the beginning as 0 does, so the insertion note is now
    // included.
    ann_paint_cb(view, dc, 10, 20, win::RECT {0, 0, 200, 100}, -1, -1, 1);
    win::ReleaseDC(view, dc);
    image = *ui.surfaces.picture(view);
    // The sign's outline, 3 pixels wide in grey: its lower edge at page height 40.
    EXPECT_EQ(rgb(image, 100, 20), 0x808080u);
    // Window row 60 is page row 80, the lower edge of the rectangle stored in the item. Nothing is
    // drawn there, which shows that the sign ignores that rectangle and keeps to the page's
    // corner.
    EXPECT_EQ(rgb(image, 100, 60), 0xFFFFFFu);

    // In annotation mode the sign is not drawn.
    dc = win::GetDC(view);
    // The window still shows the sign from the paint before, so it is cleared first; otherwise the
    // check for white would fail.
    win::PatBlt(dc, 0, 0, 200, 100, win::WHITENESS);
    set_annotation_mode(true);
    ann_paint_cb(view, dc, 10, 20, win::RECT {0, 0, 200, 100}, 0, -1, 1);
    set_annotation_mode(false);
    win::ReleaseDC(view, dc);
    image = *ui.surfaces.picture(view);
    EXPECT_EQ(rgb(image, 100, 20), 0xFFFFFFu);
    EXPECT_EQ(rgb(image, 55, 45), 0x00FF00u);
    win::DestroyWindow(view);
}

// Collects the finished sheets for a test. The printer context owns the sink, while the vector
// belongs to the caller and must outlive that context.
class RecordingSink : public win::PrintSink {
public:
    explicit RecordingSink(std::vector<QImage>& sheets)
        : sheets_(sheets)
    {
    }
    int start_document(const win::DOCINFO&) override { return 1; }
    int end_page(const QImage& sheet, const win::PrintSheet&) override
    {
        sheets_.push_back(sheet);
        return 1;
    }
    int end_document() override { return 1; }
    void abort_document() override { }

private:
    std::vector<QImage>& sheets_;
};

TEST_F(AnnotationPaint, PrinterSheetAtItsResolutionWithoutTheInsertionSign)
{
    win::PrintSheet sheet;
    sheet.paper_width = 600;
    sheet.paper_height = 600;
    sheet.printable = {0, 0, 600, 600};
    std::vector<QImage> sheets;
    const win::HDC printer = win::CreatePrinterDC(sheet, std::make_unique<RecordingSink>(sheets));
    win::DOCINFO doc;
    ASSERT_GT(win::StartDoc(printer, &doc), 0);
    ASSERT_GT(win::StartPage(printer), 0);
    // Set before the record is converted, since both the position and the size depend on it: 100
    // mils are 30 pixels at 300 dpi, and the 32-pixel shape becomes 32 * 300 / 96 = 100, hence 30
    // to 130.
    set_device_dpi(300, 300);
    ann_t check = record_of('C', 100, 100, 2, 0);
    ann_from_mils(check);
    state.annotations.push_back(annotation_item_of(check, "", 0, 0, false));
    state.annotations.push_back(annotation_item_of(record_of('I', 0, 0, 0, 0), "note", 0, 0, false));
    EXPECT_EQ(state.annotations[0].rectangle, (win::RECT {30, 30, 130, 130}));
    ann_paint_cb(nullptr, printer, 0, 0, win::RECT {0, 0, 600, 600}, 0, -1, 1);
    // The sink receives the picture when the page ends, so the sheet can be examined only after
    // this call.
    win::EndPage(printer);
    win::EndDoc(printer);
    win::DeleteDC(printer);
    ASSERT_EQ(sheets.size(), 1u);
    int ink = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x)
            if (rgb(sheets[0], x, y) != 0xFFFFFF) {
                ++ink;
                EXPECT_TRUE(x >= 30 && x < 130 && y >= 30 && y < 130) << x << "," << y;
            }
    EXPECT_GT(ink, 200);
}

// init_annotation in SetUp registers the hooks, and registering a null pointer removes them.
// Without an active page the painter returns 0, even with a null device context.
TEST_F(AnnotationPaint, HooksRegisterThePainter)
{
    const AnnotationHooks* hooks = registered_annotation_hooks();
    ASSERT_NE(hooks, nullptr);
    EXPECT_EQ(hooks->paint, &ann_paint_cb);
    EXPECT_EQ(hooks->button_down, &ann_button_down);
    EXPECT_EQ(hooks->key_down, &ann_key_down);
    EXPECT_EQ(TasRegisterAnnotation(nullptr), 1);
    EXPECT_EQ(registered_annotation_hooks(), nullptr);
    set_active_page_state(nullptr);
    EXPECT_EQ(ann_paint_cb(nullptr, nullptr, 0, 0, win::RECT {}, 0, -1, 1), 0);
}

// ---- Burning annotations into pages ----

class AnnotationBurn : public AnnotationServer {
protected:
    void SetUp() override
    {
        // The server fixture comes first, as the imaging set-up is laid on top of it; TearDown
        // undoes the steps in the opposite order, view before imaging and server last.
        AnnotationServer::SetUp();
        imaging::kit_reset();
        kit_start_reset();
        ASSERT_EQ(TasPixmInit(), 1);
        ASSERT_EQ(TasPixmViewInit(), 1);
    }
    void TearDown() override
    {
        annotation_burn_reset();
        TasPixmViewFree();
        TasPixmFree();
        imaging::kit_reset();
        AnnotationServer::TearDown();
    }

    // Sends the record, already in mils, straight to the server without save_annotation, so
    // state.annotations stays as it was. Date and time are not filled in. An empty text is sent as
    // an empty slot, meaning no text at all.
    void store(ann_t record, const std::string& text = {})
    {
        record.ann_docid = state.page_record.image_docid.view();
        record.ann_docseq = state.page_record.image_docseq;
        record.ann_page = state.page_record.image_page;
        record.ann_cuserid = "admin";
        std::string t = text;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10053, &record, text.empty() ? WireSlot() : WireSlot(&t)}), 0u);
    }
};

TEST_F(AnnotationBurn, BilevelPageKeepsItsPixelsWithTheAnnotationsBurntIn)
{
    Bitmap page(200, 100);
    for (int x = 0; x < 200; ++x)
        page.set(x, 80);
    page.set(5, 5);
    const std::string path = dir.str("page.tif");
    PageOptions options;
    options.x_resolution = 100;
    options.y_resolution = 100;
    write_bilevel(path, {page}, options);
    store(record_of('O', 100, 200, 300, 100)); // 10,20 .. 40,30 at 100 dpi
    // Covers 100,10 to 150,100 at 100 dpi, because 10 mils make one pixel, and so crosses the
    // black line at row 80.
    store(record_of('S', 1000, 100, 500, 900, 5)); // yellow marker over the line: the page shows
    store(record_of('U', 1600, 500, 1900, 500)); // 160..190 at y 50
    // Burning loads the page's annotations for itself. This item, which is not on the server,
    // shows that the caller's own array is put back afterwards.
    AnnotationItem untouched = item('O', {1, 1, 2, 2});
    state.annotations.push_back(untouched);

    std::string notes = "unchanged";
    // The page succeeds without notes, so the string is emptied rather than left at its old value,
    // and no notes file is made.
    ASSERT_EQ(TasAddAnnotationToTiff(path.c_str(), &state.page_record, 100.0, &notes), 1);
    EXPECT_EQ(notes, "");
    EXPECT_FALSE(fs::exists(annotation_notes_path()));
    ASSERT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(state.annotations[0].rectangle, untouched.rectangle);

    const Bitmap burnt = read_bilevel(path);
    ASSERT_EQ(burnt.width, 200);
    ASSERT_EQ(burnt.length, 100);
    const Resolution resolution = resolution_of(path);
    EXPECT_EQ(resolution.x, 100);
    EXPECT_EQ(resolution.y, 100);
    EXPECT_EQ(file_layout(path).directories.size(), 1u);
    TIFF* written = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(written, nullptr);
    std::uint16_t compression = 0;
    std::uint16_t orientation = 0;
    TIFFGetFieldDefaulted(written, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(written, TIFFTAG_ORIENTATION, &orientation);
    TIFFClose(written);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    // Nothing is left beside the page.
    int beside = 0;
    // Counts names that begin with the page's own, so a working copy left next to it would raise
    // the count above 1.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        beside += entry.path().filename().string().starts_with("page.tif");
    EXPECT_EQ(beside, 1);
    // The marker is drawn in the colours the one-bit surface gives it: the page shows through
    // it and at most part of its area turns black.
    int marker_ink = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool box = x >= 10 && x < 40 && y >= 20 && y < 30;
            const bool line = x >= 160 && x <= 190 && (y == 49 || y == 50);
            const bool marker = x >= 100 && x < 150 && y >= 10;
            const bool expected = page.black(x, y) || box || line;
            // White page pixels under the marker are counted instead of compared, since their
            // result depends on how yellow is reduced to one bit. Black ones fall through to the
            // comparison and must stay black.
            if (marker && !page.black(x, y)) {
                marker_ink += burnt.black(x, y);
                continue;
            }
            // The pen's half width around the line's ends and edges may go either way.
            const bool pen_edge = x >= 159 && x <= 191 && y >= 48 && y <= 51 && !line;
            if (burnt.black(x, y) != expected && !pen_edge)
                ADD_FAILURE() << x << "," << y << " is " << (burnt.black(x, y) ? "black" : "white");
        }
    // The marker covers 50 * 90 = 4500 pixels; fewer than 2250 of the white ones may turn black.
    EXPECT_LT(marker_ink, 50 * 90 / 2);
    // The device resolution is the screen's again.
    EXPECT_EQ(device_xdpi(), screen_xdpi());
    EXPECT_EQ(get_draw_scale(), 1.0);
}

TEST_F(AnnotationBurn, GreyAndColourPagesAreLeftAsTheyAre)
{
    const std::string path = dir.str("colour.tif");
    write_color(path, pattern_color(40, 30));
    const std::string before = read_text(path);
    // An annotation is stored so that the result 0 comes from the kind of page and not from a lack
    // of anything to draw.
    store(record_of('O', 100, 100, 100, 100));
    std::string notes;
    EXPECT_EQ(TasAddAnnotationToTiff(path.c_str(), &state.page_record, 100.0, &notes), 0);
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(TasAddAnnotationToTiff(path.c_str(), nullptr, 100.0, &notes), 0);
}

TEST_F(AnnotationBurn, NotesOfTheBurntPageGoToATemporaryFile)
{
    dates_fix_clock(KelStrToDate("03/04/2025", "MM/DD/YYYY"), 9 * 3600 + 7 * 60);
    ann_t note = record_of('N', 0, 0, 0, 0);
    // store() bypasses save_annotation, which would stamp the record, so date and time are taken
    // from the fixed clock here for the heading to show 09:07.
    note.ann_date = KelSysDate();
    note.ann_time = KelSysTime();
    store(note, "Check the total");
    std::string notes;
    // With an empty path there is no picture to change, but the notes are still written and the
    // call succeeds. Their file name is handed back to the caller.
    ASSERT_EQ(TasAddAnnotationToTiff("", &state.page_record, 100.0, &notes), 1);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(fs::path(notes).parent_path(), dir.path() / "tmp");
    EXPECT_EQ(read_text(notes),
        "Sticky Note 1 for Doc ID " + std::string(state.page_record.image_docid.view()) + "."
            + std::to_string(state.page_record.image_docseq) + " Page 1  Created by admin 03/04/2025 09:07\r\nCheck the total\r\n");
    EXPECT_FALSE(fs::exists(annotation_notes_path()));

    // Other programs reach the same operation through the TIFF operation table.
    TiffFuncs functions;
    functions.add_annotation_to_tiff = annotation_tiff_operation;
    KelTiffRegister(functions);
    std::string again;
    EXPECT_EQ(KelAddAnnotationToTiff("", state.page_record, 100.0, again), 1);
    // A second call gets a new file name with the same contents, so two burns do not overwrite
    // each other's notes.
    EXPECT_NE(again, notes);
    EXPECT_EQ(read_text(again), read_text(notes));
    tiff_operations_reset();
}

} // namespace
