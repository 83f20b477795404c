/*
 * Runs the message loop on the shared record that state() returns. Posted messages and input wait
 * in its queue, while quit, paint and timer messages are made on demand by take() once the queue
 * holds nothing suitable. GetMessage, PeekMessage and WaitMessage all look through take(); the two
 * that block then call wait_for_input(), which serves other processes before it turns to the host.
 * DispatchMessage hands a message to its timer procedure or, through SendMessage, to the window's
 * procedure or another process. Painting rests on one update rectangle per window: InvalidateRect
 * grows it, BeginPaint or ValidateRect clears it.
 */
#include "platform/win/message.h"

#include "platform/sys/spawn.h"
#include "platform/win/constants.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win {

using namespace detail;

namespace detail {

KeyState current_keys()
{
    return state().async_keys;
}

// A code beyond the table counts as a key that is up; the size test must come first to keep the
// index in range.
bool key_down(const KeyState& keys, UINT virtual_key)
{
    return virtual_key < keys.size() && (keys[virtual_key] & 0x80);
}

bool wait_for_input()
{
    // The first wait for input is the moment the program that started this one waits for.
    sys::signal_ready();
    // A served request may have posted to this thread's queue, so the caller has to look there
    // again before the host is allowed to block.
    if (serve_other_processes())
        return true;
    const State& s = state();
    std::optional<DWORD> next_timer;
    // The signed difference keeps the order right when the tick count wraps: 0x00000010 is later
    // than 0xFFFFFFF0 because the difference is 0x20, not a negative number.
    for (const Timer& timer : s.timers)
        if (!next_timer || static_cast<std::int32_t>(timer.due - *next_timer) < 0)
            next_timer = timer.due;
    return host().wait_for_input(next_timer);
}

} // namespace detail

