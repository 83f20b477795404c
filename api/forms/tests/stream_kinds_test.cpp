/*
 * Runs the page walk over the kinds of data stream, one letter each: comma separated, delimited,
 * fixed records, positioned text, formatted text and embedded print data. A test reads a small
 * form whose datatype carries the letter, attaches a stream under a letter, and compares the steps
 * of the walk with the expected text. Records show as pages whose lines are the fields. The later
 * tests cover counts that reach beyond the end of the stream.
 */
#include "stream_walk_support.h"

namespace {

// Builds a form with one type and no condition or fields, so the pages show how the reader alone
// cuts the stream. The length goes in as a number and the separators as a quoted string.
std::string form_of_letter(
    const std::string& letter, const std::string& length = "0", const std::string& separators = "")
{
    return "formtype(\"Rec\")\ndatatype(\"" + letter + "\", " + length + ", 10, 6, 0, 0, \""
        + separators + "\", \"\", \"\")\n";
}

// A page is an invoice when its first seven columns read "INVOICE". Words count from 0, so word 1
// of "ITEM Z9  1.00" is "Z9".
const std::string invoice_form = R"(formtype("Invoice", Title = "INVOICE")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datafield("Title", "Line", "0", "Column", "0", "Lines", "1", "Columns", "7", "C", "")
datagroup("Item", 1, 60, 0, "^ITEM", "")
datafield("Code", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
)";

} // namespace

TEST_F(StreamWalk, CommaSeparatedRecordsAreOnePageEach)
{
    read_form(form_of_letter("C"));
    attach_file(fixture("records.csv"), 'C');
    EXPECT_EQ(walk(),
        (std::vector<std::string> {"page 1 Rec [ann|first]", "page 2 Rec [bob|hello, world]"}));
    // The first line of the stream names the columns and gives no page; page 1 is the line after
    // it.
    EXPECT_EQ(form->header_names, "Name,Note");
    // The end is sticky: a second dispatch ends as well.
    EXPECT_EQ(KelErrNo(last_error), ERR_END);
    EXPECT_EQ(KelErrNo(read_page(*form, PageSlot::current)), ERR_END);
}

TEST_F(StreamWalk, CommaSeparatedFieldsQuotes)
{
    read_form(form_of_letter("C"));
    // The line "h" is used up as the header. An empty pair of quotes gives one quote character
    // here, as does a doubled quote inside a quoted field.
    attach_text("h\na,\"\",b\n\"x\"\"y\",z\n", 'C');
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 1 Rec [a|\"|b]", "page 2 Rec [x\"y|z]"}));
}

TEST_F(StreamWalk, DelimitedRecordsSplitAtTheSeparators)
{
    read_form(form_of_letter("D", "0", ";"));
    attach_file(fixture("records.dlm"), 'D');
    // Two separators in a row leave an empty field, seen as an empty line between "b" and "c".
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 1 Rec [a|b||c]", "page 2 Rec [x|y|z|w]"}));
}

TEST_F(StreamWalk, DelimitedRecordsWithoutSeparatorsFollowQuotes)
{
    read_form(form_of_letter("D"));
    // There is no header line for this letter, so the first line is page 1. The comma inside
    // quotes does not split, the carriage return is dropped, and the empty quoted field at the end
    // adds no line.
    attach_text("\"q,1\",x\r\n\"a\"\"b\",\"\"\n", 'D');
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 1 Rec [q,1|x]", "page 2 Rec [a\"b]"}));
}

TEST_F(StreamWalk, FixedRecordsSplitAtRisingOffsets)
{
    // Offsets 5 and 12 cut the 20 bytes into fields of 5, 7 and 8.
    read_form(form_of_letter("R", "20", "5 12"));
    attach_file(fixture("records.fix"), 'R');
    EXPECT_EQ(walk(),
        (std::vector<std::string> {
            "page 1 Rec [AAAAA|BBBBBBB|CCCCCCCC]", "page 2 Rec [DDDDD|EEEEEEE|FFFFFFFF]"}));

    // After 12 the offset 5 no longer rises and is ignored, which leaves fields of 12 and 8 bytes.
    read_form(form_of_letter("R", "20", "12 5"));
    attach_file(fixture("records.fix"), 'R');
    EXPECT_EQ(walk(1), (std::vector<std::string> {"page 1 Rec [AAAAABBBBBBB|CCCCCCCC]"}));
}

TEST_F(StreamWalk, FixedRecordsNoFormTypeTakesAreSkippedByTheBlock)
{
    read_form(R"(formtype("Rec", Key = "K")
datatype("R", 4, 10, 6, 0, 0, "1", "", "")
datafield("Key", "Line", "0", "Column", "0", "Lines", "1", "Columns", "1", "C", "")
)");
    // "X123" and 1020 dots fill 1024 bytes, so "K456" starts the second block. It comes as page 2;
    // stepping by the record length of 4 would have made it record 257.
    std::string data = "X123" + std::string(1020, '.') + "K456";
    attach_text(data, 'R');
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 2 Rec [K|456]"}));

    // Without any fixed-record form type the reader skips to the end and stops there.
    read_form(form_of_letter("C"));
    // The text is longer than two blocks, so the skipping must go on past one block to reach the
    // end.
    attach_text(std::string(3000, 'x'), 'R');
    EXPECT_EQ(walk(), std::vector<std::string> {});
    EXPECT_EQ(KelErrNo(last_error), ERR_END);
}

