// Templates by visibility and the template list, lexicons and training sessions, through
// the client library over loopback.
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

// Each test drives numbered requests through the client library against the fixture's test server
// and checks what comes back. A test calls start_seeded first, because the later requests need a
// login and, for cabinet templates, an open cabinet. The fetch helpers turn an answered file path
// into the file's bytes, the put and store helpers write a local file and send its path, and the
// list helpers open a list, have a request fill it, copy the elements out and close it. Templates,
// lexicons and trainings share this one fixture under three suite names.
class RecognitionStores : public KelServerTest {
protected:
    // Answers the whole error word, where 0 is success; error_of takes out the number to compare
    // with codes such as 105. Slots hold pointers to the caller's variables, and several are
    // filled in by the call, so those variables must live until it returns.
    static ErrorWord send(int request, std::initializer_list<WireSlot> arguments)
    {
        return api_send(KelGetServerKel(), request, arguments);
    }
    static int error_of(ErrorWord word) { return KelErrNo(word); }
    // The expectation does not stop the test, since a function that returns a value cannot use
    // ASSERT. The caller owns the list and has to close it.
    static std::int16_t open_list(int kind)
    {
        std::int16_t id = -1;
        EXPECT_EQ(send(SvrListOpen, {kind, &id, 0, -1, 0}), 0u);
        return id;
    }
    template <class E> static std::vector<E> elements(std::int16_t list)
    {
        std::vector<E> out;
        // Starting at 0 keeps the loop from running when the count request fails without writing a
        // number. Positions run from 0 to n - 1.
        std::int32_t n = 0;
        EXPECT_EQ(send(SvrListCount, {list, &n}), 0u);
        for (std::int32_t i = 0; i < n; ++i) {
            E element;
            EXPECT_EQ(send(SvrListGetPos, {list, i, &element}), 0u);
            out.push_back(element);
        }
        return out;
    }
    static ErrorWord open_cabinet(const std::string& name)
    {
        cab_t cabinet;
        cabinet.cab_cabid = name;
        return send(SvrOpenCab, {&cabinet});
    }

    // Serves both seeds, logged in as the administrator with CAB1 open.
    void start_seeded()
    {
        // Seeding goes through test_server, so the server starts first. A failed ASSERT here
        // leaves only this helper, and the calling test carries on.
        start();
        kelsvr::testing::seed_standard(*test_server);
        stores = kelsvr::testing::seed_stores(*test_server);
        ASSERT_EQ(login(), 0u);
        ASSERT_EQ(open_cabinet("CAB1"), 0u);
    }

    // A local file of the bytes, whose contents travel with a request.
    std::string local_file(const std::string& bytes)
    {
        // The counter gives every call its own name, sent1, then sent2, so a later request never
        // overwrites a file that an earlier one used.
        const std::string file = dir.str("tmp") + "/sent" + std::to_string(++files_);
        write_file(file, bytes);
        return file;
    }

    struct Template {
        int error = 0;
        std::string description, rules, training;
        std::int16_t pages = 0;
        std::vector<std::string> samples;
    };
    // The name is taken by value because the request wants a pointer to a string it may change.
    // Without samples the list slot is -1, and only the page count tells of them.
    static Template fetch_template(char visibility, std::string name, bool with_samples = false)
    {
        Template got;
        std::string rules;
        const std::int16_t list = with_samples ? open_list(LIST_FILES) : std::int16_t(-1);
        got.error = error_of(send(SvrGetTemplate,
            {visibility, &name, &got.description, list, &got.pages, &rules, &got.training}));
        // The answer names a file holding the rules, so it is read only on success; after an error
        // the path may be empty.
        if (got.error == 0)
            got.rules = read_file(rules);
        if (with_samples) {
            // Request 106 turns position i of the list into a file path. The bytes are copied out
            // while the list is still open, so the result does not depend on those files
            // afterwards.
            for (std::int32_t i = 0; i < got.pages; ++i) {
                std::string file;
                char temporary = 0;
                EXPECT_EQ(send(106, {list, i, &file, &temporary}), 0u);
                got.samples.push_back(read_file(file));
            }
            EXPECT_EQ(send(SvrListClose, {list}), 0u);
        }
        return got;
    }
    // Request 6 adds a template and 185 replaces one, both with the same arguments. The sample
    // list is fixed at -1, so a template stored this way has no pages.
    ErrorWord put_template(int request, char visibility, std::string name, std::string description,
        const std::string& rules, std::string training = {})
    {
        std::string path = local_file(rules);
        return send(request, {visibility, &name, &description, std::int16_t(-1), &path, &training});
    }
    static std::vector<std::tuple<std::string, char, int, std::string>> template_list()
    {
        const std::int16_t list = open_list(LIST_TEMPLATES);
        // The list is opened empty and request 67 fills it; the elements are then copied before
        // the list is closed.
        EXPECT_EQ(send(67, {list}), 0u);
        std::vector<std::tuple<std::string, char, int, std::string>> shown;
        for (const ITemplate& each : elements<ITemplate>(list))
            shown.emplace_back(each.text1.str(), each.ch1, each.short1, each.text3.str());
        EXPECT_EQ(send(SvrListClose, {list}), 0u);
        return shown;
    }

