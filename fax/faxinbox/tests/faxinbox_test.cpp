// The routing extension faxinbox loaded into the test as the fax service loads it, with a
// callback table of the test's own and a fax folder of its own.
#include "fax/faxinbox/tests/fax_pages.h"

#include "platform/fax/field_lines.h"
#include "platform/fax/inbound_queue.h"
#include "platform/fax/routing.h"
#include "platform/fax/testing/fax_world.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/shared_library.h"
#include "platform/sys/spawn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
namespace field = fax::inbound_field;

// The service's side of the callbacks: the received file of each job id, and the current
// folder as seen while a method runs.
struct Service {
    std::mutex lock;
    // Filled by receive() and read by get_file() from whatever thread the method runs on, so both
    // hold the lock.
    std::map<DWORD, std::u16string> files;
    std::set<std::string> folders_seen;
};
// The callback has no parameter for a context, so get_file() reaches the running fixture through
// this pointer. The fixture's constructor sets it and its destructor clears it, which allows one
// fixture at a time.
Service* service = nullptr;

// Sizes are in bytes and include the end mark, so a path of 10 units needs 22. A null buffer only
// asks for the size and gets TRUE; a buffer that is too small gets FALSE, the needed size and no
// text. Only index 1 of a known job has a file.
BOOL get_file(DWORD job_id, DWORD index, WCHAR* buffer, DWORD* size)
{
    std::lock_guard guard(service->lock);
    service->folders_seen.insert(std::filesystem::current_path().string());
    const auto found = service->files.find(job_id);
    if (index != 1 || found == service->files.end())
        return FALSE;
    const auto needed = static_cast<DWORD>((found->second.size() + 1) * sizeof(WCHAR));
    if (buffer && *size >= needed)
        std::copy(found->second.c_str(), found->second.c_str() + found->second.size() + 1, buffer);
    const BOOL fits = !buffer || *size >= needed;
    *size = needed;
    return fits;
}

