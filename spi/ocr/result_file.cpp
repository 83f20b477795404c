/*
 * Loads a result file into memory and cuts it up without copying. The caller's string holds the
 * bytes, result_file_entries returns views into it, and result_descriptions copies what it needs
 * from those views into strings of its own. The string must therefore outlive the views and stay
 * unchanged while they are in use.
 */
#include "spi/ocr/result_file.h"

#include "spi/ocr/result_entries.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* result_file_source = "ocrresult";
constexpr int short_result_read = 82;

// Closes the descriptor on each of the return paths of read_result_file, the failed fstat
// included.
struct ResultFd {
    int fd = -1;
    ~ResultFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Appends the entry's text and one blank while the description has room.
void gather(std::string& description, std::string_view text)
{
    // The size never passes the limit, so the subtraction cannot wrap. At 2045 characters "ABC"
    // adds only "AB", and no blank follows.
    const std::size_t room = result_description_limit - description.size();
    description.append(text.substr(0, room));
    if (description.size() < result_description_limit)
        description += ' ';
}

} // namespace

ErrorWord read_result_file(const std::string& path, std::string& text)
{
    text.clear();
    ResultFd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return KelErr(result_file_source, __LINE__, path, ERR_FILE_OPEN);
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > result_file_limit)
        return KelErr(result_file_source, __LINE__, path, short_result_read);
    try {
        text.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return KelErr(result_file_source, __LINE__, path, ERR_NO_MEMORY);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means the file has shrunk since fstat; the size check below then
        // reports it instead of returning half a text.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done != text.size()) {
        text.clear();
        return KelErr(result_file_source, __LINE__, path, short_result_read);
    }
    return 0;
}

std::vector<std::string_view> result_file_entries(std::string_view text)
{
    const std::string_view terminator = ocr_entries::result_terminator;
    std::vector<std::string_view> entries;
    while (true) {
        std::size_t start = 0;
        while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
            ++start;
        text.remove_prefix(start);
        // "DD:a@&@!\nPD:b@&@!\n" gives "DD:a", "PD:b" and an empty last entry, so the list always
        // has at least one element. Without a terminator, substr takes all that remains.
        const std::size_t end = text.find(terminator);
        entries.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return entries;
        text.remove_prefix(end + terminator.size());
    }
}

ResultDescriptions result_descriptions(std::string_view text)
{
    ResultDescriptions found;
    for (const std::string_view entry : result_file_entries(text)) {
        if (entry.starts_with("DD:"))
            gather(found.document, entry.substr(3));
        else if (entry.starts_with("PD:"))
            gather(found.page, entry.substr(3));
        else if (entry.starts_with("CS:")) {
            found.content.append(entry.substr(3));
            found.content += '\n';
        }
    }
    return found;
}
