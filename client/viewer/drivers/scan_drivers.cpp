/*
 * Binds the functions of three scanner drivers into tables of one shape, so that a caller can go
 * through a table without naming a driver's functions. Each builder fills a new table and returns
 * it by value, and scanner_driver_functions gathers the three under their driver constants. The
 * code here only stores the functions and calls none of them.
 */
#include "client/viewer/drivers/scan_drivers.h"

#include "client/viewer/drivers/twain_scanner.h"
#include "client/viewer/drivers/isis_scanner.h"
#include "client/viewer/drivers/virtual_scanner.h"

ScanDriverTable virtual_scanner_table()
{
    ScanDriverTable table;
    table.process_message = TasVirtualProcessMessage;
    table.select_scanner = TasVirtualSelectScanner;
    table.scanner_settings = TasVirtualScannerSettings;
    table.scanner_options = TasVirtualScannerOptions;
    table.load_scanner_name = TasVirtualLoadScannerName;
    table.get_scanner_name = TasVirtualGetScannerName;
    table.get_paper_source = TasVirtualGetPaperSource;
    table.scan_file = TasVirtualScanFile;
    table.get_bar_data = TasVirtualGetBarData;
    table.set_scan_type = TasVirtualSetScanType;
    table.is_scanner_loaded = TasVirtualIsScannerLoaded;
    return table;
}

// Fills the same eleven slots as the other two builders, so a slot added to the table type needs a
// line in all three.
ScanDriverTable twain_scanner_table()
{
    ScanDriverTable table;
    table.process_message = TasTwainProcessMessage;
    table.select_scanner = TasTwainSelectScanner;
    table.scanner_settings = TasTwainScannerSettings;
    table.scanner_options = TasTwainScannerOptions;
    table.load_scanner_name = TasTwainLoadScannerName;
    table.get_scanner_name = TasTwainGetScannerName;
    table.get_paper_source = TasTwainGetPaperSource;
    table.scan_file = TasTwainScanFile;
    table.get_bar_data = TasTwainGetBarData;
    table.set_scan_type = TasTwainSetScanType;
    table.is_scanner_loaded = TasTwainIsScannerLoaded;
    return table;
}

// TasPixmScanInit and TasPixmScanFree have no slot here, so registering this table does not start
// or stop the ISIS driver.
ScanDriverTable isis_scanner_table()
{
    ScanDriverTable table;
    table.process_message = TasPixmProcessMessage;
    table.select_scanner = TasPixmSelectScanner;
    table.scanner_settings = TasPixmScannerSettings;
    table.scanner_options = TasPixmScannerOptions;
    table.load_scanner_name = TasPixmLoadScannerName;
    table.get_scanner_name = TasPixmGetScannerName;
    table.get_paper_source = TasPixmGetPaperSource;
    table.scan_file = TasPixmScanFile;
    table.get_bar_data = TasPixmGetBarData;
    table.set_scan_type = TasPixmSetScanType;
    table.is_scanner_loaded = TasPixmIsScannerLoaded;
    return table;
}

PCScanFuncs scanner_driver_functions()
{
    PCScanFuncs functions;
    functions.driver = SCANNER_ISIS;
    // The driver constant picks the place, not the order of these lines, so the constants must
    // stay in step with the driver word.
    functions.tables[SCANNER_TWAIN] = twain_scanner_table();
    functions.tables[SCANNER_ISIS] = isis_scanner_table();
    functions.tables[SCANNER_VIRTUAL] = virtual_scanner_table();
    return functions;
}