TEST_F(StreamWalk, PositionedTextIsLaidOutInLinesAndColumns)
{
    read_form(form_of_letter("V"));
    attach_file(fixture("positioned.txt"), 'V');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    // The first line is empty; in the second, A stands in column 5 and B in column 10, with blanks
    // filling the gaps.
    EXPECT_EQ(joined(*form->current_page), "|     A    B");
    EXPECT_EQ(form_job_info(form.get(), "user"), "ann");
    // The page of job information alone gives no page.
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    EXPECT_EQ(joined(*form->current_page), "SECOND");
    // The number follows directly on page 1, so the page that was not given is not counted either.
    EXPECT_EQ(form->current_page->number, 2);
    EXPECT_EQ(KelErrNo(KelDataGroupNext(form.get(), &type, &instance)), ERR_END);
}

TEST_F(StreamWalk, FormFeedsInPlacedTextDoNotSplitThePage)
{
    read_form(form_of_letter("V"));
    // Inside placed text each form feed moves down a line, so A lands on the third line. The
    // formfeed command ends the page, and the last page needs none.
    attach_text("itext(0, 0, \"\f\fA\")\nformfeed()\nitext(0, 0, \"B\")\n", 'V');
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 1 Rec [||A]", "page 2 Rec [B]"}));
}

TEST_F(StreamWalk, StreamLinesCannotReachTheEnvironment)
{
    read_form(form_of_letter("V"));
    ScopedProcessEnv secret("STREAM_SECRET", "hidden");
    // The placed "X" gives the page some content, since job information alone would yield no page
    // to stop at.
    attach_text(
        "jobinfo(\"who\", getenv(\"STREAM_SECRET\"))\nitext(0, 0, \"X\")\nformfeed()\n", 'V');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    EXPECT_EQ(form_job_info(form.get(), "who"), "NULL");
}

TEST_F(StreamWalk, FormattedTextMovesThenPlaces)
{
    read_form(form_of_letter("F"));
    attach_file(fixture("formatted.txt"), 'F');
    // The middle line is empty and "x" stands in column 2, so cells that a move passes over come
    // out blank.
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 1 Rec [HEAD||  x]"}));
}

TEST_F(StreamWalk, EmbeddedPrintDataCarriesReportPagesAndJobInformation)
{
    read_form(invoice_form);
    attach_file(fixture("embedded.txt"), 'E');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    const PageRecord& first = *form->current_page;
    EXPECT_EQ(joined(first), "INVOICE 2001|ITEM Z9  1.00");
    EXPECT_TRUE(first.flags & page_flag_new_document);
    // A job type starts the job information afresh.
    EXPECT_EQ(form_job_info(form.get(), "type"), "statement");
    EXPECT_EQ(form_job_info(form.get(), "cabinet"), std::nullopt);
    // The page offset is that of the print_data line, behind the two jobinfo lines, and not that
    // of the page's first data byte.
    const long print_data_line
        = std::string("jobinfo(\"cabinet\", \"AR\")\njobinfo(\"type\", \"statement\")\n").size();
    EXPECT_EQ(KelPageOffset(form.get()), print_data_line);
    // The next page has the same form type, so the last item runs on to its window's end.
    EXPECT_EQ(walk(2),
        (std::vector<std::string> {"  Item 1+120 Code=Z9", "page 2 Invoice [INVOICE 2002]"}));
    EXPECT_EQ(form_job_info(form.get(), "type"), "statement");
    EXPECT_EQ(form_job_info(form.get(), "user"), "cy");
}

TEST_F(StreamWalk, EmbeddedDataBlockIsOneInstanceOfItsGroup)
{
    read_form(invoice_form);
    const std::string page = "INVOICE 3001\n";
    const std::string block = "ITEM Q1  2.00\nmore\n";
    // Both counts come from the texts, 13 and 19 bytes, because a wrong count would shift where
    // the next command is read.
    attach_text("print_data(" + std::to_string(page.size()) + ")\n" + page + "data("
            + std::to_string(block.size()) + ", \"\", \"Item\")\n" + block,
        'E');
    EXPECT_EQ(walk(2),
        (std::vector<std::string> {"page 1 Invoice [INVOICE 3001]", "  Item 0+2 Code=Q1"}));
    EXPECT_EQ(KelDataGroupBuff(form.get(), nullptr), "ITEM Q1  2.00\nmore\n");
    EXPECT_EQ(walk(), std::vector<std::string> {});
}

TEST_F(StreamWalk, EmbeddedCountsBeyondTheStreamEndTheWalk)
{
    read_form(invoice_form);
    attach_text("print_data(999999999)\nINVOICE 1\n", 'E');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    const ErrorWord error = KelDataGroupNext(form.get(), &type, &instance);
    EXPECT_EQ(KelErrNo(error), ERR_END);
    EXPECT_EQ(KelErrLoc().text, "data block runs past the end of the data stream");
    // After the failure the stream stays at its end, so a repeated call does not read the leftover
    // text as a page.
    EXPECT_EQ(KelErrNo(KelDataGroupNext(form.get(), &type, &instance)), ERR_END);

    // A count of zero ends the walk too and does not give an empty page.
    attach_text("print_data(0)\n", 'E');
    EXPECT_EQ(KelErrNo(KelDataGroupNext(form.get(), &type, &instance)), ERR_END);
}

TEST_F(StreamWalk, PositionedInlineBytesBeyondTheStreamAreAnError)
{
    read_form(form_of_letter("V"));
    // The "X" is placed before the failing command, yet the call reports the error and does not
    // give the partial page.
    attach_text("itext(0, 0, \"X\")\npng(999999)\nab", 'V');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    EXPECT_EQ(KelErrNo(KelDataGroupNext(form.get(), &type, &instance)), ERR_END);
    EXPECT_EQ(KelErrLoc().text, "inline data runs past the end of the data stream");
}
