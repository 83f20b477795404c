// ISIS scanning in the kit: the scripted driver through its record's messages, the scan
// pipeline ("PIXFPACK" with a second output to "PIXMISIS"), and the scanning modules found
// by name in the module folder.
#include "kit_pages.h"

#include "base/ini_file.h"
#include "platform/imaging/isis.h"
#include "platform/imaging/isis_entries.h"
#include "platform/imaging/kit.h"
#include "testing/temp_dir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

using namespace imaging;

// Makes a page as the scripted driver would deliver it. Every third row gets 0xF0 in its first
// byte, which sets the leftmost four pixels; rows are found through the stride, as they may be
// longer than the pixels need.
PipelinePage bilevel_page(int width, int height)
{
    PipelinePage page;
    page.raster = *make_raster(PixelForm::bilevel, width, height);
    for (int y = 0; y < height; y += 3)
        page.raster.bytes[page.raster.stride * static_cast<std::size_t>(y)] = 0xF0;
    page.tags[tag_x_resolution] = page.tags[tag_y_resolution] = resolution_word(200, 1);
    return page;
}

// Fills a page with scattered colours, one 24 bit value per element. Pixel 0 is 0 and pixel 1 is
// 0x9E3779B1 cut to 0x3779B1, so neighbours differ strongly and mixed up pixels would show.
PipelinePage colour_page(int width, int height)
{
    PipelinePage page;
    page.raster = *make_raster(PixelForm::colour, width, height);
    for (std::size_t i = 0; i < page.raster.colour.size(); ++i)
        page.raster.colour[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    return page;
}

// Reads the compression with libtiff alone, apart from the kit. A file that cannot be opened gives
// 0, which is no TIFF compression, so the comparison in the test fails cleanly instead of
// crashing.
std::uint16_t tiff_compression(const std::string& path)
{
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "r"), TIFFClose);
    std::uint16_t compression = 0;
    if (t)
        TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &compression);
    return compression;
}

// Starts the kit with one registered driver whose answers come from a script. The test and each
// driver instance share that script, so a test can change a value or add a page while the driver
// is loaded and can read back what the driver was told.
class IsisKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        kit_reset();
        isis_reset();
        kit_startup();
        kit_startup_level(1);
        script = std::make_shared<IsisScript>();
        script->integers = {{isis_tag_paper_source, 3}, {isis_tag_feeder_flags, 2}, {tag_samples_per_pixel, 1},
            {tag_bits_per_sample, 1}};
        // The order matters: allowed values are asked for by index, so Flatbed is 0, Feeder 1 and
        // Odd 2. The negative value is there to check that the sign survives.
        script->allowed[isis_tag_paper_source] = {{2, "Flatbed"}, {3, "Feeder"}, {-2, "Odd"}};
        // The key packs the tag into the low 16 bits and an index, here 128, above them.
        script->texts[isis_tag_paper_size | 128 << 16] = "US Letter";
        isis_register_driver("Scripted", [this] { return make_scripted_driver(script); });
    }
    void TearDown() override
    {
        // The registered factory captures this fixture, so it has to be dropped before the fixture
        // is destroyed.
        isis_reset();
        kit_reset();
    }

    TempDir dir;
    // Sends the kit's settings file into the test folder. It must stay declared after dir, because
    // members are initialised in that order and this one uses the path.
    ScopedProcessEnv windir {"WINDIR", dir.str().c_str()};
    std::shared_ptr<IsisScript> script;
    std::array<std::byte, kit_work_buffer_bytes> work {};
};

