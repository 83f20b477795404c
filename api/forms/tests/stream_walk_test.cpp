/*
 * Walks report streams page by page and checks which form type takes each page, which group
 * instances it holds, and how documents, pages and plies follow from that. Most tests read a form,
 * attach a text with form feeds between pages, and compare the steps or the byte offsets. The form
 * keeps the walk's position and may hold a page read ahead, so the order of calls within a test is
 * part of what it checks. Some tests call the helpers for job information, overstruck lines and
 * line patterns directly.
 */
#include "base/log.h"
#include "stream_walk_support.h"

#include <cstring>

namespace {

const std::string walk_invoice_form = R"(formtype("Invoice", Title = "INVOICE")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datafield("Title", "Line", "0", "Column", "0", "Lines", "1", "Columns", "7", "C", "")
datafield("Number", "Line", "0", "Column", "8", "Lines", "1", "Columns", "4", "C", "")
datagroup("Item", 1, 60, 0, "^ITEM", "")
datafield("Code", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
formtype("Summary", Title = "SUMMARY")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datafield("Title", "Line", "0", "Column", "0", "Lines", "1", "Columns", "7", "C", "")
)";

// A report page of the given lines, the first line first.
std::string report_page(const std::string& first, int lines)
{
    // The last line gets no line feed, so a caller can add a form feed directly and the page has
    // exactly the given number of lines.
    std::string text = first;
    for (int i = 1; i < lines; ++i)
        text += "\nline " + std::to_string(i) + " of the page, padded out to be a longer line";
    return text;
}

} // namespace

TEST_F(StreamWalk, ReportPagesComeWithTheirInstancesInReadingOrder)
{
    read_form(walk_invoice_form);
    attach_file(fixture("report.txt"), 'A');
    EXPECT_EQ(walk(),
        (std::vector<std::string> {
            "page 1 Invoice [INVOICE 1001|Net___10.00|ITEM A1  5.00|ITEM B2  5.00|]",
            "  Item 2+1 Code=A1",
            "  Item 3+58 Code=B2",
            "page 2 Summary [SUMMARY|Count 2|]",
            "page 3 Invoice [INVOICE 1002|ITEM C3  7.00]",
            "  Item 1+60 Code=C3",
        }));
    EXPECT_EQ(KelErrNo(last_error), ERR_END);
}

TEST_F(StreamWalk, Line0RecordGivesJobInformationToItsPageAndThoseAfter)
{
    read_form(walk_invoice_form);
    attach_file(fixture("report.txt"), 'A');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    const PageRecord& page = *form->current_page;
    ASSERT_TRUE(page.line0);
    EXPECT_EQ(page.line0->substr(0, 4), "\x1b%%L");
    EXPECT_EQ(form_job_info(form.get(), "user"), "ann");
    EXPECT_EQ(form_job_info(form.get(), "cabinet"), "AR");
    // The last pair has no separator after it.
    EXPECT_EQ(form_job_info(form.get(), "dept"), std::nullopt);
    // Asking for the offset leaves the next page in next_page without moving the walk. Its job
    // information already holds the user that an earlier page set.
    KelNextPageOffset(form.get()); // reads the next page ahead
    ASSERT_NE(form->next_page, nullptr);
    EXPECT_EQ(*form->next_page->job_info.get("user"), "ann");
}

TEST_F(StreamWalk, Line0JobInformationPairs)
{
    using namespace std::string_view_literals;
    // The texts are views and not C strings because one case holds NUL bytes, which would cut off
    // a text measured by its terminator.
    struct Case {
        std::string_view line;
        std::string_view expected;
    };
    // A pair counts when a separator closes it, so "b=2" at the end of the second line is lost.
    // The bar, the escape and the percent sign all separate. Pairs without a name or an equals
    // sign are passed over. One literal is split because "\x1bb" would read the "b" as a further
    // hex digit.
    const Case cases[] = {
        {"\x1b%%L|a=1|b=2|", "a=1 b=2 "}, {"\x1b%%L|a=1|b=2", "a=1 "},
        {"\x1b%-%|a=1\x1b"
         "b=2%",
            "a=1 b=2 "},
        {"\x1b%%L|=x|noequals|c=3|", "c=3 "},
        {"\x1b%|a=1|b=2|", ""}, // neither the third nor the fourth character is "%"
        {"\x1b%%|a=1|", ""}, // too short
        {"\x1b%%L|\0b=1|c\0=2|d=\0x|"sv, "d=\0x "sv}, // a name holding a NUL is no name
    };
    for (const Case& c : cases) {
        RecordMap<std::string> info;
        // Each case starts with an empty map, since the function adds to the one it is given.
        read_line0_job_info(c.line, info);
        std::string got;
        for (auto it = info.begin(); it != info.end(); ++it)
            got += std::string(it.key()) + "=" + *it + " ";
        EXPECT_EQ(got, c.expected) << c.line;
    }
}

