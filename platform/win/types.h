// Basic types of the window layer: the integer widths, handles, message parameters and the
// records that messages carry, shaped as the platform's so that dialog code reads the same.
// Handles are opaque: they name an object of the model and are never dereferenced.
//
//   LRESULT CALLBACK-less procedures: LRESULT proc(HWND, UINT, WPARAM, LPARAM)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = DWORD;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Opaque handles. A window handle travels in LPARAM (WM_COMMAND, WM_VKEYTOITEM, ...) and
// a menu handle doubles as a child's control number in CreateWindowEx, as on the platform.
struct HWND__;
struct HMENU__;
struct HACCEL__;
struct HCURSOR__;
struct HICON__;
struct HFONT__;
struct HBITMAP__;
struct HBRUSH__;
struct HPEN__;
struct HDC__;
struct HANDLE__;
using HWND = HWND__*;
using HMENU = HMENU__*;
using HACCEL = HACCEL__*;
using HCURSOR = HCURSOR__*;
using HICON = HICON__*;
using HFONT = HFONT__*;
using HBITMAP = HBITMAP__*;
using HBRUSH = HBRUSH__*;
using HPEN = HPEN__*;
using HDC = HDC__*;
using HANDLE = HANDLE__*;
using HGDIOBJ = HANDLE__*;

// An instance handle names the resources a library carries (resources.h).
struct ResourceModule;
using HINSTANCE = const ResourceModule*;
using HMODULE = HINSTANCE;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

template <class Handle> Handle handle_from(std::uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}
template <class Handle> std::uintptr_t handle_value(Handle handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

constexpr WORD LOWORD(std::uintptr_t value)
{
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr BYTE LOBYTE(std::uintptr_t value)
{
    return static_cast<BYTE>(value & 0xFF);
}
constexpr BYTE HIBYTE(std::uintptr_t value)
{
    return static_cast<BYTE>((value >> 8) & 0xFF);
}
constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high)
{
    return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
constexpr LPARAM MAKELPARAM(unsigned low, unsigned high)
{
    return static_cast<LPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr LONG MAKELONG(unsigned low, unsigned high)
{
    return static_cast<LONG>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
constexpr int GET_X_LPARAM(LPARAM value)
{
    return static_cast<short>(LOWORD(value));
}
constexpr int GET_Y_LPARAM(LPARAM value)
{
    return static_cast<short>(HIWORD(value));
}
constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return red | (green << 8) | (static_cast<DWORD>(blue) << 16);
}

// A pointer or handle as message parameter and back.
template <class T> LPARAM to_lparam(T* pointer)
{
    return reinterpret_cast<LPARAM>(pointer);
}
template <class T> T* from_lparam(LPARAM value)
{
    return reinterpret_cast<T*>(value);
}

struct POINT {
    LONG x = 0;
    LONG y = 0;
    friend bool operator==(const POINT&, const POINT&) = default;
};

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
    friend bool operator==(const SIZE&, const SIZE&) = default;
};

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG width() const { return right - left; }
    LONG height() const { return bottom - top; }
    friend bool operator==(const RECT&, const RECT&) = default;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};

struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HINSTANCE hInstance = nullptr;
    HMENU hMenu = nullptr;
    HWND hwndParent = nullptr;
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    LONG style = 0;
    std::string_view lpszName;
    std::string_view lpszClass;
    DWORD dwExStyle = 0;
};

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    std::string_view lpszMenuName;
    std::string_view lpszClassName;
};

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint;
};

struct SCROLLINFO {
    UINT cbSize = sizeof(SCROLLINFO);
    UINT fMask = 0;
    int nMin = 0;
    int nMax = 0;
    UINT nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

struct MEASUREITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemWidth = 0;
    UINT itemHeight = 0;
    ULONG_PTR itemData = 0;
};

struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;
    RECT rcItem;
    ULONG_PTR itemData = 0;
};

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// The head of every WM_NOTIFY notification: the control, its number and the code.
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

struct HELPINFO {
    UINT cbSize = sizeof(HELPINFO);
    int iContextType = 0;
    int iCtrlId = 0;
    HANDLE hItemHandle = nullptr;
    DWORD_PTR dwContextId = 0;
    POINT MousePos;
};

struct ACCEL {
    BYTE fVirt = 0;
    WORD key = 0;
    WORD cmd = 0;
};

// Multiple-document interface records.
struct CLIENTCREATESTRUCT {
    HMENU hWindowMenu = nullptr;
    UINT idFirstChild = 0;
};

struct MDICREATESTRUCT {
    std::string_view szClass;
    std::string_view szTitle;
    HINSTANCE hOwner = nullptr;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    DWORD style = 0;
    LPARAM lParam = 0;
};

// Rich-edit records.
struct CHARRANGE {
    LONG cpMin = 0;
    LONG cpMax = 0;
};

struct FINDTEXT {
    CHARRANGE chrg;
    const char* lpstrText = nullptr;
};

// Starts as FINDTEXT does, so EM_FINDTEXT may be given either.
struct FINDTEXTEX {
    CHARRANGE chrg;
    const char* lpstrText = nullptr;
    CHARRANGE chrgText;
};

struct TEXTRANGE {
    CHARRANGE chrg;
    char* lpstrText = nullptr; // chrg length + 1 bytes
};

struct CHARFORMAT {
    UINT cbSize = sizeof(CHARFORMAT);
    DWORD dwMask = 0;
    DWORD dwEffects = 0;
    LONG yHeight = 0;
    LONG yOffset = 0;
    COLORREF crTextColor = 0;
    BYTE bCharSet = 0;
    BYTE bPitchAndFamily = 0;
    std::string szFaceName; // at most LF_FACESIZE - 1 characters
};

// Logical font, as the font dialog and the drawing layer exchange it.
struct LOGFONT {
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    std::string lfFaceName; // at most LF_FACESIZE - 1 characters
};

} // namespace win
