/*
 * Files the loader's records on the main server: it opens or creates the cabinet, finds or adds
 * folders and documents, links them and stores page files. What must last from one record to the
 * next, such as the folder chain and the pending document, is in s_, while the open cabinet and
 * the counters are in the LoaderModule. A cabinet record only notes its name; the next folder or
 * document record opens it. A document's description is collected until FinishDocument, which a
 * following cabinet, folder or document record triggers; after the last document it has to be
 * called directly.
 */
#include "cold/server_filing.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/user_name.h"
#include "api/core/wire/descriptions.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "api/forms/render/render_state.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/string_helpers.h"
#include "client/viewer/raster/tiff_utilities.h"
#include "cold/loader_module.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace loader {

namespace {

namespace fs = std::filesystem;

constexpr int id_width = 14;
// The error number on which OpenCabinetForRecord goes on to create the cabinet instead of giving
// up.
constexpr int no_such_cabinet = 105;
constexpr std::size_t copy_block = 10240;

// Key lengths of the folder table: the id alone, or the id and the number.
constexpr int id_key = 15;
// The number is a 16-bit field, hence two more than the id alone.
constexpr int id_and_number_key = 17;

ServerHandle* server()
{
    return KelGetServerKel();
}

std::string detail(ErrorWord error)
{
    return LoaderErrorDetail(error);
}

int to_int(const std::string& text)
{
    // Text that does not start with a number gives 0, which the callers treat as "no number
    // given": "12a" gives 12, "" gives 0.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

long to_long(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

std::string trimmed(std::string text)
{
    stripblanks_begendmult(text, 0);
    return text;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// "docproc" identifiers: the id before the first point, the number after it. The id is read
// whole, however long, so that the length rule can refuse it.
void read_docproc_id(const std::string& field, std::string& id, int& number)
{
    // "A100.7" gives the id "A100" and the number 7. Without a point the whole field is the id and
    // the number stays 0.
    const std::size_t point = field.find('.');
    id = field.substr(0, point);
    number = 0;
    if (point != std::string::npos)
        number = static_cast<std::int16_t>(std::strtol(field.c_str() + point + 1, nullptr, 10));
}

bool begins_with_letter(const std::string& id)
{
    return !id.empty() && std::isalpha(static_cast<unsigned char>(id.front()));
}

int refuse_first_letter(const char* label, const std::string& id)
{
    zun_logerr("Error: %s [%s] should begin with a letter.", label, id.c_str());
    return 1;
}

KelDate date_of(const std::string& field)
{
    return field.empty() ? KelSysDate() : KelStrToDate(field);
}

KelTime time_of(const std::string& field)
{
    return field.empty() ? KelSysTime() : KelStrToTime(field);
}

std::string login_host()
{
    const LoaderModule& m = loader_module();
    // Differs from the login, where an empty host from set-options is kept: here it falls back to
    // KELBASE_HOST as well.
    if (m.login_host && !m.login_host->empty())
        return *m.login_host;
    return zun_getenv("KELBASE_HOST").value_or("");
}

// Merging as in the append mode: the old text when the new one is empty or already in it,
// the new one when it holds the old one, else both.
std::string merge_appending(const std::string& old_text, const std::string& new_text)
{
    // Old "red car" with new "car" stays "red car"; old "car" with new "red car" becomes "red
    // car"; "red" with "blue" becomes "red blue".
    if (new_text.empty() || KelStrStr(old_text, new_text))
        return old_text;
    if (old_text.empty() || KelStrStr(new_text, old_text))
        return new_text;
    return old_text + " " + new_text;
}

// Copies the bytes first to last (the whole file when last is 0) of one file to another in
// blocks. False when either cannot be opened or the copy fails.
bool copy_range(const std::string& from, const std::string& to, long first, long last)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    if (last > 0)
        in.seekg(first);
    // The last byte is included, so 100 to 299 gives 200 bytes. The value -1 stands for "to the
    // end of the file" and is not counted down.
    long left = last > 0 ? last - first + 1 : -1;
    std::vector<char> block(copy_block);
    // Ends when the range is used up or the stream fails. The read that meets the end of the file
    // also fails the stream, but the bytes it got are written first.
    while (left != 0 && in) {
        const std::streamsize want = left < 0
            ? static_cast<std::streamsize>(block.size())
            : std::min<std::streamsize>(left, static_cast<std::streamsize>(block.size()));
        in.read(block.data(), want);
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        out.write(block.data(), got);
        if (left > 0)
            left -= got;
    }
    // Flushed before answering, so that a write error still waiting in the buffer is not missed.
    return static_cast<bool>(out.flush());
}

bool page_exists(const image_t& page)
{
    // The server gets a copy, so the caller's record stays as it was. A read that fails for
    // whatever reason counts as "no such page".
    image_t key = page;
    return api_send(server(), SvrRecRead, {10052, &key, WireSlot()}) == 0;
}

// Adds the page record; when the server has it already (added before), it must be there.
ErrorWord add_or_find_page(image_t& page, const std::string* description)
{
    ErrorWord error = api_send(server(), SvrRecAdd,
        {10051, &page, description ? WireSlot(const_cast<std::string*>(description)) : WireSlot()});
    if (error == 0)
        return 0;
    // The error of the add is dropped: the result is 0 when the page can be read, else the error
    // of the read. This lets StoreTiffPages accept the page that FilePageRecord has just added
    // with its description.
    image_t key = page;
    const ErrorWord read = api_send(server(), SvrRecRead, {10052, &key, WireSlot()});
    return read;
}

ErrorWord put_page_file(image_t& page, const std::string& file)
{
    std::string path = file;
    return api_send(server(), SvrPutPageFile, {&page, &path});
}

// The file systems a page file may not be read from as the load goes on.
bool network_file_system(std::string_view type)
{
    static constexpr std::string_view network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs",
        "afs", "9p", "ceph", "glusterfs", "fuse.sshfs", "davfs", "fuse.davfs2", "lustre", "gfs2",
        "ocfs2", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone"};
    for (std::string_view name : network)
        if (type == name)
            return true;
    return false;
}

bool removable_device(unsigned major_number, unsigned minor_number)
{
    // Device 8:1 is looked up as /sys/dev/block/8:1, a link that canonical resolves to the
    // device's own directory. A device without such an entry counts as not removable.
    const fs::path device = fs::path("/sys/dev/block")
        / (std::to_string(major_number) + ":" + std::to_string(minor_number));
    std::error_code ec;
    fs::path real = fs::canonical(device, ec);
    if (ec)
        return false;
    // A partition's removable flag is its disk's.
    if (fs::exists(real / "partition", ec))
        real = real.parent_path();
    std::ifstream flag(real / "removable");
    int removable = 0;
    // A missing or unreadable flag makes the extraction fail and so also gives false.
    return flag >> removable && removable == 1;
}

} // namespace

// Finds the mount that covers the current directory and judges its file system type and device.
// FilePageRecord asks once and copies page files before storing them when the answer is false. An
// unknown current directory counts as not fixed, while finding no covering mount counts as fixed.
bool current_directory_is_fixed()
{
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec)
        return false;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::size_t best_length = 0;
    std::string best_type;
    unsigned best_major = 0;
    unsigned best_minor = 0;
    const std::string here_text = here.string();
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options ... - type source super-options
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point))
            continue;
        // The number of optional fields before the dash varies from line to line, so the type is
        // found from the dash and not by counting.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        // The mount point must end where a path component ends: "/data" covers "/data/in" but not
        // "/database".
        const bool covers = point == "/"
            || (here_text.starts_with(point)
                && (here_text.size() == point.size() || here_text[point.size()] == '/'));
        // The longest mount point wins, so for "/data/in" the mount "/data" beats "/". With equal
        // lengths the later line wins, since a later mount on the same point hides the earlier
        // one.
        if (!covers || point.size() < best_length)
            continue;
        best_length = point.size();
        best_type = type;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
            best_major = major_number;
            best_minor = minor_number;
        }
    }
    if (best_type.empty())
        return true;
    return !network_file_system(best_type) && !removable_device(best_major, best_minor);
}

