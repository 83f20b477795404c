/*
 * Stores a message by writing a temporary file, flushing it to disk and only then giving it its
 * final name. A failure on the way removes the temporary file and comes back as an error text with
 * an empty path.
 */
#include "platform/mapi/transport/outbox.h"

#include "platform/sys/file_system.h"
#include "platform/sys/private_folder.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi {

namespace {

// The UTC stamp makes names sort by time, and the random part separates messages of the same
// second.
std::string message_file_name()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return std::string(stamp) + "-" + sys::random_hex(12) + ".eml";
}

} // namespace

OutboxWrite write_to_outbox(const std::string& folder, std::string_view message)
{
    OutboxWrite result;
    struct stat status { };
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        result.error = "the outbox folder " + folder + " does not exist";
        return result;
    }
    auto temporary = sys::create_unique_file(folder, ".~message.", 0600);
    if (!temporary) {
        result.error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return result;
    }
    const int fd = temporary->fd.get();
    bool ok = ::fchmod(fd, 0600) == 0 && sys::write_all(fd, message) && ::fsync(fd) == 0;
    // The close stands first so that it runs even after a failed write; release() prevents a
    // second close.
    ok = ::close(temporary->fd.release()) == 0 && ok;
    const std::string target = folder + "/" + message_file_name();
    ok = ok && sys::rename_no_replace(temporary->path, target);
    if (!ok) {
        result.error = "cannot write " + target + ": " + std::strerror(errno);
        ::unlink(temporary->path.c_str());
        return result;
    }
    result.path = target;
    return result;
}

} // namespace mapi