    // A lexicon or training: request 75 or 81 (id, file out, description out).
    struct Stored {
        int error = 0;
        std::string bytes, description;
    };
    // Serves lexicons (75) and trainings (SvrCheckTraining) alike, as both take an id and answer a
    // file path and a description. After an error the bytes stay empty.
    static Stored fetch(int request, std::string id)
    {
        Stored got;
        std::string file;
        got.error = error_of(send(request, {&id, &file, &got.description}));
        if (got.error == 0)
            got.bytes = read_file(file);
        return got;
    }
    // No bytes means an empty slot, which is not the same as sending a file of length zero.
    // Lexicons accept that and trainings refuse it with 3.
    ErrorWord store(
        int request, std::string id, std::optional<std::string> bytes, std::string description)
    {
        std::string path = bytes ? local_file(*bytes) : std::string();
        return send(request, {&id, bytes ? WireSlot(&path) : WireSlot(), &description});
    }
    // Works for any element type with a name and a path. For lexicons and trainings the path field
    // carries the description, as the expected rows show.
    template <class E>
    static std::vector<std::pair<std::string, std::string>> listed(int request, int kind)
    {
        const std::int16_t list = open_list(kind);
        EXPECT_EQ(send(request, {list}), 0u);
        std::vector<std::pair<std::string, std::string>> shown;
        for (const E& each : elements<E>(list))
            shown.emplace_back(each.name.str(), each.path.str());
        EXPECT_EQ(send(SvrListClose, {list}), 0u);
        return shown;
    }

    // Filled by start_seeded; the tests compare the server's answers with it instead of repeating
    // the seeded contents.
    kelsvr::testing::StoreSeed stores;
    int files_ = 0;
};

using TemplateStore = RecognitionStores;
using LexiconStore = RecognitionStores;
using TrainingStore = RecognitionStores;

