/*
 * Checks how text moves between an edit control and a typed value, and when the current folder is
 * moved off removable media. The first group types into a real child window, reads it with
 * TasGetEditText and shows the value again with TasDisplayEditText, so both directions are tested
 * on one variable. Because a read reports 1 just for a changed value, the steps in a test build on
 * the value left by the step before and cannot be reordered freely. The second group feeds
 * TasResetDrive a made-up mount table and device tree.
 */
#include "client_fixture.h"

#include "client/lib/taswcf/edit_fields.h"

#include <cstring>
#include <fstream>

using namespace win;

namespace {

class EditFields : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        // The control is a child of owner under the id in field, which is how the calls under test
        // find it.
        edit = CreateWindowEx(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 50, 10, owner, control_id(field),
            nullptr, nullptr);
        ASSERT_TRUE(edit);
    }

    // Types the text and reads it into the value; the result of TasGetEditText.
    template <class T> int type_into(const std::string& typed, T& value, int type, const char* mask = "")
    {
        SetWindowText(edit, typed);
        // The size passed is that of the variable itself; for a char array this is its full
        // length, so text[6] can take five characters and the terminator.
        return TasGetEditText(owner, field, &value, sizeof value, type, mask);
    }
    template <class T> std::string shown(const T& value, int type, const char* mask = "")
    {
        TasDisplayEditText(owner, field, &value, type, mask);
        return GetWindowText(edit);
    }

    // Must not be 0, since id 0 stands for the window itself in the text calls below.
    static constexpr int field = 9;
    HWND edit = nullptr;
};

TEST_F(EditFields, EachTypeReadsOnlyAChangeAndShowsBack)
{
    std::int32_t number = 0;
    EXPECT_EQ(type_into("  42 ", number, 0), 1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(type_into("42", number, 1), 0); // the same value: no change
    // Too large a number is held at the greatest 32-bit value instead of wrapping round.
    EXPECT_EQ(type_into("99999999999", number, 1), 1);
    EXPECT_EQ(number, 2147483647);
    EXPECT_EQ(shown(number, 0), "2147483647");

    double real = 0;
    // The currency sign and the comma are skipped, and a trailing CR makes the amount negative.
    EXPECT_EQ(type_into("$1,234.50 CR", real, 2), 1);
    EXPECT_DOUBLE_EQ(real, -1234.5);
    EXPECT_EQ(shown(real, 2), "-1234.500000");
    float single = 0;
    EXPECT_EQ(type_into("2.5", single, 7), 1);
    EXPECT_EQ(shown(single, 7), "2.500000");

    char text[6] = "old";
    EXPECT_EQ(type_into("  longer text ", text, 3), 1);
    EXPECT_STREQ(text, "longe");
    // "longer" is cut to "longe" before it is compared, so this is no change.
    EXPECT_EQ(type_into("longer", text, 3), 0);
    EXPECT_EQ(shown(text, 3), "longe");

    KelDate date = 0;
    EXPECT_EQ(type_into("1/5/2001", date, 4), 1);
    EXPECT_EQ(GetWindowText(edit), "01/05/2001"); // the control is rewritten
    EXPECT_EQ(shown(date, 4, "YYYY-MM-DD"), "2001-01-05");
    // Text that is no date counts as a change to 0, and the control is emptied to match.
    EXPECT_EQ(type_into("no date", date, 4), 1);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(GetWindowText(edit), "");
    EXPECT_EQ(shown(date, 4, "YYYY-MM-DD"), "");

    KelTime time = 0;
    EXPECT_EQ(type_into("13:05", time, 5), 1);
    EXPECT_EQ(time, 13 * 3600 + 5 * 60);
    EXPECT_EQ(GetWindowText(edit), "13:05");

    std::int32_t tenths = 0;
    // The value is kept in tenths: 12.34 becomes 123 and shows as 12.3.
    EXPECT_EQ(type_into("12.34", tenths, 6), 1);
    EXPECT_EQ(tenths, 123);
    EXPECT_EQ(shown(tenths, 6), "12.3");

    std::int32_t money = 0;
    // MD2 keeps two decimals as a whole number. 1,234.567 becomes 123456, so the third decimal is
    // cut off and not rounded up to 123457.
    EXPECT_EQ(type_into("$1,234.567", money, 8, "MD2"), 1);
    EXPECT_EQ(money, 123456);
    EXPECT_EQ(shown(money, 8, "MD2,$"), "$1,234.56");
    double double_money = 0;
    EXPECT_EQ(type_into("-0.5", double_money, 9), 1);
    EXPECT_EQ(shown(double_money, 9, "MD2C"), "0.50CR");

    // A buffer smaller than the type's value and an unknown type read nothing.
    char small[2] = {};
    SetWindowText(edit, "7");
    EXPECT_EQ(TasGetEditText(owner, field, small, sizeof small, 0, ""), 0);
    EXPECT_EQ(TasGetEditText(owner, field, &number, sizeof number, 11, ""), 0);
}

TEST_F(EditFields, ZipCodes)
{
    // Nine digits and the terminator. The variable keeps its value from case to case, so a refused
    // entry expects what the last accepted one stored. Just the digits are stored; the hyphen
    // after the fifth comes back on display.
    char zip[10] = "";
    struct Case {
        const char* typed;
        int changed;
        const char* stored;
        const char* shown;
    };
    for (const Case& c : {Case {"12345-6789", 1, "123456789", "12345-6789"}, Case {"12345-678", 1, "12345678", "12345-678"},
             Case {"1234567890", 0, "12345678", "12345-678"}, Case {" 12 345 ", 1, "12345", "12345"},
             Case {"1234-56789", 0, "12345", "12345"}, Case {"12a45", 0, "12345", "12345"}}) {
        EXPECT_EQ(type_into(c.typed, zip, 10), c.changed) << c.typed;
        EXPECT_STREQ(zip, c.stored) << c.typed;
        EXPECT_EQ(shown(zip, 10), c.shown) << c.typed;
    }
}

TEST_F(EditFields, MultiLineTextConvertsLineEndsBothWays)
{
    // A line end that is already CR LF is not doubled; reading turns both kinds back into a plain
    // newline.
    TasTextSetString(owner, field, "one\ntwo\r\nthree");
    EXPECT_EQ(GetWindowText(edit), "one\r\ntwo\r\nthree");
    EXPECT_EQ(TasTextGetString(owner, field), "one\ntwo\nthree");
    TasTextSetString(owner, 0, "title\n");
    EXPECT_EQ(GetWindowText(owner), "title\r\n");
    EXPECT_EQ(TasTextGetString(owner, 0), "title\n");
}

} // namespace