// Sends each kind of message through the filter record and checks both the answer and the effect
// on the script, then lets the driver fail.
TEST_F(IsisKit, ScriptedDriverAnswersTheKitsMessages)
{
    FilterRecord driver;
    EXPECT_EQ(kit_error_number(isis_driver_load("Nobody", driver)), static_cast<int>(KitError::no_driver));
    EXPECT_EQ(driver.instance, nullptr);
    ASSERT_EQ(isis_driver_load("Scripted", driver), kit_ok);
    EXPECT_EQ(isis_driver_initialize(driver, "Scripted", nullptr), kit_ok);
    EXPECT_EQ(script->initializations, 1);

    std::int32_t value = 0;
    EXPECT_EQ(filter_message(driver, kit_message_query, isis_tag_paper_source, &value), kit_ok);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(filter_message(driver, kit_message_integer, isis_tag_paper_source, 2), kit_ok);
    EXPECT_EQ(script->integers[isis_tag_paper_source], 2);
    std::int32_t count = 0;
    EXPECT_EQ(filter_message(driver, isis_message_allowed_count, isis_tag_paper_source, &count), kit_ok);
    EXPECT_EQ(count, 3);
    std::string text;
    // Tag and index travel in one number: 1 << 16 picks the second entry, Feeder.
    EXPECT_EQ(filter_message(driver, isis_message_allowed_name, isis_tag_paper_source | 1 << 16, &text), kit_ok);
    EXPECT_EQ(text, "Feeder");
    EXPECT_EQ(filter_message(driver, isis_message_allowed_value, isis_tag_paper_source | 2 << 16, &value), kit_ok);
    EXPECT_EQ(value, -2);
    // The short form must extend the sign: -2 in 16 bits is 0xFFFE, which would read as 65534 if
    // it were widened without it.
    EXPECT_EQ(filter_message(driver, isis_message_allowed_short, isis_tag_paper_source | 2 << 16, &value), kit_ok);
    EXPECT_EQ(value, -2);
    EXPECT_LT(filter_message(driver, isis_message_allowed_value, isis_tag_paper_source | 3 << 16, &value), 0)
        << "no entry past the allowed values";
    // 0x80050E is index 0x80 = 128 above tag 0x050E, the same key that SetUp stored as
    // isis_tag_paper_size | 128 << 16.
    EXPECT_EQ(filter_message(driver, isis_message_text_query, 0x80050E, &text), kit_ok);
    EXPECT_EQ(text, "US Letter");
    EXPECT_EQ(filter_message(driver, kit_message_text, isis_tag_paper_size, std::string_view("A4")), kit_ok);
    EXPECT_EQ(script->texts[isis_tag_paper_size], "A4");
    script->feeder_status = 0;
    EXPECT_EQ(filter_message(driver, isis_message_feeder_status, 1, &value), kit_ok);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(filter_message(driver, isis_message_end_batch, 0, 0), kit_ok);
    EXPECT_EQ(script->batch_ends, 1);
    EXPECT_EQ(filter_message(driver, isis_message_settings_dialog, 6, static_cast<void*>(nullptr)), 0);
    EXPECT_EQ(script->dialogs, 1);

    // Settings go to the driver's own section of the given file and come back from it.
    const std::string settings = dir.str("client.ini");
    EXPECT_EQ(filter_message(driver, isis_message_save_settings, 0, std::string_view(settings)), kit_ok);
    // The 2 comes from the integer message sent earlier, so the current value was saved and not
    // the script's initial 3.
    EXPECT_EQ(ini_get_int("Scripted", "Tag1300", 0, settings), 2);
    // Changed behind the driver's back so that the load below has something to undo.
    script->integers[isis_tag_paper_source] = 3;
    EXPECT_EQ(filter_message(driver, isis_message_load_settings, 0, std::string_view(settings)), kit_ok);
    EXPECT_EQ(script->integers[isis_tag_paper_source], 2);

    // From here on a query fails inside the driver. The raw -1 must reach the caller as
    // device_failed.
    script->faults.insert({kit_message_query, -1});
    EXPECT_EQ(kit_error_number(filter_message(driver, kit_message_query, isis_tag_paper_source, &value)),
        static_cast<int>(KitError::device_failed));
    EXPECT_LT(filter_message(driver, 9999, 0, 0), 0) << "an unknown message is refused";
    EXPECT_EQ(kit_unload_filter(driver), kit_ok);
    EXPECT_EQ(kit_loaded_modules(), 0);
}

