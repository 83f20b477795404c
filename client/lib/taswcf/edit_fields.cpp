/*
 * Moves typed values between edit controls and caller buffers, converts multi-line text, and
 * steers the current directory away from removable media. For values, a type number selects the
 * conversion in both directions, and reading reports whether the buffer changed, so callers can
 * tell edits from untouched fields. The drive part finds the mount that holds the current
 * directory, looks up its block device and moves to the temporary folder if that device is marked
 * removable. Its two source paths sit in one shared setting that can be replaced.
 */
#include "client/lib/taswcf/edit_fields.h"

#include "base/env_overlay.h"
#include "client/lib/taswcf/money.h"
#include "client/lib/taswcf/prompts.h"
#include "platform/win/dialog.h"
#include "platform/win/window.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <new>

namespace {

constexpr int control_text_limit = 128; // 127 characters and the end

// Only blanks are removed; tabs and line ends stay.
std::string trimmed(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    text.erase(0, first);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Reading stops at the first character that doesn't belong to the number, so "12abc" gives 12 and
// "abc" or an empty text gives 0. Values out of range are held at the limit: 3000000000 becomes
// 2147483647.
std::int32_t whole_number(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

double cleaned_double(const std::string& text)
{
    const std::string number = clean_number(text.c_str());
    return number.empty() ? 0.0 : std::atof(number.c_str());
}

// The value in fixed notation with the decimals given.
std::string fixed(double value, int decimals)
{
    // The first call only measures. For 2.5 with one decimal it returns 3, and one more byte is
    // needed for the NUL, which the resize in the next line drops again.
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, value)) + 1, '\0');
    text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%.*f", decimals, value)));
    return text;
}

// Replaces the buffer's bytes by the new ones when they differ.
template <class T> int store(void* value, std::size_t size, const T& read)
{
    // A buffer too small for the type is left untouched and reported as unchanged.
    if (size < sizeof read)
        return 0;
    // The comparison is by bytes, so the buffer needs no particular alignment, and 0.0 against
    // -0.0 counts as a change.
    if (std::memcmp(value, &read, sizeof read) == 0)
        return 0;
    std::memcpy(value, &read, sizeof read);
    return 1;
}

// The text is cut before it is compared, so an overlong entry isn't reported as a change each
// time. With size 6, "ABCDEFG" is stored as "ABCDE" and reading it again returns 0.
int store_text(void* value, std::size_t size, std::string text)
{
    if (size == 0)
        return 0;
    text.resize(std::min(text.size(), size - 1));
    char* buffer = static_cast<char*>(value);
    if (std::strncmp(buffer, text.c_str(), size) == 0)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

win::HWND control_of(win::HWND window, int id)
{
    return id == 0 ? window : win::GetDlgItem(window, id);
}

} // namespace

