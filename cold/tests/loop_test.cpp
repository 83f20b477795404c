#include "cold/load_loop.h"
#include "cold/loader_entry.h"
#include "cold/page_writers.h"
#include "cold/recording_filing.h"
#include "loader_test_support.h"

#include "api/forms/definition/command_parser.h"
#include "api/forms/definition/form_evaluate.h"

#include <gmock/gmock.h>

namespace {

using loader::RecordedCall;
using loader::RecordingFiling;
using ::testing::ElementsAre;

// A form of one form type whose plies carry the index information.
struct FormSpec {
    std::string letter = "A";
    std::string document_condition = "1 = 1"; // every page begins a document
    std::vector<std::string> plies = {"Invoice#Main"};
    std::string index_name = "Invoice#Main";
    std::string folder = R"("F" + Cust, "Customer " + Cust, "")";
    std::string document
        = R"("", "", "D" + Number, "Invoice " + Number, "", "SC", "P" + Number, "7", "A", "")";
    std::string qx = R"(Cust, "Name of " + Cust, "", "", "", "")";
};

std::string form_text(const FormSpec& spec)
{
    std::string text = "formtype(\"Invoice\")\ndatatype(\"" + spec.letter
        + "\", 0, 10, 6, 0, 0, \"\", \"\", \"" + spec.document_condition + "\")\n";
    if (spec.letter == "A") {
        text += R"(datafield("Cust", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
datafield("Number", "Line", "0", "Word", "2 0", "Lines", "1", "Words", "1", "C", "")
datagroup("Item", 1, 60, 0, "^ITEM", "")
datafield("Code", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
)";
    }
    for (const std::string& ply : spec.plies)
        text += "ply(\"" + ply + "\", 1 = 1, \"0\", \"11\", 0, \"\", \"\")\n";
    if (spec.index_name.empty())
        return text;
    text += "indexinfo(\"" + spec.index_name + "\")\n";
    if (!spec.folder.empty())
        text += "fol_index(" + spec.folder + ")\n";
    text += "doc_index(" + spec.document + ")\n";
    if (spec.letter == "A")
        text += "page_index(\"Item\", Item.Code, Item.Code, \"Prefix=I:Unique\")\n";
    text += "qx(" + spec.qx + ")\n";
    return text;
}

const std::string three_invoices = "INVOICE AB 1001\nITEM X1 5.00\n\fINVOICE AB 1002\nITEM X2 7.00\n"
                                   "\fINVOICE CD 1003\nITEM Y1 1.00\n";

class RptloaderLoop : public LoaderTest {
protected:
    // Warms the loader up (the host logged in already, owner override "ann"), loads the
    // data and cools down; the records filed are in filing.
    int load(const FormSpec& spec, const std::string& data, const std::string& options = "")
    {
        write_form(form_text(spec));
        auto engine = std::make_unique<RecordingFiling>();
        filing = engine.get();
        loader::set_filing_engine(std::move(engine));
        loader::set_options(0, nullptr, owner.c_str(), nullptr);
        EXPECT_EQ(loader::warm_up(nullptr, options.c_str(), nullptr), 0) << read_log();
        const std::string path = write_data("data.txt", data);
        const int result = loader::load(path.c_str(), "opts");
        loader::cool_down(nullptr, nullptr);
        return result;
    }

    // Each call as "handler f1|f2|...", trailing empty fields left off; the page file's
    // name as <file>.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        for (const RecordedCall& call : filing->calls) {
            std::string line = call.handler;
            int last = 0;
            for (int i = 1; i <= 10; ++i)
                if (!call.record.field(i).empty())
                    last = i;
            for (int i = 1; i <= last; ++i) {
                const bool file = call.handler == "page" && i == 4;
                line += (i == 1 ? " " : "|") + (file ? std::string("<file>") : call.record.field(i));
            }
            out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> handled(const std::string& handler) const
    {
        std::vector<std::string> out;
        for (const std::string& line : calls())
            if (line.starts_with(handler + " "))
                out.push_back(line.substr(handler.size() + 1));
        return out;
    }