TEST_F(StreamWalk, LongerCandidateGivesBackWhatAShorterOneTakes)
{
    // A takes 60 lines but only a page whose first line is a title; B takes up to the form
    // feed. Pages of 66 lines span several line buffers, so lines go back across them.
    read_form(R"(formtype("A")
datatype("A", 60, 10, 6, 0, 0, "", Title = "TITLE", "")
datafield("Title", "Line", "0", "Column", "0", "Lines", "1", "Columns", "5", "C", "")
formtype("B")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
)");
    // Type A takes 60 lines of the first page, finds "REPORT", and gives them back for B to take
    // all 66. On the second page A keeps its 60 lines, and the 6 left before the form feed do not
    // start with "TITLE" and go to B.
    attach_text(report_page("REPORT", 66) + "\f" + report_page("TITLE", 66) + "\f", 'A');
    std::vector<std::string> pages;
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    // The form has no groups, so each step of this loop is a page.
    while (KelDataGroupNext(form.get(), &type, &instance) == 0) {
        const PageRecord& page = *form->current_page;
        pages.push_back(type->name + " " + std::to_string(page.lines.size()) + " "
            + page.lines.front() + " .. " + page.lines.back());
    }
    EXPECT_EQ(pages,
        (std::vector<std::string> {
            "B 66 REPORT .. line 65 of the page, padded out to be a longer line",
            "A 60 TITLE .. line 59 of the page, padded out to be a longer line",
            "B 6 line 60 of the page, padded out to be a longer line .. line 65 of "
            "the page, padded out to be a longer line",
        }));
}

