// Test support for the source manager: a private Windows folder holding the built module and
// a source list, the loaded manager, an application identity and a parent window.
#pragma once

#include "platform/sys/movable_memory.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"
#include "platform/win/driver/test_driver.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace twain_test {

// One source of the list: its product name, kind and the rest of its section's lines.
struct ListedSource {
    std::string name;
    std::string kind;
    std::string lines;
};

class TwainSession {
public:
    explicit TwainSession(const std::vector<ListedSource>& sources, const std::string& default_name = {});
    ~TwainSession();

    TempDir& dir() { return dir_; }
    win::TestDriver& ui() { return ui_; }
    win::HWND parent() const { return parent_; }
    TW_IDENTITY& application() { return application_; }
    TW_IDENTITY& source() { return source_; }

    // A triplet to the manager (destination null) or to the opened source.
    TW_UINT16 to_manager(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data);
    TW_UINT16 to_source(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data);
    // The condition code the manager (or the source) keeps for the last failure.
    TW_UINT16 manager_condition();
    TW_UINT16 source_condition();

    // Opens the manager and the named source (empty: the default).
    void open(const std::string& product_name = {});
    TW_UINT16 enable();
    // Takes the next message posted for the parent window and offers it to MSG_PROCESSEVENT:
    // the event's message (MSG_NULL when the manager did not claim it).
    TW_UINT16 next_event();
    TW_UINT16 set_one_value(TW_UINT16 cap, TW_UINT16 item_type, double value);
    std::optional<twain::Container> get(TW_UINT16 cap, TW_UINT16 message = MSG_GET);
    // A native transfer: the DIB's bytes, or nullopt when it failed.
    std::optional<std::vector<std::byte>> transfer(TW_UINT16* rc = nullptr);
    // MSG_ENDXFER: the pending count.
    int end_transfer();

private:
    TempDir dir_;
    ScopedProcessEnv windir_;
    win::TestDriver ui_;
    std::unique_ptr<twain::SourceManagerModule> module_;
    win::HWND parent_ = nullptr;
    TW_IDENTITY application_ {};
    TW_IDENTITY source_ {};
};

} // namespace twain_test
