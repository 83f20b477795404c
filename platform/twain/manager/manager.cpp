// The source manager: DSM_Entry, the protocol's states and the events of the sources.
//
// States, per application and per source: 2 loaded, 3 manager open (MSG_OPENDSM), 4 source
// open (MSG_OPENDS), 5 source enabled, 6 transfer ready (the application has taken
// MSG_XFERREADY through MSG_PROCESSEVENT), 7 transferring (after a native transfer, until
// MSG_ENDXFER). A triplet outside the states the protocol allows it fails with
// TWCC_SEQERROR and changes nothing.
//
// Events: an enabled source's event is posted to the application's parent window as
// TWAIN_EVENT_MESSAGE; the application hands every message to MSG_PROCESSEVENT, which
// answers TWRC_DSEVENT with the event's message for that one and TWRC_NOTDSEVENT for others.
#include "platform/sys/movable_memory.h"
#include "platform/twain/manager/select_source.h"
#include "platform/twain/manager/source.h"
#include "platform/twain/manager/source_list.h"
#include "platform/win/message.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace twain {

namespace {

// One source opened by one application. An entry exists only between MSG_OPENDS and MSG_CLOSEDS,
// which is why its state starts at 4 and lower states are not stored.
struct OpenSource {
    TW_IDENTITY identity {};
    std::unique_ptr<Source> source;
    int state = 4;
    // Reason for the last failure, kept until a DAT_STATUS triplet reads and clears it.
    TW_UINT16 condition = TWCC_SUCCESS;
    TW_UINT16 posted_event = MSG_NULL; // waiting for MSG_PROCESSEVENT
};

// One caller between MSG_OPENDSM and MSG_CLOSEDSM. It owns its sources, keyed by the Id given to
// them on opening; its own condition is separate from those of the sources.
struct Application {
    TW_IDENTITY identity {};
    win::HWND parent = nullptr;
    TW_UINT16 condition = TWCC_SUCCESS;
    std::map<TW_UINT32, OpenSource> sources;
    std::size_t next_listed = 0; // MSG_GETNEXT
};

struct ManagerState {
    std::map<TW_UINT32, Application> applications;
    // Starts at 1 because open_manager takes an origin Id of 0 as one not yet registered.
    TW_UINT32 next_application_id = 1;
    // Shared by all applications, so two open sources do not get the same Id even when they belong
    // to different applications; process_event tells sources apart by it.
    TW_UINT32 next_source_id = 1000;
    TW_UINT16 unknown_condition = TWCC_SUCCESS; // for origins that are not open
};

// Built on the first call and kept until the process ends, so state survives from one DSM_Entry
// call to the next.
ManagerState& manager()
{
    static ManagerState state;
    return state;
}

// Records the reason and returns the failure code in one step; the slot decides whether the
// application or the source reports it.
TW_UINT16 fail(TW_UINT16& condition_slot, TW_UINT16 condition)
{
    condition_slot = condition;
    return TWRC_FAILURE;
}

void copy_identity(TW_IDENTITY& to, const TW_IDENTITY& from)
{
    std::memcpy(&to, &from, sizeof to);
}

// The name field may fill its array without a NUL, so the length is bounded by the array's size.
std::string product_name(const TW_IDENTITY& identity)
{
    return std::string(identity.ProductName, strnlen(identity.ProductName, sizeof identity.ProductName));
}

// Remembers the event before posting it, since process_event accepts a message only while it
// matches posted_event. There is room for one event: a newer one replaces it, and the older
// message then no longer counts.
void post_event(const Application& application, OpenSource& open, TW_UINT16 event)
{
    if (event == MSG_NULL)
        return;
    open.posted_event = event;
    win::PostMessage(application.parent, TWAIN_EVENT_MESSAGE, open.identity.Id, event);
}

// --- Triplets to the manager itself -------------------------------------------------------

TW_UINT16 open_manager(TW_IDENTITY& origin, TW_MEMREF data)
{
    ManagerState& state = manager();
    // Only an Id that is still registered is refused. An origin with 0 or an Id already closed
    // gets a new registration.
    if (origin.Id != 0 && state.applications.contains(origin.Id))
        return fail(state.applications[origin.Id].condition, TWCC_SEQERROR);
    Application application;
    // Written into the caller's identity before the copy, so both carry the Id by which DSM_Entry
    // finds the application on later calls.
    origin.Id = state.next_application_id++;
    copy_identity(application.identity, origin);
    // The data points at a window handle rather than being one. Without it the parent stays null.
    if (data)
        application.parent = *static_cast<win::HWND*>(data);
    state.applications.emplace(origin.Id, std::move(application));
    return TWRC_SUCCESS;
}

TW_UINT16 close_manager(Application& application)
{
    // Sources must be closed first; the application does not close them on the caller's behalf.
    if (!application.sources.empty())
        return fail(application.condition, TWCC_SEQERROR);
    // Destroys the object the reference names, so nothing may use application after this line.
    manager().applications.erase(application.identity.Id);
    return TWRC_SUCCESS;
}

// Finds the source by product name, opens it by its kind and registers it. Nothing is registered
// and wanted is not written until the opening has succeeded.
TW_UINT16 open_source(Application& application, TW_IDENTITY* wanted)
{
    if (!wanted)
        return fail(application.condition, TWCC_BADVALUE);
    const std::string name = product_name(*wanted);
    auto entry = name.empty() ? default_source() : find_source(name);
    if (!entry)
        return fail(application.condition, TWCC_NODS);
    // An application may hold a product open once; sources opened by other applications are not
    // looked at.
    for (const auto& [id, open] : application.sources)
        if (product_name(open.identity) == product_name(entry->identity))
            return fail(application.condition, TWCC_SEQERROR);
    TW_UINT16 condition = TWCC_SUCCESS;
    std::unique_ptr<Source> source;
    if (entry->kind == "scripted")
        source = open_scripted_source(*entry, condition);
    else if (entry->kind == "sane")
        source = open_sane_source(*entry, condition);
    else
        condition = TWCC_NODS;
    // The opener's own condition is passed on, or TWCC_NODS for a kind that is not known here.
    if (!source)
        return fail(application.condition, condition);
    OpenSource open;
    open.identity = entry->identity;
    open.identity.Id = manager().next_source_id++;
    open.source = std::move(source);
    // The whole identity goes back: the caller needs the Id as destination for later triplets, and
    // one that asked with an empty name learns which source it got. This comes before open is
    // moved into the map.
    copy_identity(*wanted, open.identity);
    application.sources.emplace(open.identity.Id, std::move(open));
    return TWRC_SUCCESS;
}

TW_UINT16 close_source(Application& application, const TW_IDENTITY* which)
{
    if (!which)
        return fail(application.condition, TWCC_BADVALUE);
    auto found = application.sources.find(which->Id);
    if (found == application.sources.end())
        return fail(application.condition, TWCC_NODS);
    // A source still enabled or transferring has to be brought back to state 4 through
    // MSG_DISABLEDS first.
    if (found->second.state != 4)
        return fail(application.condition, TWCC_SEQERROR);
    application.sources.erase(found);
    return TWRC_SUCCESS;
}

// Lets the user pick from the list, makes the pick the default and returns its identity. The
// source is not opened; that takes a separate MSG_OPENDS.
TW_UINT16 user_select(Application& application, TW_IDENTITY* chosen)
{
    if (!chosen)
        return fail(application.condition, TWCC_BADVALUE);
    const auto entries = read_source_list();
    if (entries.empty())
        return fail(application.condition, TWCC_NODS);
    std::vector<std::string> names;
    std::size_t selected = 0;
    const auto preset = default_source();
    const std::string asked = product_name(*chosen);
    for (const SourceEntry& entry : entries) {
        const std::string name = product_name(entry.identity);
        // The row to preselect is the one the caller named, or the default source when the name is
        // empty. If neither matches, the first row stays selected.
        if (name == (asked.empty() && preset ? product_name(preset->identity) : asked))
            selected = names.size();
        // Kept in the order of entries, so the index that comes back serves both lists.
        names.push_back(name);
    }
    const auto index = run_select_source(application.parent, names, selected);
    // Cancelling is not a failure: no condition is recorded, and the default and the caller's
    // identity stay as they were.
    if (!index)
        return TWRC_CANCEL;
    set_default_source(names[*index]);
    copy_identity(*chosen, entries[*index].identity);
    // An Id belongs to an open source, and this one has only been chosen.
    chosen->Id = 0;
    return TWRC_SUCCESS;
}

TW_UINT16 identity_triplet(Application& application, TW_UINT16 message, TW_MEMREF data)
{
    auto* identity = static_cast<TW_IDENTITY*>(data);
    switch (message) {
    case MSG_GETDEFAULT: {
        if (!identity)
            return fail(application.condition, TWCC_BADVALUE);
        auto entry = default_source();
        if (!entry)
            return fail(application.condition, TWCC_NODS);
        copy_identity(*identity, entry->identity);
        return TWRC_SUCCESS;
    }
    case MSG_GETFIRST:
    case MSG_GETNEXT: {
        if (!identity)
            return fail(application.condition, TWCC_BADVALUE);
        if (message == MSG_GETFIRST)
            application.next_listed = 0;
        // The list is read again on each call and only the position is remembered, so MSG_GETNEXT
        // goes on by index. Past the end the position stays put until MSG_GETFIRST rewinds it.
        const auto entries = read_source_list();
        if (application.next_listed >= entries.size())
            return TWRC_ENDOFLIST;
        copy_identity(*identity, entries[application.next_listed++].identity);
        return TWRC_SUCCESS;
    }
    case MSG_USERSELECT:
        return user_select(application, identity);
    case MSG_OPENDS:
        return open_source(application, identity);
    case MSG_CLOSEDS:
        return close_source(application, identity);
    default:
        return fail(application.condition, TWCC_BADPROTOCOL);
    }
}

// Reading clears the condition: after a TWCC_SEQERROR the first read reports it and a second one
// gives TWCC_SUCCESS. Without a place to write, the condition is kept.
TW_UINT16 status_of(TW_UINT16& condition, TW_MEMREF data)
{
    if (!data)
        return TWRC_FAILURE;
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = condition;
    status->Reserved = 0;
    condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

// Serves triplets without a destination, for an application already registered. Failures go to the
// application's condition, which DAT_STATUS reads back here.
TW_UINT16 manager_triplet(Application& application, TW_UINT32 group, TW_UINT16 argument,
    TW_UINT16 message, TW_MEMREF data)
{
    if (group != DG_CONTROL)
        return fail(application.condition, TWCC_BADPROTOCOL);
    switch (argument) {
    case DAT_PARENT:
        if (message == MSG_CLOSEDSM)
            return close_manager(application);
        if (message == MSG_OPENDSM)
            return fail(application.condition, TWCC_SEQERROR);
        return fail(application.condition, TWCC_BADPROTOCOL);
    case DAT_IDENTITY:
        return identity_triplet(application, message, data);
    case DAT_STATUS:
        if (message == MSG_GET)
            return status_of(application.condition, data);
        return fail(application.condition, TWCC_BADPROTOCOL);
    default:
        return fail(application.condition, TWCC_BADPROTOCOL);
    }
}

// --- Triplets to a source -----------------------------------------------------------------

TW_UINT16 process_event(OpenSource& open, TW_MEMREF data)
{
    auto* event = static_cast<TW_EVENT*>(data);
    if (!event)
        return fail(open.condition, TWCC_BADVALUE);
    // Set first, so a message that turns out not to be the source's also leaves MSG_NULL behind.
    event->TWMessage = MSG_NULL;
    const auto* msg = static_cast<const win::MSG*>(event->pEvent);
    // The Id must match too, because several sources of one application post the same message
    // number to the same window.
    if (!msg || msg->message != TWAIN_EVENT_MESSAGE || msg->wParam != open.identity.Id)
        return TWRC_NOTDSEVENT;
    const auto posted = static_cast<TW_UINT16>(msg->lParam);
    // Disabling sets posted_event to MSG_NULL, so an MSG_XFERREADY still in the queue is claimed
    // here but no longer moves the state to 6.
    if (posted != open.posted_event)
        return TWRC_DSEVENT; // an event that no longer stands: the source's own, nothing to do
    open.posted_event = MSG_NULL;
    event->TWMessage = posted;
    // Other events are passed on without a change of state; the application decides what follows.
    if (posted == MSG_XFERREADY)
        open.state = 6;
    return TWRC_DSEVENT;
}

TW_UINT16 user_interface(Application& application, OpenSource& open, TW_UINT16 message, TW_MEMREF data)
{
    switch (message) {
    case MSG_ENABLEDS:
    case MSG_ENABLEDSUIONLY: {
        if (open.state != 4)
            return fail(open.condition, TWCC_SEQERROR);
        if (!data)
            return fail(open.condition, TWCC_BADVALUE);
        open.state = 5;
        // enable returns the event to announce, or MSG_NULL for none. State 5 is already set, as
        // the message posted here is accepted by DAT_EVENT only from that state on.
        post_event(application, open, open.source->enable(message == MSG_ENABLEDSUIONLY));
        return TWRC_SUCCESS;
    }
    case MSG_DISABLEDS:
        // From 6 or 7 the application must first end or reset its transfers, which brings the
        // state back to 5.
        if (open.state != 5)
            return fail(open.condition, TWCC_SEQERROR);
        open.source->disable();
        open.posted_event = MSG_NULL;
        open.state = 4;
        return TWRC_SUCCESS;
    default:
        return fail(open.condition, TWCC_BADPROTOCOL);
    }
}

TW_UINT16 pending_transfers(OpenSource& open, TW_UINT16 message, TW_MEMREF data)
{
    auto* pending = static_cast<TW_PENDINGXFERS*>(data);
    if (!pending)
        return fail(open.condition, TWCC_BADVALUE);
    switch (message) {
    case MSG_GET:
        // Before the application has taken MSG_XFERREADY the answer is 0, without asking the
        // source.
        pending->Count = static_cast<TW_UINT16>(open.state >= 6 ? open.source->pending() : 0);
        return TWRC_SUCCESS;
    case MSG_ENDXFER: {
        // Allowed in 6 as well, which passes over a page without transferring it.
        if (open.state != 6 && open.state != 7)
            return fail(open.condition, TWCC_SEQERROR);
        const int left = open.source->end_transfer();
        pending->Count = static_cast<TW_UINT16>(left);
        // With two pages, ending the first leaves 1 and returns to 6 for the next transfer; ending
        // the second leaves 0 and returns to 5.
        open.state = left == 0 ? 5 : 6;
        return TWRC_SUCCESS;
    }
    case MSG_RESET:
        // Not allowed in 7: the transfer just made has to be closed with MSG_ENDXFER before the
        // rest can be dropped.
        if (open.state != 6)
            return fail(open.condition, TWCC_SEQERROR);
        open.source->reset();
        pending->Count = 0;
        open.state = 5;
        return TWRC_SUCCESS;
    default:
        return fail(open.condition, TWCC_BADPROTOCOL);
    }
}

// Fetches one page as a bitmap and hands it over in a movable block. Each failure leaves the state
// at 6, so the application can still end or reset the transfer.
TW_UINT16 native_transfer(OpenSource& open, TW_UINT16 message, TW_MEMREF data)
{
    if (message != MSG_GET)
        return fail(open.condition, TWCC_BADPROTOCOL);
    if (open.state != 6)
        return fail(open.condition, TWCC_SEQERROR);
    auto* handle = static_cast<TW_HANDLE*>(data);
    if (!handle)
        return fail(open.condition, TWCC_BADVALUE);
    // A default reason, in case the source returns nothing without naming one.
    TW_UINT16 condition = TWCC_BUMMER;
    const std::vector<std::byte> dib = open.source->transfer(condition);
    if (dib.empty())
        return fail(open.condition, condition);
    // The block passes to the application with the handle; the manager keeps no record of it.
    TW_HANDLE block = sys::GlobalAlloc(sys::GMEM_MOVEABLE, dib.size());
    if (!block)
        return fail(open.condition, TWCC_LOWMEMORY);
    std::memcpy(sys::GlobalLock(block), dib.data(), dib.size());
    sys::GlobalUnlock(block);
    *handle = block;
    // Blocks a second MSG_GET until MSG_ENDXFER has closed this page.
    open.state = 7;
    return TWRC_XFERDONE;
}

// Routes a triplet to one open source. Failures found here go to the source's own condition, so
// the application has to ask that source, not the manager, for the reason.
TW_UINT16 source_triplet(Application& application, OpenSource& open, TW_UINT32 group,
    TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data)
{
    if (group == DG_IMAGE && argument == DAT_IMAGENATIVEXFER)
        return native_transfer(open, message, data);
    if (group != DG_CONTROL)
        return fail(open.condition, TWCC_BADPROTOCOL);
    switch (argument) {
    case DAT_STATUS:
        if (message != MSG_GET)
            return fail(open.condition, TWCC_BADPROTOCOL);
        return status_of(open.condition, data);
    case DAT_CAPABILITY: {
        auto* cap = static_cast<TW_CAPABILITY*>(data);
        if (!cap)
            return fail(open.condition, TWCC_BADVALUE);
        // Values may change only before the source is enabled; reading them is allowed in each
        // open state.
        if ((message == MSG_SET || message == MSG_RESET) && open.state != 4)
            return fail(open.condition, TWCC_SEQERROR);
        TW_UINT16 condition = TWCC_SUCCESS;
        const TW_UINT16 rc = open.source->capability(message, *cap, condition);
        // Other return codes leave an earlier, unread condition in place.
        if (rc == TWRC_FAILURE)
            open.condition = condition;
        return rc;
    }
    case DAT_USERINTERFACE:
        return user_interface(application, open, message, data);
    case DAT_EVENT:
        if (message != MSG_PROCESSEVENT)
            return fail(open.condition, TWCC_BADPROTOCOL);
        if (open.state < 5)
            return fail(open.condition, TWCC_SEQERROR);
        return process_event(open, data);
    case DAT_PENDINGXFERS:
        return pending_transfers(open, message, data);
    default:
        return fail(open.condition, TWCC_BADPROTOCOL);
    }
}

} // namespace

} // namespace twain