// Expects well-formed UTF-8, since the first byte alone decides how many bytes are taken for a
// character.
std::u16string utf16(const std::string& utf8)
{
    std::u16string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        char32_t code = c;
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (length > 1) {
            // The mask keeps the payload bits of the first byte. For C3 A9 the length is 2 and the
            // mask 0x1F, leaving 3; the loop then makes (3 << 6) | 0x29, which is U+00E9.
            code = c & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i)
                code = (code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        }
        at += length;
        if (code >= 0x10000) {
            // Beyond U+FFFF a character takes two units. U+1F600 less 0x10000 is 0xF600: its upper
            // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Looks the two exports up by name in the real library and calls them through plain function
// pointers, as a host of the extension would. The tests prepare a file, offer it with receive(),
// then look at the folder and the list with files_of() and lines().
class FaxInbox : public ::testing::Test {
protected:
    FaxInbox()
        : omra_("OMRA", world_.dir().str("omra").c_str())
        , library_(FAXINBOX_PATH)
    {
        // This machine runs the server: faxinbox takes the server's settings.
        std::filesystem::create_directories(world_.dir().path() / "omra" / "bin");
        write_file(world_.dir().path() / "omra" / "bin" / "kelsvr", "");
        service = &service_;
        EXPECT_TRUE(library_.loaded()) << library_.error();
        initialize_ = library_.function<PFAXROUTEINITIALIZE>("FaxRouteInitialize");
        method_ = library_.function<PFAXROUTEMETHOD>("FaxRouteMethod1");
        EXPECT_TRUE(initialize_ && method_);
    }
    ~FaxInbox() override { service = nullptr; }

    // Tests that offer a fax call this first, as it hands the library the heap and the callback
    // table.
    BOOL initialize() { return initialize_(heap_.handle(), &callbacks_); }
    // A received fax of the pages at the path, offered as job id.
    BOOL receive(DWORD id, const std::string& path, const std::u16string* tsid, DWORD pages = 3)
    {
        {
            // The guard's block ends before method_ is called: get_file() takes the same mutex,
            // which is not recursive, so holding it here would block the callback.
            std::lock_guard guard(service_.lock);
            service_.files[id] = utf16(path);
        }
        FAX_ROUTE_RECORD route {sizeof(FAX_ROUTE_RECORD), id, tsid ? tsid->c_str() : nullptr, pages, 1767225600};
        // Both start at values that are neither null nor 0, so the checks below fail unless the
        // method itself clears them. They apply to refused faxes as well as to taken ones.
        void* failure = reinterpret_cast<void*>(1);
        DWORD failure_size = 7;
        const BOOL taken = method_(&route, &failure, &failure_size);
        EXPECT_EQ(failure, nullptr);
        EXPECT_EQ(failure_size, 0u);
        return taken;
    }
    std::string fax_file(const std::string& name, int pages = 3)
    {
        const std::string path = world_.dir().str(name);
        EXPECT_TRUE(write_fax_file(path, pages));
        return path;
    }
    // A list file that cannot be read counts as an empty list, so a test can expect no lines
    // before the file has ever been made.
    std::vector<fax::InboundLine> lines() const
    {
        std::vector<fax::InboundLine> parsed;
        for (const std::string& text : fax::read_lines(world_.folder().inbound_file()).value_or(std::vector<std::string>()))
            parsed.push_back(fax::InboundLine::parse(text));
        return parsed;
    }
    // With the error code passed in, a missing job folder gives an empty list instead of an
    // exception. The names are sorted because directory order is unspecified.
    std::vector<std::string> files_of(int id) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(world_.folder().inbound_job(id), ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters: omra_ takes its path from world_, so world_ has to be
    // built first. Destruction runs backwards, so library_ goes before the callbacks, heap and
    // service it was given.
    FaxWorld world_;
    ScopedProcessEnv omra_;
    Service service_;
    fax::RoutingHeap heap_;
    FAX_ROUTE_CALLBACKS callbacks_ {sizeof(FAX_ROUTE_CALLBACKS), get_file};
    sys::SharedLibrary library_;
    PFAXROUTEINITIALIZE initialize_ = nullptr;
    PFAXROUTEMETHOD method_ = nullptr;
};

TEST_F(FaxInbox, ThreePageFaxIsFiledAsPageFilesAndOneLine)
{
    ASSERT_TRUE(initialize());
    const std::u16string tsid = u"+49 30 901820";
    ASSERT_TRUE(receive(12, fax_file("fax.tif"), &tsid));
    EXPECT_EQ(files_of(12), (std::vector<std::string> {"page.aaa", "page.aab", "page.aac"}));
    const auto sent = read_fax_pages(world_.dir().str("fax.tif"));
    for (int page = 0; page < 3; ++page) {
        // The names come sorted, so index 0 is page.aaa and stands for the first page sent.
        const std::string file = world_.folder().inbound_job(12) + "/" + files_of(12)[static_cast<std::size_t>(page)];
        const auto filed = read_fax_pages(file);
        ASSERT_EQ(filed.size(), 1u) << file;
        EXPECT_EQ(filed[0].compression, COMPRESSION_CCITTFAX3);
        EXPECT_EQ(filed[0].rows, sent[static_cast<std::size_t>(page)].rows) << "the page's dots, unchanged";
        // A second opinion from a separate program: tiffinfo has to be on the path and must accept
        // each filed page.
        sys::SpawnPlan plan;
        plan.argv = {"tiffinfo", file};
        plan.output = plan.error = sys::StreamSource::null_device();
        auto started = sys::spawn(plan);
        ASSERT_EQ(started.error, 0);
        EXPECT_EQ(started.process.wait().code, 0) << file;
    }
    const auto list = lines();
    ASSERT_EQ(list.size(), 1u);
    const auto& line = list[0];
    EXPECT_EQ(line.field[field::job_id], "12");
    // Only the shape of date and time is checked, ten characters with a slash after the second and
    // four characters, not the values.
    EXPECT_EQ(line.field[field::date].size(), 10u);
    EXPECT_EQ(line.field[field::date][2], '/');
    EXPECT_EQ(line.field[field::time].size(), 4u);
    EXPECT_EQ(line.field[field::status], "O");
    EXPECT_EQ(line.field[field::pages], "3");
    EXPECT_EQ(line.field[5], "N");
    EXPECT_EQ(line.field[6], "N");
    EXPECT_EQ(line.field[field::tsid], "+49 30 901820");
    EXPECT_EQ(read_file(world_.folder().inbound_file()).back(), '\n');
}

TEST_F(FaxInbox, SendingStationIdsAndNamesComeThroughAsUtf8)
{
    ASSERT_TRUE(initialize());
    // This folder name holds a two-byte and a four-byte character, so the path reaches the library
    // with a surrogate pair in it.
    const std::string wide = world_.dir().str("r\xc3\xa9\xf0\x9f\x98\x80");
    std::filesystem::create_directories(wide);
    struct Case {
        std::optional<std::u16string> tsid;
        std::string written;
        std::string file;
    };
    const std::u16string long_id(200, u'\u00e9');
    // An empty expected text means that the loop below skips the comparison; this is the
    // 200-character id, checked by itself at the end. The last case is a high surrogate with no
    // partner, which has to arrive as U+FFFD.
    const Case cases[] = {
        {std::nullopt, "Not Given", fax_file("a.tif", 1)},
        {u"AB:C\r\nD", "ABCD", fax_file("b.tif", 1)},
        {u"Caf\u00e9 \U0001F600", "Caf\xc3\xa9 \xf0\x9f\x98\x80", wide + "/fax.tif"},
        {long_id, std::string(), fax_file("d.tif", 1)},
        {std::u16string(u"\xD800x"), "\xef\xbf\xbdx", fax_file("e.tif", 1)},
    };
    ASSERT_TRUE(write_fax_file(wide + "/fax.tif", 1));
    DWORD id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(receive(id, c.file, c.tsid ? &*c.tsid : nullptr, 1));
        ++id;
    }
    // The faxes were offered one after another, so line i belongs to case i.
    const auto list = lines();
    ASSERT_EQ(list.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].written.empty()) {
            EXPECT_EQ(list[i].field[field::tsid], cases[i].written) << i;
        }
    }
    std::string cut;
    // The expected text is 127 characters but 254 bytes, which shows that the limit counts
    // characters and not bytes.
    for (int i = 0; i < 127; ++i)
        cut += "\xc3\xa9";
    EXPECT_EQ(list[3].field[field::tsid], cut) << "127 characters, cut between characters";
}

