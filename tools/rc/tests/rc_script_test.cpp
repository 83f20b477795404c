/*
 * Runs small resource scripts through the reader and checks the resulting structures, the error
 * texts and the C++ source emitted from them. Scripts and the files they name are entries of an
 * in-memory map, which a lambda serves to read_script in place of the disk. Bitmap, icon and
 * cursor files are assembled byte by byte by helpers, so a test can alter a single field or cut
 * the end off. Expected styles and flags are spelled with the window layer's constants, the same
 * names the scripts use.
 */
#include "platform/win/constants.h"
#include "tools/rc/rc_emit.h"
#include "tools/rc/rc_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace {

using ::testing::HasSubstr;

// Scripts read from memory: path -> text.
rc::Script read(
    const std::map<std::string, std::string>& files, const std::string& path = "main.rc")
{
    // The "inc" folder lets a script name "ids.h" or "mono.bmp" while the map holds "inc/ids.h" or
    // "inc/mono.bmp". The lambda holds files by reference, which is enough because it is used
    // during this call and the map outlives it.
    return rc::read_script(
        path, {"inc"}, [&files](const std::string& name) -> std::optional<std::string> {
            const auto it = files.find(name);
            // A path counts as present only when it matches a key exactly. The nullopt is what
            // sends the search on to the include folder, or ends it in a "cannot find" error.
            if (it == files.end())
                return std::nullopt;
            return it->second;
        });
}

rc::Script read(const std::string& text)
{
    // The fixed name matters to the error test, whose messages begin with "main.rc:".
    return read({{"main.rc", text}});
}

// The styles expected on each control here, whether written with a short form or with CONTROL,
// although no script spells them out.
constexpr std::uint32_t child = win::WS_CHILD | win::WS_VISIBLE;

TEST(RcScript, ShortControlFormsTakeTheirDefaultStyles)
{
    const rc::Script script = read(R"(
        DIALOG_ASK DIALOG 10, 20, 180 + 6, 60
        CAPTION "Prompt"
        FONT 8, "MS Sans Serif"
        BEGIN
            LTEXT "", 101, 7, 7, 166, 20
            EDITTEXT 102, 7, 30, 166, 12, ES_AUTOHSCROLL | NOT WS_TABSTOP
            DEFPUSHBUTTON "OK", IDOK, 30, 44, 50, 14
            AUTORADIOBUTTON "&A", 5, 1, 1, 10, 10, WS_GROUP
            CONTROL "", 103, "msctls_progress32", WS_BORDER, 7, 18, 146, 8, WS_EX_CLIENTEDGE
            ICON "APPICON", -1, 4, 4
        END
        DIALOG_EX DIALOGEX 0, 0, 50, 50, 77
        STYLE WS_POPUP | WS_CAPTION
        {
            CONTROL "x", 1, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, 1, 2, 3, 4, 0, 99
        }
    )");
    ASSERT_EQ(script.dialogs.size(), 2u);
    const rc::Dialog& ask = script.dialogs[0];
    EXPECT_EQ(ask.name.text, "DIALOG_ASK");
    EXPECT_EQ(ask.cx, 186);
    // The script has no STYLE line, so popup, border and system menu are defaults, while
    // WS_CAPTION and DS_SETFONT go with its CAPTION and FONT lines. The second dialog states its
    // own STYLE and must end up with exactly those bits.
    EXPECT_EQ(ask.style,
        win::WS_POPUP | win::WS_BORDER | win::WS_SYSMENU | win::WS_CAPTION | win::DS_SETFONT);
    ASSERT_EQ(ask.controls.size(), 6u);
    EXPECT_EQ(ask.controls[0].class_name, "STATIC");
    EXPECT_EQ(ask.controls[0].style, child | win::SS_LEFT | win::WS_GROUP);
    // NOT removes a default bit: an edit control would otherwise have WS_TABSTOP, while its
    // default WS_BORDER stays.
    EXPECT_EQ(ask.controls[1].style, child | win::ES_AUTOHSCROLL | win::WS_BORDER);
    EXPECT_EQ(ask.controls[2].id, win::IDOK);
    EXPECT_EQ(ask.controls[2].style, child | win::BS_DEFPUSHBUTTON | win::WS_TABSTOP);
    // The radio button has no WS_TABSTOP by default, unlike the push button above; WS_GROUP comes
    // from the script.
    EXPECT_EQ(ask.controls[3].style, child | win::BS_AUTORADIOBUTTON | win::WS_GROUP);
    EXPECT_EQ(ask.controls[4].class_name, "msctls_progress32");
    EXPECT_EQ(ask.controls[4].style, child | win::WS_BORDER);
    // The value after the height is the extended style, so it must not be mixed into style.
    EXPECT_EQ(ask.controls[4].ex_style, win::WS_EX_CLIENTEDGE);
    // This ICON statement stops after x and y; leaving out the size must not be an error.
    EXPECT_EQ(ask.controls[5].text, "APPICON");
    EXPECT_EQ(ask.controls[5].style, child | win::SS_ICON);
    // In the DIALOGEX control the 0 after the height is the extended style and the 99 after it the
    // help id.
    EXPECT_EQ(script.dialogs[1].controls[0].help_id, 99u);
    EXPECT_EQ(script.dialogs[1].style, win::WS_POPUP | win::WS_CAPTION);
}