// Cleans the id in place: trailing white space goes, and a character other than a letter, digit,
// '-', '_' or '~' becomes '-', so "AB 12. " turns into "AB-12-". A change is logged but is no
// error. An id still longer than 14 characters returns 1; an empty one passes, so callers that
// need an id must test for that themselves.
int CleanIdentifier(std::string& id, const char* label)
{
    std::string cleaned = id;
    while (!cleaned.empty() && std::isspace(static_cast<unsigned char>(cleaned.back())))
        cleaned.pop_back();
    for (char& c : cleaned)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '~')
            c = '-';
    if (cleaned != id)
        zun_logerr("%s contains invalid character, so fix as [%s].", label, cleaned.c_str());
    id = cleaned;
    if (id.size() > static_cast<std::size_t>(id_width)) {
        zun_logerr("Error: %s [%s] should not exceed 14 characters.", label, id.c_str());
        return 1;
    }
    return 0;
}

// Returns the user when the server has a record of that name, else "root", so the document is
// filed either way. The change is logged unless the name was root in some spelling of upper and
// lower case. An empty name is not looked up.
std::string CheckUser(const std::string& user)
{
    ssuser_t key;
    key.ssuser_userid = user;
    if (!user.empty() && api_send(server(), SvrRecRead, {10016, &key, WireSlot()}) == 0)
        return user;
    std::string lower = user;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "root")
        zun_logerr("User [%s] was not found from KELORA.", user.c_str());
    return "root";
}

// Looks the code up as a name, cut to 20 characters, under the fixed code "D". FileDocumentRecord
// calls it for the log line and files the document whatever the answer.
bool CheckSecurityCode(const std::string& code)
{
    sscode_t key;
    key.sscode_code = "D";
    key.sscode_name = code.substr(0, 20);
    if (api_send(server(), SvrRecRead, {10009, &key, WireSlot()}) == 0)
        return true;
    zun_logerr("Security code [%s] was not found from KELORA.", code.c_str());
    return false;
}

