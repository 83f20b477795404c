// The window model's state for one thread and the helpers its parts share (private to
// platform/win).
#pragma once

#include "platform/win/host.h"
#include "platform/win/resources.h"
#include "platform/win/types.h"
#include "platform/win/window.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win::detail {

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    int window_extra = 0;
    HINSTANCE instance = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    HICON icon = nullptr;
    std::string menu_name;
    bool built_in = false;
};

// Data of a built-in control, owned by its window.
struct ControlData {
    virtual ~ControlData() = default;
};

struct ScrollBarState {
    int min = 0;
    int max = 0;
    UINT page = 0;
    int pos = 0;
    int track = 0;
    bool shown = true;
    UINT disabled_arrows = 0;
};

struct DialogData {
    DLGPROC procedure = nullptr;
    LONG_PTR message_result = 0;
    LONG_PTR user = 0;
    HINSTANCE instance = nullptr;
    int template_number = -1;
    std::string template_name;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    int default_id = 0; // 0: none set with DM_SETDEFID
    HWND saved_focus = nullptr;
    HWND disabled_owner = nullptr; // a modal dialog's owner, enabled again at the end
    FontMetrics base; // dialog base units
    HFONT font = nullptr;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> window_class;
    WNDPROC procedure = nullptr;
    HWND parent = nullptr; // of a child window
    HWND owner = nullptr; // of a top-level window
    std::vector<HWND> children;
    DWORD style = 0;
    DWORD ex_style = 0;
    std::string text;
    RECT rect; // in the parent's client coordinates, or on the screen
    RECT restore_rect;
    int id = 0;
    HMENU menu = nullptr;
    HMENU system_menu = nullptr;
    LONG_PTR user_data = 0;
    DWORD help_id = 0;
    HINSTANCE instance = nullptr;
    std::vector<BYTE> extra;
    HFONT font = nullptr;
    std::optional<RECT> update; // invalid area, client coordinates
    bool erase = false;
    std::array<ScrollBarState, 2> scroll;
    std::unique_ptr<DialogData> dialog;
    std::unique_ptr<ControlData> control;
    bool destroying = false;
    bool message_only = false; // made with the parent HWND_MESSAGE

    bool is_child() const;
};

using KeyState = std::array<BYTE, 256>;

struct QueuedMessage {
    enum class Route { direct, focus, pointer };
    MSG msg;
    Route route = Route::direct;
    POINT screen_point; // pointer input: where on the screen
    std::optional<KeyState> keys; // input: the keyboard at that moment
};

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC procedure = nullptr;
    DWORD due = 0;
};

struct MenuItem {
    UINT id = 0;
    UINT flags = 0;
    std::string text;
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<MenuItem> items;
    bool popup = false;
};

// A window of another process (or thread), as FindWindow hands it out: the socket of its
// thread and its handle there.
struct RemoteWindow {
    std::string socket;
    std::uint64_t handle = 0;
};

// The socket on which other processes of this user reach this thread's windows.
struct Listener {
    Listener(int descriptor, std::string socket_path);
    ~Listener(); // closes the socket and removes its name
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd = -1;
    std::string path;
};

struct State {
    State();

    std::map<std::uintptr_t, std::shared_ptr<Window>> windows; // by handle, so in creation order
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::map<std::uintptr_t, std::unique_ptr<Menu>> menus;
    std::map<std::uintptr_t, std::vector<ACCEL>> accelerators;
    std::map<std::uintptr_t, CursorName> cursors;
    std::uintptr_t next_handle = 0x1000;

    std::deque<QueuedMessage> queue;
    bool quit_posted = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    UINT_PTR next_thread_timer = 0x7FF0;
    MSG current; // the message last taken from the queue

    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    KeyState async_keys {};
    KeyState keys {};

    POINT cursor_pos;
    std::optional<RECT> cursor_clip;
    HCURSOR cursor = nullptr;
    int cursor_count = 0;

    bool clipboard_open = false;
    DWORD common_dialog_error = 0;

    Host* host = nullptr;
    Host default_host;

    std::unique_ptr<Listener> listener;
    std::map<std::uintptr_t, RemoteWindow> remote_windows; // by the handle given out here
};

State& state();
Host& host();
std::uintptr_t new_handle();

std::shared_ptr<Window> find(HWND window);
// The window's record, valid until the next call that may run a window procedure.
Window* get(HWND window);
void notify(HWND window, WindowChange change);

// Borders, caption, menu bar and scroll bars around the client area.
RECT nonclient(DWORD style, DWORD ex_style, bool menu_bar);
RECT nonclient(const Window& window);
POINT client_origin_on_screen(const Window& window);
RECT screen_rect(const Window& window);
SIZE client_size(const Window& window);
// Positions, sizes and sends WM_SIZE / WM_MOVE as they change.
void place(HWND window, RECT rect);

// A control's WM_COMMAND notification to its parent.
void notify_parent(HWND control, UINT code);

// The control data of a built-in class, made on first use.
template <class Data> Data& control_data(HWND window)
{
    Window* record = get(window);
    if (!record->control)
        record->control = std::make_unique<Data>();
    return static_cast<Data&>(*record->control);
}

Menu* find_menu(HMENU menu);
void destroy_menu(HMENU menu);
KeyState current_keys();
// Asks the host for input when a loop has nothing to deliver (false: none will come).
bool wait_for_input();
bool key_down(const KeyState& keys, UINT virtual_key);

void register_built_in_classes(State& state);
LRESULT static_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT button_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT edit_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT rich_edit_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT list_box_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT combo_box_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT scroll_bar_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT progress_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT track_bar_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT grid_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT mdi_client_procedure(HWND, UINT, WPARAM, LPARAM);
LRESULT dialog_procedure(HWND, UINT, WPARAM, LPARAM);

// Windows of other processes (other_processes.cpp). serve_other_processes answers every
// request waiting on this thread's socket (true when there was one); the others carry a
// message to a window that FindWindow found elsewhere.
bool serve_other_processes();
const RemoteWindow* remote_window(HWND window);
LRESULT send_to_other_process(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL post_to_other_process(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The answer to one request of another process (its body without the length), for tests.
std::vector<std::uint8_t> answer_request(const std::vector<std::uint8_t>& body);
// Blocks until a request comes in on the socket or the timeout (milliseconds, -1 none) ends.
void wait_for_other_processes(int timeout);

// Scroll-bar arithmetic shared by window bars, scroll-bar controls and list boxes.
int clamp_scroll_position(const ScrollBarState& bar, int position);
ScrollBarState* scroll_bar_of(HWND window, int bar);

} // namespace win::detail
