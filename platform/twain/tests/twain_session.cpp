/*
 * Plays the part of a TWAIN application against the built source manager, one triplet at a time.
 * The constructor prepares the folder the manager reads, loads the module and creates the parent
 * window; a test then calls open, enable, next_event, and transfer with end_transfer for the
 * images. The triplets go out through to_manager and to_source, which share application_ and
 * source_, so open must fill source_ before anything is sent to a source. The destructor walks the
 * same states backwards.
 */
#include "twain_session.h"

#include <cstring>
#include <gtest/gtest.h>

namespace twain_test {

namespace {

// Does nothing with source events itself: next_event takes them from the queue before they are
// dispatched.
win::LRESULT ParentProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    return win::DefWindowProc(window, message, wParam, lParam);
}

} // namespace

// Members are built in declaration order, so dir_ exists when windir_ takes its path, and WINDIR
// is set before the body loads the module. Destruction runs in reverse, so module_ goes before the
// variable and the folder.
TwainSession::TwainSession(const std::vector<ListedSource>& sources, const std::string& default_name)
    : windir_("WINDIR", dir_.str().c_str())
{
    std::filesystem::create_symlink(TWAIN_MODULE_FILE, dir_.path() / "TWAIN_32.so");
    std::string list = "[Source Manager]\nDefault=" + default_name + "\n";
    for (const ListedSource& source : sources)
        list += "[" + source.name + "]\nKind=" + source.kind + "\nManufacturer=North Imaging\n" + source.lines + "\n";
    write_file(dir_.path() / "TWAIN_32.INI", list);
    module_ = twain::SourceManagerModule::load();
    win::WNDCLASS window_class;
    window_class.lpfnWndProc = ParentProc;
    window_class.lpszClassName = "TwainTestParent";
    win::RegisterClass(window_class);
    parent_ = win::CreateWindow("TwainTestParent", "parent", win::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
        nullptr, nullptr, nullptr, nullptr);
    application_.Version.MajorNum = 1;
    application_.ProtocolMajor = 1;
    application_.ProtocolMinor = 9;
    application_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(application_.ProductName, "Tester");
}

TwainSession::~TwainSession()
{
    // Without a module there is no entry point to call, and to_manager would dereference null.
    if (!module_)
        return;
    TW_USERINTERFACE ui {0, 0, parent_};
    TW_PENDINGXFERS pending {};
    // A nonzero Id is the sign of an open source. Transfers are dropped first, then the source is
    // disabled, then closed, and the manager comes last. Return codes are ignored, so a refused
    // step does not stop the later ones.
    if (source_.Id != 0) {
        to_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        to_manager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    }
    to_manager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
}

TW_UINT16 TwainSession::to_manager(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data)
{
    return module_->entry()(&application_, nullptr, group, argument, message, data);
}

TW_UINT16 TwainSession::to_source(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data)
{
    return module_->entry()(&application_, &source_, group, argument, message, data);
}

TW_UINT16 TwainSession::manager_condition()
{
    // The query's own return code is not checked; if it writes nothing, the zeroed record reads as
    // TWCC_SUCCESS.
    TW_STATUS status {};
    to_manager(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

TW_UINT16 TwainSession::source_condition()
{
    TW_STATUS status {};
    to_source(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

// The ASSERT macros leave only this function, so the calling test runs on after a failure here
// unless it checks for one.
void TwainSession::open(const std::string& product_name)
{
    ASSERT_TRUE(module_);
    ASSERT_EQ(to_manager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_), TWRC_SUCCESS);
    std::memset(&source_, 0, sizeof source_);
    // Copies at most 33 of the 34 bytes; the cleared last byte keeps a long name terminated.
    std::strncpy(source_.ProductName, product_name.c_str(), sizeof source_.ProductName - 1);
    ASSERT_EQ(to_manager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS)
        << "condition " << manager_condition();
}

TW_UINT16 TwainSession::enable()
{
    // ShowUI and ModalUI are both 0, so the source is asked to work without its own dialog.
    TW_USERINTERFACE ui {0, 0, parent_};
    return to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

TW_UINT16 TwainSession::next_event()
{
    win::MSG msg;
    // Does not wait: an empty queue gives MSG_NULL, just like an unclaimed message. PM_REMOVE
    // means an unclaimed message is gone, as nothing dispatches it.
    if (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
        return MSG_NULL;
    TW_EVENT event {&msg, MSG_NULL};
    if (to_source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT)
        return MSG_NULL;
    return event.TWMessage;
}

TW_UINT16 TwainSession::set_one_value(TW_UINT16 cap, TW_UINT16 item_type, double value)
{
    TW_CAPABILITY capability {cap, TWON_ONEVALUE,
        twain::container_block(twain::one_value(item_type, twain::item_from_number(item_type, value)))};
    const TW_UINT16 rc = to_source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    // The block stays this side's property, so it is freed whether or not the source accepted the
    // value.
    sys::GlobalFree(capability.hContainer);
    return rc;
}

std::optional<twain::Container> TwainSession::get(TW_UINT16 cap, TW_UINT16 message)
{
    // TWON_DONTCARE16 leaves the container type to the source, which is why ConType is read back
    // after the call.
    TW_CAPABILITY capability {cap, TWON_DONTCARE16, nullptr};
    if (to_source(DG_CONTROL, DAT_CAPABILITY, message, &capability) != TWRC_SUCCESS)
        return std::nullopt;
    auto container = twain::read_container(capability.ConType, capability.hContainer);
    sys::GlobalFree(capability.hContainer);
    return container;
}

std::optional<std::vector<std::byte>> TwainSession::transfer(TW_UINT16* rc_out)
{
    TW_HANDLE block = nullptr;
    const TW_UINT16 rc = to_source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &block);
    if (rc_out)
        *rc_out = rc;
    // Only TWRC_XFERDONE is taken to deliver a block. The code was stored in rc_out beforehand, so
    // a caller can tell a cancel from a failure.
    if (rc != TWRC_XFERDONE)
        return std::nullopt;
    const auto* bytes = static_cast<const std::byte*>(sys::GlobalLock(block));
    std::vector<std::byte> dib(bytes, bytes + sys::GlobalSize(block));
    sys::GlobalUnlock(block);
    EXPECT_EQ(sys::GlobalFree(block), nullptr);
    return dib;
}

int TwainSession::end_transfer()
{
    TW_PENDINGXFERS pending {};
    // The 16-bit count is read as signed, so 0xFFFF, the protocol's unknown count, comes back as
    // -1; -100 keeps a failed call distinct from it.
    if (to_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS)
        return -100;
    return static_cast<TW_INT16>(pending.Count);
}

} // namespace twain_test
