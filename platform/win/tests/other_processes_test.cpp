/*
 * Checks that windows of one process can be found and messaged from another. The first test forks
 * a child that opens an inbox window, listens, and reports each delivery as a text line through a
 * pipe, while the parent finds the window, posts to it and sends it a copy-data block. The second
 * test plants a socket name with nobody behind it and expects a search to clear it. Both point
 * XDG_RUNTIME_DIR at a temporary folder, so programs of the real session stay out of reach.
 */
#include "platform/win/win.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace win;

int report = -1; // the receiving child's pipe to the test

// Sends the line and its newline in a single write, which the parent's readers split again at the
// newline.
void tell(const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(report, text.data(), text.size());
}

LRESULT InboxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_USER + 7:
        tell("post " + std::to_string(wParam) + " " + std::to_string(lParam));
        return 0;
    case WM_COPYDATA: {
        const auto* block = from_lparam<const COPYDATASTRUCT>(lParam);
        // The text is taken by its length, because the block carries no terminating null: "two
        // pages" is sent as 9 bytes.
        tell("copy " + std::to_string(block->dwData) + " "
            + std::string(static_cast<const char*>(block->lpData), block->cbData));
        // This only marks the queue for quitting. The 42 still goes back to the sender before the
        // loop ends.
        PostQuitMessage(0);
        return 42;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// The second process: a program with a window that others find, running its message loop
// with no view until a copy-data block arrives.
[[noreturn]] void run_inbox(int pipe)
{
    report = pipe;
    // Drops the window state copied by the fork, so the child starts as a program of its own.
    reset();
    WNDCLASS inbox;
    inbox.lpfnWndProc = InboxProc;
    inbox.lpszClassName = "KelInbox";
    RegisterClass(inbox);
    CreateWindowEx(0, "KelInbox", "Inbox", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
        nullptr, nullptr);
    // A message-only window of the same class, there to show that a top-level search passes over
    // it.
    CreateWindowEx(0, "KelInbox", "Queue", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!ListenToOtherProcesses())
        ::_exit(2);
    // Written only once both windows exist and the child listens. If listening fails the pipe
    // closes without this line, and the parent's first check fails instead of hanging.
    tell("ready");
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        DispatchMessage(&msg);
    // _exit runs no destructors or exit handlers, so the state has to be cleared by hand before
    // it.
    reset();
    ::_exit(0);
}

// Reads until every write end is closed, so the caller must have closed its own copy or this never
// returns. Text after the last newline is dropped.
std::vector<std::string> read_lines(int fd)
{
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Reads one byte at a time so as to take nothing beyond the newline; later lines stay in the pipe
// for read_lines.
std::string read_line(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

TEST(OtherProcesses, AWindowIsFoundAndGetsAPostedMessageAndACopyDataBlock)
{
    TempDir runtime;
    // Set before the fork, so that parent and child look in the same folder.
    ScopedProcessEnv private_runtime("XDG_RUNTIME_DIR", runtime.str().c_str());
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        run_inbox(pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    ASSERT_EQ(read_line(pipe_ends[0]), "ready");

    reset();
    EXPECT_FALSE(FindWindow("KelInbox", "Outbox"));
    EXPECT_FALSE(FindWindow("KelInbox", "Queue")); // message-only windows are not top-level
    // Message-only windows are found only when asked for by their special parent. Class names
    // match without regard to case, as titles do below.
    EXPECT_TRUE(FindWindowEx(HWND_MESSAGE, nullptr, "kelinbox", nullptr));
    const HWND inbox = FindWindow("KelInbox", "INBOX");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(FindWindow(nullptr, "Inbox"), inbox);
    // The search goes on after the inbox, and no second top-level window of the class follows.
    EXPECT_FALSE(FindWindowEx(nullptr, inbox, "KelInbox", nullptr));

    EXPECT_TRUE(PostMessage(inbox, WM_USER + 7, 11, 22));
    // A message whose parameter is a pointer means nothing in another process.
    EXPECT_FALSE(PostMessage(inbox, WM_SETTEXT, 0, to_lparam("text")));
    const std::string pages = "two pages";
    COPYDATASTRUCT block;
    block.dwData = 2;
    block.cbData = static_cast<DWORD>(pages.size());
    block.lpData = pages.data();
    EXPECT_EQ(SendMessage(inbox, WM_COPYDATA, 0, to_lparam(&block)), 42);

    // Returns when the child has exited and its end of the pipe is closed, so both reports are in
    // by then.
    std::vector<std::string> lines = read_lines(pipe_ends[0]);
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A sent message may overtake a posted one, so the lines are sorted and the arrival order is
    // left open.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string> {"copy 2 two pages", "post 11 22"}));

    // The program has ended: its window is gone, and so is its socket's name.
    EXPECT_FALSE(FindWindow("KelInbox", nullptr));
    // The handle outlived its process; sending to it gives 0 instead of waiting for an answer.
    EXPECT_EQ(SendMessage(inbox, WM_COPYDATA, 0, to_lparam(&block)), 0);
    reset();
}

TEST(OtherProcesses, NamesLeftByEndedProgramsAreCleared)
{
    TempDir runtime;
    ScopedProcessEnv private_runtime("XDG_RUNTIME_DIR", runtime.str().c_str());
    reset();
    ASSERT_TRUE(ListenToOtherProcesses()); // makes the folder
    const std::filesystem::path folder = runtime.path() / "kelora" / "windows";
    const std::filesystem::path stale = folder / "1-0.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    // Binding creates the file, and closing the socket does not remove it. That leaves a name that
    // no process answers.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The search tries the names in the folder, and the dead one is removed on the way.
    EXPECT_FALSE(FindWindow("KelInbox", nullptr));
    EXPECT_FALSE(std::filesystem::exists(stale));
    const int own = OtherProcessesSocket();
    EXPECT_GE(own, 0);
    reset();
    EXPECT_EQ(OtherProcessesSocket(), -1);
    EXPECT_TRUE(std::filesystem::is_empty(folder)); // the own name went with the reset
}

} // namespace
