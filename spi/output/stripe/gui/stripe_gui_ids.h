// Resource and control numbers of stripe_print_gui.
#pragma once

#define IDI_STRIPE_PRINT_GUI 128
#define DIALOG_PRINT_INDEX_PAGE 102

#define IDC_PRINT_INDEX 1000
#define IDC_CSV_FILE 1001
#define IDC_BROWSE_CSV 1002