// Stores a page file under the given page record, or splits a multi-page TIFF into one server page
// per TIFF directory. The first directory goes to the caller's record, the later ones to new
// records numbered step higher each time. After a split, page holds the last page tried, and the
// caller's clean-up relies on that.
ErrorWord StoreTiffPages(image_t& page, const std::string& file, int& page_number, int step)
{
    LoaderModule& m = loader_module();
    // Type 'J' is not split and takes the single-file path at the end.
    if (page.image_type == 'T' && TiffIsMultiPage(file) == 2) {
        std::string split;
        if (ErrorWord error = KelTemp(split, "tif"))
            return error;
        // Kept because page is overwritten in the loop, while the new records still need the
        // document's id and number.
        const image_t first = page;
        ErrorWord result = 0;
        for (;;) {
            ++m.pages_stored;
            // A positive result is an error. A negative one marks the last directory, whose page
            // is still stored before the loop ends. Zero means that more follow.
            const int copied = CopyTiffDirectory(file, split);
            if (copied > 0) {
                result = kel_fail(copied, "Can not split " + file);
                break;
            }
            if (ErrorWord error = add_or_find_page(page, nullptr)) {
                result = error;
                break;
            }
            if (ErrorWord error = put_page_file(page, split)) {
                result = error;
                break;
            }
            if (copied < 0)
                break;
            // With a step of 1, a TIFF of three directories filed as page 3 fills the pages 3, 4
            // and 5.
            page_number = page.image_page + step;
            page = image_t {};
            page.image_docid = first.image_docid.view();
            page.image_docseq = first.image_docseq;
            page.image_page = static_cast<std::int16_t>(page_number);
            page.image_type = 'T';
            page.image_volume = "*";
            // Has to be tested here, because add_or_find_page accepts a page the server already
            // has and its file would then be stored again. An occupied number ends the split
            // without an error.
            if (page_exists(page)) {
                zun_logerr("Page %d already exists.", page_number);
                break;
            }
        }
        // A split that ended early leaves the source open: it is closed here.
        TiffCloseSplitSource();
        std::error_code ec;
        fs::remove(split, ec);
        return result;
    }
    // A single page: the record must exist before the file is stored under it, and it is counted
    // only after both succeeded.
    if (ErrorWord error = add_or_find_page(page, nullptr))
        return error;
    if (ErrorWord error = put_page_file(page, file))
        return error;
    ++m.pages_stored;
    return 0;
}

int ServerFiling::LoaderStateInit(bool verbose, std::string_view tag)
{
    // Only the load's state starts afresh; copy_file_ lies outside it, so the temporary file
    // serves the following loads until CoolDown.
    s_ = LoaderState {};
    s_.verbose = verbose;
    // An empty tag leaves s_.tag unset, so no stray blank is added to new descriptions.
    if (!tag.empty())
        s_.tag = std::string(tag);
    // Relative page file names are completed with this directory for the whole load.
    std::error_code ec;
    s_.current_directory = fs::current_path(ec).string();
    return 0;
}

// Drops the pending document. The empty document id is what FilePageRecord and FinishDocument take
// as "no document". The folder chain and record_done are left alone, because they decide how the
// next folder or document record is linked.
void ServerFiling::clear_document()
{
    s_.description.reset();
    s_.duplicate.reset();
    s_.document = doc_t {};
    s_.append = s_.create = s_.exist = s_.no_pages = s_.duplex = false;
    s_.description_mode = 0;
    s_.found = false;
    s_.status = "NOTHING";
}

PendingDocument ServerFiling::pending_document() const
{
    PendingDocument pending;
    pending.id = s_.document.doc_docid.str();
    pending.number = s_.document.doc_docseq;
    pending.no_pages = s_.no_pages;
    for (const fol_t& folder : s_.folders)
        pending.folders.emplace_back(folder.fol_folid.str(), folder.fol_folseq);
    return pending;
}

// Makes the cabinet of the last cabinet record the open one. Folder and document records both call
// it, and it returns at once when that cabinet is open already. Otherwise the old cabinet is
// closed and the new one opened, or created when the server does not have it. When no cabinet
// could be opened, the module's record is left empty, so the next record tries again.
int ServerFiling::OpenCabinetForRecord()
{
    LoaderModule& m = loader_module();
    if (!m.open_cabinet.cab_cabid.empty() && s_.cabinet_name == m.open_cabinet.cab_cabid.view())
        return 0;
    if (!m.open_cabinet.cab_cabid.empty())
        api_send(server(), SvrCloseCab, {});
    // Cleared before the new name is checked: the old cabinet is closed by now and must not pass
    // for open if the name is refused.
    m.open_cabinet = cab_t {};
    // The cleaned name is written back, so later records compare equal with the open cabinet: "CAB
    // 1" is opened, and from then on compared, as "CAB-1".
    if (CleanIdentifier(s_.cabinet_name, "Cab name"))
        return 1;
    m.open_cabinet.cab_cabid = s_.cabinet_name;
    const ErrorWord opened = api_send(server(), SvrOpenCab, {&m.open_cabinet});
    if (opened == 0) {
        // The description is looked after in a copy, so the record of the open cabinet is not
        // touched. A failed read is no error, since the cabinet itself is open.
        cab_t record = m.open_cabinet;
        if (api_send(server(), SvrRecRead, {10003, &record, WireSlot()}) != 0)
            return 0;
        // Fills an empty description only; text that the cabinet already has is kept.
        if (!s_.cabinet_description.empty() && record.cab_desc.empty()) {
            record.cab_desc = s_.cabinet_description.substr(0, 40);
            if (ErrorWord error
                = api_send(server(), SvrRecUpdate, {10002, &record, WireSlot(), WireSlot()})) {
                zun_logerr(
                    "Fail to update cabinet %s %s", s_.cabinet_name.c_str(), detail(error).c_str());
                return 1;
            }
        }
        return 0;
    }
    const std::string host = login_host();
    // Creation is tried only when the server says there is no such cabinet, and it needs the host,
    // both to ask for CABINET_PATH and for the new record.
    if (KelErrNo(opened) != no_such_cabinet || host.empty()) {
        zun_logerr("Error openning cabinet %s %s", s_.cabinet_name.c_str(), detail(opened).c_str());
        m.open_cabinet = cab_t {};
        return 1;
    }
    // A path in the state goes before the server's CABINET_PATH. With the base "/srv" and the
    // cabinet "AB" the new record gets the paths "/srv/kel/AB" and "/srv/kel/AB/KEL_BUFF".
    std::string base = s_.cabinet_path;
    if (base.empty()) {
        std::string host_name = host;
        std::string name = "CABINET_PATH";
        std::optional<std::string> value;
        if (ErrorWord error = api_send(server(), SvrGetEnv, {&host_name, &name, &value})) {
            zun_logerr(
                "Error openning cabinet %s %s", s_.cabinet_name.c_str(), detail(error).c_str());
            m.open_cabinet = cab_t {};
            return 1;
        }
        base = value.value_or("");
    }
    // Native separators: the server on this machine opens these paths as they are.
    const std::string data = base + "/kel/" + s_.cabinet_name;
    cab_t created;
    created.cab_cabid = s_.cabinet_name;
    created.cab_path = data;
    created.cab_path2 = data + "/KEL_BUFF";
    created.cab_text = host;
    created.cab_flag = 'H';
    created.cab_desc
        = (s_.cabinet_description.empty() ? s_.cabinet_name : s_.cabinet_description).substr(0, 40);
    ErrorWord error = api_send(server(), SvrRecAdd, {10002, &created, WireSlot()});
    // Adding the record does not open the cabinet, so an open follows. A failure of either step is
    // reported by the same message below.
    if (error == 0) {
        m.open_cabinet = cab_t {};
        m.open_cabinet.cab_cabid = s_.cabinet_name;
        error = api_send(server(), SvrOpenCab, {&m.open_cabinet});
    }
    if (error != 0) {
        zun_logerr("Fail to create cabinet %s %s", s_.cabinet_name.c_str(), detail(error).c_str());
        m.open_cabinet = cab_t {};
        return 1;
    }
    return 0;
}