TEST(RcScript, PreprocessorLinesAreHonoured)
{
    // The BROKEN lines would raise an error if they were parsed, so reading to the end already
    // shows that the inactive branches are skipped.
    const rc::Script script = read({
        {"main.rc",
            "#include <windows.h>\n#include \"ids.h\"\n"
            "#ifdef NEVER\nBROKEN THING\n#else\n"
            "IDD_LOGIN DIALOG 0,0,10,10 BEGIN PUSHBUTTON \"Go\", IDC_GO, 0,0,1,1 END\n#endif\n"
            "#if 0\nALSO BROKEN\n#endif\n"
            "STRINGTABLE BEGIN IDS_ONE, \"one\" END\n"},
        {"inc/ids.h",
            "#ifndef IDS_H\n#define IDS_H\n#define IDD_LOGIN 100 /* the dialog */\n"
            "#define IDC_BASE 1000\n#define IDC_GO (IDC_BASE + 5)\n#define IDS_ONE 1L\n#endif\n"},
    });
    ASSERT_EQ(script.dialogs.size(), 1u);
    EXPECT_EQ(script.dialogs[0].name.number, 100);
    // One define leads to another: IDC_GO becomes (IDC_BASE + 5), which is 1000 + 5.
    EXPECT_EQ(script.dialogs[0].controls[0].id, 1005);
    ASSERT_EQ(script.strings.size(), 1u);
    EXPECT_EQ(script.strings[0].id, 1u);
    // Files are listed in the order they are opened, under the path where they were found. The
    // skipped windows.h is not among them.
    EXPECT_EQ(script.files, (std::vector<std::string> {"main.rc", "inc/ids.h"}));
}

