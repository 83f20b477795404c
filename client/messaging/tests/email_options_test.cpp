/*
 * Checks the e-mail options as they travel between an EmailOptions record and the Options line of
 * the [Email] section in trelm.ini. Each test opens a MailScene, which points INIFILE at a private
 * settings file, and then reads through TasEmailGetOptions or read_options_line. The writing tests
 * store a record with write_email_options and look at the raw line before reading it again.
 * Between them they fix the token order, what a missing or short line yields, where long texts are
 * cut and how the ZIP password is stored.
 */
#include "base/profile.h"
#include "client/messaging/tests/mail_fixture.h"
#include "platform/sys/data_protection.h"

#include <cstring>
#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Fetches the Options value as stored, without parsing it into a record, so a test can check the
// written tokens themselves.
std::string stored_line(const std::string& settings_file)
{
    std::string line;
    KelGetPrivateProfileString("Email", "Options", "", line, 4096, settings_file.c_str(), 5);
    return line;
}

// Clears the field before copying at most N - 1 bytes, so the text is terminated however long it
// is: with N = 4, "abcdef" becomes "abc". The template takes N from the array, so it needs the
// field itself and not a pointer.
template <std::size_t N> void set_text(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The options as one text, for comparing two records field by field.
std::string describe(const EmailOptions& o)
{
    std::string text;
    // The braced list needs one common type, so the two members that are not plain int are
    // converted with int {...}. The "|" after each value keeps neighbours apart: 1 and 12 give
    // "1|12|", while 11 and 2 give "11|2|".
    for (const int value :
        {o.scanned_page_format, o.form_page_format, o.combine, o.use_default_mail_program,
            o.clarity, o.viewing_size, o.page_filter, o.include_annotations, o.receipt_requested,
            o.walk_mode, o.single_pdf, o.zip_attachments, o.walk_statement_flag, o.walk_option,
            int {o.insert_document_sequence}, o.use_command_line_mailer, int {o.pdf_flag}})
        text += std::to_string(value) + "|";
    // Texts count only up to their NUL; bytes after it in the fixed arrays do not make two records
    // differ.
    for (const char* field : {o.zip_password, o.default_pdf_name, o.insert_document_id,
             o.name_prefix, o.mailer_profile, o.mailer_log_file})
        text += std::string(field) + "|";
    return text;
}

} // namespace

TEST(EmailOptions, ReadsTheStoredLine)
{
    MailScene mail;
    // Protected under the key file of the mail options, the one the reader must use to open the
    // token again.
    const std::string token = sys::protect_for_user("Zebra-5", email_key_file());
    // The line holds sixteen tokens in a fixed order: eleven numbers, the password, the PDF name,
    // the mailer switch, the profile and the log file. The name prefix is not among them and has
    // its own key.
    mail.write_settings("[Email]\nOptions=6 3 0 0 20 16 2 1 1 0 1 " + token
        + " Q3.pdf 1 Office /var/log/mailer.log\n" + "NamePrefix=DOC\n");
    EmailOptions options;
    // Fills the record with non-zero bytes, so a field that the read leaves untouched cannot pass
    // the checks for 0 and "" below.
    std::memset(&options, 0x5A, sizeof options);
    TasEmailGetOptions(&options);
    EXPECT_EQ(options.scanned_page_format, 6);
    EXPECT_EQ(options.form_page_format, 3);
    EXPECT_EQ(options.combine, 0);
    EXPECT_EQ(options.use_default_mail_program, 0);
    EXPECT_EQ(options.clarity, 20);
    EXPECT_EQ(options.viewing_size, 16);
    EXPECT_EQ(options.page_filter, 2);
    EXPECT_EQ(options.include_annotations, 1);
    EXPECT_EQ(options.receipt_requested, 1);
    EXPECT_EQ(options.single_pdf, 0);
    EXPECT_EQ(options.zip_attachments, 1);
    EXPECT_STREQ(options.zip_password, "Zebra-5");
    EXPECT_STREQ(options.default_pdf_name, "Q3.pdf");
    EXPECT_EQ(options.use_command_line_mailer, 1);
    EXPECT_STREQ(options.mailer_profile, "Office");
    EXPECT_STREQ(options.mailer_log_file, "/var/log/mailer.log");
    EXPECT_STREQ(options.name_prefix, "DOC");
    // Cleared first: what is not stored is 0.
    EXPECT_EQ(options.walk_mode, 0);
    EXPECT_EQ(options.walk_statement_flag, 0);
    EXPECT_EQ(options.insert_document_sequence, 0);
    EXPECT_STREQ(options.insert_document_id, "");
    EXPECT_EQ(options.pdf_flag, 0);

    // Null makes the stored line the current options, hence clarity 20 again; the conversion
    // parameters follow from the same options.
    EXPECT_EQ(TasEmailSetOptions(nullptr), 1);
    EXPECT_EQ(email_options().clarity, 20);
    const EmailConvertParams& params = email_convert_params();
    EXPECT_EQ(params.viewing_size, 16);
    EXPECT_EQ(params.clarity, 20);
    EXPECT_EQ(params.constant_50, 50);
    EXPECT_EQ(params.include_annotations, 1);
    // A record passed in replaces the current options as it stands. That includes walk_option,
    // which none of the sixteen tokens carries, and the conversion parameters change along with
    // it.
    options.clarity = 3;
    options.walk_option = 7;
    EXPECT_EQ(TasEmailSetOptions(&options), 1);
    EXPECT_EQ(email_options().walk_option, 7);
    EXPECT_EQ(email_convert_params().clarity, 3);
}

