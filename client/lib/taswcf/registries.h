// Late-bound function registries. The page viewer sits above this library in the link
// order, yet the dialog libraries below and beside it must be able to show a page, draw a
// zone, scan, print or copy COLD text. The viewer fills these tables when it creates its
// display frame (and when printing starts); everything else calls the forwards, which
// answer with an empty result while a slot is empty. Two single slots take the progress
// functions of the scanning and training dialogs, which the trap handler calls.
//
//   TasRegisterDisplay(display_functions);   // by the viewer
//   int page = IdisplayGetPageNo();           // 0 without a viewer
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "client/lib/taswcf/scan_driver.h"
#include "platform/win/types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The display slots, in their order.
struct DisplayFuncs {
    std::function<int(const IFile& page, int flag, const char* title)> file;
    std::function<int(int list_id, int mode, const char* title)> list;
    std::function<int(double* top, double* left, double* width, double* height)> get_zone;
    std::function<int(double top, double left, double width, double height)> set_zone;
    std::function<int()> get_page_no;
    std::function<int(int page)> set_page_no;
    std::function<int(std::string& file_name)> get_file_name;
    std::function<long(int code)> get_value;
};

// The eleven operations of one scanner driver, in their order.
struct ScanDriverTable {
    std::function<int(const win::MSG* message, win::HWND window)> process_message;
    std::function<int(win::HWND owner)> select_scanner;
    std::function<int(win::HWND owner, int own_interface)> scanner_settings;
    std::function<int(win::HWND window, int mode, std::string* text)> scanner_options;
    std::function<int(win::HWND window)> load_scanner_name;
    std::function<int(std::string& name)> get_scanner_name;
    std::function<int(std::string& source)> get_paper_source;
    std::function<ErrorWord(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area)>
        scan_file;
    std::function<int(std::string& text, int size)> get_bar_data;
    std::function<int(int type)> set_scan_type;
    std::function<int()> is_scanner_loaded;
};

// ScannerAPIType: the local scanner driver.
enum ScannerAPIType : std::int32_t { SCANNER_ISIS = 0, SCANNER_TWAIN = 1, SCANNER_VIRTUAL = 2 };

// The current driver word and the driver tables in the order ISIS, TWAIN, virtual.
struct PCScanFuncs {
    std::int32_t driver = SCANNER_ISIS;
    std::array<ScanDriverTable, 3> tables;
};

// The printer slots, in their order.
struct WinPrtFuncs {
    std::function<int(win::HWND owner)> printer_setup;
    std::function<int(win::HWND owner)> printer_properties;
    std::function<int(std::string& type)> get_printer_type;
    std::function<int(std::string& name)> get_printer_name;
    std::function<int(const std::string& name)> set_printer_name;
    std::function<int()> get_printer_orientation;
    std::function<int()> get_printer_paper_size;
    std::function<ErrorWord(win::HWND owner, const std::string& path, int copies)> print_text_file;
    std::function<ErrorWord(win::HWND owner, int list_id, int copies, int annotations, int identification)>
        print_list;
};

// Lays a COLD form page (or a zone of it, in inches) out as text into a file (an empty
// name: the clipboard).
using ColdCopyFunc = std::function<int(win::HWND window, const std::string& form_group,
    const std::string& form_name, const std::string& data_file, double top, double left, double width,
    double height, int page_type, std::string& out_file)>;
using BatchScanProgressFunction = std::function<void(const std::string& text)>;
using TrainOCRProgressFunction = std::function<void(const std::string& text)>;

// Registration: each copies a whole table (or one function) over what was registered.
void TasRegisterDisplay(const DisplayFuncs& functions);
void TasRegisterPCScan(const PCScanFuncs& functions);
void TasRegisterWinPrt(const WinPrtFuncs& functions);
const WinPrtFuncs* TasGetWinPrtFuncs();
ColdCopyFunc TasRegisterColdCopyFunc(ColdCopyFunc function);
BatchScanProgressFunction TasRegisterDocBatchScan(BatchScanProgressFunction function);
TrainOCRProgressFunction TasRegisterTrainOCR(TrainOCRProgressFunction function);
int IpcscanSetAPIType(std::int32_t driver);
std::int32_t IpcscanGetAPIType();

const BatchScanProgressFunction& registered_batch_scan_progress();
const TrainOCRProgressFunction& registered_train_ocr_progress();

// Display forwards: the slot's result, 0 while it is empty.
// The title (null: none) names the display window's page.
int IdisplayFile(const IFile& page, int flag, const char* title = nullptr);
int IdisplayList(std::int16_t list_id, int mode, const char* title);
int IdisplayGetZone(double* top, double* left, double* width, double* height);
int IdisplaySetZone(double top, double left, double width, double height);
int IdisplayGetPageNo();
int IdisplaySetPageNo(int page);
int IdisplayGetFileName(std::string& file_name);
long IdisplayGetValue(int code);

// Scanner forwards through the current driver's table (1 TWAIN, 2 virtual, else ISIS).
int IpcscanProcessMessage(const win::MSG* message, win::HWND window);
int IpcscanSelectScannerISIS(win::HWND owner);
int IpcscanSelectScannerTWAIN(win::HWND owner);
int IpcscanSelectScannerVIRTUAL(win::HWND owner);
int IpcscanScannerSettings(win::HWND owner, int own_interface);
int IpcscanScannerOptions(win::HWND window, int mode, std::string* text);
int IpcscanLoadScannerName(win::HWND window);
int IpcscanGetScannerName(std::string& name);
int IpcscanGetPaperSource(std::string& source);
ErrorWord IpcscanScanFile(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area);
int IpcscanGetBarData(std::string& text, int size);
int IpcscanSetScanType(int type);
int IpcscanIsScannerLoaded();

// Printer forwards: the slot's result; error 261 (logged) while the slot is empty.
int IwinprtPrinterSetup(win::HWND owner);
int IwinprtPrinterProperties(win::HWND owner);
int IwinprtGetPrinterType(std::string& type);
int IwinprtGetPrinterName(std::string& name);
int IwinprtSetPrinterName(const std::string& name);
int IwinprtGetPrinterOrientation();
int IwinprtGetPrinterPaperSize();
ErrorWord IwinprtPrintTextFile(win::HWND owner, const std::string& path, int copies);
ErrorWord IwinprtPrintList(win::HWND owner, std::int16_t list_id, int copies, int annotations, int identification);

// The COLD copy forward: the zone widened to double precision and the page type letter to
// an int; 0 while nothing is registered.
int IcoldCopyData(win::HWND window, const std::string& form_group, const std::string& form_name,
    const std::string& data_file, float top, float left, float width, float height, char page_type,
    std::string& out_file);

// Empties every registry and makes ISIS current (for tests).
void registries_reset();
void pcscan_reset();