TEST(RcScript, MenusAcceleratorsAndStrings)
{
    // In a raw string the backslashes reach the reader untouched, so it is the reader, not the C++
    // compiler, that has to decode \t, \\, \101 and \x42.
    const rc::Script script = read(R"(
        103 MENU DISCARDABLE
        BEGIN
            POPUP "&Options"
            BEGIN
                MENUITEM "&Vertical", 40025, CHECKED
                MENUITEM SEPARATOR
                POPUP "&Brightness", GRAYED
                BEGIN
                    MENUITEM "&Increase\t]", 40021
                END
                MENUITEM "&Print...", 40011, GRAYED INACTIVE
            END
        END
        104 ACCELERATORS
        BEGIN
            "^C", 40028
            "]", 40021
            "c", 40037, VIRTKEY, CONTROL
            VK_F3, 40042, VIRTKEY, SHIFT, NOINVERT
            65, 7, ASCII, ALT
        END
        STRINGTABLE
        BEGIN
            1 "Say ""hi""\tthen\\go"
            2, "\101\x42"
        END
    )");
    ASSERT_EQ(script.menus.size(), 1u);
    const auto& options = script.menus[0].items.at(0);
    EXPECT_EQ(options.flags, win::MF_POPUP);
    ASSERT_EQ(options.popup.size(), 4u);
    EXPECT_EQ(options.popup[0].flags, win::MF_CHECKED);
    EXPECT_EQ(options.popup[1].flags, win::MF_SEPARATOR);
    EXPECT_EQ(options.popup[2].flags, win::MF_POPUP | win::MF_GRAYED);
    EXPECT_EQ(options.popup[2].popup.at(0).text, "&Increase\t]");
    // The two options are separated by a space instead of a comma, and both must count; INACTIVE
    // gives MF_DISABLED.
    EXPECT_EQ(options.popup[3].flags, win::MF_GRAYED | win::MF_DISABLED);

    const auto& keys = script.accelerators.at(0).entries;
    ASSERT_EQ(keys.size(), 5u);
    // Both lambdas yield three ints, so the narrow fields of Accelerator compare with plain
    // constants and print as numbers on failure.
    auto entry = [](int flags, int key, int command) { return std::tuple {flags, key, command}; };
    auto as_tuple = [](const rc::Accelerator& a) {
        return std::tuple {int {a.flags}, int {a.key}, int {a.command}};
    };
    // ^ turns a letter into its control code: C is the third letter, hence 3. No flag is set
    // because the entry is an ASCII one.
    EXPECT_EQ(as_tuple(keys[0]), entry(0, 3, 40028));
    EXPECT_EQ(as_tuple(keys[1]), entry(0, ']', 40021));
    // With VIRTKEY a quoted letter stands for a key, and letter keys have upper-case codes, so "c"
    // becomes 'C'.
    EXPECT_EQ(as_tuple(keys[2]), entry(win::FVIRTKEY | win::FCONTROL, 'C', 40037));
    EXPECT_EQ(
        as_tuple(keys[3]), entry(win::FVIRTKEY | win::FSHIFT | win::FNOINVERT, win::VK_F3, 40042));
    EXPECT_EQ(as_tuple(keys[4]), entry(win::FALT, 65, 7));

    // This entry has no comma between id and text, and the next one has; both forms are accepted.
    // A doubled quote inside the text gives one quote.
    EXPECT_EQ(script.strings.at(0).text, "Say \"hi\"\tthen\\go");
    // Octal 101 is 65, 'A', and hexadecimal 42 is 66, 'B'.
    EXPECT_EQ(script.strings.at(1).text, "AB");
}

