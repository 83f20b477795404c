/*
 * Checks how error words are built and split, how the place of the last error is kept, and how
 * messages are found. A word holds the error number in its upper 16 bits and a detail in the lower
 * 16, whose meaning depends on the number. The recorded place, the debug level and the environment
 * overlay outlive a single call, so the fixture resets them before each test and then selects the
 * English fixture messages.
 */
#include "api/core/services/errors.h"

#include "api/core/requests/debug_level.h"
#include "base/env_overlay.h"

#include <gtest/gtest.h>

namespace {

class Errors : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The overlay is cleared before the two variables are set, otherwise they would be lost
        // again.
        env_overlay_reset();
        errors_reset();
        debug_level_reset();
        zun_putenv(std::string("OMRA=") + KELORA_FIXTURES + "/omra");
        zun_putenv("KELLANG=en");
    }
};

ErrorWord word(int number, int detail = 0)
{
    // The mask keeps a negative or oversized detail out of the number. For example, 158 with
    // 0x0102 gives 0x009E0102.
    return (static_cast<ErrorWord>(number) << 16) | static_cast<ErrorWord>(detail & 0xFFFF);
}

TEST_F(Errors, KelErrRecordsThePlaceAndReturnsTheNumberShifted)
{
    EXPECT_EQ(KelErr("/src/kel/api/api_send.c", 1049, "no host", 19), word(19));
    auto place = KelErrLoc();
    EXPECT_EQ(place.file, "api_send.c");
    EXPECT_EQ(place.line, 1049);
    EXPECT_EQ(place.text, "no host");

    // Backslashes separate directories too, and the name is cut to 14 characters, here a to n. The
    // empty text replaces the earlier "no host".
    KelErr("C:\\src\\abcdefghijklmnopqrst.c", 7, {}, 3);
    place = KelErrLoc();
    EXPECT_EQ(place.file, "abcdefghijklmn");
    EXPECT_EQ(place.text, "");
    EXPECT_EQ(KelErr("x.c", 1, std::string(400, 'a'), 1), word(1));
    EXPECT_EQ(KelErrMsg().size(), 255u);
}

TEST_F(Errors, TrapNumbersLeaveThePlaceButKelErrSetRecordsIt)
{
    KelErr("first.c", 10, "kept", 3);
    // The word is still returned for 251, but the place recorded for error 3 stays.
    EXPECT_EQ(KelErr("trap.c", 20, "ignored", 251), word(251));
    EXPECT_EQ(KelErrLoc().file, "first.c");
    EXPECT_EQ(KelErrSet("set.c", 30, "set", word(251, 9)), word(251, 9));
    EXPECT_EQ(KelErrLoc().file, "set.c");
    EXPECT_EQ(KelErrLoc().line, 30);
}

TEST_F(Errors, KelFailRecordsTheCallersOwnPlace)
{
    // The failing call has to stay on the very next line; anything put between the two makes the
    // expected line number wrong.
    const int line = __LINE__ + 1;
    EXPECT_EQ(kel_fail(ERR_FILE_OPEN, "/tmp/x"), word(3));
    EXPECT_EQ(KelErrLoc().file, "errors_test.cp");  // cut to 14 characters
    EXPECT_EQ(KelErrLoc().line, line);
}

TEST_F(Errors, DetailsAreReadByClass)
{
    EXPECT_EQ(KelErrNo(word(232, 5)), 232);
    EXPECT_EQ(KelErrType(word(158, 0x0102)), ERRCLASS_GENERAL);
    // The upper detail byte is the sense code and the lower one the qualifier. For error 105 the
    // file number is in the upper byte and the error number in the lower.
    EXPECT_EQ(KelErrSCSISenseCodeNo(word(158, 0x0102)), 1);
    EXPECT_EQ(KelErrSCSIQualifierNo(word(158, 0x0102)), 2);
    EXPECT_EQ(KelErrISAMErrNo(word(105, 0x0207)), 7);
    EXPECT_EQ(KelErrISAMFileNo(word(105, 0x0207)), 2);
    EXPECT_EQ(KelErrISAMErrNo(word(124, 0x0207)), 0);
    // This detail is read as a signed 16-bit value, so 0xFFFE means -2.
    EXPECT_EQ(KelErrKIPPNo(word(130, 0xFFFE)), -2);
    EXPECT_EQ(KelErrICRNo(word(177, 673)), 673);
    EXPECT_EQ(KelErrFaxNo(word(218, 0xFFFF)), -1);
    EXPECT_EQ(KelErrPrintNo(word(227, 4)), 4);
    EXPECT_EQ(KelErrPrintNo(word(229, 4)), 0);
    // Pairs of error number and expected class; 0 means the number belongs to no class.
    const std::pair<int, int> classes[] = {{101, 100}, {123, 100}, {126, 125}, {151, 150}, {173, 150},
                                           {176, 175}, {216, 200}, {223, 200}, {226, 225}, {229, 0}, {1, 0}};
    for (auto [number, type] : classes)
        EXPECT_EQ(KelErrType(word(number)), type) << number;
}

