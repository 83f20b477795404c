/*
 * Lets programs of one user find each other's windows and exchange messages over Unix sockets, one
 * for each listening thread, in a private folder. On the sending side a Writer builds the request
 * and ask() connects, sends it and waits for the reply; on the receiving side serve_one() reads it
 * and answer() carries it out with the ordinary FindWindow matching, PostMessage or SendMessage. A
 * window found elsewhere is known here by a proxy handle in state().remote_windows, which leads
 * back to its socket and real handle. Requests are served only when this thread calls
 * serve_other_processes(), from its message loop or while ask() waits, so window procedures run on
 * that thread.
 */
#include "platform/win/other_processes.h"

#include "platform/sys/private_folder.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/state.h"
#include "platform/win/text.h"
#include "platform/win/window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace win {

using namespace detail;

namespace {

// Requests, each one frame (a 32-bit little-endian length, then the body) answered by one.
enum class Request : std::uint8_t { find = 1, post = 2, send = 3, copy_data = 4 };
// The value travels as a byte in find requests, so both programs must use the same numbers.
enum class Scope : std::uint8_t { top_level = 0, message_only = 1 };

// Bounds what receive_frame() allocates on the word of a length prefix.
constexpr std::uint32_t largest_frame = 64u << 20;
// Applies to the strings read with Reader::text(): class names, titles and socket paths.
constexpr std::size_t largest_name = 4096;
constexpr int peer_timeout_seconds = 5;

// ---- frames

class Writer {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    // Shifting makes the byte order independent of the machine: 0x0102 is written as 02 01 00 00.
    void u32(std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void u64(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void text(const char* value)
    {
        // The leading byte tells a null pointer from an empty string, which matters in a search:
        // null matches any title, "" only an empty one. The length follows in both cases, so the
        // layout stays the same.
        u8(value ? 1 : 0);
        const std::string_view view = value ? std::string_view(value) : std::string_view();
        blob(view.data(), view.size());
    }
    void blob(const void* data, std::size_t size)
    {
        u32(static_cast<std::uint32_t>(size));
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), begin, begin + size);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Decodes what Writer produced, in the same order. A failure sticks: after it, reads give 0 or an
// empty string, so callers can read all the fields and check ok() once before using them. It keeps
// a reference, so the bytes must outlive the reader.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes)
        : bytes_(bytes)
    {
    }
    bool ok() const { return ok_; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }
    std::optional<std::string> text()
    {
        const bool present = u8() != 0;
        // Read even when the text is absent, to step over its length field.
        std::string value = blob(largest_name);
        if (!present)
            return std::nullopt;
        return value;
    }
    std::string blob(std::size_t limit)
    {
        const std::uint32_t size = u32();
        // Comparing with the bytes that remain avoids an overflowing sum, and at_ never passes the
        // end. With 10 bytes and at_ at 6, a size of 5 exceeds the remaining 4 and is refused.
        if (!ok_ || size > limit || size > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return value;
    }

private:
    std::uint64_t number(std::size_t width)
    {
        if (!ok_ || bytes_.size() - at_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += width;
        return value;
    }
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // hung up into an error instead of a SIGPIPE, which by default ends the process.
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, at, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed the stream before the wanted bytes arrived. An expired
        // receive timeout also ends here, as an error other than EINTR.
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool send_frame(int fd, const std::vector<std::uint8_t>& body)
{
    Writer length;
    length.u32(static_cast<std::uint32_t>(body.size()));
    return write_all(fd, length.bytes().data(), 4) && write_all(fd, body.data(), body.size());
}

std::optional<std::vector<std::uint8_t>> receive_frame(int fd)
{
    std::uint8_t length[4];
    if (!read_all(fd, length, 4))
        return std::nullopt;
    const std::uint32_t size = static_cast<std::uint32_t>(length[0])
        | (static_cast<std::uint32_t>(length[1]) << 8)
        | (static_cast<std::uint32_t>(length[2]) << 16)
        | (static_cast<std::uint32_t>(length[3]) << 24);
    // Checked before the allocation below, so an absurd length costs nothing.
    if (size > largest_frame)
        return std::nullopt;
    std::vector<std::uint8_t> body(size);
    if (!read_all(fd, body.data(), body.size()))
        return std::nullopt;
    return body;
}

// ---- sockets

class Socket {
public:
    // Sole owner of a descriptor: it is closed on every way out of the scope unless release()
    // hands it on. A negative value means none, so a failed system call can be wrapped directly.
    explicit Socket(int fd = -1)
        : fd_(fd)
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Asks the kernel, not the peer, who is at the other end. Both sides use it: serve_one() before
// reading a request, ask() before sending one. A failed query counts as another user.
bool same_user(int fd)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::geteuid();
}

std::optional<sockaddr_un> address_of(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path of exactly the field's size is refused too, because the terminating zero must fit:
    // 108 bytes on Linux leave 107 characters.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::optional<std::string> socket_folder()
{
    return sys::user_private_folder("windows");
}

// Messages whose parameters mean the same in every process.
bool may_cross(UINT message)
{
    // From WM_USER up the parameters cross as bare numbers, so programs must not put pointers in
    // them. WM_COPYDATA is absent because its lParam is a pointer; it has a request of its own
    // that carries the bytes.
    return message >= WM_USER || message == WM_NULL || message == WM_CLOSE || message == WM_COMMAND
        || message == WM_SYSCOMMAND;
}

HWND proxy_for(const std::string& socket, std::uint64_t handle)
{
    State& s = state();
    // The same remote window gets the same proxy each time, so callers can compare handles. The
    // socket is part of the match because two processes may use equal handle values.
    for (const auto& [value, remote] : s.remote_windows)
        if (remote.handle == handle && remote.socket == socket)
            return handle_from<HWND>(value);
    const std::uintptr_t value = new_handle();
    s.remote_windows[value] = {socket, handle};
    return handle_from<HWND>(value);
}

// ---- the receiving side

bool matches(HWND window, const std::optional<std::string>& class_name,
    const std::optional<std::string>& title)
{
    // A name that is not given matches every window; case is ignored.
    return (!class_name || equal_no_case(GetClassName(window), *class_name))
        && (!title || equal_no_case(GetWindowText(window), *title));
}

// This thread's windows in the scope, in creation order.
std::vector<HWND> own_windows(Scope scope)
{
    std::vector<HWND> result;
    for (const auto& [value, window] : state().windows) {
        if (window->is_child())
            continue;
        if (window->message_only == (scope == Scope::message_only))
            result.push_back(window->handle);
    }
    return result;
}

HWND find_own(Scope scope, HWND after, const std::optional<std::string>& class_name,
    const std::optional<std::string>& title)
{
    const std::vector<HWND> windows = own_windows(scope);
    auto it = windows.begin();
    // The search resumes behind this window, so passing each result back in walks through all
    // matches. A window outside the scope ends the search.
    if (after) {
        it = std::find(windows.begin(), windows.end(), after);
        if (it == windows.end())
            return nullptr;
        ++it;
    }
    for (; it != windows.end(); ++it)
        if (matches(*it, class_name, title))
            return *it;
    return nullptr;
}

// Fields must be read in the order in which find_elsewhere() and carry() write them. A find is
// answered by a bare handle, 0 for none; the others by a byte telling whether the message was
// delivered and a 64-bit result.
std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& body)
{
    Reader in(body);
    Writer out;
    const auto request = static_cast<Request>(in.u8());
    switch (request) {
    case Request::find: {
        const auto scope = static_cast<Scope>(in.u8());
        const auto after = in.u64();
        const auto class_name = in.text();
        const auto title = in.text();
        HWND found = nullptr;
        // The handle to continue from belongs to this process. If its window is gone the answer is
        // 0, and the asking side moves on to the next socket.
        if (in.ok() && (scope == Scope::top_level || scope == Scope::message_only)
            && (!after || IsWindow(handle_from<HWND>(after))))
            found = find_own(scope, handle_from<HWND>(after), class_name, title);
        out.u64(handle_value(found));
        break;
    }
    case Request::post:
    case Request::send: {
        const HWND window = handle_from<HWND>(in.u64());
        const auto message = in.u32();
        const auto wParam = in.u64();
        const auto lParam = in.u64();
        // The message is tested here as well as by the sender, since the request comes from
        // another process. The zero byte lets carry() tell a refusal from a handler that returned
        // 0.
        if (!in.ok() || !IsWindow(window) || !may_cross(message)) {
            out.u8(0);
            out.u64(0);
            break;
        }
        LRESULT result = 0;
        if (request == Request::post)
            result = PostMessage(
                window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
        else
            result = SendMessage(
                window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
        out.u8(1);
        out.u64(static_cast<std::uint64_t>(result));
        break;
    }
    case Request::copy_data: {
        const HWND window = handle_from<HWND>(in.u64());
        const auto sender_socket = in.text();
        const auto sender = in.u64();
        const auto number = in.u64();
        const std::string data = in.blob(largest_frame);
        if (!in.ok() || !IsWindow(window)) {
            out.u8(0);
            out.u64(0);
            break;
        }
        // The sender becomes a proxy, so the handler can send back to the window it gets in
        // wParam. It is null if the sending thread does not listen, as no reply could reach it.
        const HWND from = sender_socket && sender ? proxy_for(*sender_socket, sender) : nullptr;
        COPYDATASTRUCT block;
        block.dwData = static_cast<ULONG_PTR>(number);
        block.cbData = static_cast<DWORD>(data.size());
        // Points into the local string, so a handler that wants the data after it returns must
        // copy it.
        block.lpData = data.empty() ? nullptr : data.data();
        const LRESULT result
            = SendMessage(window, WM_COPYDATA, handle_value(from), to_lparam(&block));
        out.u8(1);
        out.u64(static_cast<std::uint64_t>(result));
        break;
    }
    default:
        out.u8(0);
        out.u64(0);
        break;
    }
    return out.bytes();
}

void serve_one(int listener)
{
    Socket peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    // The listener does not block, so if the caller vanished between poll() and here, accept4()
    // fails instead of waiting.
    if (peer.fd() < 0 || !same_user(peer.fd()))
        return;
    // The peer writes its request at once; one that stalls cannot hold this thread for long.
    timeval limit {peer_timeout_seconds, 0};
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto request = receive_frame(peer.fd());
    if (!request)
        return;
    send_frame(peer.fd(), answer(*request));
}

bool readable(int fd)
{
    // A timeout of 0 only tests and never waits.
    pollfd entry {fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

// ---- the sending side

// One request to another thread's socket; while the answer is awaited, requests to this
// thread are answered, so that two programs sending to each other do not wait forever.
std::optional<std::vector<std::uint8_t>> ask(const std::string& path, const Writer& request)
{
    const auto address = address_of(path);
    if (!address)
        return std::nullopt;
    Socket connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.fd() < 0)
        return std::nullopt;
    if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address)
        != 0) {
        // Nobody listens any more: the name was left by a program that ended.
        if (errno == ECONNREFUSED)
            ::unlink(path.c_str());
        return std::nullopt;
    }
    if (!same_user(connection.fd()) || !send_frame(connection.fd(), request.bytes()))
        return std::nullopt;
    for (;;) {
        // Fetched anew in each round, because a handler served in the last one may have started
        // listening.
        const int own = OtherProcessesSocket();
        pollfd entries[2] = {{connection.fd(), POLLIN, 0}, {own, POLLIN, 0}};
        // No time limit: a send takes as long as the other window's handler does.
        const int count = ::poll(entries, own >= 0 ? 2 : 1, -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        // A hang-up counts as well; receive_frame() then fails, where waiting for POLLIN alone
        // would spin.
        if (entries[0].revents)
            return receive_frame(connection.fd());
        if (own >= 0 && entries[1].revents)
            serve_other_processes();
    }
}

// The sockets of the other listening threads, in name order.
std::vector<std::string> other_sockets()
{
    std::vector<std::string> result;
    const auto folder = socket_folder();
    if (!folder)
        return result;
    DIR* listing = ::opendir(folder->c_str());
    if (!listing)
        return result;
    const State& s = state();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // Takes names with at least one character before ".sock".
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0)
            continue;
        const std::string path = *folder + "/" + name;
        // This thread's own windows are searched directly by find_own().
        if (s.listener && s.listener->path == path)
            continue;
        result.push_back(path);
    }
    ::closedir(listing);
    // readdir() promises no order, and find_elsewhere() needs a fixed one to continue a search.
    std::sort(result.begin(), result.end());
    return result;
}

HWND find_elsewhere(
    Scope scope, const RemoteWindow* after, const char* class_name, const char* title)
{
    for (const std::string& socket : other_sockets()) {
        // Sockets before that of the last result are done. With a, b and c and the last result in
        // b, a is skipped, b is asked for what follows the handle, and c is searched from its
        // start.
        if (after && socket < after->socket)
            continue;
        Writer request;
        request.u8(static_cast<std::uint8_t>(Request::find));
        request.u8(static_cast<std::uint8_t>(scope));
        request.u64(after && socket == after->socket ? after->handle : 0);
        request.text(class_name);
        request.text(title);
        const auto reply = ask(socket, request);
        // A program that has ended or does not reply is passed over, not treated as the end of the
        // search.
        if (!reply)
            continue;
        Reader in(*reply);
        const std::uint64_t found = in.u64();
        if (in.ok() && found)
            return proxy_for(socket, found);
    }
    return nullptr;
}

std::optional<std::string> optional_text(const char* text)
{
    if (!text)
        return std::nullopt;
    return std::string(text);
}

// Sends one message to the window behind a proxy and waits for the reply, even for a post. The
// result is 0 for an unknown proxy, a failed connection and a refusal alike, so it cannot be told
// from a handler's own 0.
LRESULT carry(HWND window, Request kind, UINT message, WPARAM wParam, LPARAM lParam)
{
    const RemoteWindow* remote = remote_window(window);
    if (!remote)
        return 0;
    // Copied because ask() may run handlers that change the table the pointer leads into.
    const RemoteWindow target = *remote;
    Writer request;
    request.u8(static_cast<std::uint8_t>(kind));
    request.u64(target.handle);
    if (kind == Request::copy_data) {
        const auto* block = from_lparam<const COPYDATASTRUCT>(lParam);
        // The 1024 bytes leave room for the other fields within the frame limit. With a socket
        // path of at most 107 characters they take 1 + 8 + 5 + 107 + 8 + 8 + 4 = 141 bytes.
        if (!block || (block->cbData && !block->lpData) || block->cbData > largest_frame - 1024)
            return 0;
        const State& s = state();
        const Window* sender = get(handle_from<HWND>(wParam));
        // The sender is named only if this thread listens; otherwise the receiver would have
        // nowhere to send to.
        request.text(s.listener && sender ? s.listener->path.c_str() : nullptr);
        request.u64(s.listener && sender ? wParam : 0);
        request.u64(block->dwData);
        request.blob(block->lpData, block->cbData);
    } else {
        request.u32(message);
        request.u64(wParam);
        request.u64(static_cast<std::uint64_t>(lParam));
    }
    const auto reply = ask(target.socket, request);
    if (!reply)
        return 0;
    Reader in(*reply);
    const bool delivered = in.u8() != 0;
    const auto result = static_cast<LRESULT>(in.u64());
    if (!in.ok() || !delivered)
        return 0;
    return kind == Request::post ? TRUE : result;
}

// Shared by all threads of the process, hence atomic; it keeps their socket names apart, as in
// 1234-0.sock and 1234-1.sock.
std::atomic<unsigned> next_listener {0};

} // namespace

Listener::Listener(int descriptor, std::string socket_path)
    : fd(descriptor)
    , path(std::move(socket_path))
{
}

// Closing a bound Unix socket leaves its file behind, so the name is removed too and other
// programs stop finding it.
Listener::~Listener()
{
    ::close(fd);
    ::unlink(path.c_str());
}

namespace detail {

// Answers the requests that are waiting, without blocking, and tells whether there were any. Each
// may run a window procedure or add to the queue, which is why wait_for_input() returns to its
// caller when this is true.
bool serve_other_processes()
{
    const int listener = OtherProcessesSocket();
    bool served = false;
    while (listener >= 0 && readable(listener)) {
        serve_one(listener);
        served = true;
    }
    return served;
}

std::vector<std::uint8_t> answer_request(const std::vector<std::uint8_t>& body)
{
    // Takes the body without its length prefix and returns the reply the same way, with no socket
    // involved.
    return answer(body);
}

void wait_for_other_processes(int timeout)
{
    const int listener = OtherProcessesSocket();
    if (listener < 0)
        return;
    pollfd entry {listener, POLLIN, 0};
    // Only waits and serves nothing; a negative timeout has no limit. A signal restarts the wait
    // with the full timeout.
    while (::poll(&entry, 1, timeout) < 0 && errno == EINTR) { }
}

const RemoteWindow* remote_window(HWND window)
{
    const auto& remote = state().remote_windows;
    const auto it = remote.find(handle_value(window));
    return it == remote.end() ? nullptr : &it->second;
}

LRESULT send_to_other_process(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Must come before the may_cross() test, which would refuse this message.
    if (message == WM_COPYDATA)
        return carry(window, Request::copy_data, message, wParam, lParam);
    if (!may_cross(message))
        return 0;
    return carry(window, Request::send, message, wParam, lParam);
}

BOOL post_to_other_process(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This also refuses a posted WM_COPYDATA, whose data is carried only by a send.
    if (!may_cross(message))
        return FALSE;
    return carry(window, Request::post, message, wParam, lParam) ? TRUE : FALSE;
}

} // namespace detail

BOOL ListenToOtherProcesses()
{
    State& s = state();
    // A second call keeps the existing listener and its name, which other programs may already
    // hold in their proxies.
    if (s.listener)
        return TRUE;
    const auto folder = socket_folder();
    if (!folder)
        return FALSE;
    const std::string path = *folder + "/" + std::to_string(::getpid()) + "-"
        + std::to_string(next_listener++) + ".sock";
    const auto address = address_of(path);
    if (!address)
        return FALSE;
    Socket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd() < 0)
        return FALSE;
    ::unlink(path.c_str());
    // bind() creates the file and fails if the name exists, hence the removal above of one left by
    // an ended process with the same id.
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return FALSE;
    ::chmod(path.c_str(), 0600);
    // Connections are refused until this call, so the file's mode is set before the first one can
    // be accepted.
    if (::listen(listener.fd(), 16) != 0) {
        ::unlink(path.c_str());
        return FALSE;
    }
    // From here the Listener owns the descriptor and the file name.
    s.listener = std::make_unique<Listener>(listener.release(), path);
    return TRUE;
}

int OtherProcessesSocket()
{
    const State& s = state();
    return s.listener ? s.listener->fd : -1;
}

HWND FindWindow(const char* class_name, const char* title)
{
    return FindWindowEx(nullptr, nullptr, class_name, title);
}

HWND FindWindowEx(HWND parent, HWND after, const char* class_name, const char* title)
{
    const auto wanted_class = optional_text(class_name);
    const auto wanted_title = optional_text(title);
    // With a real parent only its direct children are searched, and other processes are not asked.
    if (parent && parent != HWND_MESSAGE) {
        const Window* record = get(parent);
        if (!record)
            return nullptr;
        const std::vector<HWND> children = record->children;
        auto it = children.begin();
        if (after) {
            it = std::find(children.begin(), children.end(), after);
            if (it == children.end())
                return nullptr;
            ++it;
        }
        for (; it != children.end(); ++it)
            if (matches(*it, wanted_class, wanted_title))
                return *it;
        return nullptr;
    }
    const Scope scope = parent == HWND_MESSAGE ? Scope::message_only : Scope::top_level;
    const RemoteWindow* remote_after = after ? remote_window(after) : nullptr;
    // Own windows come first, then the other sockets. If the search continues from a proxy, the
    // own windows are already behind it.
    if (!remote_after) {
        if (HWND own = find_own(scope, after, wanted_class, wanted_title))
            return own;
        // A window that no longer exists ends the search. A live one merely has no further match
        // here, so the search goes on in the other processes from their start.
        if (after && !IsWindow(after))
            return nullptr;
    }
    return find_elsewhere(scope, remote_after, class_name, title);
}

} // namespace win