TEST(RcScript, ErrorsNameTheFileAndLine)
{
    // Each script must fail, and the line is where the reader stands when it notices: an END or
    // #endif missing at the end of the text is reported on the line after the last newline. The
    // pair D and d shows that names differing only in case collide.
    const std::pair<std::string, std::string> cases[] = {
        {"D DIALOG 0,0,1,1\nSTYLE WS_POPUP | NO_SUCH_STYLE\nBEGIN END",
            "main.rc:2: unknown name NO_SUCH_STYLE"},
        {"B CURSOR \"x.cur\"", "main.rc:1: cannot find x.cur"},
        {"B RCDATA \"x.bin\"", "main.rc:1: resource type RCDATA is not supported"},
        {"B BITMAP \"x.bmp\"", "main.rc:1: cannot find x.bmp"},
        {"D DIALOG 0,0,1,1 BEGIN END\nd DIALOG 0,0,1,1 BEGIN END",
            "main.rc:2: dialog d is defined twice"},
        {"STRINGTABLE BEGIN 1 \"a\"\n1 \"b\" END", "main.rc:2: string 1 is defined twice"},
        {"STRINGTABLE BEGIN 1 \"open", "main.rc:1: string is not closed"},
        {"#include \"missing.h\"", "main.rc:1: cannot find missing.h"},
        {"D DIALOG 0,0,1,1 BEGIN\nLTEXT \"a\", 1, 0, 0, 1, 1\n", "main.rc:3: END missing"},
        {"#define F(x) x\n", "main.rc:1: macros with arguments are not understood"},
        {"A ACCELERATORS BEGIN \"^C\", 1, VIRTKEY END",
            "main.rc:1: ^ goes with a letter of an ASCII accelerator"},
        {"D DIALOG 0,0,1,1 BEGIN\nTEXTBOX 1, 0, 0, 1, 1\nEND",
            "main.rc:2: unknown control statement TEXTBOX"},
        {"#ifdef X\n", "main.rc:2: #if without #endif"},
    };
    for (const auto& [text, message] : cases) {
        try {
            read(text);
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << "no error for: " << text;
        } catch (const rc::ScriptError& error) {
            EXPECT_THAT(error.what(), HasSubstr(message)) << text;
        }
    }
}

TEST(RcEmit, SourceHoldsEscapedTextUnderTheModuleName)
{
    // After C++ unescaping the script holds "tab\there ""q"" back\\", which the reader decodes to
    // a real tab, plain quotes and one backslash.
    const rc::Script script = read("STRINGTABLE BEGIN 7 \"tab\\there \"\"q\"\" back\\\\\" END\n"
                                   "M MENU BEGIN MENUITEM \"&Go\", 5 END\n");
    const std::string source = rc::emit_source(script, "demo_resources", "demo.rc.h", "demo.rc");
    // The emitter has to escape the decoded text again. An octal escape ends after three digits,
    // so the characters following the tab cannot become part of it.
    EXPECT_THAT(source, HasSubstr("{7u, \"tab\\011here \\\"q\\\" back\\\\\"sv}"));
    // A kind with no entries still gets its name, as an empty span, since the module's initialiser
    // lists the tables by name and C++ has no zero-length arrays.
    EXPECT_THAT(source, HasSubstr("constexpr std::span<const win::NamedDialog> dialogs{};"));
    EXPECT_THAT(source, HasSubstr("const win::ResourceModule demo_resources{\"demo_resources\"sv"));
    EXPECT_THAT(rc::emit_header(script, "demo_resources"),
        HasSubstr("extern const win::ResourceModule demo_resources;"));
}

} // namespace

namespace {

// A bitmap file: 14-byte file header, 40-byte information header, colour table, rows.
std::string bitmap_file(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
    const std::vector<std::string>& rows)
{
    // Writes the low size bytes of value, lowest first, as these formats require: 54 in four bytes
    // becomes 36 00 00 00 in hexadecimal.
    auto put = [](std::string& out, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            out += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    std::string pixels;
    // Rows are copied as given, so the caller must supply them bottom row first and padded to a
    // multiple of four bytes.
    for (const std::string& row : rows)
        pixels += row;
    // Pixels start after the two headers and four bytes per colour: a two-colour table puts them
    // at 54 + 8 = 62.
    const auto bits_at = static_cast<std::uint32_t>(54 + 4 * palette.size());
    std::string out = "BM";
    put(out, bits_at + static_cast<std::uint32_t>(pixels.size()), 4);
    put(out, 0, 4);
    put(out, bits_at, 4);
    put(out, 40, 4);
    put(out, static_cast<std::uint32_t>(width), 4);
    put(out, static_cast<std::uint32_t>(height), 4);
    put(out, 1, 2);
    put(out, static_cast<std::uint32_t>(bits), 2);
    // Compression (0 for none), image size and the two resolutions. Compression thus lies at byte
    // 30, which a test below overwrites.
    for (int i = 0; i < 4; ++i)
        put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(palette.size()), 4); // colours used
    put(out, 0, 4);
    for (std::uint32_t colour : palette)
        put(out, colour, 4);
    return out + pixels;
}

} // namespace

