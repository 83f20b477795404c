/*
 * Exercises the volume name checks, the parsing of volume records and the lookup of current and
 * next volumes. The first two tests call parsing functions directly and need no server. The others
 * share a fixture that starts a test server and logs in; they add rows, call the lookup and read
 * the rows back with record requests to see what it stored. The order of steps inside these tests
 * matters, because a lookup can itself create rows that later expectations rely on.
 */
#include "client_fixture.h"

#include "client/lib/tasutil/volumes.h"

namespace {

TEST(Volumes, NamesPrefixesAndParts)
{
    struct Case {
        const char* name;
        int valid;
        const char* prefix;
        const char* part;
    };
    // A refused name can still be split: X-01C answers 0 yet yields prefix X and part 01C, whereas
    // X- answers 0 and yields two empty texts.
    const Case cases[] = {
        {"X-001A", 1, "X", "001A"}, {"X-12B", 1, "X", "12B"}, {"X-COPY1", 1, "X", "COPY1"},
        {"X-01C", 0, "X", "01C"}, {"X-1A2B", 0, "X", "1A2B"}, {"X-", 0, "", ""}, {"NODASHNAME", 0, "", ""},
        {"PAYROLL-012B", 1, "PAYROLL", "012B"}, {"ABCDEFGHIJKLMNOP-1A", 0, "", ""},
        {"AB-0000000000000001A", 0, "AB", "000000000000"}, // the part ends at the 15th character
        {nullptr, 0, "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start with a marker text, so a call that left them untouched for a refused
        // or null name would fail the comparison.
        std::string prefix = "stale", part = "stale";
        EXPECT_EQ(IuValidVol(c.name, &prefix, &part), c.valid) << (c.name ? c.name : "null");
        EXPECT_EQ(prefix, c.prefix) << (c.name ? c.name : "null");
        EXPECT_EQ(part, c.part) << (c.name ? c.name : "null");
    }
    EXPECT_EQ(IuValidVol("X-001A", nullptr, nullptr), 1);
    // The prefix CABARCH belongs to index volumes: the index check accepts it and the image check
    // refuses it, while PAYROLL passes as an image volume.
    EXPECT_EQ(IuValidIndexVol("CABARCH-001A", nullptr, nullptr), 1);
    EXPECT_EQ(IuValidImageVol("CABARCH-001A", nullptr, nullptr), 0);
    EXPECT_EQ(IuValidImageVol("PAYROLL-001A", nullptr, nullptr), 1);
    for (const auto& [prefix, valid] : {std::pair {"PAY_ROLL1", 1}, std::pair {"", 0}, std::pair {"PAY-ROLL", 0}})
        EXPECT_EQ(IuValidVolPrefix(prefix), valid) << prefix;
}

TEST(Volumes, WordsAndVolumeInformation)
{
    // Each call takes one word off the front of the text and the blank after it. The suffix (dup)
    // is not part of the answer; it only sets the flag, which the next call puts back to 0.
    std::string text = "VOL-001A(dup) extra";
    int duplicate = 0;
    EXPECT_EQ(IuVolBrk(text, duplicate), "VOL-001A");
    EXPECT_EQ(duplicate, 1);
    EXPECT_EQ(text, "extra");
    EXPECT_EQ(IuVolBrk(text, duplicate), "extra");
    EXPECT_EQ(duplicate, 0);
    EXPECT_EQ(IuVolBrk(text, duplicate), std::nullopt);

    struct Case {
        const char* values;
        std::int32_t images;
        std::int32_t space;
        bool archived;
        bool duplicated;
    };
    // A single number is the space left; with two numbers the first is the image count. The third
    // word decides archived and the fourth duplicated, and NEVER in either place gives no positive
    // time.
    for (const Case& c : {Case {"500", 0, 500, false, false}, Case {"12 500", 12, 500, false, false},
             Case {"12 500 01/05/2001 NEVER", 12, 500, true, false},
             Case {"12 500 NEVER 02/03/2002", 12, 500, false, true}}) {
        abva_t record;
        // The name keeps 14 characters of the key: PAYROLL-001A is 12, so the dash and the L still
        // fit.
        record.abva_key = "PAYROLL-001A-LONGER-THAN-FOURTEEN";
        record.abva_value = "March payroll";
        record.abva_value2 = c.values;
        VolumeInfo info;
        EXPECT_EQ(IuGetVolInfo(record, info), 0);
        EXPECT_EQ(info.name, "PAYROLL-001A-L");
        EXPECT_EQ(info.description, "March payroll");
        EXPECT_EQ(info.images, c.images) << c.values;
        EXPECT_EQ(info.space_left, c.space) << c.values;
        EXPECT_EQ(info.archived > 0, c.archived) << c.values;
        EXPECT_EQ(info.duplicated > 0, c.duplicated) << c.values;
    }
}

class VolumeRecords : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        start_server();
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // without a login.
        ASSERT_EQ(login(), 0u);
    }