// INV exists both system-wide and in CAB1, so a mixed-up visibility would show in the rules,
// samples or list rows.
TEST_F(TemplateStore, TheVisibilityPicksTheSystemOrTheCabinetTemplate)
{
    start_seeded();
    for (const kelsvr::testing::StoreSeed::Template& seeded : stores.templates) {
        SCOPED_TRACE(seeded.system);
        // Visibility 1 asks for the system template and 0 for the one of the open cabinet.
        const Template got = fetch_template(seeded.system ? 1 : 0, seeded.name, true);
        ASSERT_EQ(got.error, 0);
        EXPECT_EQ(got.description, seeded.description);
        EXPECT_EQ(got.rules, seeded.rules);
        EXPECT_EQ(got.training, seeded.training);
        EXPECT_EQ(got.pages, static_cast<int>(seeded.samples.size()));
        EXPECT_EQ(got.samples, seeded.samples);
    }
    using Row = std::tuple<std::string, char, int, std::string>;
    EXPECT_EQ(template_list(),
        (std::vector<Row> {
            {" (Display)", ' ', 0, ""}, {"INV", 'Y', 2, "TR2"}, {"INV", 'N', 1, ""}}));

    // Another cabinet has none of its own.
    test_server->cabinet("CAB2");
    ASSERT_EQ(open_cabinet("CAB2"), 0u);
    EXPECT_EQ(
        template_list(), (std::vector<Row> {{" (Display)", ' ', 0, ""}, {"INV", 'Y', 2, "TR2"}}));
    // The system INV is still there, yet visibility 0 answers 105: a cabinet lookup does not fall
    // back to the system one.
    EXPECT_EQ(fetch_template(0, "INV").error, 105);

    // 185 replaces a template in one step; one that does not exist it refuses.
    ASSERT_EQ(
        put_template(185, 1, "INV", "Invoices, new rules", "INV:DI:0:0:1:1:ALL\n", "TR3"), 0u);
    // Samples are requested here so that the page count of 0 below comes from the replacement and
    // not from leaving out the list.
    const Template replaced = fetch_template(1, "INV", true);
    EXPECT_EQ(replaced.rules, "INV:DI:0:0:1:1:ALL\n");
    EXPECT_EQ(replaced.description, "Invoices, new rules");
    EXPECT_EQ(replaced.training, "TR3");
    EXPECT_EQ(replaced.pages, 0) << "no sample list was given";
    EXPECT_EQ(error_of(put_template(185, 1, "NONE", "d", "r")), 105);
    EXPECT_EQ(fetch_template(1, "NONE").error, 105);
    // Adding is no replacement: a name already taken answers 206.
    EXPECT_EQ(error_of(put_template(6, 1, "INV", "again", "r")), 206);

    // A cabinet template goes with 40 of its visibility only.
    ASSERT_EQ(open_cabinet("CAB1"), 0u);
    std::string name = "INV";
    ASSERT_EQ(send(SvrDeleteTemplate, {char(0), &name}), 0u);
    EXPECT_EQ(fetch_template(0, "INV").error, 105);
    // The system template of the same name must survive the cabinet delete, and deleting the
    // cabinet one a second time answers 105.
    EXPECT_EQ(fetch_template(1, "INV").error, 0);
    EXPECT_EQ(error_of(send(SvrDeleteTemplate, {char(0), &name})), 105);
}

// Covers what the store does with special names, with no open cabinet, with overlong descriptions
// and with names it must refuse.
TEST_F(TemplateStore, DisplayTemplatesAreStoredLikeOthersButNotListed)
{
    start_seeded();
    ASSERT_EQ(
        put_template(6, 1, "~WORKSTATI", "Display template", "~WORKSTATI:SA:0:0:1:1:0:1\n"), 0u);
    EXPECT_EQ(fetch_template(1, "~WORKSTATI").rules, "~WORKSTATI:SA:0:0:1:1:0:1\n");
    abva_t row;
    row.abva_class = "TEMPLATE";
    row.abva_key = "~WORKSTATI";
    // Reads the row directly: a system template is kept under class TEMPLATE with its name as key
    // and its description as value.
    ASSERT_EQ(send(SvrRecRead, {10001, &row, WireSlot()}), 0u);
    EXPECT_EQ(row.abva_value.view(), "Display template");
    for (const auto& shown : template_list())
        EXPECT_NE(std::get<0>(shown), "~WORKSTATI");

    // Without a cabinet a cabinet template has no place: nothing is written.
    ASSERT_EQ(send(SvrCloseCab, {}), 0u);
    EXPECT_EQ(error_of(put_template(6, 0, "NEWCAB", "d", "r")), 105);
    // Both places are checked, so the refused template cannot have landed system-wide instead of
    // in a cabinet.
    EXPECT_EQ(fetch_template(1, "NEWCAB").error, 105);
    ASSERT_EQ(open_cabinet("CAB1"), 0u);
    EXPECT_EQ(fetch_template(0, "NEWCAB").error, 105);

    // Descriptions are cut to their field: 69 characters system-wide, 60 in a cabinet.
    const std::string long_text(100, 'd');
    // A description of 100 letters comes back as its first 69 for visibility 1 and its first 60
    // for visibility 0; it is cut, not refused.
    for (const auto& [visibility, room] : {std::pair {char(1), 69u}, std::pair {char(0), 60u}}) {
        SCOPED_TRACE(int(visibility));
        ASSERT_EQ(put_template(6, visibility, "LONG", long_text, "r"), 0u);
        EXPECT_EQ(fetch_template(visibility, "LONG").description, long_text.substr(0, room));
    }

    // Names are single names of at most 10 characters: nothing is written for others.
    const fs::path templates = fs::path(root) / "north" / "templates";
    // Counting the folder's entries before and after shows that no refused name left a file or
    // folder behind.
    const std::size_t before
        = std::distance(fs::directory_iterator(templates), fs::directory_iterator());
    for (const std::string bad : {"/", "\\", ".", "..", "a/b", "ELEVENCHARS", ""}) {
        SCOPED_TRACE(bad);
        // A malformed name answers 1, unlike a well-formed name that is not there, which answers
        // 105. ELEVENCHARS has 11 characters, one over the limit.
        EXPECT_EQ(error_of(put_template(6, 1, bad, "d", "r")), 1);
        EXPECT_EQ(error_of(put_template(185, 1, bad, "d", "r")), 1);
        EXPECT_EQ(fetch_template(1, bad).error, 1);
        std::string name = bad;
        EXPECT_EQ(error_of(send(SvrDeleteTemplate, {char(1), &name})), 1);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(templates), fs::directory_iterator()),
        static_cast<std::ptrdiff_t>(before));
}