TEST(RcScript, BitmapsAreReadBesideTheScriptAndEmittedTopRowFirst)
{
    // 2 x 2, 24 bits, stored bottom row first: bottom red/green, top blue/white.
    const std::string colour = bitmap_file(2, 2, 24, {},
        {std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8),
            std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8)});
    // 3 x 1, 1 bit: black, white, black through a two-colour table.
    std::string mono = bitmap_file(3, 1, 1, {0x000000, 0xFFFFFF}, {std::string("\x40\0\0\0", 4)});
    const rc::Script script = read({{"main.rc", "PIC BITMAP \"pic.bmp\"\n7 BITMAP \"mono.bmp\"\n"},
        {"pic.bmp", colour}, {"inc/mono.bmp", mono}});
    ASSERT_EQ(script.bitmaps.size(), 2u);
    EXPECT_EQ(script.bitmaps[0].name.text, "PIC");
    // Pixels are stored blue, green, red, so 00 00 FF is red. Two of them take 6 bytes and the row
    // is padded to 8. The result starts with the top row, which the file stores last.
    EXPECT_EQ(script.bitmaps[0].pixels,
        (std::vector<std::uint32_t> {0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00}));
    EXPECT_EQ(script.bitmaps[1].name.number, 7);
    // The leftmost pixel is the highest bit: 0x40 is 01000000, giving table entries 0, 1, 0.
    EXPECT_EQ(script.bitmaps[1].pixels, (std::vector<std::uint32_t> {0, 0xFFFFFF, 0}));
    EXPECT_THAT(script.files, ::testing::Contains("inc/mono.bmp"));

    const std::string source = rc::emit_source(script, "pics", "pics.rc.h", "main.rc");
    // The -1 marks a resource named by text; the array's name carries the bitmap's index in the
    // script.
    EXPECT_THAT(source, HasSubstr("{-1, \"PIC\"sv}, 2, 2, bitmap_0_pixels}"));
    EXPECT_THAT(source, HasSubstr("strings, bitmaps, icons, cursors};"));
}

