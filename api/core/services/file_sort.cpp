/*
 * Sorts a file of fixed-size records by an external merge sort. KelFileSort checks the keys, lays
 * them out in a KeyLayout and hands the open file to FileSort, which loads as many keys as the
 * sort buffer takes, sorts their indexes and writes the records out as a run. A file that fits one
 * run goes straight to the result; otherwise the runs become scratch files that are merged. The
 * result is built beside the target and renamed over it as the last step, so a failure before that
 * leaves the target as it was, and ScratchFile destructors remove what was left behind.
 */
#include "api/core/services/file_sort.h"

#include "api/core/services/temp_name.h"
#include "base/log.h"
#include "platform/net/descriptor.h"
#include "platform/sys/file_system.h"
#include "platform/sys/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Reads and writes go through buffers of this size.
constexpr std::size_t io_buffer_size = 64 * 1024;
// A run's records are kept in memory while it is loaded when they take at most this much;
// larger runs are read again by record index when they are written out.
constexpr std::size_t run_cache_limit = 4 * 1024 * 1024;
// At most this many runs are merged at once; more runs are merged in passes.
constexpr std::size_t merge_fan_in = 32;
// Each run being merged has its own buffer of this size, so a full merge of 32 runs takes 1 MiB
// for reading.
constexpr std::size_t merge_buffer_size = 32 * 1024;

// Logs the message and records it under the one code ERR_MISSING_ARGUMENT, whatever the cause was.
// Text beyond 1023 characters is cut off. A caller that reports errno passes it as an argument, so
// it is read before the logging can change it.
__attribute__((format(printf, 1, 2))) ErrorWord fail(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    zun_logerr("KelFileSort error: %s", text);
    return kel_fail(ERR_MISSING_ARGUMENT, text);
}

// One sort field. record_offset is its place in the record, key_offset its place in the packed
// key: a 6-byte field followed by a double get key offsets 0 and 6, wherever they lie in the
// record. The comparison result is multiplied by order, so a negative order sorts descending and 0
// keeps the field from deciding anything.
struct KeyField {
    std::size_t record_offset = 0;
    std::size_t key_offset = 0;
    std::size_t size = 0;
    std::int32_t type = 0;
    std::int32_t order = 1;
};

// Returns -1, 0 or 1, which the callers multiply by the field's order. Numbers are copied out with
// memcpy because fields are packed without padding and may lie at unaligned addresses.
int compare_values(const std::uint8_t* a, const std::uint8_t* b, const KeyField& field)
{
    switch (field.type) {
    case SORT_KEY_BYTES: {
        const int result = std::memcmp(a, b, field.size);
        // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 like the
        // other cases.
        return (result > 0) - (result < 0);
    }
    case SORT_KEY_INT16: {
        std::int16_t x;
        std::int16_t y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return (x > y) - (x < y);
    }
    case SORT_KEY_DOUBLE: {
        double x;
        double y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return (x > y) - (x < y);
    }
    default: {
        std::int32_t x;
        std::int32_t y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return (x > y) - (x < y);
    }
    }
}

// The key fields, where each lies in a record and in the key built from it.
class KeyLayout {
public:
    std::vector<KeyField> fields;
    std::size_t key_length = 0;

    // Keys built by extract(), compared field by field.
    int compare_keys(const std::uint8_t* a, const std::uint8_t* b) const
    {
        // The first field that differs decides. With no fields at all every pair is equal, and the
        // tie rules of sort_run and merge_into then keep the file's order.
        for (const KeyField& field : fields) {
            if (int result
                = compare_values(a + field.key_offset, b + field.key_offset, field) * field.order)
                return result;
        }
        return 0;
    }
    // Two whole records, by the same rule.
    int compare_records(const std::uint8_t* a, const std::uint8_t* b) const
    {
        // Merging has only whole records at hand, since run files hold no keys. This must order
        // exactly as compare_keys does, or the merge would read runs as sorted that are not sorted
        // by its own rule.
        for (const KeyField& field : fields) {
            if (int result = compare_values(a + field.record_offset, b + field.record_offset, field)
                    * field.order)
                return result;
        }
        return 0;
    }
    // Packs the fields one after another at their key offsets. The record must reach to the end of
    // its last field, which KelFileSort checks before any sorting starts.
    void extract(const std::uint8_t* record, std::uint8_t* key) const
    {
        for (const KeyField& field : fields)
            std::memcpy(key + field.key_offset, record + field.record_offset, field.size);
    }
};