int ServerFiling::FileCabinetRecord(const LoadRecord& record)
{
    // The pending document belongs to the cabinet that is still open, so its description must be
    // written before the name changes.
    if (FinishDocument())
        return 1;
    s_.cabinet_name = record.field(1);
    s_.cabinet_description = record.field(2);
    s_.folders.clear();
    clear_document();
    s_.page = image_t {};
    // Makes the next folder record start a new chain.
    s_.record_done = true;
    return 0;
}

// Finds or adds the folder and puts it at the end of the chain to which later documents are
// linked. The fields are id, number, user, date, time, description and options. A failure returns
// 1 before the folder joins the chain.
int ServerFiling::FileFolderRecord(const LoadRecord& record)
{
    LoaderModule& m = loader_module();
    if (FinishDocument())
        return 1;
    // The flag is set by cabinet, document and page records, so the first folder after one of them
    // starts a new chain, while folders in direct succession go deeper.
    if (s_.record_done || !m.folder_seen) {
        s_.folders.clear();
        s_.record_done = false;
    }
    m.folder_seen = true;
    // The chain has at most four levels: with four in place the last is dropped and the new folder
    // becomes level 4.
    if (s_.folders.size() >= 4)
        s_.folders.resize(3);
    if (OpenCabinetForRecord())
        return 1;
    const std::string& options = record.field(7);
    const bool docproc = contains(options, "docproc");
    std::string id = record.field(1);
    int number = to_int(record.field(2));
    if (docproc)
        read_docproc_id(record.field(1), id, number);
    if (CleanIdentifier(id, "Fol ID"))
        return 1;
    // An id that starts with something other than a letter is accepted only when a folder of that
    // id exists already. A successful SvrRecLast alone does not prove that, so the id it returns
    // is compared too.
    if (!id.empty() && !docproc && !begins_with_letter(id)) {
        // Any folder of the id (the server numbers folders from 1).
        fol_t key;
        key.fol_folid = id;
        if (api_send(server(), SvrRecLast, {10047, &key, id_key, WireSlot()}) != 0
            || key.fol_folid.view() != id)
            return refuse_first_letter("Fol ID", id);
    }
    fol_t entry;
    entry.fol_folid = id;
    entry.fol_folseq = static_cast<std::int16_t>(number);
    const std::string user = record.field(3).empty() ? KelCuserid() : record.field(3);
    entry.fol_cuserid = user.substr(0, 8);
    entry.fol_date = date_of(record.field(4));
    entry.fol_time = time_of(record.field(5));
    // Without a number the lookup goes by the id alone, with one by id and number.
    const int key_length = entry.fol_folseq != 0 ? id_and_number_key : id_key;

    // The first word in this order wins, so "replace append" appends. "ignore" and no word at all
    // have the same effect: the old description stays.
    int mode = 0;
    if (contains(options, "append"))
        mode = 1;
    else if (contains(options, "replace"))
        mode = 2;
    else if (contains(options, "ignore"))
        mode = 3;
    else if (contains(options, "update"))
        mode = 4;
    int round = 0;
    // The number starts six characters on, after "round=": "round=50" gives 50, while "round=0"
    // and "round=x" are logged and treated as not given.
    if (const std::size_t at = options.find("round="); at != std::string::npos) {
        round = static_cast<int>(std::strtol(options.c_str() + at + 6, nullptr, 10));
        if (round < 1) {
            zun_logerr("Invalid value in folder specification [%s], so round field is ignored.",
                options.c_str());
            round = 0;
        }
    }
    const std::string description = trimmed(record.field(6));

    fol_t found = entry;
    std::optional<std::string> old_text;
    const bool exists = !id.empty()
        && api_send(server(), SvrRecLast, {10047, &found, key_length, &old_text}) == 0
        && found.fol_folid.view() == entry.fol_folid.view();
    // A matching folder is reused until it is full: with round=50 and 50 documents in it a new
    // folder is added. Its number is then set to 0, because the requested one is taken and the
    // server numbers folders itself.
    if (!exists || (round > 0 && found.fol_doccnt >= round)) {
        if (exists && found.fol_doccnt > 0)
            entry.fol_folseq = 0;
        std::string text = description;
        // Only new folders get the tag; the descriptions of existing ones are changed without it.
        if (s_.tag)
            text += " " + *s_.tag;
        if (ErrorWord error = api_send(server(), SvrRecAdd, {10046, &entry, &text})) {
            zun_logerr("Failed to add fol [%s].  %s", id.c_str(), detail(error).c_str());
            return 1;
        }
        ++m.folders_created;
    } else {
        // From here on the server's record counts, so the user, date and time of the load record
        // are not applied to an existing folder, and documents are linked to the number the server
        // has.
        entry = found;
        const std::string old_description = old_text.value_or("");
        std::optional<std::string> merged;
        // An empty new description is sent by "replace", which empties the old one, but changes
        // nothing under "append" and "update". "update" falls back to the old text when
        // KelMergeDesc gives no result.
        switch (mode) {
        case 1:
            merged = merge_appending(old_description, description);
            break;
        case 2:
            merged = description;
            break;
        case 4:
            if (old_description.empty() && !description.empty())
                merged = description;
            else if (!description.empty() && !old_description.empty())
                merged = KelMergeDesc(old_description, description).value_or(old_description);
            break;
        default:
            break;
        }
        // Unset means there is nothing to write, and no request is sent.
        if (merged) {
            std::string text = trimmed(*merged);
            if (api_send(server(), SvrRecTextUpdate, {10046, &entry, &text}) != 0) {
                std::fprintf(stderr, "ERROR - Could not update Description in Folder \"%s\"\r\n",
                    id.c_str());
                return 1;
            }
        }
    }
    s_.folders.push_back(entry);
    return 0;
}