TEST(RcScript, BitmapFilesThatCannotBeReadAreErrors)
{
    const std::string good = bitmap_file(1, 1, 8, {0x123456}, {std::string("\0\0\0\0", 4)});
    struct Case {
        const char* what;
        std::string bytes;
        const char* why;
    };
    std::string cut = good;
    // The file shrinks from 62 bytes to 60. The single pixel at byte 58 is still there and only
    // row padding is lost, yet the file must be refused.
    cut.resize(cut.size() - 2);
    // Index 5 in a table of one colour.
    std::string bad_index = bitmap_file(1, 1, 8, {0x123456}, {std::string("\x05\0\0\0", 4)});
    std::string rle = good;
    rle[30] = 1;
    const Case cases[] = {
        {"not a bitmap", "GIF89a" + std::string(60, '\0'), "not a bitmap file"},
        {"pixels cut short", cut, "the pixels are cut short"},
        {"index outside the table", bad_index, "outside the colour table"},
        {"compressed", rle, "only uncompressed"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so a message left by an earlier one cannot satisfy the
        // check.
        std::string why;
        EXPECT_FALSE(rc::decode_bitmap(c.bytes, why)) << c.what;
        EXPECT_THAT(why, HasSubstr(c.why)) << c.what;
    }
    std::string why;
    // The unaltered file decodes, which ties the failures above to the bytes that were changed.
    ASSERT_TRUE(rc::decode_bitmap(good, why));
    EXPECT_THROW(read({{"main.rc", "PIC BITMAP \"missing.bmp\"\n"}}), rc::ScriptError);
}

namespace {

// An icon (hot spot none) or cursor file of one 2 x 2 24-bit picture with its mask.
std::string pointer_file(bool cursor, const std::string& colour_rows, const std::string& mask_rows)
{
    auto put = [](std::string& out, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            out += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    // A picture inside an icon or cursor file starts directly at the information header, without
    // the 14-byte file header of a .bmp.
    std::string picture;
    put(picture, 40, 4);
    put(picture, 2, 4);
    put(picture, 4, 4); // the height counts the mask
    put(picture, 1, 2);
    put(picture, 24, 2);
    for (int i = 0; i < 6; ++i)
        put(picture, 0, 4);
    picture += colour_rows + mask_rows;
    std::string out;
    put(out, 0, 2);
    put(out, cursor ? 2 : 1, 2);
    put(out, 1, 2);
    out += std::string("\x02\x02\0\0", 4);
    put(out, cursor ? 1 : 1, 2); // hot spot x, or planes
    put(out, cursor ? 0 : 24, 2); // hot spot y, or bit count
    put(out, static_cast<std::uint32_t>(picture.size()), 4);
    // Offset of the picture: a 6-byte file header plus one 16-byte directory entry.
    put(out, 22, 4);
    return out + picture;
}

} // namespace

TEST(RcScript, IconsAndCursorsKeepTheirMaskAndHotSpot)
{
    // Bottom row first: bottom red/green, top blue/white; the mask hides the top right pixel.
    const std::string colours = std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8)
        + std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8);
    // Mask rows are also stored bottom first and padded to four bytes. The 0x40 in the second one
    // sets the bit of the right-hand pixel in the top row.
    const std::string mask = std::string("\0\0\0\0", 4) + std::string("\x40\0\0\0", 4);
    const rc::Script script = read({{"main.rc", "100 ICON \"app.ico\"\nCURSOR_HAND CURSOR \"hand.cur\"\n"},
        {"app.ico", pointer_file(false, colours, mask)}, {"hand.cur", pointer_file(true, colours, mask)}});
    ASSERT_EQ(script.icons.size(), 1u);
    ASSERT_EQ(script.cursors.size(), 1u);
    EXPECT_EQ(script.icons[0].picture.name.number, 100);
    // The top right pixel is white in the colour rows; the mask replaces it with the transparent
    // marker.
    EXPECT_EQ(script.icons[0].picture.pixels,
        (std::vector<std::uint32_t> {0x0000FF, 0xFF000000, 0xFF0000, 0x00FF00}));
    EXPECT_EQ(script.cursors[0].picture.name.text, "CURSOR_HAND");
    EXPECT_EQ(script.cursors[0].hot_x, 1);
    EXPECT_EQ(script.cursors[0].hot_y, 0);
    // The icon file has 1 in the field where a cursor keeps its hot spot x, so 0 shows that the
    // field is not taken as a hot spot for icons.
    EXPECT_EQ(script.icons[0].hot_x, 0);
    const std::string source = rc::emit_source(script, "pics", "pics.rc.h", "main.rc");
    EXPECT_THAT(source, HasSubstr("{100, \"\"sv}, 2, 2, 0, 0, icon_0_pixels}"));
    EXPECT_THAT(source, HasSubstr("{-1, \"CURSOR_HAND\"sv}, 2, 2, 1, 0, cursor_0_pixels}"));

    std::string why;
    std::string cut = pointer_file(true, colours, mask);
    // Removes just the padding of the last mask row; its 0x40 byte remains, and decoding must
    // still fail.
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(rc::decode_pointer(cut, why));
    EXPECT_FALSE(rc::decode_pointer("BM" + std::string(60, '\0'), why));
    EXPECT_EQ(why, "not an icon or cursor file");
    // The icon file exists and decodes above, so what fails here is the second use of the name A.
    EXPECT_THROW(read({{"main.rc", "A ICON \"app.ico\"\nA ICON \"app.ico\"\n"},
                     {"app.ico", pointer_file(false, colours, mask)}}),
        rc::ScriptError);
}
