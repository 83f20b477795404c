/*
 * Keeps callbacks registered by other parts of the client and forwards calls to them. Registering
 * overwrites what was there, and a forward looks its slot up at the moment of the call, so it has
 * no effect until a registration has filled that slot. Empty display and COLD copy slots answer 0,
 * and empty printer slots log and return an error. The two progress functions are not called here
 * but handed out by reference. Scanner state lives in pcscan.cpp, which is why the reset here also
 * calls pcscan_reset.
 */
#include "client/lib/taswcf/registries.h"

#include "base/log.h"

namespace {

// A default-built value has all its functions empty, which is the state registries_reset returns
// to.
struct Registries {
    DisplayFuncs display;
    WinPrtFuncs printer;
    ColdCopyFunc cold_copy;
    BatchScanProgressFunction batch_scan_progress;
    TrainOCRProgressFunction train_ocr_progress;
};

Registries& registries()
{
    static Registries state;
    return state;
}

// The result type is taken from the empty value, so IdisplayGetValue passes 0L: a plain 0 would
// narrow the slot's long to int.
template <class Slot, class Result, class... Args>
Result registries_call_or(const Slot& slot, Result empty, Args&&... args)
{
    if (!slot)
        return empty;
    return slot(std::forward<Args>(args)...);
}

// A printer slot that nothing filled: error 261, logged so that the missing set-up shows.
ErrorWord printer_not_registered(int slot)
{
    zun_logerr("printer function %d called before printing was set up", slot);
    return kel_fail(261, "printing is not set up");
}

// The line argument is the slot's position in WinPrtFuncs, 1 to 9, and serves only the log entry.
// The result type comes from the slot itself, so the error word is cast to int for the slots that
// return int.
template <class Slot, class... Args> auto call_printer(const Slot& slot, int line, Args&&... args)
{
    using Result = decltype(slot(std::forward<Args>(args)...));
    if (!slot)
        return static_cast<Result>(printer_not_registered(line));
    return slot(std::forward<Args>(args)...);
}

} // namespace

void TasRegisterDisplay(const DisplayFuncs& functions)
{
    // The whole table is replaced: a slot left empty in the new table becomes empty even if the
    // old one had filled it.
    registries().display = functions;
}

void TasRegisterWinPrt(const WinPrtFuncs& functions)
{
    registries().printer = functions;
}

const WinPrtFuncs* TasGetWinPrtFuncs()
{
    // The pointer is never null and leads to the live table, so later registrations show through
    // it. Its slots may be empty and need a test before a direct call.
    return &registries().printer;
}

ColdCopyFunc TasRegisterColdCopyFunc(ColdCopyFunc function)
{
    // The caller gets back the function it passed in, not the one registered before, so the old
    // one cannot be restored from this result.
    registries().cold_copy = function;
    return function;
}

BatchScanProgressFunction TasRegisterDocBatchScan(BatchScanProgressFunction function)
{
    registries().batch_scan_progress = function;
    return function;
}

TrainOCRProgressFunction TasRegisterTrainOCR(TrainOCRProgressFunction function)
{
    registries().train_ocr_progress = function;
    return function;
}

const BatchScanProgressFunction& registered_batch_scan_progress()
{
    // This refers to the registry's own slot, so it follows later registrations. It may be empty,
    // and calling it then would throw.
    return registries().batch_scan_progress;
}

const TrainOCRProgressFunction& registered_train_ocr_progress()
{
    return registries().train_ocr_progress;
}

int IdisplayFile(const IFile& page, int flag, const char* title)
{
    return registries_call_or(registries().display.file, 0, page, flag, title);
}

int IdisplayList(std::int16_t list_id, int mode, const char* title)
{
    // The 16-bit list id is widened with its sign, so -1 reaches the slot as -1.
    return registries_call_or(registries().display.list, 0, static_cast<int>(list_id), mode, title);
}

int IdisplayGetZone(double* top, double* left, double* width, double* height)
{
    return registries_call_or(registries().display.get_zone, 0, top, left, width, height);
}

int IdisplaySetZone(double top, double left, double width, double height)
{
    return registries_call_or(registries().display.set_zone, 0, top, left, width, height);
}

int IdisplayGetPageNo()
{
    return registries_call_or(registries().display.get_page_no, 0);
}

int IdisplaySetPageNo(int page)
{
    return registries_call_or(registries().display.set_page_no, 0, page);
}

int IdisplayGetFileName(std::string& file_name)
{
    return registries_call_or(registries().display.get_file_name, 0, file_name);
}

long IdisplayGetValue(int code)
{
    return registries_call_or(registries().display.get_value, 0L, code);
}

int IwinprtPrinterSetup(win::HWND owner)
{
    return call_printer(registries().printer.printer_setup, 1, owner);
}

int IwinprtPrinterProperties(win::HWND owner)
{
    return call_printer(registries().printer.printer_properties, 2, owner);
}

int IwinprtGetPrinterType(std::string& type)
{
    return call_printer(registries().printer.get_printer_type, 3, type);
}

int IwinprtGetPrinterName(std::string& name)
{
    return call_printer(registries().printer.get_printer_name, 4, name);
}

int IwinprtSetPrinterName(const std::string& name)
{
    return call_printer(registries().printer.set_printer_name, 5, name);
}

int IwinprtGetPrinterOrientation()
{
    return call_printer(registries().printer.get_printer_orientation, 6);
}

int IwinprtGetPrinterPaperSize()
{
    return call_printer(registries().printer.get_printer_paper_size, 7);
}

ErrorWord IwinprtPrintTextFile(win::HWND owner, const std::string& path, int copies)
{
    return call_printer(registries().printer.print_text_file, 8, owner, path, copies);
}

ErrorWord IwinprtPrintList(win::HWND owner, std::int16_t list_id, int copies, int annotations, int identification)
{
    return call_printer(registries().printer.print_list, 9, owner, static_cast<int>(list_id), copies,
        annotations, identification);
}

int IcoldCopyData(win::HWND window, const std::string& form_group, const std::string& form_name,
    const std::string& data_file, float top, float left, float width, float height, char page_type,
    std::string& out_file)
{
    const ColdCopyFunc& copy = registries().cold_copy;
    // With nothing registered, out_file is left as the caller set it.
    if (!copy)
        return 0;
    // Going through signed char gives the same number whether or not plain char is signed on the
    // platform: 'A' arrives as 65, and byte 0xE9 as -23.
    return copy(window, form_group, form_name, data_file, static_cast<double>(top), static_cast<double>(left),
        static_cast<double>(width), static_cast<double>(height), static_cast<int>(static_cast<signed char>(page_type)),
        out_file);
}

void registries_reset()
{
    registries() = Registries {};
    pcscan_reset();
}