// A lexicon is a row plus an optional word file. Error 105 means there is no row, 3 means the row
// is there but its file is not.
TEST_F(LexiconStore, LexiconsKeepTheirWordFiles)
{
    start_seeded();
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed<ILexicon>(59, LIST_LEXICONS),
        (Rows {{"CODES", "Product codes"}, {"NAMES", "Customer names"}}));
    const Stored names = fetch(75, "NAMES");
    EXPECT_EQ(names.error, 0);
    EXPECT_EQ(names.bytes, "ACME\nZENITH\n");
    EXPECT_EQ(names.description, "Customer names");
    EXPECT_EQ(fetch(75, "CODES").error, 3) << "a lexicon without a word file";

    ASSERT_EQ(store(4, "CITIES", "OSLO\nLIMA\n", "City names"), 0u);
    EXPECT_EQ(fetch(75, "CITIES").bytes, "OSLO\nLIMA\n");
    EXPECT_EQ(error_of(store(4, "CITIES", "OTHER\n", "again")), 206);
    // The refused second add must leave the first word file untouched.
    EXPECT_EQ(fetch(75, "CITIES").bytes, "OSLO\nLIMA\n");
    ASSERT_EQ(store(4, "EMPTY", std::nullopt, "No words yet"), 0u);
    EXPECT_EQ(fetch(75, "EMPTY").error, 3);
    // Rows come in order of id, so CITIES and EMPTY appear between the seeded ones and not at the
    // end.
    EXPECT_EQ(listed<ILexicon>(59, LIST_LEXICONS),
        (Rows {{"CITIES", "City names"}, {"CODES", "Product codes"}, {"EMPTY", "No words yet"},
            {"NAMES", "Customer names"}}));

    std::string id = "CITIES";
    ASSERT_EQ(send(37, {&id}), 0u);
    EXPECT_EQ(fetch(75, "CITIES").error, 105);
    EXPECT_FALSE(fs::exists(fs::path(root) / "north" / "lexicons" / "CITIES"));
    EXPECT_EQ(error_of(send(37, {&id})), 105);

    // A word file that has gone is answered 3; one that cannot be kept leaves no row.
    fs::remove(fs::path(root) / "north" / "lexicons" / "NAMES");
    EXPECT_EQ(fetch(75, "NAMES").error, 3);
    // A row deleted as a record takes its word file with it.
    ASSERT_EQ(store(4, "PLACES", "ROME\n", "Places"), 0u);
    abva_t key;
    key.abva_class = "LEXICON";
    key.abva_key = "PLACES";
    ASSERT_EQ(send(SvrRecDelete, {10000, &key}), 0u);
    EXPECT_FALSE(fs::exists(fs::path(root) / "north" / "lexicons" / "PLACES"));
    // A folder with something in it takes the name BAD.new, which keeps the word file from being
    // stored. The request answers 3, and the 105 after it shows that no row was left.
    fs::create_directories(fs::path(root) / "north" / "lexicons" / "BAD.new" / "in-the-way");
    EXPECT_EQ(error_of(store(4, "BAD", "WORD\n", "d")), 3);
    EXPECT_EQ(fetch(75, "BAD").error, 105);
}