    // The cabinet must exist on the test server before the open request, and it becomes the
    // client's current cabinet only after the server has accepted it.
    void open_cabinet(const std::string& name)
    {
        test_server->cabinet(name);
        cab_t cabinet;
        cabinet.cab_cabid = name;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        IuSetCurrentCab(&cabinet);
    }

    // Reads the row over the same request path as the client. A failed read becomes nullopt, so a
    // missing row can be told from a row with an empty value.
    static std::optional<std::string> default_volume()
    {
        abv_t row;
        row.abv_class = "VOLUME";
        row.abv_key = "DEFAULT";
        if (api_send(KelGetServerKel(), SvrRecRead, {10035, &row, WireSlot()}) != 0)
            return std::nullopt;
        return row.abv_value.str();
    }

    static std::optional<std::string> setup_value(const std::string& name, const std::string& key)
    {
        abva_t row;
        row.abva_class = name;
        row.abva_key = key;
        if (api_send(KelGetServerKel(), SvrRecRead, {10001, &row, WireSlot()}) != 0)
            return std::nullopt;
        return row.abva_value.str();
    }

    static std::string current_image_volume()
    {
        std::string name = "stale";
        EXPECT_EQ(IuCurrentImageVol(name), 0u);
        return name;
    }
};

TEST_F(VolumeRecords, ACabinetWithoutAVolumeRowGetsOneWithItsName)
{
    open_cabinet("PAYROLLARCHV"); // 12 characters
    // This first lookup answers an empty name because the volume has no CREATEDVOL row yet, but it
    // leaves a default volume row and a CURVOL row behind.
    EXPECT_EQ(current_image_volume(), "");
    EXPECT_EQ(default_volume(), "PAYROLLARCHV");
    // The current volume's prefix is cut to 11, its part so that the name has 14.
    EXPECT_EQ(setup_value("CURVOL", "PAYROLLARCH"), "001A");
    // 11 characters of prefix, a dash and 2 of the part 001A make 14, hence PAYROLLARCH-00.
    test_server->add_setup_row("north", "CREATEDVOL", "PAYROLLARCH-00", "first");
    EXPECT_EQ(current_image_volume(), "PAYROLLARCH-00");
    // The next volume's prefix is cut to 9.
    std::string prefix;
    EXPECT_EQ(IuNextImageVol(prefix), 0u);
    EXPECT_EQ(prefix, "PAYROLLAR");
}

TEST_F(VolumeRecords, CurrentVolumesOnceCreated)
{
    open_cabinet("PAYROLL2024");
    // Before the cabinet has a volume row the next prefix is its name; none is made.
    std::string prefix;
    EXPECT_EQ(IuNextImageVol(prefix), 0u);
    EXPECT_EQ(prefix, "PAYROLL20");
    EXPECT_EQ(default_volume(), std::nullopt);

    // The row's value differs from the cabinet name, so the later answers show that the row wins
    // over the name once it exists.
    abv_t row;
    row.abv_class = "VOLUME";
    row.abv_key = "DEFAULT";
    row.abv_value = "PAYROLL";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10034, &row, WireSlot()}), 0u);
    test_server->add_setup_row("north", "CURVOL", "PAYROLL", "012B");
    EXPECT_EQ(current_image_volume(), "");
    EXPECT_EQ(IuCreatedVol("PAYROLL-012B"), 0);
    test_server->add_setup_row("north", "CREATEDVOL", "PAYROLL-012B", "March", "12 500 NEVER NEVER");
    EXPECT_EQ(current_image_volume(), "PAYROLL-012B");
    EXPECT_EQ(IuNextImageVol(prefix), 0u);
    EXPECT_EQ(prefix, "PAYROLL");
    // Null, a bare piece of the prefix and a volume without a row all count as not created; only
    // the full name matches.
    for (const char* name : {static_cast<const char*>(nullptr), "PAY", "PAYROLL-013A"})
        EXPECT_EQ(IuCreatedVol(name), 0) << (name ? name : "null");
    EXPECT_EQ(IuCreatedVol("PAYROLL-012B"), 1);

    // Index volumes: CABARCH with its own current part.
    std::string name = "stale";
    EXPECT_EQ(IuCurrentIndexVol(name), 0u);
    EXPECT_EQ(name, "");
    // The first index lookup stored this starting part by itself, just as the image lookup does
    // for its own prefix.
    EXPECT_EQ(setup_value("CURVOL", "CABARCH"), "001A");
    test_server->add_setup_row("north", "CREATEDVOL", "CABARCH-001A", "index");
    EXPECT_EQ(IuCurrentIndexVol(name), 0u);
    EXPECT_EQ(name, "CABARCH-001A");
    EXPECT_EQ(IuNextIndexVol(prefix), 0u);
    EXPECT_EQ(prefix, "CABARCH");
}

TEST_F(VolumeRecords, RequestFailuresAreReturned)
{
    // No cabinet is open: the cabinet's row is not found and cannot be added.
    std::string name = "stale";
    EXPECT_NE(IuCurrentImageVol(name), 0u);
    EXPECT_EQ(name, "");
}

} // namespace