TEST_F(Errors, MessageFilesAnswerKeysAndFallBackToNumbers)
{
    EXPECT_EQ(KelErrStr(word(230)), "End of data \nno more records");
    EXPECT_EQ(KelErrStr(word(62)), "Insert volume");
    EXPECT_EQ(KelErrStr(word(19)), "Host not found");
    EXPECT_EQ(KelErrStr(word(231)), "231");
    EXPECT_EQ(KelGetMessage("nocolon", message_file_path("ApiMsgDB")), std::nullopt);
    // No reset follows, so the language change has to take effect at the next lookup. Without a
    // French text the number is shown.
    zun_putenv("KELLANG=fr");
    EXPECT_EQ(KelErrStr(word(230)), "230");
}

TEST_F(Errors, DeviceTextsUseTheirKeysAndNeverAStaleOne)
{
    EXPECT_EQ(KelErrSCSIStr(word(151, 0x0204)), "Medium error");
    // An unknown pair yields its key, built from both detail bytes in hexadecimal, and not the
    // text found just before.
    EXPECT_EQ(KelErrSCSIStr(word(151, 0x0205)), "SCSI-02-05");
    EXPECT_EQ(KelErrSCSIStr(word(152)), "Informational");
    EXPECT_EQ(KelErrSCSIStr(word(160, 0x0107)), "CAM failure");
    EXPECT_EQ(KelErrSCSIStr(word(161, 0xAB0C)), "IDE-AB-0C");
    EXPECT_EQ(KelErrSCSIStr(word(170)), "170");
}

TEST_F(Errors, FaxTexts)
{
    EXPECT_EQ(KelErrFaxStr(word(218, 2)), "The fax server is busy");
    EXPECT_EQ(KelErrFaxStr(word(218, 16)), "Internal faxserver error");
    EXPECT_EQ(KelErrFaxStr(word(218, 25)), "Internal faxserver error");
    EXPECT_EQ(KelErrFaxStr(word(218, 0)), "218");
    // An error that is not a fax error gets its ordinary message.
    EXPECT_EQ(KelErrFaxStr(word(230)), "End of data \nno more records");
}

TEST_F(Errors, InternalErrorsByClassAndDebug)
{
    EXPECT_FALSE(KelErrInternal(word(230)));
    EXPECT_TRUE(KelErrInternal(word(501)));
    EXPECT_TRUE(KelErrInternal(word(45)));
    EXPECT_TRUE(KelErrInternal(word(103)));
    EXPECT_FALSE(KelErrInternal(word(104)));
    EXPECT_TRUE(KelErrInternal(word(152)));
    EXPECT_TRUE(KelErrInternal(word(176)));
    // For 177 and 216 the detail decides: 685 and 6 are not internal, 1 and 7 are.
    EXPECT_FALSE(KelErrInternal(word(177, 685)));
    EXPECT_TRUE(KelErrInternal(word(177, 1)));
    EXPECT_TRUE(KelErrInternal(word(216, 7)));
    EXPECT_FALSE(KelErrInternal(word(216, 6)));
    EXPECT_FALSE(KelErrInternal(word(130)));
    // DEBUG is read once, at the first call.
    zun_putenv("DEBUG=Yes");
    EXPECT_FALSE(KelErrInternal(word(230)));
    errors_reset();
    // With debugging on, even the ordinary end-of-data error counts as internal.
    EXPECT_TRUE(KelErrInternal(word(230)));
}

TEST_F(Errors, DebugLevelFromDebug)
{
    const std::pair<const char*, int> cases[] = {{"yes", 1}, {"Y", 1}, {"9", 9}, {"abc", 0}, {"", 0}};
    for (auto [value, level] : cases) {
        // Each value needs a fresh reading, so the level is reset before DEBUG changes.
        debug_level_reset();
        zun_putenv(std::string("DEBUG=") + value);
        EXPECT_EQ(KelDebugLevel(), level) << value;
    }
    debug_level_reset();
    zun_clearenv();
    EXPECT_EQ(KelDebugLevel(), 0);
    // A level set directly applies although the environment holds no DEBUG.
    EXPECT_EQ(KelDebugLevelSet(9), 9);
    EXPECT_EQ(KelDebugLevel(), 9);
}

} // namespace