TEST_F(StreamWalk, OverstruckLinesMerge)
{
    struct Case {
        const char* line;
        const char* merged;
    };
    // The text after the carriage return is laid over the text before it. Blanks and underscores
    // give way to other characters, an underscore shows where there was a blank, and otherwise the
    // earlier character stays: "AB" under "XYZW" gives "ABZW".
    const Case cases[] = {
        {"Net   10.00\r   ___", "Net___10.00"},
        {"A C\r B", "ABC"},
        {"__\rXY", "XY"},
        {"AB\rXYZW", "ABZW"},
        {"plain", "plain"},
        {"\r", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // The merge happens in place and may shorten the text while the string keeps its size, so
        // the result is compared as a C string.
        overstrike_merge(line.data());
        EXPECT_STREQ(line.c_str(), c.merged) << c.line;
    }
}

TEST_F(StreamWalk, PageWithoutInstancesIsGivenAloneThenTheWalkEnds)
{
    read_form(walk_invoice_form);
    attach_text("SUMMARY\n", 'A');
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 1 Summary [SUMMARY]"}));
    EXPECT_EQ(KelErrNo(last_error), ERR_END);
}

TEST_F(StreamWalk, PagesNoFormTypeTakesAreSkipped)
{
    read_form(walk_invoice_form);
    // The skipped first page still counts, so "SUMMARY" is page 2. The rejected last page leads to
    // the end of the stream and not to an error of its own.
    attach_text("GARBAGE\nmore\fSUMMARY\fOTHER\n", 'A');
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 2 Summary [SUMMARY]"}));
    EXPECT_EQ(KelErrNo(last_error), ERR_END);
}

TEST_F(StreamWalk, CatchAllTakesWhatTheFormTypesBeforeItReject)
{
    read_form(walk_invoice_form + R"(formtype("zMISC_FORM_1", "")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
formtype("zMISC_FORM_2", "")
datatype("C", 0, 10, 6, 0, 0, "", "", "")
)");
    // The condition "" is written as two quotes and is not empty: give the catch-alls none.
    form->form_types.get("zMISC_FORM_1")->condition.clear();
    form->form_types.get("zMISC_FORM_2")->condition.clear();
    // "GARBAGE" fails both conditions and falls to the first catch-all. "SUMMARY" still goes to
    // its own type, which stands earlier in the form.
    attach_text("GARBAGE\fSUMMARY\n", 'A');
    EXPECT_EQ(walk(),
        (std::vector<std::string> {"page 1 zMISC_FORM_1 [GARBAGE]", "page 2 Summary [SUMMARY]"}));
    EXPECT_TRUE(form_type_is_candidate(*form->form_types.get("zMISC_FORM_1"), 'A'));
    // The catch-all of letter C is refused for an A stream but accepted for a V stream, so its
    // letter need not equal that of the stream.
    EXPECT_FALSE(form_type_is_candidate(*form->form_types.get("zMISC_FORM_2"), 'A'));
    EXPECT_TRUE(form_type_is_candidate(*form->form_types.get("zMISC_FORM_2"), 'V'));
}

TEST_F(StreamWalk, NestedGroupsEndAtTheirParentAndSiblings)
{
    read_form(R"(formtype("R", "")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
datagroup("Order", 0, 20, 0, "^ORDER", "")
datagroup("Order.Line", 0, 20, 0, "^  LINE", "")
)");
    // Without a condition the type takes the page whatever its first line says.
    form->form_types.get("R")->condition.clear();
    attach_text("ORDER 1\n  LINE a\n  LINE b\nORDER 2\n  LINE c\n", 'A');
    EXPECT_EQ(walk(),
        (std::vector<std::string> {
            "page 1 R [ORDER 1|  LINE a|  LINE b|ORDER 2|  LINE c]",
            "  Order 0+3",
            "  Order.Line 1+1",
            "  Order.Line 2+1",
            "  Order 3+17",
            "  Order.Line 4+16",
        }));
}

TEST_F(StreamWalk, InstanceAboveTheWindowContinuesTheCurrentPage)
{
    // The anchor is the second line of an item: the item begins one line above it. On the
    // second page that is above the window, so the item continues the first page.
    read_form(R"(formtype("R", "")
datatype("A", 3, 10, 6, 0, 0, "", "", "")
datagroup("Item", 1, 2, 1, "^  amount", "")
)");
    form->form_types.get("R")->condition.clear();
    attach_text("HEAD\nitem 1\n  amount 1\nHEAD\n  amount 2\nmore\n", 'A');
    EXPECT_EQ(walk(3),
        (std::vector<std::string> {
            "page 1 R [HEAD|item 1|  amount 1]",
            "  Item 1+1",
            "  Item 2+3",
        }));
    // The instance runs on into the next page's window.
    EXPECT_EQ(
        KelDataGroupBuff(form.get(), form->current_data_group), "  amount 1\n  amount 2\nmore\n");
    EXPECT_EQ(walk(), (std::vector<std::string> {"page 2 R [HEAD|  amount 2|more]"}));
}

TEST_F(StreamWalk, DocumentsAreCountedAndSought)
{
    read_form(walk_invoice_form);
    // A change of form type starts a new document, so the two invoices at the front form one, and
    // the summary and the last invoice one each.
    attach_text("INVOICE 1\nITEM A\fINVOICE 2\nITEM B\fSUMMARY\fINVOICE 3\nITEM C\n", 'A');
    std::int32_t count = 0;
    ASSERT_EQ(KelFormDocumentCount(form.get(), &count), 0u);
    EXPECT_EQ(count, 3);
    std::int32_t pages = 0;
    // The count of documents ran over the whole stream, yet the first document is still the
    // current one: its two pages are counted.
    ASSERT_EQ(KelFormPageCount(form.get(), &pages), 0u);
    EXPECT_EQ(pages, 2);

    // Documents count from 1, and page numbers start again at 1 in the document that was sought.
    ASSERT_EQ(KelFormDocumentSeek(form.get(), 2), 0u);
    EXPECT_EQ(walk(1), (std::vector<std::string> {"page 1 Summary [SUMMARY]"}));
    ASSERT_EQ(KelFormPageCount(form.get(), &pages), 0u);
    EXPECT_EQ(pages, 1);

    ASSERT_EQ(KelFormDocumentSeek(form.get(), 3), 0u);
    EXPECT_EQ(walk(2),
        (std::vector<std::string> {"page 1 Invoice [INVOICE 3|ITEM C]", "  Item 1+60 Code=C"}));

    EXPECT_EQ(KelErrNo(KelFormDocumentSeek(form.get(), 0)), ERR_END);
    EXPECT_EQ(KelErrNo(KelFormDocumentSeek(form.get(), 4)), ERR_END);
    // After the failed seek there is no current document left to count pages in.
    EXPECT_EQ(KelErrNo(KelFormPageCount(form.get(), &pages)), ERR_END);
}

TEST_F(StreamWalk, PagesAreSoughtWithinTheDocument)
{
    read_form(walk_invoice_form);
    attach_text(
        "INVOICE 1\nITEM A\fINVOICE 2\nITEM B\fINVOICE 3\nITEM C\fINVOICE 4\fSUMMARY\n", 'A');
    ASSERT_EQ(KelFormDocumentSeek(form.get(), 1), 0u);
    PageRecord* page = nullptr;
    // Captures the pointer by reference, so each call reads the page of the latest seek.
    const auto first_line = [&] { return std::string(page->lines.front()); };
    ASSERT_EQ(KelFormPageSeek(form.get(), 3, &page), 0u);
    EXPECT_EQ(first_line(), "INVOICE 3");
    ASSERT_EQ(KelFormPageSeek(form.get(), 4, &page), 0u);
    EXPECT_EQ(first_line(), "INVOICE 4");
    // Seeking goes backwards as well, after later pages have been read.
    ASSERT_EQ(KelFormPageSeek(form.get(), 1, &page), 0u);
    EXPECT_EQ(first_line(), "INVOICE 1");
    // The fifth page of the stream is the summary, which belongs to the next document.
    EXPECT_EQ(KelErrNo(KelFormPageSeek(form.get(), 5, &page)), ERR_END);
}

TEST_F(StreamWalk, PageEndsDocumentEndsAndOffsets)
{
    read_form(walk_invoice_form);
    attach_text("INVOICE 1\nITEM A\fSUMMARY\n", 'A');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    // The item of this page has not been given yet, so the page is not at its end, and the peek
    // below names page 1 for the next step.
    EXPECT_FALSE(KelEndOfPage(form.get()));
    EXPECT_EQ(KelPageOffset(form.get()), 0);
    std::int32_t peek = 0;
    ASSERT_EQ(KelDataGroupPagePeek(form.get(), &peek), 0u);
    EXPECT_EQ(peek, 1);
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(KelDataGroupBuff(form.get(), instance), "ITEM A\n");
    EXPECT_EQ(KelDataGroupBuff(form.get(), nullptr), "INVOICE 1\nITEM A\n");
    EXPECT_TRUE(KelEndOfPage(form.get()));
    // The next page has another form type, which ends the document together with the page.
    EXPECT_TRUE(KelEndOfDoc(form.get()));
    // "INVOICE 1" with its line feed takes 10 bytes, "ITEM A" 6 and the form feed 1, so the next
    // page starts at 17.
    EXPECT_EQ(KelNextPageOffset(form.get()), 17);
    EXPECT_EQ(KelEndPageOffset(form.get()), 17);
    // No instance is left on page 1, so the next step belongs to page 2.
    ASSERT_EQ(KelDataGroupPagePeek(form.get(), &peek), 0u);
    EXPECT_EQ(peek, 2);
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    EXPECT_EQ(KelPageOffset(form.get()), 17);
    EXPECT_EQ(KelErrNo(KelDataGroupNext(form.get(), &type, &instance)), ERR_END);
    EXPECT_EQ(KelErrNo(KelDataGroupPagePeek(form.get(), &peek)), ERR_END);
    // A null form is told apart from the end of the stream by its own error number.
    EXPECT_EQ(KelErrNo(KelDataGroupNext(nullptr, &type, &instance)), ERR_MISSING_ARGUMENT);
}

TEST_F(StreamWalk, SkippedPagesMoveTheEndOfTheCurrentPage)
{
    read_form(walk_invoice_form);
    attach_text("INVOICE 1\fjunk\fSUMMARY\n", 'A');
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &type, &instance), 0u);
    // The loader cuts the stored page where its data ends, before the skipped text.
    EXPECT_EQ(KelEndPageOffset(form.get()), 10);
    // The same call now gives 15: the skipped "junk" and its form feed add 5 bytes to the first
    // 10. The two checks depend on their order.
    EXPECT_EQ(KelEndPageOffset(form.get()), 15);
}

