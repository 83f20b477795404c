/*
 * Holds one table of callables for the whole program and forwards each function in late_bound to
 * its entry. The entry is looked up on every call, so a registration counts from the next call on.
 * Where an entry is empty, the forward answers with a fixed value of its own instead of calling.
 */
#include "client/viewer/bound/late_bound.h"

namespace {

LateBoundCalls& late_bound_table()
{
    // Built on first use, so a registration made while other files' static objects are being set
    // up still finds a constructed table.
    static LateBoundCalls calls;
    return calls;
}

template <class Entry, class Result, class... Args> Result late_bound_or(const Entry& entry, Result empty, Args&&... args)
{
    // Calling an empty std::function throws, so the test must come first. Result follows from the
    // fallback argument, which therefore has to have the forward's return type.
    if (!entry)
        return empty;
    return entry(std::forward<Args>(args)...);
}

} // namespace

void TasRegisterLateBound(const LateBoundCalls& calls)
{
    late_bound_table() = calls;
}

const LateBoundCalls& registered_late_bound()
{
    // This refers to the live table, so a later registration changes what the caller sees through
    // it.
    return late_bound_table();
}

namespace late_bound {

ErrorWord IscanselGetScannerLabel(std::string& label)
{
    // With an empty entry the answer is 0 and label keeps whatever the caller had in it.
    return late_bound_or(late_bound_table().IscanselGetScannerLabel, ErrorWord {0}, label);
}

int IscanselIsLocalScanner()
{
    return late_bound_or(late_bound_table().IscanselIsLocalScanner, 0);
}

std::string IprtselGetPrinterLabel()
{
    return late_bound_or(late_bound_table().IprtselGetPrinterLabel, std::string {});
}

std::optional<std::string> TasSelectScanner(win::HWND owner, int flags)
{
    return late_bound_or(late_bound_table().TasSelectScanner, std::optional<std::string> {}, owner, flags);
}

int TasScannerSetupVirtual(win::HWND owner, const std::string& settings_file)
{
    return late_bound_or(late_bound_table().TasScannerSetupVirtual, 0, owner, settings_file);
}

int TasScannerSetupWin(win::HWND owner)
{
    return late_bound_or(late_bound_table().TasScannerSetupWin, 0, owner);
}

int TasScannerSetupUnix(win::HWND owner, int flags)
{
    return late_bound_or(late_bound_table().TasScannerSetupUnix, 0, owner, flags);
}

ErrorWord TasScanFile(win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
    int sequence)
{
    const LateBoundCalls& calls = late_bound_table();
    // Tested by hand because the fallback is an error built on the spot; an answer of 0 would tell
    // the caller that a page had been scanned.
    if (!calls.TasScanFile)
        return KelErr("late_bound", __LINE__, {}, 261);
    return calls.TasScanFile(owner, file_name, mode, template_name, sequence);
}

int IocrInitZoneType(win::HWND dialog, int list_id)
{
    return late_bound_or(late_bound_table().IocrInitZoneType, 0, dialog, list_id);
}

int IocrSetZoneType(win::HWND dialog, int list_id, const std::string& code)
{
    return late_bound_or(late_bound_table().IocrSetZoneType, 0, dialog, list_id, code);
}

std::string IocrGetZoneType(win::HWND dialog, int list_id)
{
    return late_bound_or(late_bound_table().IocrGetZoneType, std::string {}, dialog, list_id);
}

std::optional<std::string> TasSearchTraining(win::HWND owner)
{
    return late_bound_or(late_bound_table().TasSearchTraining, std::optional<std::string> {}, owner);
}

} // namespace late_bound