namespace {

class ResetDrive : public ClientLibTest {
protected:
    void TearDown() override
    {
        // The test ends inside the fixture's own folder, so the process leaves it before the base
        // class tears down. Clearing the sources keeps later tests off the made-up files.
        std::filesystem::current_path(original);
        reset_drive_set_sources({}, {});
        ClientLibTest::TearDown();
    }
    std::filesystem::path original = std::filesystem::current_path();
};

TEST_F(ResetDrive, LeavesRemovableMediaForTheTemporaryFolder)
{
    namespace fs = std::filesystem;
    // A fixed disk at / and a removable one's partition mounted at usb (blank in its name).
    const fs::path usb = dir.path() / "usb stick";
    const fs::path fixed = dir.path() / "fixed";
    const fs::path sys = dir.path() / "sys";
    fs::create_directories(usb / "sub");
    fs::create_directories(fixed);
    fs::create_directories(sys / "devices/sda");
    // The partition has no "removable" file of its own; the flag lies one level up, with its disk
    // sdb.
    fs::create_directories(sys / "devices/sdb/sdb1");
    fs::create_directories(sys / "dev/block");
    std::ofstream(sys / "devices/sda/removable") << "0\n";
    std::ofstream(sys / "devices/sdb/removable") << "1\n";
    fs::create_directory_symlink("../../devices/sda", sys / "dev/block/8:0");
    fs::create_directory_symlink("../../devices/sdb/sdb1", sys / "dev/block/8:17");
    std::string usb_point = usb.string();
    // The mount table writes a blank in a path as the octal escape \040, so the reader has to turn
    // it back to match the folder.
    usb_point.replace(usb_point.find(' '), 1, "\\040");
    std::ofstream(dir.path() / "mountinfo") << "22 1 8:0 / / rw - ext4 /dev/sda rw\n"
                                            << "30 22 8:17 / " << usb_point << " rw - vfat /dev/sdb1 rw\n";
    reset_drive_set_sources(dir.str("mountinfo"), sys.string());

    fs::current_path(fixed);
    TasResetDrive();
    EXPECT_EQ(fs::current_path(), fixed);
    // The folder lies under both / and the stick's mount point. The longer match decides, which
    // leads to 8:17 and its removable disk.
    fs::current_path(usb / "sub");
    TasResetDrive();
    EXPECT_EQ(fs::current_path(), fs::path(dir.str("tmp")));
}

} // namespace