TEST_F(StreamWalk, PliesAreOrderedAndTheirConditionsDecide)
{
    // The raw string has its own delimiter because the condition of the ply "Bad" contains the two
    // characters that would close a plain one.
    read_form(R"frm(formtype("R", "")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
ply("Zeta", "", "0", "0", 0, "", "")
ply("Second", "", "0", "0", 0, "order=2", "")
ply("First", "", "0", "0", 0, "order=1", "")
ply("Never", 1 = 2, "0", "0", 0, "order=1", "")
ply("Bad", ")", "0", "0", 0, "order=3 condition_each", "")
)frm");
    FormType* type = form->form_types.get("R");
    type->condition.clear();
    // An empty condition is stored as two quote characters. Clearing it leaves "Never" and "Bad"
    // as the plies with a condition.
    for (Ply& ply : type->plies) {
        if (ply.condition == "\"\"")
            ply.condition.clear();
    }
    attach_text("PAGE\n", 'A');
    FormType* got = nullptr;
    DataGroup* instance = nullptr;
    ASSERT_EQ(KelDataGroupNext(form.get(), &got, &instance), 0u);
    ASSERT_NE(form->current_ply, nullptr);
    EXPECT_EQ(form->current_ply->name, "Zeta");
    EXPECT_TRUE(form->ply_active);
    std::vector<std::string> queued;
    for (const Ply* ply : form->ply_queue)
        queued.push_back(ply->name);
    // "Zeta" has no order and is already the current ply, so the queue starts after it and follows
    // the order values, not the definition. "Never" is left out because 1 = 2 is false. "Bad" is
    // queued although its condition cannot be evaluated; the error comes when the ply is set.
    EXPECT_EQ(queued, (std::vector<std::string> {"First", "Second", "Bad"}));

    // A ply chosen ahead whose condition cannot be evaluated.
    form->next_ply = type->plies.get("Bad");
    const ErrorWord error = KelSetPly(form.get(), type);
    EXPECT_EQ(KelErrNo(error), ERR_FORM_SYNTAX);
    EXPECT_EQ(KelErrLoc().text, "Ply Bad invalid condition [\")\"].");
}