TEST(EmailOptions, MissingAndShortLines)
{
    MailScene mail;
    struct Case {
        std::string name;
        std::string settings;
        std::vector<int> numbers; // the eleven leading numbers
        std::string pdf_name;
        int mailer;
    };
    // With no line at all the default numbers 2 2 1 0 10 8 0 0 0 1 0 apply. Once a line exists,
    // whatever it does not reach is 0 and not the default: "1 6 1 1" leaves clarity at 0, not 10.
    // An unreadable number ends the reading, so after "1 2 x" even the later PDF name stays empty.
    // A lone "%" holds the place of an empty password, which keeps "r.pdf" in the PDF name's
    // position.
    const std::vector<Case> cases {
        {"no settings file", "", {2, 2, 1, 0, 10, 8, 0, 0, 0, 1, 0}, "", 0},
        {"no Options key", "[Email]\nNamePrefix=X\n", {2, 2, 1, 0, 10, 8, 0, 0, 0, 1, 0}, "", 0},
        {"four numbers", "[Email]\nOptions=1 6 1 1\n", {1, 6, 1, 1, 0, 0, 0, 0, 0, 0, 0}, "", 0},
        {"a number that cannot be read stops the line",
            "[Email]\nOptions=1 2 x 4 5 6 7 8 9 1 1 pw a.pdf 1\n",
            {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", 0},
        {"up to the PDF name", "[Email]\nOptions=1 1 1 1 1 1 1 1 1 1 1 % r.pdf\n",
            {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "r.pdf", 0},
        {"signs and blanks between tokens", "[Email]\nOptions=  +3 -2\t1 0 10 8 0 0 0 1 0\n",
            {3, -2, 1, 0, 10, 8, 0, 0, 0, 1, 0}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mail.write_settings(c.settings);
        ini_file_reset();
        // Needs no initial values, because the read clears the record first.
        EmailOptions options;
        TasEmailGetOptions(&options);
        const std::vector<int> numbers {options.scanned_page_format, options.form_page_format,
            options.combine, options.use_default_mail_program, options.clarity,
            options.viewing_size, options.page_filter, options.include_annotations,
            options.receipt_requested, options.single_pdf, options.zip_attachments};
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(options.default_pdf_name, c.pdf_name);
        EXPECT_EQ(options.use_command_line_mailer, c.mailer);
        EXPECT_STREQ(options.zip_password, "");
        EXPECT_STREQ(options.mailer_profile, "");
    }
}

TEST(EmailOptions, TextsAreCutToTheirFields)
{
    MailScene mail;
    const std::string long_text(300, 'p');
    // Cutting must not shift the tokens. Of the 30 'z' the field keeps 20, and the other 10 are
    // dropped with their token instead of being read as the PDF name; the same holds for 66 of 80
    // and 255 of 300.
    const EmailOptions options = read_options_line("2 2 1 0 10 8 0 0 0 1 0 " + std::string(30, 'z')
        + " " + std::string(80, 'n') + " 0 " + long_text + " " + long_text);
    EXPECT_EQ(std::string(options.zip_password), std::string(20, 'z'));
    EXPECT_EQ(std::string(options.default_pdf_name), std::string(66, 'n'));
    EXPECT_EQ(std::string(options.mailer_profile), std::string(255, 'p'));
    EXPECT_EQ(std::string(options.mailer_log_file), std::string(255, 'p'));
}

TEST(EmailOptions, PasswordsAreStoredProtected)
{
    MailScene mail;
    // A plain password of an older line is taken as it stands ...
    mail.write_settings("[Email]\nOptions=2 2 1 0 10 8 0 0 0 1 1 Tiger-7 out.pdf\n");
    EmailOptions options;
    TasEmailGetOptions(&options);
    EXPECT_STREQ(options.zip_password, "Tiger-7");
    // ... and the next write stores it protected.
    ASSERT_EQ(write_email_options(options), 1);
    // Looks at the raw line, since reading the options would open the password again and show
    // nothing about its stored form.
    const std::string line = stored_line(mail.dir.str("trelm.ini"));
    EXPECT_THAT(line, Not(HasSubstr("Tiger")));
    // The prefix marks a protected token; the blank before it shows that the token starts there.
    EXPECT_THAT(line, HasSubstr(" kp1:"));
    EXPECT_THAT(read_file(mail.dir.path() / "trelm.ini"), Not(HasSubstr("Tiger")));
    EmailOptions again;
    TasEmailGetOptions(&again);
    EXPECT_STREQ(again.zip_password, "Tiger-7");
    EXPECT_STREQ(again.default_pdf_name, "out.pdf");

    // Another user's key opens nothing: the password reads empty, never as garbage.
    const std::string theirs
        = sys::protect_for_user("Theirs-1", mail.dir.str("other-user/data_protection.key"));
    // A password that cannot be opened still uses up its token, so the PDF name after it is read
    // normally. This differs from an unreadable number, which stops the line.
    mail.write_settings("[Email]\nOptions=2 2 1 0 10 8 0 0 0 1 1 " + theirs + " out.pdf\n");
    TasEmailGetOptions(&again);
    EXPECT_STREQ(again.zip_password, "");
    EXPECT_STREQ(again.default_pdf_name, "out.pdf");
    // The plain password must not reach the log either.
    EXPECT_THAT(mail.log_text(), Not(HasSubstr("Tiger")));
}

TEST(EmailOptions, AllSixteenTokensRoundTrip)
{
    MailScene mail;
    struct Case {
        std::string name;
        std::string password, pdf_name, profile, log;
    };
    // Texts with special characters have to be escaped, because blanks separate the tokens and a
    // lone "%" means empty. The password "%" must therefore not come back empty, nor "%20" as a
    // blank. The last case fills each text field to its longest length.
    const std::vector<Case> cases {
        {"all empty", "", "", "", ""},
        {"blanks and percent signs", "a b%c", "My Report 100%.pdf", "Office Profile",
            "/var/log/mail log.txt"},
        {"a lone percent sign and escapes as text", "%", "%20", "%25", "x%"},
        {"full fields", std::string(20, 'w'), std::string(66, 'n'), std::string(255, 'p'),
            std::string(255, 'l')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed so that the fields the line does not store are 0 here as well as in the record
        // read back; otherwise describe would differ.
        EmailOptions written {};
        written.scanned_page_format = 6;
        written.form_page_format = 4;
        written.combine = 1;
        written.use_default_mail_program = 1;
        written.clarity = 19;
        written.viewing_size = 15;
        // A negative value, to show that the sign survives both ways.
        written.page_filter = -1;
        written.include_annotations = 1;
        written.receipt_requested = 1;
        written.single_pdf = 1;
        written.zip_attachments = 1;
        set_text(written.zip_password, c.password);
        set_text(written.default_pdf_name, c.pdf_name);
        written.use_command_line_mailer = 1;
        set_text(written.mailer_profile, c.profile);
        set_text(written.mailer_log_file, c.log);
        ASSERT_EQ(write_email_options(written), 1);
        const std::string line = stored_line(mail.dir.str("trelm.ini"));
        EXPECT_THAT(line, StartsWith("6 4 1 1 19 15 -1 1 1 1 1 "));
        // Two blanks in a row would mean an empty text left no token, and the following tokens
        // would move up by one place.
        EXPECT_EQ(line.find("  "), std::string::npos);
        EmailOptions read;
        TasEmailGetOptions(&read);
        EXPECT_EQ(describe(read), describe(written));
        // Compares with the case's own texts too, which also shows that set_text cut nothing on
        // the way in.
        EXPECT_EQ(read.default_pdf_name, c.pdf_name);
        EXPECT_EQ(read.mailer_log_file, c.log);
        EXPECT_EQ(read.zip_password, c.password);
    }
}
