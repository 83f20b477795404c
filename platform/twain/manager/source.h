// What the source manager asks of a data source, whatever stands behind it (a test script,
// a SANE device). The manager keeps the protocol's states and the events; a source only
// answers capabilities and delivers pages.
#pragma once

#include "platform/twain/twain.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace twain {

// One entry of the source list.
struct SourceEntry {
    TW_IDENTITY identity {};
    std::string kind; // "scripted" or "sane"
    std::string script; // scripted: the script file
    std::string device; // sane: the device name; empty for the first device found
};

class Source {
public:
    virtual ~Source() = default;

    // A DAT_CAPABILITY triplet (MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET, MSG_RESET,
    // MSG_QUERYSUPPORT). The return code; on failure condition holds the reason.
    virtual TW_UINT16 capability(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition) = 0;

    // The source is enabled (with or without its interface): the event it raises now,
    // MSG_XFERREADY when a page is ready, MSG_CLOSEDSREQ or MSG_CLOSEDSOK.
    virtual TW_UINT16 enable(bool interface_only) = 0;
    virtual void disable() { }

    // The pages still to transfer, the ready one counted; -1 when the source cannot tell.
    virtual int pending() = 0;
    // The ready page as a DIB; empty, with condition set, when the transfer failed.
    virtual std::vector<std::byte> transfer(TW_UINT16& condition) = 0;
    // The ready page is done with (transferred or not): pending() after moving on.
    virtual int end_transfer() = 0;
    // Drops every pending page.
    virtual void reset() = 0;
};

// Null with condition set when the source cannot be opened.
std::unique_ptr<Source> open_scripted_source(const SourceEntry& entry, TW_UINT16& condition);
std::unique_ptr<Source> open_sane_source(const SourceEntry& entry, TW_UINT16& condition);

} // namespace twain
