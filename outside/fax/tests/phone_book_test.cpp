// faxdial keeping the fax folder's phone book, read back through fax::PhoneBook.
#include "outside/fax/tests/dispatch_fixture.h"

#include "platform/fax/phone_book.h"
#include "platform/sys/system_info.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <thread>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FaxPhoneBook : public ::testing::Test {
protected:
    // A book that is missing or cannot be read also gives an empty list, so a test for an empty
    // book has to check exists() as well.
    std::vector<fax::PhoneBookEntry> entries() const
    {
        return fax::PhoneBook(world_.folder()).entries().value_or(std::vector<fax::PhoneBookEntry>());
    }
    // The mask keeps the permission bits with set-id and sticky and drops the file type. The
    // struct starts at zero, so a failed stat gives 0, which does not pass for 0600.
    unsigned mode() const
    {
        struct stat info {};
        ::stat(fax::PhoneBook(world_.folder()).path().c_str(), &info);
        return info.st_mode & 07777;
    }
    // Puts the id last, behind the options. A password goes in as "-" on the command line with the
    // value on standard input; an empty one leaves the option out altogether.
    int update(const std::vector<std::string>& fields, const std::string& id, const std::string& password = {})
    {
        std::vector<std::string> arguments = {"-update", "-i", world_.dir().str("none.ini")};
        arguments.insert(arguments.end(), fields.begin(), fields.end());
        if (!password.empty())
            arguments.insert(arguments.end(), {"-password", "-"});
        arguments.push_back(id);
        return world_.run("faxdial", arguments, password.empty() ? "" : password + "\n");
    }

    DispatchWorld world_;
};

TEST_F(FaxPhoneBook, CreateMakesOneEmptyBookAndKeepsIt)
{
    EXPECT_EQ(world_.run("faxdial", {"-create"}), 0);
    // Creating a second time succeeds as well, so a caller need not ask first whether the book
    // exists.
    EXPECT_EQ(world_.run("faxdial", {"-create", "-i", world_.dir().str("none.ini")}), 0);
    EXPECT_TRUE(fax::PhoneBook(world_.folder()).exists());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(mode(), 0600u);
    ASSERT_EQ(update({"-name", "Acme"}, "SALES"), 0);
    // The book now has an entry, which would be lost if create started the file over.
    EXPECT_EQ(world_.run("faxdial", {"-create"}), 0);
    EXPECT_EQ(entries().size(), 1u) << "an existing book is kept";
}

TEST_F(FaxPhoneBook, UpdateAddsThenReplacesTheEntryOfItsId)
{
    ASSERT_EQ(update({"-user", "ann", "-group", "east", "-name", "Acme", "-keyword", "tools", "-phone", "555 0100",
                  "-alt_phone", "555 0101", "-email", "fax@acme.example"},
                  "SALES"),
        0);
    ASSERT_EQ(update({"-name", "Other"}, "SUPPORT"), 0);
    // Gives only a name and phone for an id that is already there. The user, group, keyword,
    // alternate phone and email from the first update must go and not be merged in.
    ASSERT_EQ(update({"-name", "Acme Ltd", "-phone", "555 0199"}, "SALES"), 0);
    const auto book = entries();
    ASSERT_EQ(book.size(), 2u);
    fax::PhoneBookEntry expected;
    expected.phone_id = "SALES";
    expected.name = "Acme Ltd";
    expected.fax_number = "555 0199";
    // The default-made entry stands for the fields not given. SALES stays ahead of SUPPORT, so
    // replacing does not move an entry to the end.
    EXPECT_EQ(book[0], expected) << "replaced whole, in its place";
    EXPECT_EQ(book[1].phone_id, "SUPPORT");
}