TEST_F(TrainingStore, SessionsComeBackByteForByteAndKeepTheirFiles)
{
    start_seeded();
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed<ITraining>(68, LIST_TRAINING),
        (Rows {{"TR1", "Invoice fonts"}, {"TR2", "Invoice digits"}, {"TR3", "Handwriting"}}));
    // The length is given because the text holds a zero byte, where a plain C string would end: 7
    // + 1 + 5 + 1 = 14 bytes.
    const std::string session("session\0bytes\xff", 14);
    ASSERT_EQ(store(7, "TR4", session, "Receipts"), 0u);
    Stored got = fetch(SvrCheckTraining, "TR4");
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.bytes, session);
    EXPECT_EQ(got.description, "Receipts");
    EXPECT_EQ(error_of(store(7, "TR4", "other", "again")), 206);
    // Unlike a lexicon, a training must come with its file.
    EXPECT_EQ(error_of(store(7, "TR5", std::nullopt, "no file")), 3);
    EXPECT_EQ(fetch(SvrCheckTraining, "TR5").error, 105) << "no row without its file";

    // An update of its row changes the description only.
    abva_t row;
    row.abva_class = "OCRTRAIN";
    row.abva_key = "TR4";
    row.abva_value = "Receipts and bills";
    row.abva_value2 = "ignored";
    ASSERT_EQ(send(SvrRecUpdate, {10000, &row, WireSlot(), WireSlot()}), 0u);
    got = fetch(SvrCheckTraining, "TR4");
    EXPECT_EQ(got.description, "Receipts and bills");
    EXPECT_EQ(got.bytes, session);
    // The copy still holds "ignored" in its second value, so reading back an empty string proves
    // that the server overwrote it and had not stored it.
    abva_t read = row;
    ASSERT_EQ(send(SvrRecRead, {10001, &read, WireSlot()}), 0u);
    EXPECT_EQ(read.abva_value2.view(), "");
    abva_t missing = row;
    missing.abva_key = "TR9";
    EXPECT_EQ(error_of(send(SvrRecUpdate, {10000, &missing, WireSlot(), WireSlot()})), 105);

    // The server's own reads leave a client's walk where it was.
    abva_t walk;
    walk.abva_class = "OCRTRAIN";
    ASSERT_EQ(send(SvrRecFirst, {10001, &walk, 11, WireSlot()}), 0u);
    EXPECT_EQ(walk.abva_key.view(), "TR1");
    // This fetch looks up TR4 in the middle of the walk. If it moved the client's position, the
    // next step would not answer TR2.
    EXPECT_EQ(fetch(SvrCheckTraining, "TR4").error, 0);
    ASSERT_EQ(send(SvrRecNext, {10001, &walk, 11, WireSlot()}), 0u);
    EXPECT_EQ(walk.abva_key.view(), "TR2");

    std::string id = "TR4";
    ASSERT_EQ(send(41, {&id}), 0u);
    EXPECT_EQ(fetch(SvrCheckTraining, "TR4").error, 105);
    EXPECT_EQ(error_of(send(41, {&id})), 105);

    // Ids are single names of at most 14 characters.
    for (const std::string bad : {"/", "\\", ".", "..", "a/b", "FIFTEEN_LETTERS", ""}) {
        SCOPED_TRACE(bad);
        for (int request : {4, 7})
            EXPECT_EQ(error_of(store(request, bad, "bytes", "d")), 1) << request;
        for (int request : {75, int(SvrCheckTraining)})
            EXPECT_EQ(fetch(request, bad).error, 1) << request;
        std::string name = bad;
        for (int request : {37, 41})
            EXPECT_EQ(error_of(send(request, {&name})), 1) << request;
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(root) / "north" / "trainings"))
        files.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing. TR4 was deleted
    // and TR5 refused, and TR1 is listed as a training but has no file here.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string> {"TR2", "TR3"}));
}