// Each refusal has its own cause and job id, so a folder left behind can be traced to its case.
// The log is checked for the message of each cause up to the held mutex.
TEST_F(FaxInbox, AFaxThatIsNotFiledIsRefusedAndLeavesNothing)
{
    ASSERT_TRUE(initialize());
    const std::u16string tsid = u"+49 30 901820";
    const std::string fax = fax_file("fax.tif");

    // A job id whose folder exists: the old folder as it was, no line.
    std::filesystem::create_directories(world_.folder().inbound_job(30));
    write_file(world_.folder().inbound_job(30) + "/page.aaa", "old");
    EXPECT_FALSE(receive(30, fax, &tsid));
    EXPECT_EQ(files_of(30), std::vector<std::string> {"page.aaa"});
    EXPECT_EQ(read_file(world_.folder().inbound_job(30) + "/page.aaa"), "old");

    // A received file that cannot be read, one that is no TIFF, a name over 255 characters.
    write_file(world_.dir().path() / "text.tif", "not a fax");
    EXPECT_FALSE(receive(31, world_.dir().str("missing.tif"), &tsid));
    EXPECT_FALSE(receive(32, world_.dir().str("text.tif"), &tsid));
    // The slash and 255 letters make 256 characters, one more than the limit.
    EXPECT_FALSE(receive(33, "/" + std::string(255, 'x'), &tsid));
    for (const int id : {31, 32, 33})
        EXPECT_FALSE(std::filesystem::exists(world_.folder().inbound_job(id))) << id;
    EXPECT_THAT(world_.log(), HasSubstr("Unable to create a new directory for inbound fax: "));
    EXPECT_THAT(world_.log(), HasSubstr("Unable to copy inbound fax (" + world_.dir().str("missing.tif")));
    EXPECT_THAT(world_.log(), HasSubstr("cannot be split"));
    EXPECT_THAT(world_.log(), HasSubstr("longer than 255 characters"));

    // The mutex held elsewhere: refused after its wait, nothing made.
    sys::NamedMutex inbox = world_.folder().mutex("faxinbox");
    // The lock is held through the test's own object while the method runs on this same thread.
    // The case depends on the library's lock having to wait all the same.
    ASSERT_EQ(inbox.lock(), sys::MutexWait::acquired);
    EXPECT_FALSE(receive(34, fax, &tsid));
    inbox.unlock();
    EXPECT_FALSE(std::filesystem::exists(world_.folder().inbound_job(34)));
    // Checked last, so it covers all five refused ids, 30 to 34.
    EXPECT_TRUE(lines().empty());
}

