// A scratch area of a given size backed by a temporary file in the folder named by KELTMP,
// mapped into memory for reading and writing. The file exists (by its name) as long as the
// buffer does, so that another process can open it.
//
//   auto buffer = CreateMappedBuffer(1 << 20);
//   if (buffer) std::memcpy(buffer->view(), page, size);
#pragma once

#include <memory>
#include <string>

class MappedBuffer {
    struct Made {
        explicit Made() = default;
    };

public:
    // Only CreateMappedBuffer makes buffers.
    explicit MappedBuffer(Made) { }
    ~MappedBuffer();
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    // The temporary file: "<KELTMP>/~mmft_<thread id>_<unique part>".
    const std::string& file_name() const { return file_name_; }
    int size() const { return size_; }
    // size() bytes, readable and writable.
    char* view() const { return static_cast<char*>(view_); }

private:
    friend std::unique_ptr<MappedBuffer> CreateMappedBuffer(int size);

    std::string file_name_;
    int fd_ = -1;
    int size_ = 0;
    void* view_ = nullptr;
};

// A new buffer of size bytes; null when KELTMP is unset or empty, size is not positive, or
// the file cannot be made or mapped (everything made so far is released).
std::unique_ptr<MappedBuffer> CreateMappedBuffer(int size);

// Unmaps the view, closes the file, deletes it and frees the record.
void DeleteMappedBuffer(std::unique_ptr<MappedBuffer> buffer);
