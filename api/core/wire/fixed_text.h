// A text field of fixed width, as the protocol's records hold them: N bytes holding at most
// N - 1 characters and a terminating NUL. Its size is exactly N bytes, so records built of
// such fields keep the widths that callers and wire limits see; assigning a longer text
// keeps its first N - 1 characters.
//
//   FixedText<15> folder_id = "F0001";
//   folder_id.view();   // "F0001"
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

template <std::size_t N> class FixedText {
    static_assert(N >= 1, "a fixed text needs room for its terminator");

public:
    static constexpr std::size_t width = N;
    static constexpr std::size_t capacity = N - 1;

    FixedText() = default;
    FixedText(std::string_view text) { assign(text); }
    FixedText(const char* text) { assign(text); }
    FixedText(const std::string& text) { assign(text); }

    FixedText& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    FixedText& operator=(const char* text) { return *this = std::string_view(text); }
    FixedText& operator=(const std::string& text) { return *this = std::string_view(text); }

    // Keeps the first N - 1 characters and clears every byte after them.
    void assign(std::string_view text)
    {
        chars_.fill('\0');
        std::memcpy(chars_.data(), text.data(), std::min(text.size(), capacity));
    }

    // The characters up to the first NUL, never more than N - 1 of them.
    std::string_view view() const { return {chars_.data(), ::strnlen(chars_.data(), capacity)}; }
    std::string str() const { return std::string(view()); }
    bool empty() const { return chars_[0] == '\0'; }

    // All N bytes, for readers that store a terminated text into the field.
    std::span<char, N> area() { return chars_; }
    std::span<const char, N> area() const { return chars_; }

    bool operator==(const FixedText&) const = default;
    bool operator==(std::string_view text) const { return view() == text; }
    bool operator==(const char* text) const { return view() == text; }

private:
    std::array<char, N> chars_ {};
};