// Whether a document of the id exists: with a number, that one; without, any of the id
// (the server numbers documents from 1, so number 0 names none).
bool ServerFiling::document_exists(const std::string& id, int number, doc_t* found)
{
    doc_t key;
    key.doc_docid = id;
    key.doc_docseq = static_cast<std::int16_t>(number);
    // A read with the full key needs no further test, while the record SvrRecLast returns must
    // still be compared by id.
    const bool read = number != 0
        ? api_send(server(), SvrRecRead, {10037, &key, WireSlot()}) == 0
        : api_send(server(), SvrRecLast, {10037, &key, id_key, WireSlot()}) == 0
            && key.doc_docid.view() == id;
    if (read && found)
        *found = key;
    return read;
}

// Links the pending document to one folder. Both are named by id and number, so the document's
// final number must be in s_.document before the call.
int ServerFiling::link_to_folder(const fol_t& folder)
{
    fdi_t link;
    link.fdi_folid = folder.fol_folid.view();
    link.fdi_folseq = folder.fol_folseq;
    link.fdi_docid = s_.document.doc_docid.view();
    link.fdi_docseq = s_.document.doc_docseq;
    if (ErrorWord error = api_send(server(), SvrRecAdd, {10043, &link, WireSlot()})) {
        zun_logerr("Failed to link [%s].[%d].  %s", folder.fol_folid.str().c_str(),
            static_cast<int>(folder.fol_folseq), detail(error).c_str());
        return 1;
    }
    return 0;
}