// A missing FAX is only logged while initializing; the refusal comes when a fax is offered.
TEST_F(FaxInbox, WithoutFaxInitializingSucceedsAndFilingIsRefused)
{
    ScopedProcessEnv no_fax("FAX", nullptr);
    EXPECT_TRUE(initialize());
    EXPECT_THAT(world_.log(), HasSubstr("'FAX' not defined: "));
    EXPECT_FALSE(receive(40, fax_file("fax.tif"), nullptr));
}

// The current folder belongs to the whole process, so a change made by one thread would show in
// the others. That is why it is compared both during the calls and after them.
TEST_F(FaxInbox, EightFaxesOnEightThreadsKeepTheCurrentFolder)
{
    ASSERT_TRUE(initialize());
    const std::string before = std::filesystem::current_path().string();
    std::vector<std::string> faxes;
    for (int i = 0; i < 8; ++i)
        faxes.push_back(fax_file("fax" + std::to_string(i) + ".tif", 2));
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<BOOL> taken(8, FALSE);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const std::u16string tsid = u"station " + utf16(std::to_string(i));
            taken[static_cast<std::size_t>(i)] = receive(static_cast<DWORD>(50 + i), faxes[static_cast<std::size_t>(i)], &tsid, 2);
        });
    for (auto& thread : threads)
        thread.join();
    for (const BOOL t : taken)
        EXPECT_TRUE(t);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(files_of(50 + i), (std::vector<std::string> {"page.aaa", "page.aab"}));
    const auto list = lines();
    ASSERT_EQ(list.size(), 8u);
    std::set<std::string> ids;
    for (const auto& line : list) {
        // Threads finish in any order, so a line is matched by its id and not by its position: job
        // 53 must carry "station 3". A mix-up between two calls would show here.
        EXPECT_EQ(line.field[field::tsid], "station " + std::to_string(*line.id() - 50));
        ids.insert(line.field[field::job_id]);
    }
    // Eight lines with eight different ids mean that no fax was listed twice and none was lost.
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(std::filesystem::current_path().string(), before);
    // get_file() noted the folder in the middle of the calls, so a change that was undone before
    // the method returned would still leave a second entry here.
    EXPECT_EQ(service_.folders_seen, std::set<std::string> {before});
}

TEST_F(FaxInbox, TheOtherExportsAnswerTrueAndNothingElseIsExported)
{
    const auto enable = library_.function<PFAXROUTEDEVICEENABLE>("FaxRouteDeviceEnable");
    const auto change = library_.function<PFAXROUTEDEVICECHANGENOTIFICATION>("FaxRouteDeviceChangeNotification");
    const auto get_info = library_.function<PFAXROUTEGETROUTINGINFO>("FaxRouteGetRoutingInfo");
    const auto set_info = library_.function<PFAXROUTESETROUTINGINFO>("FaxRouteSetRoutingInfo");
    ASSERT_TRUE(enable && change && get_info && set_info);
    EXPECT_TRUE(enable(u"FaxRouteMethod1", 1, 0));
    EXPECT_TRUE(change(1, TRUE));
    // Starts at 99 so that the 0 expected below must have been written by the call.
    DWORD size = 99;
    std::uint8_t info[4] = {};
    EXPECT_TRUE(get_info(u"FaxRouteMethod1", 1, info, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(set_info(u"FaxRouteMethod1", 1, info, sizeof info));

    // The library's own defined functions and objects: exactly the six.
    const std::string listing = world_.dir().str("nm.txt");
    sys::SpawnPlan plan;
    plan.argv = {"nm", "-D", "--defined-only", FAXINBOX_PATH};
    plan.output = sys::StreamSource::append_to(listing);
    plan.error = sys::StreamSource::null_device();
    auto started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    // The listing is read only after nm has ended, since it could be incomplete before that.
    ASSERT_EQ(started.process.wait().code, 0);
    std::set<std::string> exported;
    std::istringstream in(read_file(listing));
    // Each line is read as address, kind and name. Undefined symbols have no address and would
    // shift the three, which is why nm is run with --defined-only.
    for (std::string address, kind, name; in >> address >> kind >> name;)
        if (kind == "T" || kind == "D" || kind == "B" || kind == "W" || kind == "V")
            exported.insert(name);
    EXPECT_EQ(exported, (std::set<std::string> {"FaxRouteInitialize", "FaxRouteMethod1", "FaxRouteDeviceEnable",
                            "FaxRouteDeviceChangeNotification", "FaxRouteGetRoutingInfo", "FaxRouteSetRoutingInfo"}));
}

} // namespace