// The single entry point, exported unmangled so that it can be looked up by name. It finds the
// application by the origin's Id, then sends the triplet to the manager when there is no
// destination and otherwise to the source the destination names.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* origin,
    TW_IDENTITY* destination, TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data)
{
    using namespace twain;
    ManagerState& state = manager();
    if (!origin)
        return TWRC_FAILURE;
    // Handled before the lookup, because an application opening the manager has no registration to
    // find yet.
    if (!destination && group == DG_CONTROL && argument == DAT_PARENT && message == MSG_OPENDSM)
        return open_manager(*origin, data);
    auto found = state.applications.find(origin->Id);
    if (found == state.applications.end()) {
        // The application has not opened the manager (state 2): only the status may be read.
        if (!destination && group == DG_CONTROL && argument == DAT_STATUS && message == MSG_GET)
            return status_of(state.unknown_condition, data);
        return fail(state.unknown_condition, TWCC_SEQERROR);
    }
    Application& application = found->second;
    if (!destination)
        return manager_triplet(application, group, argument, message, data);
    // Searched among this application's sources only, so the Id of a source another application
    // opened is answered with TWCC_BADDEST.
    auto source = application.sources.find(destination->Id);
    if (source == application.sources.end())
        return fail(application.condition, TWCC_BADDEST);
    return source_triplet(application, source->second, group, argument, message, data);
}