// Decides whether the record adds a document, continues an existing one or is dropped, and leaves
// the outcome in s_.document. A dropped document returns 0 with an empty id, so its pages and its
// finish do nothing. The fields are id, number, owner, date, time, flag, security code,
// description and options.
int ServerFiling::FileDocumentRecord(const LoadRecord& record)
{
    LoaderModule& m = loader_module();
    const std::string& options = record.field(9);
    const bool docproc = contains(options, "docproc");
    std::string id = record.field(1);
    int number = to_int(record.field(2));
    if (docproc)
        read_docproc_id(record.field(1), id, number);
    if (CleanIdentifier(id, "Doc ID"))
        return 1;
    // Opened before the letter rule is applied, because that rule asks the server for documents of
    // the id in this cabinet.
    if (OpenCabinetForRecord())
        return 1;
    if (!id.empty() && !docproc && !begins_with_letter(id) && !document_exists(id, 0, nullptr))
        return refuse_first_letter("Doc ID", id);
    // Writes the former document's description; clear_document below would lose it.
    if (FinishDocument())
        return 1;
    // Only a folder record clears record_done. If it is still set, no folder came since the last
    // document, and the old chain must not be linked to this one.
    if (s_.record_done && m.folder_seen)
        s_.folders.clear();

    clear_document();
    char flag = static_cast<char>(to_int(record.field(6)));
    // The value runs up to the next blank: "append dup=v2 child" gives "v2". An empty value still
    // counts as the option being given.
    if (const std::size_t at = options.find("dup="); at != std::string::npos) {
        const std::size_t end = options.find(' ', at + 4);
        s_.duplicate
            = options.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    }
    s_.append = contains(options, "append");
    s_.create = contains(options, "create");
    s_.exist = contains(options, "exist");
    s_.no_pages = contains(options, "no_pages");
    s_.duplex = contains(options, "duplex");
    // The words add bits to the number of field 6: "1" with "parent child" gives 1 + 4 + 8 = 13.
    // The bit of "native" is tested again for the pages.
    if (contains(options, "parent"))
        flag = static_cast<char>(flag | 4);
    if (contains(options, "child"))
        flag = static_cast<char>(flag | 8);
    if (contains(options, "native"))
        flag = static_cast<char>(flag | 0x80);
    // Returns before the id is stored, so the record has no effect on the server and its pages are
    // skipped.
    if (s_.exist && !s_.duplicate) {
        s_.record_done = true;
        return 0;
    }
    doc_t& document = s_.document;
    document.doc_docid = id;
    document.doc_docseq = static_cast<std::int16_t>(number);
    const std::string owner = record.field(3).empty() ? KelCuserid() : record.field(3);
    document.doc_cuserid = CheckUser(owner.substr(0, 8));
    document.doc_date = date_of(record.field(4));
    document.doc_time = time_of(record.field(5));
    document.doc_flag = flag;
    const std::string& code = record.field(7);
    if (!code.empty())
        CheckSecurityCode(code);
    document.doc_sstype = code.substr(0, 14);
    if (!record.field(8).empty())
        s_.description = record.field(8);
    // Read by FinishDocument: 1 leaves out text that the old description already holds, 0 just
    // joins the two.
    s_.description_mode = s_.append ? 1 : 0;

    bool add = false;
    // With dup= alone a new document is added without looking for an old one, so s_.found stays
    // false.
    if (s_.duplicate && !s_.append && !s_.exist) {
        add = true;
    } else {
        // Looked up in a copy, so the fields taken from the record survive. With "docproc" id and
        // number must match, otherwise any document of the id counts.
        doc_t found = document;
        if (!id.empty()) {
            if (docproc)
                s_.found = api_send(server(), SvrRecRead, {10037, &found, WireSlot()}) == 0;
            else
                s_.found = api_send(server(), SvrRecLast, {10037, &found, id_key, WireSlot()}) == 0
                    && found.doc_docid.view() == document.doc_docid.view();
        }
        // A found document is dropped without dup=, continued with "append", and otherwise gets a
        // new document beside it. One that is not found is dropped under "exist" unless "create"
        // is there too, and added in the other cases.
        if (s_.found && !s_.duplicate) {
            zun_logerr(
                "DocID[%s] is found. File is not loading because the duplicate option is not set.",
                id.c_str());
            clear_document();
        } else if (s_.found && s_.append) {
            // Links and pages must go to the document on the server, not to the number in the
            // record.
            document.doc_docseq = found.doc_docseq;
            // One link to some folder of the chain is enough. If there is none, only the deepest
            // folder is linked, whereas a new document is linked to every named folder of the
            // chain.
            bool linked = false;
            for (const fol_t& folder : s_.folders) {
                fdi_t key;
                key.fdi_folid = folder.fol_folid.view();
                key.fdi_folseq = folder.fol_folseq;
                key.fdi_docid = document.doc_docid.view();
                key.fdi_docseq = document.doc_docseq;
                if (api_send(server(), SvrRecRead, {10044, &key, WireSlot()}) == 0) {
                    linked = true;
                    break;
                }
            }
            if (!linked && !s_.folders.empty() && link_to_folder(s_.folders.back()))
                return 1;
        } else if (s_.found) {
            add = true;
        } else if (s_.exist && !s_.create) {
            zun_logerr(
                "DocID[%s] is not found. File is not loading because the exist option is set.",
                id.c_str());
            clear_document();
        } else {
            add = true;
        }
    }
    if (add) {
        // Number 0 leaves the numbering to the server, so a number given in the record is not used
        // for a new document.
        document.doc_docseq = 0;
        if (s_.tag)
            s_.description = s_.description ? *s_.description + " " + *s_.tag : *s_.tag;
        // Sent without text: further description records may follow, and FinishDocument writes the
        // whole.
        if (ErrorWord error = api_send(server(), SvrRecAdd, {10036, &document, WireSlot()})) {
            zun_logerr("Failed to add doc [%s].  %s", id.c_str(), detail(error).c_str());
            return 1;
        }
        s_.status = "ADDED";
        ++m.documents_created;
        for (const fol_t& folder : s_.folders)
            if (!folder.fol_folid.empty() && link_to_folder(folder))
                return 1;
    }
    s_.record_done = true;
    return 0;
}

int ServerFiling::AppendDocumentDescription(const LoadRecord& record)
{
    // Joined without a blank, so a text split over records must bring its own: "Annual re" and
    // "port" give "Annual report".
    if (s_.description)
        *s_.description += record.field(1);
    else
        s_.description = record.field(1);
    return 0;
}

