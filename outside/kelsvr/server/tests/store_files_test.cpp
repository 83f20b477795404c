// What the server keeps in files beside its tables (options, the private store, credentials,
// templates, page files): never written through a link planted in the host root, and on disk
// before the request that changed it is answered.
#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/sys/atomic_file.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file outside the root that links planted in it point at; it must never change.
class Victim {
public:
    explicit Victim(const TempDir& dir)
        : path_(dir.path() / "victim")
    {
        write_file(path_, "not the server's");
        ::chmod(path_.c_str(), 0640);
        ::lstat(path_.c_str(), &before_);
    }
    const fs::path& path() const { return path_; }
    void expect_unchanged(const std::string& what) const
    {
        struct stat now { };
        ASSERT_EQ(::lstat(path_.c_str(), &now), 0) << what;
        EXPECT_EQ(read_file(path_), "not the server's") << what;
        EXPECT_EQ(now.st_mode, before_.st_mode) << what;
        EXPECT_EQ(now.st_uid, before_.st_uid) << what;
        EXPECT_EQ(now.st_ino, before_.st_ino) << what;
    }

private:
    fs::path path_;
    struct stat before_ { };
};

// Every flush to disk the server makes, in order.
class Syncs {
public:
    Syncs()
    {
        sys::set_sync_observer([this](const std::string& path) {
            fs::path normal = fs::path(path).lexically_normal();
            if (!normal.has_filename())
                normal = normal.parent_path();
            std::lock_guard lock(mutex_);
            paths_.push_back(normal);
        });
    }
    ~Syncs() { sys::set_sync_observer({}); }
    std::vector<fs::path> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(paths_, {});
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> paths_;
};

// The place of the first flushed path that satisfies the test; -1 when none does.
template <class Test> long flushed(const std::vector<fs::path>& syncs, Test test)
{
    const auto found = std::find_if(syncs.begin(), syncs.end(), test);
    return found == syncs.end() ? -1 : found - syncs.begin();
}

// The fresh file a store's new contents were written to before it took the name.
bool fresh_file_of(const fs::path& flushed_path, const fs::path& file)
{
    return flushed_path.parent_path() == file.parent_path()
        && flushed_path.filename().string().starts_with(".~" + file.filename().string() + ".");
}

class ServerFiles : public KelServerTest {
protected:
    fs::path north() const { return fs::path(root) / "north"; }

    ErrorWord set_option(std::string value)
    {
        std::string name = "DPI";
        return api_send(KelGetServerKel(), SvrSetOption, {'S', &name, &value});
    }

    ErrorWord put_template()
    {
        const std::string rules = dir.str("tmp/rules.txt");
        write_file(rules, "SA 1.000:1.000:2.000:2.000:0:1\n");
        std::string name = "INVOICE", description = "Invoices", training = "TR1", path = rules;
        return api_send(KelGetServerKel(), SvrPutTemplate,
            {'S', &name, &description, std::int16_t(-1), &path, &training});
    }

    ErrorWord change_password(const std::string& password)
    {
        ssuser_t user;
        user.ssuser_userid = "admin";
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10016, &user, WireSlot()}), 0u);
        user.ssuser_text2 = KelEncrypt(password).c_str();
        return api_send(
            KelGetServerKel(), SvrRecUpdate, {10015, &user, WireSlot(), WireSlot()});
    }

    TempDir elsewhere;
};