std::optional<std::string> zip_digits(std::string_view text)
{
    std::string zip;
    for (const char c : text)
        if (c != ' ')
            zip += c;
    // 10 characters are possible only with a dash, 5 only without one, and 9 either way.
    // "12345-6789" gives "123456789", "12345-678" gives "12345678".
    if (zip.size() != 5 && zip.size() != 9 && zip.size() != 10)
        return std::nullopt;
    const std::size_t dash = zip.find('-');
    if (dash != std::string::npos) {
        if (dash != 5)
            return std::nullopt;
        zip.erase(dash, 1);
    } else if (zip.size() == 10) {
        return std::nullopt;
    }
    // This also refuses a second dash, since only the first was removed.
    if (!std::all_of(zip.begin(), zip.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return zip;
}

KelDate TasFixDate(win::HWND dialog, int id)
{
    // The limit of 11 leaves room for the ten characters of MM/DD/YYYY and the end. An entry that
    // is no date empties the control, so the user sees that it was not taken.
    const KelDate date = KelStrToDate(trimmed(win::GetDlgItemText(dialog, id, 11)));
    win::SetDlgItemText(dialog, id, date > 0 ? KelDateToStr(date, "MM/DD/YYYY") : std::string());
    return date > 0 ? date : 0;
}

KelTime TasFixTime(win::HWND dialog, int id)
{
    const std::string text = trimmed(win::GetDlgItemText(dialog, id, 11));
    // An empty text is not handed to the parser. A time of 0 counts as none and shows as an empty
    // control.
    const KelTime time = text.empty() ? 0 : KelStrToTime(text);
    win::SetDlgItemText(dialog, id, time > 0 ? KelTimeToStr(time, "HH:MM") : std::string());
    return time > 0 ? time : 0;
}

// An empty number field reads as 0 rather than as unreadable, so clearing a field that held 5 is a
// change. Types 4 and 5 also rewrite the control, and only type 8 uses the mask.
int TasGetEditText(win::HWND dialog, int id, void* value, std::size_t size, int type, const char* mask)
{
    if (!value)
        return 0;
    const std::string text = trimmed(win::GetDlgItemText(dialog, id, control_text_limit));
    switch (type) {
    case 0:
    case 1: return store(value, size, whole_number(text));
    case 2: return store(value, size, cleaned_double(text));
    case 3: return store_text(value, size, text);
    case 4: return store(value, size, TasFixDate(dialog, id));
    case 5: return store(value, size, TasFixTime(dialog, id));
    case 6: return store(value, size, TasStrToLongDollar(text.c_str(), "MD1"));
    case 7: return store(value, size, static_cast<float>(cleaned_double(text)));
    case 8: return store(value, size, TasStrToLongDollar(text.c_str(), mask));
    case 9: return store(value, size, TasStrToDoubleDollar(text.c_str()));
    case 10: {
        const std::optional<std::string> zip = zip_digits(text);
        // A ZIP code that can't be read leaves the buffer alone; it does not clear it.
        return zip ? store_text(value, size, *zip) : 0;
    }
    default: return 0;
    }
}

void TasDisplayEditText(win::HWND dialog, int id, const void* value, int type, const char* mask)
{
    if (!value)
        return;
    // Copies the value out of the untyped buffer, which therefore need not be aligned. The buffer
    // must hold at least the bytes of its type, since no size is passed to check against.
    auto get = [value](auto kind) {
        decltype(kind) read;
        std::memcpy(&read, value, sizeof read);
        return read;
    };
    std::string text;
    switch (type) {
    case 0:
    case 1: text = std::to_string(get(std::int32_t {})); break;
    case 2: text = fixed(get(double {}), 6); break;
    case 3: text = static_cast<const char*>(value); break;
    case 4: {
        const KelDate date = get(KelDate {});
        // Dates below 1 mean none and show as an empty text; times are treated the same way.
        text = date < 1 ? std::string() : KelDateToStr(date, mask ? mask : "");
        break;
    }
    case 5: {
        const KelTime time = get(KelTime {});
        text = time < 1 ? std::string() : KelTimeToStr(time, mask ? mask : "");
        break;
    }
    // The stored integer counts tenths: 123 shows as "12.3".
    case 6: text = fixed(get(std::int32_t {}) / 10.0, 1); break;
    case 7: text = fixed(static_cast<double>(get(float {})), 6); break;
    case 8: text = TasLongDollarToStr(get(std::int32_t {}), mask); break;
    case 9: text = TasDoubleDollarToStr(get(double {}), mask); break;
    case 10: {
        text = static_cast<const char*>(value);
        // Puts back the dash that reading removed: "123456789" shows as "12345-6789", while five
        // digits stay as they are.
        if (text.size() > 5)
            text.insert(5, "-");
        break;
    }
    default: return;
    }
    win::SetDlgItemText(dialog, id, text);
}

std::optional<std::string> TasTextGetString(win::HWND window, int id)
{
    try {
        const win::HWND control = control_of(window, id);
        std::string text = win::GetWindowText(control);
        std::erase(text, '\r');
        return text;
    } catch (const std::bad_alloc&) {
        TasPromptErr(window, "NO_MEMORY");
        return std::nullopt;
    }
}

void TasTextSetString(win::HWND window, int id, std::string_view text)
{
    try {
        std::string shown;
        // Leaves room for one added carriage return per 16 characters; a text with more lines
        // simply grows further.
        shown.reserve(text.size() + text.size() / 16);
        for (const char c : text) {
            // Existing carriage returns are dropped and one is added before each line feed, so
            // "a\nb" and "a\r\nb" both show as "a\r\nb" and never get a doubled one.
            if (c == '\r')
                continue;
            if (c == '\n')
                shown += '\r';
            shown += c;
        }
        win::SetWindowText(control_of(window, id), shown);
    } catch (const std::bad_alloc&) {
        TasPromptErr(window, "NO_MEMORY");
    }
}

namespace {

struct DriveSources {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys_root = "/sys";
};

DriveSources& drive_sources()
{
    static DriveSources sources;
    return sources;
}

// Whether the path lies inside the mount point (as a whole path part).
bool inside(std::string_view path, std::string_view mount_point)
{
    // The root needs its own case, because in "/home" the character after "/" is no slash.
    // Elsewhere that slash matters: "/media/cd" holds "/media/cd/x" but not "/media/cdrom".
    if (mount_point == "/")
        return true;
    return path.substr(0, mount_point.size()) == mount_point
        && (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// The device number ("major:minor") of the mount holding the path; "" when none is found.
std::string device_of(const std::string& path)
{
    std::ifstream mounts(drive_sources().mountinfo);
    std::string line;
    std::string device;
    std::size_t best = 0;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, number, root, mount_point;
        if (!(fields >> id >> parent >> number >> root >> mount_point))
            continue;
        // Blanks in mount points are written as octal escapes.
        for (std::size_t at = 0; (at = mount_point.find("\\040", at)) != std::string::npos; ++at)
            mount_point.replace(at, 4, " ");
        // The longest mount point wins, so "/media/cd" beats "/". At equal length the later line
        // wins, as a later mount on the same point covers the earlier one.
        if (inside(path, mount_point) && mount_point.size() >= best) {
            best = mount_point.size();
            device = number;
        }
    }
    return device;
}

bool removable(const std::string& device)
{
    // No device found means not removable, as does an attribute that can't be read, so in doubt
    // the directory stays.
    if (device.empty())
        return false;
    const std::filesystem::path block = std::filesystem::path(drive_sources().sys_root) / "dev/block" / device;
    // A partition's own folder has no such attribute: its disk, the folder above, has.
    for (const std::filesystem::path& attribute : {block / "removable", block / ".." / "removable"}) {
        // The first attribute that can be read decides; the folder above is tried only when the
        // device's own has none.
        std::ifstream in(attribute);
        char flag = 0;
        if (in >> flag)
            return flag == '1';
    }
    return false;
}

} // namespace

void reset_drive_set_sources(const std::string& mountinfo, const std::string& sys_root)
{
    // Both paths return to their defaults first, so an empty argument restores its own path
    // whatever was set before.
    drive_sources() = DriveSources {};
    if (!mountinfo.empty())
        drive_sources().mountinfo = mountinfo;
    if (!sys_root.empty())
        drive_sources().sys_root = sys_root;
}

void TasResetDrive()
{
    // The error code forms are used so that a folder that is gone or can't be entered raises no
    // exception; the current directory then simply stays.
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error || !removable(device_of(current.string())))
        return;
    const std::string temporary = zun_getenv("KELTMP").value_or(std::filesystem::temp_directory_path(error).string());
    std::filesystem::current_path(temporary, error);
}