// Writes the collected description and then forgets the document, so a second call has nothing to
// do and returns 0. It must run while the document's cabinet is still open. The document is
// forgotten even when the write failed, and the failure is returned.
int ServerFiling::FinishDocument()
{
    if (s_.document.doc_docid.empty()) {
        clear_document();
        return 0;
    }
    const std::string id = s_.document.doc_docid.str();
    int result = 0;
    // The value of dup= goes into the description only for a document that was found or has a
    // number.
    const bool numbered = s_.found || s_.document.doc_docseq > 0;
    // "exist" without a found duplicate writes nothing. "exist" with one, "append" and the case
    // without dup= combine the new text with the old one. What remains is dup= alone, a document
    // just added, whose text is new.
    if (s_.exist && (!s_.duplicate || !s_.found)) {
        // The description is dropped.
    } else if (s_.exist || !s_.duplicate || s_.append) {
        std::optional<std::string> old_text;
        doc_t key = s_.document;
        if (api_send(server(), SvrRecTextRead, {10036, &key, &old_text}) != 0) {
            std::fprintf(
                stderr, "ERROR - Could not update Description in Document \"%s\"\r\n", id.c_str());
            result = 1;
        } else {
            std::string new_text = trimmed(s_.description.value_or(""));
            if (numbered && s_.duplicate)
                new_text = new_text.empty() ? *s_.duplicate : new_text + " " + *s_.duplicate;
            const std::string old_description = old_text.value_or("");
            std::string text;
            // With the old text "red blue" and the new text "blue", mode 1 keeps "red blue" and
            // the plain mode makes "red blue blue".
            if (s_.description_mode == 1)
                text = merge_appending(old_description, new_text);
            else if (old_description.empty() || new_text.empty())
                text = old_description + new_text;
            else
                text = old_description + " " + new_text;
            text = trimmed(text);
            if (ErrorWord error = api_send(server(), SvrRecTextUpdate, {10036, &key, &text})) {
                std::fprintf(stderr, "ERROR - Could not update Description in Document \"%s\"\r\n",
                    id.c_str());
                // An error word with the number 0 must still come back as a failure, since 0 means
                // go on.
                result = KelErrNo(error) != 0 ? KelErrNo(error) : 1;
            }
        }
    } else {
        std::string text = s_.description.value_or("");
        if (numbered && s_.duplicate)
            text = text.empty() ? *s_.duplicate : text + " " + *s_.duplicate;
        text = trimmed(text);
        doc_t key = s_.document;
        // A failed add is followed by an update of the same text; only when both fail is it an
        // error.
        if (api_send(server(), SvrRecTextAdd, {10036, &key, &text}) != 0
            && api_send(server(), SvrRecTextUpdate, {10036, &key, &text}) != 0) {
            std::fprintf(
                stderr, "ERROR - Could not Add Description in Document \"%s\"\r\n", id.c_str());
            result = 1;
        }
    }
    clear_document();
    return result;
}

// Stores one page of the pending document, or renders a form over the data when the type is 'M'
// and a form is named. The fields are page number, type, form, file, description, and the first
// and last byte in the file, where an end of 0 means the whole file. Without a pending document
// the record is skipped and 0 returned.
int ServerFiling::FilePageRecord(const LoadRecord& record)
{
    LoaderModule& m = loader_module();
    if (s_.document.doc_docid.empty())
        return 0;
    image_t& page = s_.page;
    page = image_t {};
    page.image_docid = s_.document.doc_docid.view();
    page.image_docseq = s_.document.doc_docseq;
    page.image_page = static_cast<std::int16_t>(to_int(record.field(1)));
    page.image_type = record.field(2).empty() ? 'T' : record.field(2).front();
    page.image_formid = to_int(record.field(3));
    // Of a document with the "native" bit, only a page filed while the count of stored pages is
    // still zero is marked; the count restarts at warm-up, not with each document.
    if ((s_.document.doc_flag & 0x80) && m.pages_stored == 0)
        page.image_comp = static_cast<char>(page.image_comp | 0x40);
    s_.page_description = trimmed(record.field(5));
    const long start = to_long(record.field(6));
    const long end = to_long(record.field(7));
    const bool form_page = page.image_type == 'M' && page.image_formid != 0;

    std::string file = record.field(4);
    if (!m.copy_page_files)
        m.copy_page_files = !current_directory_is_fixed();
    bool copied = false;
    // A form page with a byte range is copied even from a fixed disk, because rendering is given a
    // start but no end. The copy holds just the range.
    if (*m.copy_page_files || (form_page && end != 0)) {
        // One temporary file serves all pages: its name is made at the first need, each copy
        // overwrites the one before, and CoolDown removes it.
        if (copy_file_.empty() && KelTemp(copy_file_, "il") != 0)
            copy_file_.clear();
        if (copy_file_.empty() || !copy_range(file, copy_file_, start, end)) {
            zun_logerr("Failed to copy [%s]", file.c_str());
            return 1;
        }
        file = copy_file_;
        copied = true;
    }
    // A page that the server already has is left as it is, without a log line.
    if (s_.no_pages || page_exists(page))
        return 0;
    fs::path path(file);
    if (path.is_relative())
        path = fs::path(s_.current_directory) / path;
    s_.page_file = path.string();

    if (form_page) {
        std::error_code unreadable;
        if (!fs::is_regular_file(s_.page_file, unreadable)) {
            zun_logerr("Failed to open [%s].", s_.page_file.c_str());
            return 1;
        }
        std::int32_t form_number = page.image_formid;
        std::string version = "*";
        std::string name;
        std::string group;
        // Turns the form number into the group and name under which the definition is read below.
        if (ErrorWord error
            = api_send(server(), SvrLocalizeForm, {form_number, 1, &version, &name, &group})) {
            zun_logerr("Failed to localize form [%d].  %s", static_cast<int>(form_number),
                detail(error).c_str());
            return 1;
        }
        // A copy begins with the first byte of the range, so it is read from 0, the original from
        // start. The page records are added by rptloader_page_cb during the render, not here.
        const int rendered = RenderFormPages(group, name, copied ? 0 : start);
        if (rendered != 0)
            return 1;
        s_.record_done = true;
        return 0;
    }

    // The record goes first, since the file is stored under it. It takes the description along;
    // StoreTiffPages then finds the record in place.
    if (ErrorWord error = api_send(server(), SvrRecAdd, {10051, &page, &s_.page_description})) {
        zun_logerr("Failed to add image [%s].  %s", s_.document.doc_docid.str().c_str(),
            detail(error).c_str());
        return 1;
    }
    std::string argument = s_.page_file;
    // A range is put in front of the name, as in ":100,299,/data/in.tif". A copy needs none, as it
    // holds nothing else.
    if (end != 0 && !copied)
        argument = ":" + std::to_string(start) + "," + std::to_string(end) + "," + s_.page_file;
    ErrorWord stored = 0;
    if (page.image_type == 'T' || page.image_type == 'J') {
        int number = page.image_page;
        stored = StoreTiffPages(page, argument, number, 1);
    } else {
        stored = put_page_file(page, argument);
        if (stored == 0)
            ++m.pages_stored;
    }
    if (stored != 0) {
        zun_logerr(
            "Can not store page file [%s].  %s", s_.page_file.c_str(), detail(stored).c_str());
        // Takes back the record that has no file. After a split TIFF this is the last page tried,
        // and the pages before it stay. The failure is only logged, and the load goes on with 0.
        image_t key = page;
        api_send(server(), SvrRecDelete, {10051, &key});
    }
    s_.record_done = true;
    return 0;
}