    std::vector<std::string> page_files() const
    {
        std::vector<std::string> out;
        for (const RecordedCall& call : filing->calls)
            if (call.handler == "page")
                out.push_back(call.page_file);
        return out;
    }

    std::string owner = "ann";
    RecordingFiling* filing = nullptr;
};

TEST_F(RptloaderLoop, EachGroupFilesItsCabinetFolderDocumentPagesAndDescription)
{
    EXPECT_EQ(load(FormSpec {}, three_invoices), 0);
    EXPECT_THAT(calls(),
        ElementsAre("cabinet AB|Name of AB", "folder FAB|0|root|||Customer AB",
            "document D1001|0|ann||||SC", "page 0|A|7|<file>|P1001 IX1|0|0",
            "description Invoice 1001 IX1", "cabinet AB|Name of AB",
            "folder FAB|0|root|||Customer AB", "document D1002|0|ann||||SC",
            "page 0|A|7|<file>|P1002 IX2|0|0", "description Invoice 1002 IX2",
            "cabinet CD|Name of CD", "folder FCD|0|root|||Customer CD", "document D1003|0|ann||||SC",
            "page 0|A|7|<file>|P1003 IY1|0|0", "description Invoice 1003 IY1", "finish"));
    // The page's lines as the page reader cut them: the form feed leaves an empty last line.
    EXPECT_EQ(page_files()[1], "INVOICE AB 1002\nITEM X2 7.00\n\n");
    EXPECT_EQ(filing->state_inits, 1);
    // The temporary page file is gone after the call.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

TEST_F(RptloaderLoop, EveryFailureRemovesThePageFile)
{
    for (const char* handler : {"page", "description", "document"}) {
        SCOPED_TRACE(handler);
        reset_modules();
        SetUp();
        write_form(form_text(FormSpec {}));
        auto engine = std::make_unique<RecordingFiling>();
        engine->fail_on = handler;
        loader::set_filing_engine(std::move(engine));
        loader::set_options(0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loader::warm_up(nullptr, "", nullptr), 0);
        const std::string path = write_data("data.txt", three_invoices);
        EXPECT_EQ(loader::load(path.c_str(), ""), 1);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    }
    reset_modules();
    SetUp();
    EXPECT_EQ(load(FormSpec {}, three_invoices, "form=Nope"), 1);
    EXPECT_THAT(log_lines(), ElementsAre("Error finding formtype Nope"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

TEST_F(RptloaderLoop, AnEmptyFileOnlyFinishes)
{
    EXPECT_EQ(load(FormSpec {}, ""), 0);
    EXPECT_THAT(calls(), ElementsAre("finish"));
}

TEST_F(RptloaderLoop, ListOnlyLogsOneLinePerRunOfEqualKeysAndFilesNothing)
{
    put("LIST_ONLY", "");
    EXPECT_EQ(load(FormSpec {}, three_invoices), 0);
    EXPECT_THAT(calls(), ElementsAre("finish"));
    EXPECT_THAT(log_lines(), ElementsAre("Listing [AB] [opts]", "Listing [CD] [opts]"));
}

TEST_F(RptloaderLoop, OneCustomerFilesOnlyItsGroupsButWalksAll)
{
    put("ONE_CUSTOMER", "CD");
    EXPECT_EQ(load(FormSpec {}, three_invoices, "progress"), 0);
    EXPECT_THAT(handled("document"), ElementsAre("D1003|0|ann||||SC"));
    // Walked: one progress line per group.
    EXPECT_EQ(log_lines().size(), 3u);
}

TEST_F(RptloaderLoop, TheCustomerKeyKeepsLettersDigitsAndDashes)
{
    FormSpec spec;
    spec.qx = R"(Cust + " 12/x-", "", "", "", "", "")";
    EXPECT_EQ(load(spec, "INVOICE AB 1001\n"), 0);
    EXPECT_THAT(handled("cabinet"), ElementsAre("AB12x-"));
}

TEST_F(RptloaderLoop, AGroupWithoutCabinetOrKeyIsWalkedButNotFiled)
{
    FormSpec spec;
    spec.qx = R"("", "", "", "", "", "")";
    EXPECT_EQ(load(spec, three_invoices), 0);
    EXPECT_THAT(calls(), ElementsAre("finish"));
}

TEST_F(RptloaderLoop, TheCabinetOptionReplacesOnlyWhenTheGroupHasIndexValues)
{
    // With a ply and document values: replaced.
    EXPECT_EQ(load(FormSpec {}, "INVOICE AB 1001\n", "cabinet=OVER"), 0);
    EXPECT_THAT(handled("cabinet"), ElementsAre("OVER|Name of AB"));
    // Neither a ply nor index values, the cabinet from the data's job information: kept.
    reset_modules();
    SetUp();
    FormSpec bare;
    bare.plies.clear();
    bare.index_name.clear();
    EXPECT_EQ(load(bare, "\x1b%%L|$cabinet=AR|\nINVOICE AB 1001\n", "cabinet=OVER"), 0);
    EXPECT_THAT(handled("cabinet"), ElementsAre("AR"));
}

TEST_F(RptloaderLoop, AUniqueValueSeenOnThreePagesIsAddedOnce)
{
    FormSpec spec;
    spec.document_condition = "";
    EXPECT_EQ(load(spec, "INVOICE AB 1\nITEM X1 1\n\fINVOICE AB 2\nITEM X1 2\n\fINVOICE AB 3\nITEM X1 3\n"), 0);
    EXPECT_THAT(handled("description"), ElementsAre("Invoice 1 IX1"));
    EXPECT_EQ(handled("page").size(), 3u);
}

TEST_F(RptloaderLoop, AFormTypeWithTwoPliesFilesEachDocumentTwice)
{
    FormSpec spec;
    spec.plies = {"Invoice#A", "Invoice#B"};
    spec.index_name.clear();
    std::string text = form_text(spec);
    for (const char* ply : {"Invoice#A", "Invoice#B"}) {
        text += "indexinfo(\"" + std::string(ply)
            + "\")\ndoc_index(\"CAB\", \"\", \"D\" + Number, \"\", \"\", \"\", \"\", \"\", \"A\", \"\")\n";
    }
    write_form(text);
    auto engine = std::make_unique<RecordingFiling>();
    filing = engine.get();
    loader::set_filing_engine(std::move(engine));
    loader::set_options(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loader::warm_up(nullptr, "", nullptr), 0) << read_log();
    const std::string path = write_data("data.txt", "INVOICE AB 1\n\fINVOICE AB 2\n");
    EXPECT_EQ(loader::load(path.c_str(), ""), 0);
    EXPECT_THAT(handled("document"), ElementsAre("D1|0|root", "D1|0|root", "D2|0|root", "D2|0|root")) << read_log();
}

TEST_F(RptloaderLoop, AnIndexInfoForPdfImportKeepsTheDataOwner)
{
    FormSpec spec;
    spec.plies = {"Invoice#pdffeed"};
    spec.index_name = "Invoice#pdffeed";
    EXPECT_EQ(load(spec, "INVOICE AB 1001\n"), 0);
    EXPECT_THAT(handled("document"), ElementsAre("D1001|0|root||||SC"));
}

TEST_F(RptloaderLoop, TheOwnerOverrideIsCutAndALaterSetOptionsChangesOnlyIt)
{
    owner = std::string(300, 'o');
    EXPECT_EQ(load(FormSpec {}, "INVOICE AB 1001\n"), 0);
    EXPECT_THAT(handled("document"), ElementsAre("D1001|0|" + std::string(255, 'o') + "||||SC"));
    // After warm-up, set-options changes the owner of the next documents and nothing else.
    loader::set_options(1, "127.0.0.1", "bob", "pw");
    ASSERT_EQ(loader::warm_up(nullptr, "", nullptr), 0) << read_log();
    const std::string path = write_data("more.txt", "INVOICE AB 1002\n");
    EXPECT_EQ(loader::load(path.c_str(), ""), 0);
    EXPECT_EQ(handled("document").back(), "D1002|0|bob||||SC");
    EXPECT_TRUE(loader::loader_module().logged_in);
}

TEST_F(RptloaderLoop, VerboseLinesTellTheDocumentAndItsPages)
{
    EXPECT_EQ(load(FormSpec {}, "INVOICE AB 1001\n", "verbose=1"), 0);
    EXPECT_THAT(log_lines(),
        ElementsAre("form type [Invoice]", "ply type [Invoice#Main]",
            "document [D1001] folder [FAB] cabinet [AB]", "Doc Desc: [Invoice 1001]", "", "."));
    EXPECT_TRUE(filing->verbose);
}

// One case per row of the page-file table, each with the page file it must give.
TEST_F(RptloaderLoop, PageFilesByPageType)
{
    const std::string tiff_bytes = std::string("II*\0\x08\0\0\0", 8) + "\n\fformfeed()x";
    const std::string v_page = "jobinfo(\"who\", \"ann\")\nitext(0, 0, \"X\")\ntiff("
        + std::to_string(tiff_bytes.size()) + ")\n" + tiff_bytes + "\nformfeed()\n";
    struct Case {
        const char* name;
        std::string letter;
        std::string stored_type;
        std::string options;
        std::string data;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"text lines", "A", "A", "", "INVOICE AB 1\nITEM X1\n", {"INVOICE AB 1\nITEM X1\n"}},
        {"leading line", "A", "T", "", "\x1b%%L|user=x|\nINVOICE AB 1\n",
            {"\x1b%%L|user=x|\nINVOICE AB 1\n"}},
        {"data bytes", "A", "T", "", "INVOICE AB 1\r\nITEM\fINVOICE AB 2\n",
            {"INVOICE AB 1\r\nITEM\f", "INVOICE AB 2\n"}},
        {"form-language pages after the first", "A", "F", "", "INVOICE AB 1\n\fINVOICE AB 2\n",
            {"INVOICE AB 1\n\f", "jobinfo(\"type\", \"V\")\nINVOICE AB 2\n"}},
        {"inline image", "V", "T", "type=V", v_page, {tiff_bytes}},
        {"native text", "V", "A", "type=V", v_page,
            {"\x1b%" + std::string(173, ' ') + "\x1b% who=ann\nX\n"}},
        {"form data at offset 0", "V", "M", "type=V", v_page,
            {"jobinfo(\"who\", \"ann\")\nitext(0, 0, \"X\")\nformfeed()\n"}},
        {"form data further on", "V", "M", "type=V", "itext(0, 0, \"A\")\nformfeed()\n" + v_page,
            {"itext(0, 0, \"A\")\nformfeed()\n",
                "jobinfo(\"type\", \"V\")\njobinfo(\"who\", \"ann\")\n"
                "jobinfo(\"who\", \"ann\")\nitext(0, 0, \"X\")\nformfeed()\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_modules();
        SetUp();
        FormSpec spec;
        spec.letter = c.letter;
        spec.folder.clear();
        spec.document = "\"CAB\", \"\", \"D1\", \"\", \"\", \"\", \"\", \"\", \"" + c.stored_type + "\", \"\"";
        spec.qx = R"("", "", "", "", "", "")";
        EXPECT_EQ(load(spec, c.data, c.options), 0) << read_log();
        EXPECT_EQ(page_files(), c.files);
    }
}

TEST_F(RptloaderLoop, CsvPagesBeginWithTheHeaderLine)
{
    FormSpec spec;
    spec.letter = "C";
    spec.folder.clear();
    spec.document = R"("CAB", "", "D1", "", "", "", "", "", "T", "")";
    spec.qx = R"("", "", "", "", "", "")";
    EXPECT_EQ(load(spec, "Name,Note\nann,first\nbob,second\n", "type=C"), 0) << read_log();
    EXPECT_THAT(page_files(), ElementsAre("Name,Note\nann,first\n", "Name,Note\nbob,second\n"));
}

TEST(RptloaderPageWriters, NativeHeaderHas177BytesBeforeItsFirstVariable)
{
    PageRecord page;
    page.job_info.set("b", std::string("2"));
    page.job_info.set("a", std::string("1"));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    loader::WriteNativeHeader(out, &page);
    std::rewind(out);
    char bytes[256] = {};
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, out);
    std::fclose(out);
    const std::string header(bytes, got);
    EXPECT_EQ(header.find(" a=1"), 177u);
    EXPECT_EQ(header.substr(177), " a=1 b=2\n");
}

TEST(RptloaderPageWriters, InlineDataIsCopiedOnlyFromALineThatAnnouncesIt)
{
    TempDir dir;
    write_file(dir.path() / "data", "tiff(3)\nABCtext(\"x\")\nDEF");
    struct Case {
        long offset;
        std::string copied;
    };
    const Case cases[] = {{0, ""}, {11, ""}, {3, ""}};
    std::FILE* data = std::fopen(dir.str("data").c_str(), "rb");
    ASSERT_NE(data, nullptr);
    std::fseek(data, 5, SEEK_SET);
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        loader::CopyInlineData(data, c.offset, out);
        EXPECT_EQ(std::ftell(out), static_cast<long>(c.copied.size())) << c.offset;
        EXPECT_EQ(std::ftell(data), 5) << c.offset;
        std::fclose(out);
    }
    // Offset 0 is never taken as a line, even when a command stands there; a line that
    // announces bytes elsewhere gives them.
    write_file(dir.path() / "data2", "x\ntiff(3)\nABC");
    std::FILE* second = std::fopen(dir.str("data2").c_str(), "rb");
    std::FILE* out = std::tmpfile();
    loader::CopyInlineData(second, 2, out);
    std::rewind(out);
    char copied[8] = {};
    EXPECT_EQ(std::fread(copied, 1, sizeof copied, out), 3u);
    EXPECT_EQ(std::string(copied, 3), "ABC");
    std::fclose(out);
    std::fclose(second);
    std::fclose(data);
}

TEST(RptloaderPageWriters, JobinfoValuesReadBackAsTheOneCommandWithTheSameValue)
{
    const std::string values[] = {"plain", "a\"b", "line\nformfeed()\nbox(1, 1)", "cr\r\"\"end"};
    for (const std::string& value : values) {
        PageRecord page;
        page.job_info.set("note", value);
        std::FILE* out = std::tmpfile();
        loader::write_jobinfo_lines(out, &page);
        const long size = std::ftell(out);
        std::rewind(out);
        std::string text(static_cast<std::size_t>(size), '\0');
        ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
        std::fclose(out);
        const std::size_t second = text.find('\n') + 1;
        // Two lines: the type line and the one command.
        EXPECT_EQ(text.find('\n', second), text.size() - 1) << text;
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        KelFormPtr form(opened);
        const std::string line = text.substr(second);
        CFD command;
        ASSERT_EQ(KelParseCFD(line, command), 0u);
        CommandValues evaluated;
        ASSERT_EQ(KelEvalCFD(form.get(), command, evaluated), 0u);
        EXPECT_EQ(command.arguments[0], "jobinfo");
        EXPECT_EQ(command.arguments[2], value);
    }
}

} // namespace
