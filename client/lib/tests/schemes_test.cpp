#include "client_fixture.h"

#include "client/lib/taswcf/schemes.h"

#include <fstream>

using namespace win;

namespace {

namespace fs = std::filesystem;

class Schemes : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        zun_putenv("OMRA=" + dir.str("omra"));
        fs::create_directories(dir.path() / "omra/schemes");
    }
    void TearDown() override
    {
        schemes_reset();
        ClientLibTest::TearDown();
    }
    void write_index(const std::string& text) { std::ofstream(schemes() / "srch_idx", std::ios::binary) << text; }
    std::string index() const { return read_file((schemes() / "srch_idx").string()); }
    fs::path schemes() const { return dir.path() / "omra/schemes"; }
};

TEST_F(Schemes, NamesNumbersVersionsAndDeletion)
{
    // A name holding "=" is split at the last one; lines without one are skipped.
    write_index("a=b=5\r\nno equals sign\r\nplain=2\r\n");
    EXPECT_EQ(TasGetScheme("srch", 0), "a=b");
    EXPECT_EQ(TasGetScheme("srch", 1), "plain");
    EXPECT_EQ(TasGetScheme("srch", 2), std::nullopt);
    EXPECT_EQ(TasGetScheme("srch", 0), "a=b"); // a new listing
    schemes_reset();
    std::ofstream(schemes() / "srch0005", std::ios::binary) << "data";
    auto scheme = TasOpenScheme("srch", "a=b", "rb", 0);
    ASSERT_TRUE(scheme);
    char data[4] = {};
    EXPECT_EQ(scheme->read(data, 4), 4u);
    TasCloseScheme(scheme);
    EXPECT_FALSE(scheme);

    // A new name takes the largest number plus one; its version word leads the data.
    write_index("one=1\r\ntwo=2\r\nnine=9\r\n");
    scheme = TasOpenScheme("srch", "new", "wb", 0x0103);
    ASSERT_TRUE(scheme);
    scheme->write("xy", 2);
    TasCloseScheme(scheme);
    EXPECT_EQ(read_file((schemes() / "srch0010").string()), std::string("\x03\x01xy", 4));
    EXPECT_EQ(index(), "one=1\r\ntwo=2\r\nnine=9\r\nnew=10\r\n");

    // The same version reads; another shows the box and gives nothing.
    scheme = TasOpenScheme("srch", "new", "rb", 0x0103);
    ASSERT_TRUE(scheme);
    EXPECT_EQ(scheme->read(data, 2), 2u);
    EXPECT_EQ(std::string(data, 2), "xy");
    TasCloseScheme(scheme);
    ui.answer_message_box(IDOK);
    EXPECT_FALSE(TasOpenScheme("srch", "new", "rb", 0x0104));
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text,
        "Scheme is not compatible with this version.\nDelete and re-create the scheme again.");

    // Opening an unknown name for reading adds it to the index and fails.
    EXPECT_FALSE(TasOpenScheme("srch", "ghost", "rb", 0));
    EXPECT_EQ(index(), "one=1\r\ntwo=2\r\nnine=9\r\nnew=10\r\nghost=11\r\n");

    EXPECT_NE(TasDeleteScheme("srch", "new"), 0);
    EXPECT_FALSE(fs::exists(schemes() / "srch0010"));
    EXPECT_EQ(index(), "one=1\r\ntwo=2\r\nnine=9\r\nghost=11\r\n");
    EXPECT_EQ(TasDeleteScheme("srch", "new"), 0) << "a name the index does not hold";

    // Deleting the only scheme leaves an empty index and no other file behind.
    write_index("only=1\r\n");
    std::ofstream(schemes() / "srch0001") << "x";
    EXPECT_NE(TasDeleteScheme("srch", "only"), 0);
    EXPECT_EQ(index(), "");
    EXPECT_FALSE(fs::exists(schemes() / "srch0001"));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(schemes()))
        ++files;
    EXPECT_EQ(files, 2); // the index and srch0005
}

TEST_F(Schemes, ComboBoxSelectsTheExactNameOrAddsIt)
{
    const HWND combo = CreateWindowEx(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | CBS_HASSTRINGS,
        0, 0, 80, 60, owner, control_id(4), nullptr, nullptr);
    ASSERT_TRUE(combo);
    for (std::string item : {"Other", "Main"})
        SendMessage(combo, CB_ADDSTRING, 0, to_lparam(item.data()));
    TasUpdateSchemeBox(owner, 4, "main");
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT), 3);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), 2);
    TasUpdateSchemeBox(owner, 4, "Main");
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT), 3);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), 1);
}

} // namespace
