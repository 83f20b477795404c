/*
 * Builds a file-backed shared mapping in steps and ties its cleanup to the MappedBuffer
 * destructor. Each resource is stored in the object as soon as it exists, so a failed step only
 * has to return for the earlier ones to be released.
 */
#include "base/mapped_buffer.h"

#include "base/env_overlay.h"
#include "platform/sys/file_system.h"
#include "base/paths.h"

#include <cstdio>

MappedBuffer::~MappedBuffer()
{
    sys::unmap(view_, static_cast<std::size_t>(size_));
    sys::UniqueFd closing(fd_);
    if (!file_name_.empty())
        std::remove(file_name_.c_str());
}

std::unique_ptr<MappedBuffer> CreateMappedBuffer(int size)
{
    const auto folder = zun_getenv("KELTMP");
    if (!folder || folder->empty() || size <= 0)
        return nullptr;
    const std::string prefix = "~mmft_" + std::to_string(sys::current_thread_id()) + "_";
    auto file = sys::create_unique_file(native_path(*folder), prefix, 0600);
    if (!file)
        return nullptr;
    // The private Made tag lets make_unique call the public constructor while keeping other code
    // from doing so.
    auto buffer = std::make_unique<MappedBuffer>(MappedBuffer::Made {});
    buffer->file_name_ = std::move(file->path);
    buffer->fd_ = file->fd.release();
    // The file is new and empty, so it must get its length before it is mapped; touching pages
    // past the end of a file raises a bus error.
    if (!sys::set_file_size(buffer->fd_, static_cast<std::size_t>(size)))
        return nullptr;
    buffer->view_ = sys::map_shared(buffer->fd_, static_cast<std::size_t>(size));
    if (!buffer->view_)
        return nullptr;
    // The size is set last, so a buffer given up earlier is destroyed with size 0 and a null view.
    buffer->size_ = size;
    return buffer;
}

void DeleteMappedBuffer(std::unique_ptr<MappedBuffer> buffer)
{
    buffer.reset();
}