// Reads the form, positions it in the data at start and renders it; the pages come into being in
// rptloader_page_cb, which works on s_.page as FilePageRecord has filled it. Returns nonzero after
// logging when a step fails.
int ServerFiling::RenderFormPages(const std::string& directory, const std::string& file, long start)
{
    KelForm* opened = nullptr;
    if (ErrorWord error = KelFormOpen(&opened)) {
        zun_logerr("Error openning form handle %s", detail(error).c_str());
        return KelErrNo(error);
    }
    KelFormPtr form(opened);
    if (ErrorWord error = KelFormRead(form.get(), directory, file)) {
        zun_logerr(
            "Error reading form %s %s %s", directory.c_str(), file.c_str(), detail(error).c_str());
        return KelErrNo(error);
    }
    std::FILE* data = std::fopen(s_.page_file.c_str(), "rb");
    if (!data) {
        zun_logerr("Failed to open [%s].", s_.page_file.c_str());
        return 1;
    }
    ErrorWord error = KelFormSeek(form.get(), data, start);
    if (error != 0) {
        std::fclose(data);
        zun_logerr("Error seeking in data %s", detail(error).c_str());
        return KelErrNo(error);
    }
    // The callback is a plain function and reaches this engine only through the form's user data,
    // so it must be set before the render. Form page 0 means that no page has been added yet.
    KelFormSetUserData(form.get(), this);
    s_.last_form_page = 0;
    error = KelFormRender(form.get(), 'M', 0, 0, "", rptloader_page_cb);
    // The form is released before the stream that KelFormSeek gave it is closed.
    form.reset();
    std::fclose(data);
    if (error != 0) {
        zun_logerr("Error rendering form %s", detail(error).c_str());
        return KelErrNo(error);
    }
    return 0;
}

// Adds a server page for each new form page of the render. Only "formfeed" commands count, and a
// second one on the same form page is ignored by comparing page numbers. Errors are returned to
// the render.
int rptloader_page_cb(KelForm* form, const CFD* command)
{
    auto* filing = static_cast<ServerFiling*>(form ? form->user_data : nullptr);
    if (!filing || !command || command->arguments[0] != "formfeed")
        return 0;
    LoaderState& s = filing->state();
    const int form_page = form->render.counters.page_in_document;
    if (form_page == s.last_form_page)
        return 0;
    const bool first = s.last_form_page == 0;
    s.last_form_page = form_page;
    image_t& page = s.page;
    // The record is reused from page to page, so the side bits 0x10 and 0x20 are cleared first;
    // otherwise a later page would carry both. In duplex an odd side counter sets 0x20, an even
    // one 0x10.
    page.image_comp = static_cast<char>(page.image_comp & ~0x30);
    page.image_page = 0;
    if (s.duplex)
        page.image_comp = static_cast<char>(
            page.image_comp | ((form->render.counters.side_counter & 1) ? 0x20 : 0x10));
    if (ErrorWord error = api_send(KelGetServerKel(), SvrRecAdd,
            {10051, &page, first ? WireSlot(&s.page_description) : WireSlot()}))
        return static_cast<int>(error);
    ++loader_module().pages_stored;
    // The data file is stored once, with the first page, which also carries the description. The
    // later pages send an empty slot in its place.
    if (first) {
        std::string file = s.page_file;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrPutPageFile, {&page, &file})) {
            // Without its file the record just added is of no use, so it is deleted before the
            // error is returned.
            image_t key = page;
            api_send(KelGetServerKel(), SvrRecDelete, {10051, &key});
            return static_cast<int>(error);
        }
    } else {
        api_send(KelGetServerKel(), SvrPutPageFile, {&page, WireSlot()});
        if (s.verbose)
            zun_logerr(".");
    }
    return 0;
}

void ServerFiling::CoolDown()
{
    if (copy_file_.empty())
        return;
    std::error_code ec;
    fs::remove(copy_file_, ec);
    // With the name cleared, the next page that needs a copy asks for a new temporary file.
    copy_file_.clear();
}

} // namespace loader
