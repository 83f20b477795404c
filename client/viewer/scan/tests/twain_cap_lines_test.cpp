/*
 * Checks the text lines that carry a TWAIN capability value as "type,value", from text to
 * container, back to text, and through an ini file. The first tests build containers from lines
 * and inspect their bytes, sizes and the text they give back; the later ones start from containers
 * made by hand, then store lines under a section and capability number. Containers are movable
 * memory blocks that the tests own, so each non-null handle is freed by the test or by a helper
 * that takes it over.
 */
#include "client/viewer/scan/twain_cap_lines.h"

#include "platform/sys/movable_memory.h"
#include "platform/twain/containers.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Block {
    std::size_t size = 0;
    std::vector<std::byte> bytes;
};

// Takes over the handle: the bytes are copied out while the block is locked, then the block is
// freed, so the caller must not use the handle again.
Block take(TW_HANDLE handle)
{
    Block block;
    block.size = sys::GlobalSize(handle);
    const auto* bytes = static_cast<const std::byte*>(sys::GlobalLock(handle));
    block.bytes.assign(bytes, bytes + block.size);
    sys::GlobalUnlock(handle);
    sys::GlobalFree(handle);
    return block;
}

TEST(TwainCapLines, PixelTypeLineLoadsIntoAnEightByteOneValue)
{
    TW_HANDLE handle = twain_cap_line_container("4,2");
    ASSERT_NE(handle, nullptr);
    const Block block = take(handle);
    EXPECT_EQ(block.size, 8u);
    std::uint16_t type = 0, item = 0;
    std::memcpy(&type, block.bytes.data(), 2);
    std::memcpy(&item, block.bytes.data() + 2, 2);
    EXPECT_EQ(type, TWTY_UINT16);
    EXPECT_EQ(item, 2);
}

TEST(TwainCapLines, LinesGoBackAndForthThroughTheirContainers)
{
    const std::string long_text(300, 'x');
    struct Case {
        std::string line;
        std::size_t container_size;
        std::string written_back;
    };
    // Each size is 6 bytes plus the item: 1 byte for type 0, 2 for types 1 and 6, 4 for 5 and 7,
    // 16 for the four numbers of type 8. The text items take 34, 66 and 256 bytes, the last one a
    // terminator, hence the cuts at 33 and 255 characters. The largest unsigned value comes back
    // as -1.
    const Case cases[] = {
        {"0,-5", 7, "0,-5"},
        {"1,-1", 8, "1,-1"},
        {"6,1", 8, "6,1"},
        {"5,4294967295", 10, "5,-1"},
        {"7,300", 10, "7,300"},
        {"8,0,0,8,11", 22, "8,0,0,8,11"},
        {"9,ABC-123", 40, "9,ABC-123"},
        {"10,two,fields", 72, "10,two"},
        {"12," + long_text, 262, "12," + long_text.substr(0, 255)},
        {"9," + long_text, 40, "9," + long_text.substr(0, 33)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TW_HANDLE handle = twain_cap_line_container(c.line);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(sys::GlobalSize(handle), c.container_size);
        EXPECT_EQ(twain_cap_line_value(TWON_ONEVALUE, handle), c.written_back);
        sys::GlobalFree(handle);
    }
}

TEST(TwainCapLines, LinesThatDoNotParseAreSkipped)
{
    // Covers unknown types, missing values, trailing characters, a number beyond 32 bits, type 8
    // with too few or empty parts, and a leading blank.
    for (const char* line : {"", "13,1", "-1,2", "x,2", "4", "4,", "4,abc", "4,2x", "4,99999999999", "8,1,2,3",
             "8,1,,3,4", " 4,2"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(twain_cap_line_container(line), nullptr);
    }
}

TEST(TwainCapLines, OnlyOneValuesMakeLines)
{
    TW_HANDLE pixel = twain::container_block(twain::one_value(TWTY_UINT16, twain::item_from_number(TWTY_UINT16, 2)));
    EXPECT_EQ(twain_cap_line_value(TWON_ONEVALUE, pixel), "4,2");
    EXPECT_EQ(twain_cap_line_value(TWON_ENUMERATION, pixel), std::nullopt);
    sys::GlobalFree(pixel);

    TW_HANDLE resolution = twain::container_block(twain::one_value(TWTY_FIX32, twain::item_from_number(TWTY_FIX32, 200.5)));
    // The fraction 0.5 is 32768 of 65536. Shifted into the high half it sets the sign bit, so the
    // expected text is "7,-2147483448".
    EXPECT_EQ(twain_cap_line_value(TWON_ONEVALUE, resolution), "7," + std::to_string(200 + (32768 << 16)))
        << "the whole part in the low 16 bits, the fraction in the high 16";
    sys::GlobalFree(resolution);

    TW_HANDLE unknown = sys::GlobalAlloc(sys::GHND, 8);
    const std::uint16_t type = 14;
    std::memcpy(sys::GlobalLock(unknown), &type, 2);
    sys::GlobalUnlock(unknown);
    EXPECT_EQ(twain_cap_line_value(TWON_ONEVALUE, unknown), "") << "an unknown item type has an empty value";
    sys::GlobalFree(unknown);

    // Three bytes can't hold a container, which gives no line at all, unlike the empty text for an
    // unknown type.
    TW_HANDLE short_block = sys::GlobalAlloc(sys::GHND, 3);
    EXPECT_EQ(twain_cap_line_value(TWON_ONEVALUE, short_block), std::nullopt);
    sys::GlobalFree(short_block);
}

TEST(TwainCapLines, BareFileNamesAreInTheWindowsFolder)
{
    TempDir windows;
    ScopedProcessEnv windir("WINDIR", windows.str().c_str());
    EXPECT_TRUE(twain_write_cap_line("trelm.ini", "Fast_Scan_3", ICAP_PIXELTYPE, "4,2"));
    // The key is the capability's number in decimal: ICAP_PIXELTYPE is 257.
    EXPECT_EQ(read_file(windows.path() / "trelm.ini"), "[Fast_Scan_3]\n257=4,2\n");
    EXPECT_EQ(twain_read_cap_line("trelm.ini", "Fast_Scan_3", ICAP_PIXELTYPE), "4,2");
    EXPECT_EQ(twain_read_cap_line("trelm.ini", "Fast_Scan_3", ICAP_CONTRAST), std::nullopt);

    TempDir other;
    const std::string path = other.str("scanner.ini");
    const std::string long_value = "12," + std::string(400, 'y');
    EXPECT_TRUE(twain_write_cap_line(path, "Fast_Scan_3", ICAP_BRIGHTNESS, long_value));
    // The value has 403 characters; reading stops at 260, the "12," and 257 of the letters.
    EXPECT_EQ(twain_read_cap_line(path, "Fast_Scan_3", ICAP_BRIGHTNESS), long_value.substr(0, 260));
    EXPECT_FALSE(std::filesystem::exists(windows.path() / "scanner.ini"));
}

} // namespace