TEST_F(StreamWalk, VerboseIdentificationLogsEveryCandidate)
{
    read_form(walk_invoice_form);
    attach_text("SUMMARY\n", 'A');
    TempDir logs;
    std::FILE* log = std::fopen(logs.str("log").c_str(), "w+");
    ASSERT_NE(log, nullptr);
    zun_logerr_redirect(log);
    {
        // The variable lasts until the closing brace, so verbose logging covers this walk and
        // nothing later.
        ScopedProcessEnv verbose("KELAPI_VERBOSE", "1");
        walk();
    }
    // The log is directed away before its file is closed, so that no later message goes to a
    // closed file; closing also writes out what is still buffered for the read below.
    zun_logerr_redirect(nullptr);
    std::fclose(log);
    EXPECT_EQ(read_file(logs.path() / "log"),
        "read_identify_page() - Candidate Form [Invoice]. Format [A] Len [0]. Data type test []\n"
        "read_identify_page() - Form does not match\n"
        "read_identify_page() - Candidate Form [Summary]. Format [A] Len [0]. Data type test []\n"
        "read_identify_page() - Form matched\n");
}

TEST_F(StreamWalk, FaultyPatternsAndConditionsStillDecideAndAreLoggedOnce)
{
    TempDir logs;
    std::FILE* log = std::fopen(logs.str("log").c_str(), "w+");
    ASSERT_NE(log, nullptr);
    zun_logerr_redirect(log);
    // A pattern that cannot be compiled matches any line. It is used twice with different lines,
    // and the log below holds one message for it.
    EXPECT_TRUE(line_matches_pattern("anything", "x\\{300\\}"));
    EXPECT_TRUE(line_matches_pattern("else", "x\\{300\\}"));
    EXPECT_TRUE(line_matches_pattern("abc", ""));
    EXPECT_TRUE(line_matches_pattern("abc", "^a"));
    EXPECT_FALSE(line_matches_pattern("xabc", "^a"));

    // A data type test with a syntax error decides by the value it yielded.
    read_form(R"(formtype("R", "")
datatype("A", 0, 10, 6, 0, 0, "", "", "")
)");
    form->form_types.get("R")->condition.clear();
    // Set directly on the form type after the form is read. The part before the stray parenthesis
    // is true, so both pages are taken, with one message for the two evaluations.
    form->form_types.get("R")->data_type_test = "1 = 1 )";
    attach_text("ONE\fTWO\n", 'A');
    EXPECT_EQ(walk().size(), 2u);
    zun_logerr_redirect(nullptr);
    std::fclose(log);
    const std::string logged = read_file(logs.path() / "log");
    EXPECT_EQ(logged,
        "Line pattern cannot be compiled and matches every line: [x\\{300\\}]\n"
        "Form condition has errors and decides by its partial value: [1 = 1 )]\n");
}