TEST_F(FaxPhoneBook, ValuesCannotAddFieldsOrEntriesAndAreCutToTheirWidths)
{
    // A tab, carriage return or newline each becomes one space, so "x\r\ny" turns into x, two
    // spaces and y. A colon has no meaning in this file and stays, even in the id. Of the 100
    // letters in the keyword 79 are kept.
    ASSERT_EQ(update({"-name", "A:B\tC\nD", "-keyword", std::string(100, 'k'), "-email", "x\r\ny"}, "ID:1"), 0);
    // This name is 41 bytes long, and its last character takes bytes 40 and 41. Neither is kept,
    // so no half of a UTF-8 character is left behind.
    ASSERT_EQ(update({"-name", std::string(39, 'n') + "\xc3\xa9"}, "WIDE"), 0);
    const auto book = entries();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0].phone_id, "ID:1");
    EXPECT_EQ(book[0].name, "A:B C D");
    EXPECT_EQ(book[0].keywords, std::string(79, 'k'));
    EXPECT_EQ(book[0].email, "x  y");
    EXPECT_EQ(book[1].name, std::string(39, 'n')) << "cut before a character, never inside it";
    EXPECT_EQ(fax::PhoneBook(world_.folder()).find("ID:1"), book[0]);
}

TEST_F(FaxPhoneBook, PasswordTravelsOnlyOnStandardInput)
{
    ASSERT_EQ(update({"-name", "Acme"}, "SALES", "s3cret"), 0);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].password, "s3cret");
    EXPECT_EQ(mode(), 0600u);

    // The bytes of the book are kept to show that the refused call below does not touch it.
    const std::string book = read_file(fax::PhoneBook(world_.folder()).path());
    // Arguments can be read by others in the process list, so a password given there is refused as
    // a wrong argument, and the new name beside it is not stored either.
    EXPECT_EQ(world_.run("faxdial", {"-update", "-password", "secret", "-name", "Evil", "SALES"}), 256);
    EXPECT_THAT(world_.output(), HasSubstr("faxdial: give the password on standard input"));
    EXPECT_EQ(read_file(fax::PhoneBook(world_.folder()).path()), book);
    EXPECT_THAT(world_.log() + world_.output(), Not(HasSubstr("s3cret")));
    EXPECT_THAT(world_.log() + world_.output(), Not(HasSubstr("secret\n")));
}

TEST_F(FaxPhoneBook, ExitCodesTellWhyNothingChanged)
{
    ASSERT_EQ(update({"-name", "Acme"}, "SALES"), 0);
    // The name by which this machine is known, so that the table can check that -host accepts it.
    const std::string computer = sys::computer_name().value_or("localhost");
    struct Case {
        std::vector<std::string> arguments;
        int code;
        bool without_fax = false;
    };
    // 256 stands for wrong arguments, 512 for a missing FAX, 768 for an id not in the book and
    // 1024 for a host whose book is elsewhere. The cases share one book and run in order: the last
    // delete needs SALES to be there, and it leaves the book empty for the check below. An empty
    // -host counts as this computer.
    const Case cases[] = {
        {{}, 256},
        {{"-update", "-delete", "SALES"}, 256},
        {{"-update"}, 256},
        {{"-update", "-name"}, 256},
        {{"-update", "-bogus", "SALES"}, 256},
        {{"-delete", "NOBODY"}, 768},
        {{"-delete", "-host", "elsewhere.example", "SALES"}, 1024},
        {{"-delete", "SALES"}, 512, true},
        {{"-update", "-host", computer, "-name", "Acme", "SALES"}, 0},
        {{"-update", "-host", "localhost", "-name", "Acme", "SALES"}, 0},
        {{"-delete", "-host", "", "SALES"}, 0},
    };
    for (const Case& c : cases) {
        std::optional<ScopedProcessEnv> no_fax;
        if (c.without_fax)
            no_fax.emplace("FAX", nullptr);
        EXPECT_EQ(world_.run("faxdial", c.arguments), c.code) << ::testing::PrintToString(c.arguments);
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_THAT(world_.output(), HasSubstr("the phone book of elsewhere.example is not kept here"));
}

TEST_F(FaxPhoneBook, UpdatesAtTheSameTimeKeepEveryEntry)
{
    std::vector<std::thread> updates;
    int codes[4] = {-1, -1, -1, -1};
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Each thread writes only its own element of codes.
    for (int i = 0; i < 4; ++i)
        updates.emplace_back([&, i] { codes[i] = update({"-name", "Entry"}, "ID" + std::to_string(i)); });
    for (auto& thread : updates)
        thread.join();
    for (const int code : codes)
        EXPECT_EQ(code, 0);
    // If two updates had both started from the same old book, the later write would have dropped
    // an entry and fewer than four would remain.
    EXPECT_EQ(entries().size(), 4u);
}

} // namespace