namespace {

bool accepts(UINT message, UINT min, UINT max)
{
    // Both limits zero means no filter, so a retrieval cannot ask for message 0 alone.
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

bool for_window(HWND filter, HWND window)
{
    return !filter || window == filter || IsChild(filter, window);
}

bool is_due(DWORD now, DWORD due)
{
    // This also holds across the wrap of the clock: with now = 5 and due = 0xFFFFFFFB the
    // difference is 10, so the timer is due.
    return static_cast<std::int32_t>(now - due) >= 0;
}

// Input takes its window when it leaves the queue: keys the focus (else the active window),
// the mouse the capture (else the window it was aimed at, in that window's coordinates).
bool resolve_route(QueuedMessage& entry)
{
    State& s = state();
    switch (entry.route) {
    case QueuedMessage::Route::direct:
        return true;
    case QueuedMessage::Route::focus:
        // The focus is read when the key is retrieved, not when it was pressed, so keys typed
        // ahead follow a focus change made by an earlier message. With neither a focus nor an
        // active window the key is dropped by take().
        entry.msg.hwnd = s.focus ? s.focus : s.active;
        return entry.msg.hwnd != nullptr;
    case QueuedMessage::Route::pointer: {
        if (s.capture)
            entry.msg.hwnd = s.capture;
        const Window* target = get(entry.msg.hwnd);
        if (!target)
            return false;
        const POINT origin = client_origin_on_screen(*target);
        // The cast to WORD keeps negative coordinates in 16 bits: a screen x of 90 with the origin
        // at 100 gives -10, stored as 0xFFF6. Receivers must read the halves as signed.
        entry.msg.lParam = MAKELPARAM(static_cast<WORD>(entry.screen_point.x - origin.x),
            static_cast<WORD>(entry.screen_point.y - origin.y));
        return true;
    }
    }
    return false;
}

std::optional<MSG> take(HWND filter, UINT min, UINT max, bool remove)
{
    State& s = state();
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        // Routing changes this copy only, so an entry that is peeked at or skipped is routed
        // afresh next time, by the focus and capture of that moment.
        QueuedMessage entry = *it;
        if (!resolve_route(entry)) {
            // Input without a target is erased even when the caller only peeks or filters for
            // something else.
            it = s.queue.erase(it);
            continue;
        }
        // The last test keeps thread messages, which have no window, away from a retrieval that
        // filters by window.
        if (!accepts(entry.msg.message, min, max) || !for_window(filter, entry.msg.hwnd)
            || (filter && !entry.msg.hwnd)) {
            ++it;
            continue;
        }
        if (remove) {
            // The key state recorded with the input takes effect only as the message leaves the
            // queue, so GetKeyState agrees with the message being handled and a peek changes
            // nothing.
            if (entry.keys)
                s.keys = *entry.keys;
            s.queue.erase(it);
            s.current = entry.msg;
        }
        return entry.msg;
    }
    // Since the queue was searched first, matching messages are delivered before the quit, even
    // those posted after PostQuitMessage. A window filter hides the quit, and the flag survives a
    // peek.
    if (s.quit_posted && !filter && accepts(WM_QUIT, min, max)) {
        MSG quit;
        quit.message = WM_QUIT;
        quit.wParam = static_cast<WPARAM>(s.quit_code);
        quit.time = GetTickCount();
        if (remove)
            s.quit_posted = false;
        return quit;
    }
    if (accepts(WM_PAINT, min, max)) {
        for (const auto& [value, window] : s.windows) {
            // Nothing is consumed here, whatever remove says. The message comes back until the
            // update area is cleared, and timers below get no turn meanwhile, so a paint handler
            // must call BeginPaint or ValidateRect.
            if (window->update && for_window(filter, window->handle)
                && IsWindowVisible(window->handle)) {
                MSG paint;
                paint.hwnd = window->handle;
                paint.message = WM_PAINT;
                paint.time = GetTickCount();
                return paint;
            }
        }
    }
    if (accepts(WM_TIMER, min, max)) {
        const DWORD now = GetTickCount();
        Timer* next = nullptr;
        for (Timer& timer : s.timers) {
            if (!is_due(now, timer.due) || (filter && !for_window(filter, timer.window)))
                continue;
            // Of several due timers the one that has waited longest goes first.
            if (!next || static_cast<std::int32_t>(timer.due - next->due) < 0)
                next = &timer;
        }
        if (next) {
            MSG tick;
            tick.hwnd = next->window;
            tick.message = WM_TIMER;
            tick.wParam = next->id;
            tick.lParam = reinterpret_cast<LPARAM>(next->procedure);
            tick.time = now;
            if (remove) {
                // Counting from now instead of from the old due time merges missed ticks: a 100 ms
                // timer due at 1000 but taken at 1350 ticks once and is next due at 1450.
                next->due = now + next->elapse;
                s.current = tick;
            }
            return tick;
        }
    }
    return std::nullopt;
}

// The character a key makes, on a US keyboard; 0 for none.
int character_of(UINT key, const KeyState& keys)
{
    const bool shift = key_down(keys, VK_SHIFT);
    const bool control = key_down(keys, VK_CONTROL);
    const bool caps = (keys[VK_CAPITAL] & 1) != 0;
    if (key >= 'A' && key <= 'Z') {
        // Control with a letter gives 1 to 26, whatever shift and caps lock say: Ctrl+C gives 3.
        if (control)
            return static_cast<int>(key - 'A' + 1);
        // Shift and caps lock cancel each other out, so both together give a lower-case letter.
        return (shift != caps) ? static_cast<int>(key) : static_cast<int>(key - 'A' + 'a');
    }
    if (control)
        return 0;
    // The string is indexed by the digit, starting at 0: shift with '2' takes index 2, which is
    // '@'.
    if (key >= '0' && key <= '9')
        return shift ? ")!@#$%^&*("[key - '0'] : static_cast<int>(key);
    if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        return static_cast<int>('0' + key - VK_NUMPAD0);
    struct Pair {
        UINT key;
        char plain;
        char shifted;
    };
    static constexpr Pair pairs[] = {{VK_SPACE, ' ', ' '}, {VK_RETURN, '\r', '\r'},
        {VK_BACK, '\b', '\b'}, {VK_TAB, '\t', '\t'}, {VK_ESCAPE, 0x1B, 0x1B}, {VK_OEM_1, ';', ':'},
        {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
        {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'}, {VK_OEM_3, '`', '~'}, {VK_OEM_4, '[', '{'},
        {VK_OEM_5, '\\', '|'}, {VK_OEM_6, ']', '}'}, {VK_OEM_7, '\'', '"'}, {VK_MULTIPLY, '*', '*'},
        {VK_ADD, '+', '+'}, {VK_SUBTRACT, '-', '-'}, {VK_DECIMAL, '.', '.'}, {VK_DIVIDE, '/', '/'}};
    for (const Pair& pair : pairs)
        if (pair.key == key)
            return shift ? pair.shifted : pair.plain;
    return 0;
}

} // namespace

// The procedure runs at once inside this call, past the queue. A result of 0 can also mean that
// the window was not found or that the other process could not be reached.
LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto window = find(handle);
    if (!window)
        return remote_window(handle) ? send_to_other_process(handle, message, wParam, lParam) : 0;
    return window->procedure(handle, message, wParam, lParam);
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window && remote_window(window))
        return post_to_other_process(window, message, wParam, lParam);
    if (window && !IsWindow(window))
        return FALSE;
    QueuedMessage entry;
    entry.msg.hwnd = window;
    entry.msg.message = message;
    entry.msg.wParam = wParam;
    entry.msg.lParam = lParam;
    entry.msg.time = GetTickCount();
    entry.msg.pt = state().cursor_pos;
    state().queue.push_back(entry);
    return TRUE;
}

void PostQuitMessage(int exit_code)
{
    // Nothing enters the queue; take() builds WM_QUIT from these two fields. A second call before
    // it is taken replaces the exit code.
    State& s = state();
    s.quit_posted = true;
    s.quit_code = exit_code;
}

BOOL GetMessage(MSG* msg, HWND window, UINT min, UINT max)
{
    for (;;) {
        if (const auto next = take(window, min, max, true)) {
            *msg = *next;
            return next->message == WM_QUIT ? 0 : 1;
        }
        // The end of a wait does not promise a message that passes the filter, hence the loop. On
        // -1 the caller's msg is left as it was.
        if (!wait_for_input())
            return -1;
    }
}

BOOL PeekMessage(MSG* msg, HWND window, UINT min, UINT max, UINT remove)
{
    // A program that polls and never blocks answers other processes here.
    serve_other_processes();
    const auto next = take(window, min, max, (remove & PM_REMOVE) != 0);
    if (!next)
        return FALSE;
    *msg = *next;
    return TRUE;
}

BOOL WaitMessage()
{
    if (take(nullptr, 0, 0, false))
        return TRUE;
    return wait_for_input() ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    State& s = state();
    // Uses the key state that take() stored for this message, so translate a key before retrieving
    // the next one.
    const int character = character_of(static_cast<UINT>(msg->wParam), s.keys);
    if (character) {
        QueuedMessage entry;
        entry.msg = *msg;
        entry.msg.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        entry.msg.wParam = static_cast<WPARAM>(character);
        entry.keys = s.keys;
        // The character goes to the front so that it arrives before input already queued, such as
        // the release of the same key.
        s.queue.push_front(entry);
    }
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg)
        return 0;
    // A timer with a procedure bypasses the window procedure, which is also how a timer without a
    // window gets handled.
    if (msg->message == WM_TIMER && msg->lParam) {
        const auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
        procedure(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetMessageTime()
{
    return state().current.time;
}

POINT GetMessagePos()
{
    return state().current.pt;
}

DWORD GetTickCount()
{
    return host().tick_count();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    State& s = state();
    if (window && !IsWindow(window))
        return 0;
    // The upper limit keeps due times within half the clock's range, which the signed comparisons
    // need.
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFF);
    if (!window) {
        const bool known = std::any_of(s.timers.begin(), s.timers.end(),
            [&](const Timer& timer) { return !timer.window && timer.id == id; });
        // Without a window, the given id counts only if it names an existing timer of that kind,
        // which is then restarted; otherwise a fresh id is handed out.
        if (!known)
            id = s.next_thread_timer++;
    }
    const DWORD due = GetTickCount() + elapse;
    for (Timer& timer : s.timers) {
        if (timer.window == window && timer.id == id) {
            timer.elapse = elapse;
            timer.procedure = procedure;
            timer.due = due;
            // Zero means failure, so a window timer with id 0 answers 1, though it stays stored
            // under 0.
            return window ? (id ? id : 1) : id;
        }
    }
    s.timers.push_back({window, id, elapse, procedure, due});
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    return std::erase_if(state().timers,
               [&](const Timer& timer) { return timer.window == window && timer.id == id; })
        ? TRUE
        : FALSE;
}

namespace {

short key_state(const KeyState& keys, int virtual_key)
{
    if (virtual_key < 0 || virtual_key >= static_cast<int>(keys.size()))
        return 0;
    const BYTE bits = keys[static_cast<std::size_t>(virtual_key)];
    return static_cast<short>(((bits & 0x80) ? 0x8000 : 0) | (bits & 1));
}

RECT unite(const std::optional<RECT>& a, const RECT& b)
{
    if (!a)
        return b;
    // The result is the bounding box: (0,0,10,10) with (20,20,30,30) gives (0,0,30,30), including
    // area that neither covers.
    return {std::min(a->left, b.left), std::min(a->top, b.top), std::max(a->right, b.right),
        std::max(a->bottom, b.bottom)};
}

} // namespace

short GetKeyState(int virtual_key)
{
    return key_state(state().keys, virtual_key);
}

short GetAsyncKeyState(int virtual_key)
{
    return static_cast<short>(key_state(state().async_keys, virtual_key) & 0x8000);
}

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase)
{
    Window* window = get(handle);
    if (!window)
        return FALSE;
    RECT area;
    GetClientRect(handle, &area);
    if (rect)
        area = *rect;
    window->update = unite(window->update, area);
    // One request to erase holds until the next paint; later calls without it do not cancel it.
    window->erase = window->erase || erase;
    notify(handle, WindowChange::invalidated);
    return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT* rect)
{
    Window* window = get(handle);
    if (!window)
        return FALSE;
    const auto& update = window->update;
    // With a single rectangle per window a part cannot be cut out: validating the left half of the
    // update area leaves all of it invalid.
    if (!rect
        || (update && rect->left <= update->left && rect->top <= update->top
            && rect->right >= update->right && rect->bottom >= update->bottom)) {
        window->update.reset();
        window->erase = false;
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND handle, RECT* rect, BOOL)
{
    const Window* window = get(handle);
    if (!window || !window->update) {
        if (rect)
            *rect = {};
        return FALSE;
    }
    if (rect)
        *rect = *window->update;
    return TRUE;
}

BOOL UpdateWindow(HWND handle)
{
    const Window* window = get(handle);
    if (!window)
        return FALSE;
    if (window->update && IsWindowVisible(handle))
        SendMessage(handle, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND handle, const RECT* rect, const void*, UINT flags)
{
    const Window* window = get(handle);
    if (!window)
        return FALSE;
    if (flags & RDW_INVALIDATE)
        InvalidateRect(handle, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
    if (flags & RDW_VALIDATE)
        ValidateRect(handle, rect);
    if (flags & RDW_ALLCHILDREN) {
        // Copied because painting a child runs its procedure, which may change the list. Children
        // get no rectangle, as rect is in the parent's coordinates, and with RDW_UPDATENOW they
        // paint before the parent.
        const auto children = window->children;
        for (HWND child : children)
            RedrawWindow(child, nullptr, nullptr, flags);
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        UpdateWindow(handle);
    return TRUE;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint)
{
    Window* window = get(handle);
    if (!window || !paint)
        return nullptr;
    *paint = PAINTSTRUCT {};
    if (window->update)
        paint->rcPaint = *window->update;
    const bool erase = window->erase;
    // Cleared before WM_ERASEBKGND is sent, so that an area invalidated by that handler is kept
    // for the next paint.
    window->update.reset();
    window->erase = false;
    paint->hdc = host().window_dc(handle);
    paint->fErase = erase ? TRUE : FALSE;
    // A nonzero answer means the background was erased; otherwise fErase stays set and the painter
    // has to do it.
    if (erase && SendMessage(handle, WM_ERASEBKGND, handle_value(paint->hdc), 0))
        paint->fErase = FALSE;
    return paint->hdc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint)
{
    if (paint && paint->hdc)
        host().release_dc(handle, paint->hdc);
    return TRUE;
}

HDC GetDC(HWND window)
{
    return host().window_dc(window);
}

int ReleaseDC(HWND window, HDC dc)
{
    if (!dc)
        return 0;
    host().release_dc(window, dc);
    return 1;
}

} // namespace win
