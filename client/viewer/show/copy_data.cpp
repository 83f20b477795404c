// Pages handed to the display frame by another process in a copy-data message: the number
// word says how many IFile records the block holds (0: close the frame).
#include "client/viewer/show/show.h"

#include "api/core/wire/wire_types.h"
#include "base/log.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_tiff.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show_state.h"
#include "outside/kellist/kellist.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <cstddef>
#include <cstring>

using namespace win;

namespace {

// Records are read at the offsets of IFile's own members, so the sender's layout must agree with
// it.
constexpr std::size_t record_size = 880;
constexpr const char* copy_data_source = "docdisp";

// The record's fields at their places in the block; texts stop at their field's end.
template <class Field> void take(Field& field, std::span<const std::byte> record, std::size_t offset)
{
    // Raw bytes may be copied only into such types. The field's offset plus its size must lie
    // inside the record.
    static_assert(std::is_trivially_copyable_v<Field>);
    std::memcpy(&field, record.data() + offset, sizeof field);
}

template <std::size_t N> void take_text(FixedText<N>& field, std::span<const std::byte> record, std::size_t offset)
{
    // The sender's text may fill its field without a terminator, so the length is capped at N.
    const char* text = reinterpret_cast<const char*>(record.data() + offset);
    field = std::string_view(text, ::strnlen(text, N));
}

IFile read_record(std::span<const std::byte> record)
{
    // Members that are not taken over below keep their default values.
    IFile file;
    file.selected = static_cast<char>(record[0]);
    take(file.number, record, offsetof(IFile, number));
    file.page_type = static_cast<char>(record[offsetof(IFile, page_type)]);
    file.second = static_cast<char>(record[offsetof(IFile, second)]);
    take_text(file.path, record, offsetof(IFile, path));
    take_text(file.form_group, record, offsetof(IFile, form_group));
    take_text(file.form_name, record, offsetof(IFile, form_name));
    take_text(file.docid, record, offsetof(IFile, docid));
    take(file.docseq, record, offsetof(IFile, docseq));
    take(file.page, record, offsetof(IFile, page));
    take(file.second_number, record, offsetof(IFile, second_number));
    return file;
}

ErrorWord add_record(std::int16_t list, const IFile& file)
{
    // A non-zero ErrorWord is a failure and goes straight back to the caller.
    if (ErrorWord error = SpiListAdd(list, std::as_bytes(std::span(&file, 1))))
        return error;
    // A form page drawn without data has no file to attach.
    if (file.path.empty())
        return 0;
    // The new record is the last one and positions start at 0, so with 3 records the file goes to
    // position 2.
    std::int32_t count = 0;
    if (ErrorWord error = SpiListCount(list, count))
        return error;
    return SpiListSetFile(list, count - 1, file.path.str());
}

// Opens the copy-data list and fills it; false when a list operation failed (reported).
bool fill_copy_data_list(const std::vector<IFile>& records)
{
    // The old list must be closed before this, since opening overwrites its handle. If adding a
    // record fails, the partly filled list stays open and its handle is kept; callers tell this
    // from a failed open by the handle being 0 or more.
    ShowState& s = show_state();
    if (ErrorWord error = SpiListOpen(LIST_FILES, s.copy_data_list, 0, -1, 0)) {
        s.copy_data_list = -1;
        TasErr(display_frame(), copy_data_source, __LINE__, nullptr, error);
        return false;
    }
    for (const IFile& file : records)
        if (ErrorWord error = add_record(s.copy_data_list, file)) {
            TasErr(display_frame(), copy_data_source, __LINE__, nullptr, error);
            return false;
        }
    return true;
}

// One record: its mapped pages when it is an M page of page 0, else the page itself.
bool show_one(IFile file)
{
    const int count = file.page_type == 'M' && file.page == 0 ? TasColdCountMapPages(file) : 1;
    // A count of 0 or less is handled like a single page.
    if (count <= 1) {
        if (file.page == 0)
            file.page = 1;
        TasDisplayFile(&file, nullptr);
        return true;
    }
    // The list walk shows selected elements only, so each page record carries the mark.
    file.selected = 1;
    std::vector<IFile> pages;
    for (int page = 1; page <= count; ++page) {
        file.page = static_cast<std::int16_t>(page);
        pages.push_back(file);
    }
    // A list that opened but could not be filled still counts as shown, so the frame comes to the
    // front.
    if (!fill_copy_data_list(pages))
        return show_state().copy_data_list >= 0;
    // Mode 1 leaves the list with this file: the window works on it directly, and it stays open
    // until close_copy_data_list.
    TasDisplayList(show_state().copy_data_list, 1, nullptr);
    return true;
}

} // namespace

CopyDataBlock read_copy_data(std::uint64_t number, std::span<const std::byte> block)
{
    CopyDataBlock result;
    // The division bounds number first, so the product cannot overflow. Two records need exactly
    // 1760 bytes, and 0 records with an empty block are well formed.
    if (number > block.size() / record_size || block.size() != number * record_size) {
        result.malformed = true;
        return result;
    }
    result.number = static_cast<std::uint32_t>(number);
    for (std::size_t at = 0; at < block.size(); at += record_size)
        result.records.push_back(read_record(block.subspan(at, record_size)));
    return result;
}

void close_copy_data_list()
{
    ShowState& s = show_state();
    // -1 stands for no list, which makes a second call harmless.
    if (s.copy_data_list >= 0)
        SpiListClose(s.copy_data_list);
    s.copy_data_list = -1;
}

void display_copy_data(HWND frame, const COPYDATASTRUCT* data)
{
    if (!data)
        return;
    // A null pointer counts as an empty block, so a record count above 0 is then malformed.
    const std::span<const std::byte> block(static_cast<const std::byte*>(data->lpData),
        data->lpData ? data->cbData : 0);
    const CopyDataBlock pages = read_copy_data(data->dwData, block);
    // Checked before anything is closed, so a malformed message leaves the current display as it
    // was.
    if (pages.malformed) {
        zun_logerr("Pages handed in by another process ignored: %lu bytes for %lu records",
            static_cast<unsigned long>(data->cbData), static_cast<unsigned long>(data->dwData));
        return;
    }
    TasColdCloseForm();
    // Has to come before the new list is opened, because both use the same handle in the shared
    // state.
    close_copy_data_list();
    bool shown = true;
    // The close message is posted, not sent, so it is handled after this function is done.
    if (pages.number == 0)
        PostMessage(frame, WM_CLOSE);
    else if (pages.number == 1)
        shown = show_one(pages.records.front());
    else if (fill_copy_data_list(pages.records))
        TasDisplayList(show_state().copy_data_list, 1, nullptr);
    else
        shown = show_state().copy_data_list >= 0;
    // Without a list there is nothing new to look at, so the frame is not pushed to the front.
    if (!shown)
        return;
    ShowWindow(frame, SW_SHOWNORMAL);
    SetForegroundWindow(frame);
}
