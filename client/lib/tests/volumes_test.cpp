#include "client/lib/tasutil/volumes.h"

#include <gtest/gtest.h>

namespace {

TEST(Volumes, NamesPrefixesAndParts)
{
    struct Case {
        const char* name;
        int valid;
        const char* prefix;
        const char* part;
    };
    const Case cases[] = {
        {"X-001A", 1, "X", "001A"}, {"X-12B", 1, "X", "12B"}, {"X-COPY1", 1, "X", "COPY1"},
        {"X-01C", 0, "X", "01C"}, {"X-1A2B", 0, "X", "1A2B"}, {"X-", 0, "", ""}, {"NODASHNAME", 0, "", ""},
        {"PAYROLL-012B", 1, "PAYROLL", "012B"}, {"ABCDEFGHIJKLMNOP-1A", 0, "", ""},
        {"AB-0000000000000001A", 0, "AB", "000000000000"}, // the part ends at the 15th character
        {nullptr, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string prefix = "stale", part = "stale";
        EXPECT_EQ(IuValidVol(c.name, &prefix, &part), c.valid) << (c.name ? c.name : "null");
        EXPECT_EQ(prefix, c.prefix) << (c.name ? c.name : "null");
        EXPECT_EQ(part, c.part) << (c.name ? c.name : "null");
    }
    EXPECT_EQ(IuValidVol("X-001A", nullptr, nullptr), 1);
    EXPECT_EQ(IuValidIndexVol("CABARCH-001A", nullptr, nullptr), 1);
    EXPECT_EQ(IuValidImageVol("CABARCH-001A", nullptr, nullptr), 0);
    EXPECT_EQ(IuValidImageVol("PAYROLL-001A", nullptr, nullptr), 1);
    for (const auto& [prefix, valid] : {std::pair {"PAY_ROLL1", 1}, std::pair {"", 0}, std::pair {"PAY-ROLL", 0}})
        EXPECT_EQ(IuValidVolPrefix(prefix), valid) << prefix;
}

TEST(Volumes, WordsAndVolumeInformation)
{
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
    for (const Case& c : {Case {"500", 0, 500, false, false}, Case {"12 500", 12, 500, false, false},
             Case {"12 500 01/05/2001 NEVER", 12, 500, true, false},
             Case {"12 500 NEVER 02/03/2002", 12, 500, false, true}}) {
        abva_t record;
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

} // namespace
