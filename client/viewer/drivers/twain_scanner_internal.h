// The TWAIN driver's module state and the operations its parts share (the driver and its
// "Common Scanner Settings" dialog). Not for other callers.
#pragma once

#include "api/core/services/errors.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"
#include "platform/win/types.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

struct TwainModuleState {
    bool dsm_open = false;
    bool source_selected = false;
    bool source_open = false; // TWAIN state 4
    bool source_enabled = false; // TWAIN state 5 and up
    int driver_load_state = 0; // set only by TasTwainLoadScannerName
    std::unique_ptr<twain::SourceManagerModule> manager;
    TW_IDENTITY application {};
    TW_IDENTITY source {};
    TW_PENDINGXFERS pending {}; // as the last MSG_ENDXFER reported
    bool transfer_started = false;
    ErrorWord transfer_error = 0;
    std::string* page_file = nullptr; // the caller's buffer during ScanFile
    win::HWND parent = nullptr; // the hidden "DUMMY_TWAIN" window
    int scan_type = 2; // 0 ADF front and back, 1 ADF front, 2 flatbed
    std::array<int, 3> choice_map {0, 1, 2}; // scan type of each position of the last list
    char own_interface = 1; // 0: the "Common Scanner Settings" dialog; else the source's own
    int page_counter = 0; // pages since the last ScanFile in mode 0 or 1
};

TwainModuleState& twain_module();

// Triplets to the manager and to the current source; TWRC_FAILURE when the manager is not
// loaded (or, for the source, not open).
TW_UINT16 twain_to_manager(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data);
TW_UINT16 twain_to_source(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data);
// Reads the condition code after a failed triplet (the value is not used further).
void twain_check_status();

int twain_open_dsm();
void twain_close_dsm();
int twain_select_source(bool with_dialog);
int twain_open_source();
void twain_close_source();
void twain_disable_source();
int twain_enable_source(bool interface_only);

// MSG_GET (or the message given) of a capability; nullopt when it fails or the block is bad.
std::optional<twain::Container> twain_get_cap(TW_UINT16 cap, TW_UINT16 message);
int twain_cap_supported(TW_UINT16 cap);
// 1 when the triplet worked; value then holds the low 16 bits of the (current) item.
int twain_get_onevalue(TW_UINT16 cap, int& value);
// MSG_SET of a one-value of item type TWTY_INT16; 1 on success.
int twain_set_onevalue(TW_UINT16 cap, int value);

void twain_save_caps(const std::string& file, const std::string& section, TW_UINT16 cap);
void twain_load_caps(const std::string& file, const std::string& section, TW_UINT16 cap);
void twain_save_settings(const std::string& file);
void twain_load_settings(const std::string& file);

// One page by native transfer into a new "psf" file whose path goes into file_name (null: no
// page file, the transfer fails); then MSG_ENDXFER. 1 when the page was written.
int twain_native_transfer(std::string* file_name);

// The "Common Scanner Settings" dialog over the source's capabilities (twain_settings_fill on
// opening, twain_settings_apply on OK); the dialog's result.
win::INT_PTR twain_settings_dialog(win::HWND owner);
void twain_settings_fill(win::HWND dialog);
void twain_settings_apply(win::HWND dialog);

win::LRESULT twain_dummy_wndproc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