// Runs a whole scan for three kinds of page: the driver feeds the pipe, which writes the file and
// passes the page on through its second output to the sink.
TEST_F(IsisKit, PipelineWritesTheScannedPageAndFeedsTheSink)
{
    struct Case {
        const char* name;
        // The first number counts the pairs that follow, and each pair is a tag and its value: 259
        // is the compression, 277 the samples per pixel, 258 the bits per sample. A wrong count
        // would shift or cut the list.
        std::vector<std::int32_t> tags;
        const char* pipe;
        PipelinePage page;
        std::uint16_t written;
        PixelForm form;
    };
    std::vector<Case> cases;
    // The colour JPEG case below asks for compression 6 but expects 7 in the file, the same change
    // the writer's compression query answers in the kit tests.
    cases.push_back({"bilevel", {4, 1687, 1, 1688, 1, 1685, 1, 259, 4}, "PIXISG4", bilevel_page(64, 40), COMPRESSION_CCITTFAX4,
        PixelForm::bilevel});
    cases.push_back({"colour jpeg", {8, 1687, 1, 1688, 1, 1685, 1, 277, 3, 258, 8, 262, 120, 259, 6, 284, 1}, "PIXISJPG",
        colour_page(32, 24), 7, PixelForm::colour});
    cases.push_back({"colour packbits", {8, 1687, 1, 1688, 1, 1685, 1, 277, 3, 258, 8, 262, 2, 259, 32773, 284, 1}, "PIXISPB",
        colour_page(32, 24), COMPRESSION_PACKBITS, PixelForm::colour});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->pages.clear();
        // Exactly one page is queued for each case, so the second run below finds the feeder
        // empty.
        script->pages.push_back(std::move(c.page));
        FilterRecord driver, pipe, sink;
        ASSERT_EQ(isis_driver_load("Scripted", driver), kit_ok);
        char text[isis_pipe_text_bytes];
        ASSERT_EQ(isis_auto_pipe(driver, c.tags.data(), text, sizeof text), kit_ok);
        EXPECT_STREQ(text, c.pipe);
        // The bar joins the two names into one pipe text, and the whole chain is then handled
        // through a single record.
        ASSERT_EQ(isis_load_pipe(std::string(text) + "|PIXFPACK", pipe), kit_ok);
        ASSERT_EQ(kit_load_filter("PIXMISIS", sink), kit_ok);
        auto live = kit_page_create();
        // The sink gets its target page through the initialise call instead of kit_set_target, and
        // needs no driver name.
        ASSERT_EQ(isis_driver_initialize(sink, nullptr, live.get()), kit_ok);
        ASSERT_EQ(filter_message(driver, kit_message_link, 0, &pipe), kit_ok);
        ASSERT_EQ(filter_message(pipe, kit_message_link_second, 0, &sink), kit_ok);
        ASSERT_EQ(filter_message(pipe, kit_message_integer, attribute_file_format, file_format_tiff), kit_ok);
        const std::string out = dir.str("page.tif");
        // The path is given to the driver, yet the file appears where the writer at the end of the
        // chain puts it, so the driver has to hand it on.
        ASSERT_EQ(filter_message(driver, kit_message_text, attribute_output_path, std::string_view(out)), kit_ok);
        std::string path;
        EXPECT_EQ(filter_message(driver, isis_message_text_query, attribute_output_path, &path), kit_ok);
        EXPECT_EQ(path, out);
        ASSERT_EQ(isis_run_zone(driver, work), kit_ok);
        EXPECT_EQ(tiff_compression(out), c.written);
        EXPECT_EQ(live->raster.form, c.form);
        EXPECT_FALSE(live->raster.empty()) << "the second output got the page";
        // No paper left: the run fails and writes nothing.
        std::filesystem::remove(out);
        EXPECT_EQ(kit_error_number(isis_run_zone(driver, work)), static_cast<int>(KitError::no_paper));
        // The old file was removed first, so this shows that the writer creates nothing until a
        // page arrives.
        EXPECT_FALSE(std::filesystem::exists(out));
        kit_unload_filter(pipe);
        kit_unload_filter(sink);
        kit_unload_filter(driver);
    }
}

