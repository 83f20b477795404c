// Test support: making a file's modes refuse access even to a test run by root (as tests in
// many containers are), whose capabilities otherwise pass over every read, write and search
// check. Only the capabilities that override file modes are given up.
//
//   FileModesBind binding;   // this thread, until binding goes
//   if (!binding.binds()) GTEST_SKIP() << "file modes cannot bind root here";
#pragma once

#include <array>

// While it lives, file modes bind the calling thread (other threads, the stand-in servers'
// among them, keep their capabilities).
class FileModesBind {
public:
    FileModesBind();
    ~FileModesBind();
    FileModesBind(const FileModesBind&) = delete;
    FileModesBind& operator=(const FileModesBind&) = delete;

    // True when modes bind the thread now: it is not root's, or root's overrides are given up.
    bool binds() const { return binds_; }

private:
    bool binds_ = false;
    bool restore_ = false;
    std::array<unsigned, 6> saved_ {};
};

// For a child between fork and exec (async-signal-safe): file modes bind the program it
// runs next. False when they cannot (root without the right to narrow its capabilities).
bool file_modes_bind_after_exec();