TEST_F(ServerFiles, LinksPlantedInTheHostRootLeadNowhere)
{
    Victim victim(elsewhere);
    // Read at start: a store that is a link stops the server from starting.
    for (const char* store : {"options", "private", "credentials", "kelsvr.ini"}) {
        SCOPED_TRACE(store);
        const fs::path kept = north() / store;
        const fs::path aside = north() / (std::string(store) + ".aside");
        if (fs::exists(kept))
            fs::rename(kept, aside);
        fs::create_symlink(victim.path(), kept);
        EXPECT_NE(test_server->start(), "");
        test_server->stop();
        fs::remove(kept);
        if (fs::exists(aside))
            fs::rename(aside, kept);
        victim.expect_unchanged(store);
    }

    start();
    ASSERT_EQ(login(), 0u);
    struct Case {
        const char* planted;
        std::function<ErrorWord()> request;
        ErrorWord answer;
    } cases[] = {
        // The fresh file never takes a fixed name: a link there is passed by.
        {"options.new", [&] { return set_option("600"); }, 0},
        {"private.new", [&] { return logout() ? 1 : login(); }, 0},
        {"credentials.new", [&] { return change_password("sesame2"); }, 0},
        // A link put in the place of a store is replaced by the store's new contents.
        {"options", [&] { return set_option("200"); }, 0},
        {"private", [&] { return logout() ? 1 : login("127.0.0.1", "sesame2"); }, 0},
        {"credentials", [&] { return change_password("sesame"); }, 0},
        // A link where the server makes a folder stops the request.
        {"templates", [&] { return put_template(); }, word(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        const fs::path planted = north() / c.planted;
        fs::remove(planted);
        if (std::string_view(c.planted) == "templates")
            fs::create_directory_symlink(elsewhere.path(), planted);
        else
            fs::create_symlink(victim.path(), planted);
        EXPECT_EQ(c.request(), c.answer);
        victim.expect_unchanged(c.planted);
        if (fs::is_symlink(planted))
            fs::remove(planted);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
    for (const char* store : {"options", "private", "credentials"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(north() / store))) << store;
        EXPECT_EQ(fs::status(north() / store).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << store;
    }
    // What was stored through it all is what the server reads back after a restart.
    stop();
    start();
    ASSERT_EQ(login(), 0u);
    std::string name = "DPI";
    std::string value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOption, {'S', &name, &value}), 0u);
    EXPECT_EQ(value, "200");
}

TEST_F(ServerFiles, PagesAndStoresAreOnDiskBeforeTheirReply)
{
    start();
    auto cabinet = test_server->cabinet("CAB1");
    const fs::path folder = cabinet->folder();
    doc_t first = cabinet->add_document("first");
    doc_t second = cabinet->add_document("second");
    cabinet.reset();
    ASSERT_EQ(login(), 0u);
    cab_t name;
    name.cab_cabid = "CAB1";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&name}), 0u);

    Syncs syncs;
    const std::string sent = dir.str("tmp/page.tif");
    for (const doc_t* doc : {&first, &first, &second}) {
        image_t page;
        page.image_docid = doc->doc_docid;
        page.image_docseq = doc->doc_docseq;
        page.image_type = 'T';
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &page, WireSlot()}), 0u);
        write_file(sent, kelsvr::testing::tiff_page());
        std::string path = sent;
        syncs.take();
        ASSERT_EQ(api_send(KelGetServerKel(), SvrPutPageFile, {&page, &path}), 0u);
        // By the time the reply came: the file's contents, then the entry that names it, and
        // for a document's first page the entry of its new folder.
        const std::vector<fs::path> made = syncs.take();
        const fs::path file = folder / "pages"
            / (std::string(doc->doc_docid.view()) + "." + std::to_string(doc->doc_docseq))
            / (std::to_string(page.image_page) + ".img");
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(file), kelsvr::testing::tiff_page());
        const long contents = flushed(made, [&](const fs::path& p) { return fresh_file_of(p, file); });
        const long entry = flushed(made, [&](const fs::path& p) { return p == file.parent_path(); });
        EXPECT_GE(contents, 0);
        EXPECT_GT(entry, contents);
        const long new_folder
            = flushed(made, [&](const fs::path& p) { return p == folder / "pages"; });
        if (page.image_page == 1)
            EXPECT_GE(new_folder, 0);
        else
            EXPECT_EQ(new_folder, -1);
    }

    // The options and the private store are on disk before their requests are answered.
    struct Case {
        const char* store;
        std::function<ErrorWord()> request;
    } cases[] = {
        {"options", [&] { return set_option("600"); }},
        {"private", [&] { return logout() ? 1 : login(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        syncs.take();
        ASSERT_EQ(c.request(), 0u);
        const std::vector<fs::path> made = syncs.take();
        const fs::path store = north() / c.store;
        const long contents = flushed(made, [&](const fs::path& p) { return fresh_file_of(p, store); });
        EXPECT_GE(contents, 0);
        EXPECT_GT(flushed(made, [&](const fs::path& p) { return p == north(); }), contents);
    }
}

} // namespace