// Checks the limits of the text buffer and the tag list, then the errors of a driver that cannot
// run.
TEST_F(IsisKit, PipeTextAndTagListStayWithinTheirBounds)
{
    FilterRecord driver;
    ASSERT_EQ(isis_driver_load("Scripted", driver), kit_ok);
    const std::int32_t bilevel[] = {4, 1687, 1, 1688, 1, 1685, 1, 259, 4};
    char eight[8] = "xxxxxxx";
    EXPECT_EQ(isis_auto_pipe(driver, bilevel, eight, sizeof eight), kit_ok) << "PIXISG4 and its zero fit 8 bytes";
    EXPECT_STREQ(eight, "PIXISG4");
    // One byte too short for PIXISG4 and its closing zero. The text must not be cut to fit, as a
    // shortened name could not be loaded.
    char seven[7] = "xxxxxx";
    EXPECT_EQ(kit_error_number(isis_auto_pipe(driver, bilevel, seven, sizeof seven)),
        static_cast<int>(KitError::text_too_long));
    EXPECT_EQ(seven[0], '\0') << "nothing written but the empty text";
    // The colour cases above pass with eight pairs, so nine is the first count over the limit.
    const std::int32_t too_many[] = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    char text[16] = "unchanged";
    EXPECT_EQ(kit_error_number(isis_auto_pipe(driver, too_many, text, sizeof text)),
        static_cast<int>(KitError::bad_parameter));
    const std::int32_t refused[] = {3, 277, 1, 258, 8, 259, 99};
    EXPECT_LT(isis_auto_pipe(driver, refused, text, sizeof text), 0) << "a request the kit cannot meet";
    // A loaded and valid filter is still not enough: pipe selection needs a record that holds a
    // scanner driver.
    FilterRecord not_a_driver;
    ASSERT_EQ(kit_load_filter("PIXFPACK", not_a_driver), kit_ok);
    EXPECT_EQ(kit_error_number(isis_auto_pipe(not_a_driver, bilevel, text, sizeof text)),
        static_cast<int>(KitError::no_driver));
    EXPECT_EQ(kit_error_number(isis_run_zone(driver, work)), static_cast<int>(KitError::not_linked));
    // No pages are queued here either, so the expected device_failed also shows that a scan fault
    // is reported ahead of no_paper.
    script->fail_scan = true;
    FilterRecord pipe;
    ASSERT_EQ(isis_load_pipe("PIXFPACK", pipe), kit_ok);
    filter_message(driver, kit_message_link, 0, &pipe);
    EXPECT_EQ(kit_error_number(isis_run_zone(driver, work)), static_cast<int>(KitError::device_failed));
}

// Uses the scanning module as a host program would, through its exported names, and follows the
// chosen driver from memory into the settings file.
TEST_F(IsisKit, ScanningModulesAnswerByNameAndKeepTheCurrentDriver)
{
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so the entries are found only
    // through this handle.
    void* module = dlopen(PIXDFLTN_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get_name = reinterpret_cast<PixDrvGetScanNameEntry>(dlsym(module, "PixDrvGetScanName"));
    auto load = reinterpret_cast<PixDrvLoadEntry>(dlsym(module, "PixDrvLoad"));
    auto auto_pipe = reinterpret_cast<PixAutoPipeIsisEntry>(dlsym(module, "PixAutoPipeIsis"));
    auto unload = reinterpret_cast<PixDrvUnloadEntry>(dlsym(module, "PixDrvUnload"));
    for (const char* entry : {"PixDrvSetScanName", "PixDrvInitialize", "PixDrvLoadInitPipe", "PixRunZone",
             "PixDrvUnloadPipe"})
        EXPECT_NE(dlsym(module, entry), nullptr) << entry;
    ASSERT_TRUE(get_name && load && auto_pipe && unload);

    // Registered after Scripted but expected first below, so the order of installed drivers is not
    // the order of registration.
    isis_register_driver("Another", [this] { return make_scripted_driver(script); });
    char name[isis_driver_name_bytes];
    ASSERT_EQ(get_name(nullptr, name), kit_ok);
    EXPECT_STREQ(name, "Another") << "the first installed driver until one is chosen";
    isis_set_current_driver("Scripted");
    ASSERT_EQ(get_name(nullptr, name), kit_ok);
    EXPECT_STREQ(name, "Scripted");
    std::string kept;
    ini_get_string("ISIS", "Driver", "", kept, 260, dir.str("pixisis.ini"));
    EXPECT_EQ(kept, "Scripted") << "kept in the kit's settings";

    FilterRecord driver;
    ASSERT_EQ(load(nullptr, name, &driver, 0), kit_ok);
    const std::int32_t tags[] = {4, 1687, 1, 1688, 1, 1685, 1, 259, 4};
    char pipe[isis_pipe_text_bytes];
    // This entry takes no buffer size, so the caller's array must have isis_pipe_text_bytes bytes.
    EXPECT_EQ(auto_pipe(&driver, tags, pipe), kit_ok);
    EXPECT_EQ(unload(&driver), kit_ok);
    EXPECT_EQ(driver.instance, nullptr);
    // Drops the registered drivers and the state in memory but leaves pixisis.ini alone, so the
    // next call can know the name only from that file.
    isis_reset();
    EXPECT_EQ(kit_error_number(get_name(nullptr, name)), 0) << "a chosen name stays chosen";
    std::filesystem::remove(dir.path() / "pixisis.ini");
    // With the file gone and no driver registered, there is neither a chosen name nor a first
    // driver to fall back on.
    EXPECT_EQ(kit_error_number(get_name(nullptr, name)), static_cast<int>(KitError::no_driver));
    // Comes last because get_name and the other pointers lead into the module and must not be
    // called after it is closed.
    dlclose(module);
}

} // namespace
