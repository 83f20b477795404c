// Control ids of the print box and the dialogs of the output library's printing.
#pragma once

#define IDC_PB_PRINTER 1101
#define IDC_PB_SETUP 1102
#define IDC_PB_PROPERTIES 1103
#define IDC_PB_COPIES 1104
#define IDC_PB_ANNOTATIONS 1105
#define IDC_PB_IDENTIFICATION 1106

// The Print Documents dialog.
#define IDC_PD_PRINTER 1201
#define IDC_PD_COPIES 1202

// The printer defaults dialog: a label and a value box a printer option, the first at these
// ids and each next one at the next id.
#define IDC_PS_LABEL 1300
#define IDC_PS_VALUE 1400
#define IDC_PS_ROWS 23