// The length counts for byte fields only; the numeric types have fixed sizes, which must match
// what compare_values reads for them.
std::size_t key_type_size(const FileSortKey& key)
{
    switch (key.type) {
    case SORT_KEY_BYTES:
        return static_cast<std::size_t>(key.length);
    case SORT_KEY_INT16:
        return 2;
    case SORT_KEY_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

// Reads sequentially through a buffer; a short count means the end of the file (or an
// error, which failed() tells).
class BufferedReader {
public:
    // The descriptor is borrowed: it must stay open as long as the reader is used and is not
    // closed here.
    BufferedReader(int fd, std::size_t buffer_size)
        : fd_(fd)
        , buffer_(buffer_size)
    {
    }
    std::size_t read(std::uint8_t* target, std::size_t count)
    {
        std::size_t done = 0;
        // A request may span refills. With 100-byte records and a 65536-byte buffer, 655 records
        // leave 36 bytes; the next read takes those, refills and takes the other 64.
        while (done < count) {
            if (begin_ == end_ && !fill())
                break;
            const std::size_t take = std::min(count - done, end_ - begin_);
            std::memcpy(target + done, buffer_.data() + begin_, take);
            begin_ += take;
            done += take;
        }
        return done;
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    // Called only when the buffer is used up, so overwriting it loses nothing. The end of the file
    // and an error both return false; only an error sets error_.
    bool fill()
    {
        const std::ptrdiff_t got = net::read_some(fd_, buffer_);
        if (got < 0)
            error_ = errno;
        begin_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return end_ > 0;
    }

    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    int error_ = 0;
};

// Collects small writes into one buffer. The destructor does not flush, so the user must call
// flush() at the end and check it, or the last bytes are lost. The descriptor is borrowed.
class BufferedWriter {
public:
    BufferedWriter(int fd, std::size_t buffer_size)
        : fd_(fd)
    {
        buffer_.reserve(buffer_size);
    }
    bool write(const std::uint8_t* bytes, std::size_t count)
    {
        // Flushing before the buffer would outgrow its capacity keeps the insert below from
        // reallocating, so the capacity serves as the fixed buffer size.
        if (buffer_.size() + count > buffer_.capacity() && !flush())
            return false;
        // A block larger than the whole buffer goes straight to the file. The buffer is empty at
        // this point, so the order of the bytes is kept.
        if (count > buffer_.capacity())
            return net::write_all(fd_, {bytes, count}) == static_cast<std::ptrdiff_t>(count);
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        return true;
    }
    bool flush()
    {
        if (buffer_.empty())
            return true;
        const bool written
            = net::write_all(fd_, buffer_) == static_cast<std::ptrdiff_t>(buffer_.size());
        // clear() keeps the capacity that write() measures against.
        buffer_.clear();
        return written;
    }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

// A file of the sort's own: removed when it goes away unless it was handed on.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(std::string path, sys::UniqueFd fd)
        : path_(std::move(path))
        , fd_(std::move(fd))
    {
    }
    ~ScratchFile() { remove(); }
    // The path is exchanged for an empty one because a moved-from string need not be empty, and
    // the old object's destructor would then unlink the file the new one owns.
    ScratchFile(ScratchFile&& other) noexcept
        : path_(std::exchange(other.path_, {}))
        , fd_(std::move(other.fd_))
    {
    }
    ScratchFile& operator=(ScratchFile&& other) noexcept
    {
        if (this != &other) {
            // The file held so far is deleted from disk before the other one is taken over.
            remove();
            path_ = std::exchange(other.path_, {});
            fd_ = std::move(other.fd_);
        }
        return *this;
    }
    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }
    // Closes the descriptor but keeps the file and its path, so that many runs can wait for the
    // merge without each holding a descriptor.
    void close() { fd_.reset(); }
    // The file now belongs to whoever renamed it.
    void release() { path_.clear(); }

private:
    void remove()
    {
        fd_.reset();
        // An empty path marks an object that owns no file: default built, moved from or released.
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_.clear();
    }

    std::string path_;
    sys::UniqueFd fd_;
};

// A new file under a KELTMP name, opened for writing by its owner alone.
std::optional<ScratchFile> create_temporary(std::string_view prefix, std::string& name)
{
    // The name is handed back through the parameter so that the caller can put it in its error
    // message when the open fails.
    if (KelTemp(name, prefix) != 0)
        return std::nullopt;
    sys::UniqueFd fd(
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd)
        return std::nullopt;
    return ScratchFile(name, std::move(fd));
}

// The folder a path names its file in, for a result that takes the path's name by a rename
// within that folder.
std::string folder_of(std::string_view path)
{
    // "/data/a.dat" gives "/data", "/a.dat" gives "/" and "a.dat" gives ".".
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

// One sort from open record file to renamed result. It keeps references to the layout and the sort
// buffer, so both must outlive it. The buffer and the cache hold one run at a time: load_run
// overwrites them, so write_run must have finished with a run before the next is loaded.
class FileSort {
public:
    FileSort(const KeyLayout& layout, std::size_t record_size, std::vector<std::uint8_t>& buffer)
        : layout_(layout)
        , record_size_(record_size)
        , buffer_(buffer)
        , entry_size_(layout.key_length)
    {
        // A run's size is that of a buffer of (key, 4-byte record index) entries: an entry is
        // taken while (key length + 4) * (entries so far) stays below the buffer less one
        // index and one key. The record's place in the run stands for its index here.
        const std::size_t room = file_sort_buffer_size - 4 - layout.key_length;
        const std::size_t indexed_entry = layout.key_length + 4;
        // Division rounded up. With a 104-byte buffer and 6-byte keys, room is 94 and an indexed
        // entry 10, giving 10 entries. KelFileSort refuses keys that would leave room below 1, so
        // the capacity is at least 1 and each load makes progress.
        run_capacity_ = (room + indexed_entry - 1) / indexed_entry;
        cache_records_ = run_capacity_ * record_size_ <= run_cache_limit;
    }

    ErrorWord run(int record_fd, std::string_view target)
    {
        // This reader moves the descriptor's file position, while write_run reads the same
        // descriptor with pread, which does not; that is why the two can take turns on it.
        BufferedReader input(record_fd, io_buffer_size);
        std::vector<ScratchFile> runs;
        std::optional<ScratchFile> result;
        // first is the number of records in the runs before this one; added to an index within the
        // run it gives the record's number in the file.
        for (std::size_t first = 0;;) {
            std::size_t count = 0;
            bool at_end = false;
            if (ErrorWord error = load_run(input, count, at_end))
                return error;
            const std::vector<std::uint32_t> order = sort_run(count);
            // An empty file also comes this way, with a count of 0, and yields an empty result.
            if (at_end && runs.empty()) {
                // The whole file was one run: it is the result.
                auto file = create_result(target);
                if (!file)
                    return fail("wr_sort: unable to open sort file %s", result_name_.c_str());
                if (ErrorWord error = write_run(record_fd, first, order, *file))
                    return error;
                result = std::move(file);
                break;
            }
            // The count is 0 when the earlier runs took the last record exactly: with a capacity
            // of 10 and 20 records, the third load finds only the end. No empty run is written
            // then.
            if (count > 0) {
                std::string name;
                auto file = create_temporary("sfs", name);
                if (!file)
                    return fail("wr_sort: unable to open sort file %s", name.c_str());
                if (ErrorWord error = write_run(record_fd, first, order, *file))
                    return error;
                file->close();
                runs.push_back(std::move(*file));
            }
            first += count;
            if (at_end)
                break;
        }
        if (!result) {
            if (ErrorWord error = merge_runs(runs, target, result))
                return error;
        }
        result->close();
        // The rename replaces the target in one step, even when the target is the record file
        // itself. release() comes only after it has succeeded; on failure the destructor still
        // deletes the temporary result.
        if (std::rename(result->path().c_str(), std::string(target).c_str()) != 0)
            return fail("mergefile: Unable to merge temp to master sort file");
        result->release();
        return 0;
    }

private:
    // Takes the next records of the file into the sort buffer (and the run cache).
    ErrorWord load_run(BufferedReader& input, std::size_t& count, bool& at_end)
    {
        // Without the cache each record passes through this one slot just to have its key
        // extracted, and write_run reads it from the file again.
        std::vector<std::uint8_t> record(record_size_);
        if (cache_records_)
            cache_.resize(run_capacity_ * record_size_);
        count = 0;
        while (count < run_capacity_) {
            std::uint8_t* target
                = cache_records_ ? cache_.data() + count * record_size_ : record.data();
            // A short read without an error is the end. Trailing bytes that do not fill a whole
            // record are not counted and so do not reach the result.
            if (input.read(target, record_size_) < record_size_) {
                if (input.failed())
                    return fail("filesort: ERROR %d loading sort buffer", input.error());
                at_end = true;
                return 0;
            }
            std::uint8_t* entry = buffer_.data() + count * entry_size_;
            layout_.extract(target, entry);
            ++count;
        }
        return 0;
    }

    // The run's entries in key order; equal keys keep their record order.
    std::vector<std::uint32_t> sort_run(std::size_t count) const
    {
        // Only 4-byte indexes are moved; keys and records stay where load_run put them. Keys B, A,
        // A give the order 1, 2, 0.
        std::vector<std::uint32_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = static_cast<std::uint32_t>(i);
        const std::uint8_t* entries = buffer_.data();
        const std::size_t entry_size = entry_size_;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int result
                = layout_.compare_keys(entries + a * entry_size, entries + b * entry_size);
            // std::sort does not keep equal elements in order by itself; comparing the indexes on
            // a tie does that.
            return result != 0 ? result < 0 : a < b;
        });
        return order;
    }

    // Writes the records of the run in the given order, from the cache or, without it, by one
    // positioned read for each record. first must be the same value the run was loaded at, or the
    // reads fetch records of another run.
    ErrorWord write_run(int record_fd, std::size_t first, const std::vector<std::uint32_t>& order,
        ScratchFile& file)
    {
        BufferedWriter output(file.fd(), io_buffer_size);
        std::vector<std::uint8_t> record(cache_records_ ? 0 : record_size_);
        for (const std::uint32_t index : order) {
            const long number = static_cast<long>(first + index);
            const std::uint8_t* bytes = nullptr;
            if (cache_records_) {
                bytes = cache_.data() + std::size_t {index} * record_size_;
            } else {
                // With 100-byte records, index 3 of a run that starts at record 20 lies at byte
                // 2300.
                const off_t position = static_cast<off_t>(first + index) * record_size_;
                const ssize_t got = ::pread(record_fd, record.data(), record_size_, position);
                if (got < 0)
                    return fail("wr_sort: Unable to seek to record #%ld (errno %d)", number, errno);
                if (static_cast<std::size_t>(got) != record_size_)
                    return fail("wr_sort: read error at record #%ld", number);
                bytes = record.data();
            }
            if (!output.write(bytes, record_size_))
                return fail("wr_sort: write error at record #%ld", number);
        }
        // The last records may still be in the writer's buffer, so a write error can show up only
        // here.
        if (!output.flush())
            return fail(
                "wr_sort: write error at record #%ld", static_cast<long>(first + order.size()));
        return 0;
    }

    // The final result: a new file beside the target, so that a rename puts it in place.
    std::optional<ScratchFile> create_result(std::string_view target)
    {
        // A rename works only within one file system, hence the target's own folder rather than
        // one for temporary files.
        auto file = sys::create_unique_file(folder_of(target), "~sfm", 0600);
        if (!file) {
            // The name is set on failure too, because the callers print result_name_ in their
            // messages.
            result_name_ = folder_of(target) + "/~sfm";
            return std::nullopt;
        }
        result_name_ = file->path;
        return ScratchFile(std::move(file->path), std::move(file->fd));
    }

    // One run being merged, with record holding its next record not yet written. The reader uses
    // the descriptor owned by fd. It sits behind a pointer because it has no default constructor,
    // which the vector of inputs needs.
    struct RunInput {
        sys::UniqueFd fd;
        std::unique_ptr<BufferedReader> reader;
        std::vector<std::uint8_t> record;
    };

    // Merges the runs, earlier runs first among equal keys, into into.
    ErrorWord merge_into(std::span<ScratchFile> runs, ScratchFile& into)
    {
        std::vector<RunInput> inputs(runs.size());
        // Holds indexes into inputs, not records. An index is in the heap only while its input has
        // a complete record loaded.
        std::vector<std::size_t> heap;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            RunInput& input = inputs[i];
            input.fd.reset(::open(runs[i].path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
            if (!input.fd)
                return fail("mergefiles: Unable to open new file %s", runs[i].path().c_str());
            input.reader = std::make_unique<BufferedReader>(input.fd.get(), merge_buffer_size);
            input.record.resize(record_size_);
            if (input.reader->read(input.record.data(), record_size_) == record_size_)
                heap.push_back(i);
            else if (input.reader->failed())
                return fail("mergefiles: Unable to open new file %s", runs[i].path().c_str());
        }
        // A heap whose top is the smallest record, the earliest run among equals.
        const auto later = [&](std::size_t a, std::size_t b) {
            const int result
                = layout_.compare_records(inputs[a].record.data(), inputs[b].record.data());
            // The standard heap puts the greatest element on top, so the comparison is reversed.
            // On a tie the higher run number counts as later; runs are numbered in file order, so
            // equal keys leave in their original order.
            return result != 0 ? result > 0 : a > b;
        };
        std::make_heap(heap.begin(), heap.end(), later);
        BufferedWriter output(into.fd(), io_buffer_size);
        while (!heap.empty()) {
            // pop_heap moves the smallest index to the back, outside the heap. Only then may its
            // record be overwritten by the next read; changing it inside the heap would break the
            // heap's order. Runs with keys 1, 4 and 2, 4 come out as 1, 2, 4 of the first run, 4
            // of the second.
            std::pop_heap(heap.begin(), heap.end(), later);
            RunInput& input = inputs[heap.back()];
            if (!output.write(input.record.data(), record_size_))
                return fail("mergefile: write error to merge file");
            if (input.reader->read(input.record.data(), record_size_) == record_size_) {
                std::push_heap(heap.begin(), heap.end(), later);
            } else {
                if (input.reader->failed())
                    return fail("mergefile: write error to merge file");
                // The run is used up, and its index, already at the back, is dropped for good.
                heap.pop_back();
            }
        }
        if (!output.flush())
            return fail("mergefile: write error to merge file");
        return 0;
    }

    ErrorWord merge_runs(
        std::vector<ScratchFile>& runs, std::string_view target, std::optional<ScratchFile>& result)
    {
        // Each pass turns up to 32 neighbouring runs into one: 1000 runs become 32, which the
        // final merge takes at once. Grouping neighbours and keeping the groups in order preserves
        // the file's order among equal keys across passes.
        while (runs.size() > merge_fan_in) {
            std::vector<ScratchFile> merged;
            for (std::size_t begin = 0; begin < runs.size(); begin += merge_fan_in) {
                const std::size_t count = std::min(merge_fan_in, runs.size() - begin);
                std::string name;
                auto file = create_temporary("mf", name);
                if (!file)
                    return fail("mergefiles: Unable to open merge file %s", name.c_str());
                if (ErrorWord error = merge_into(std::span(runs).subspan(begin, count), *file))
                    return error;
                file->close();
                merged.push_back(std::move(*file));
            }
            // The assignment destroys the old runs and with them their files, so until here the
            // disk holds both the old runs and the merged ones.
            runs = std::move(merged);
        }
        auto file = create_result(target);
        if (!file)
            return fail("mergefiles: Unable to open merge file %s", result_name_.c_str());
        if (ErrorWord error = merge_into(runs, *file))
            return error;
        // The result is handed over only after a complete merge; on the error path above, the file
        // is deleted as it goes out of scope.
        result = std::move(file);
        return 0;
    }

    const KeyLayout& layout_;
    std::size_t record_size_;
    std::vector<std::uint8_t>& buffer_;
    std::size_t entry_size_;
    // Counted in records, not bytes.
    std::size_t run_capacity_ = 0;
    bool cache_records_ = false;
    std::vector<std::uint8_t> cache_;
    std::string result_name_;
};

} // namespace

ErrorWord KelFileSort(
    std::string_view record_file, const char* output, const FileSortKey* keys, int record_size)
{
    if (!keys)
        return kel_fail(ERR_MISSING_ARGUMENT, "KelFileSort");

    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(file_sort_buffer_size);
    } catch (const std::bad_alloc&) {
        zun_logerr("KelFileSort error: filesort: Unable to allocate sort buffer!");
        return kel_fail(ERR_NO_MEMORY, "filesort");
    }

    const std::string record_path(record_file);
    sys::UniqueFd record_fd(::open(record_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!record_fd)
        return fail("filesort: Unable to open record file %s", record_path.c_str());

    KeyLayout layout;
    // The key list must end with an entry whose offset is -1. If that is the first entry, there
    // are no fields and the records keep their order.
    for (const FileSortKey* key = keys; key->offset != -1; ++key) {
        // A type outside the range has to be refused here, because key_type_size and
        // compare_values would treat it as a 4-byte integer.
        if (key->offset < 0 || key->type < SORT_KEY_BYTES || key->type > SORT_KEY_INT32_B
            || (key->type == SORT_KEY_BYTES && key->length < 0))
            return fail("filesort: Bad key field at offset %d", key->offset);
        KeyField field;
        field.record_offset = static_cast<std::size_t>(key->offset);
        // The running key length is the next free place in the packed key, so the order of the
        // list is also the order in which fields decide.
        field.key_offset = layout.key_length;
        field.size = key_type_size(*key);
        field.type = key->type;
        field.order = key->order;
        layout.key_length += field.size;
        layout.fields.push_back(field);
        // A key must leave room in the sort buffer for at least one entry.
        if (layout.key_length >= file_sort_buffer_size - 4)
            return fail("filesort: Sort key too long (MAX = %d)", file_sort_buffer_size);
    }
    if (record_size <= 0)
        return fail("filesort: Bad record size %d", record_size);
    for (const KeyField& field : layout.fields) {
        // A field may end exactly at the record's end: in a 100-byte record a 4-byte field fits at
        // offset 96 but not at 97. The positive record size checked before makes the cast valid.
        if (field.record_offset + field.size > static_cast<std::size_t>(record_size))
            return fail("filesort: Key field at offset %zu does not fit a record of %d bytes",
                field.record_offset, record_size);
    }

    // Without an output name the result takes the record file's name. The open descriptor still
    // refers to the old contents, so reading is not disturbed.
    const std::string target = output ? std::string(output) : record_path;
    FileSort sort(layout, static_cast<std::size_t>(record_size), buffer);
    return sort.run(record_fd.get(), target);
}
