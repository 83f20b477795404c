// Control ids of the print box.
#pragma once

#define IDC_PB_PRINTER 1101
#define IDC_PB_SETUP 1102
#define IDC_PB_PROPERTIES 1103
#define IDC_PB_COPIES 1104
#define IDC_PB_ANNOTATIONS 1105
#define IDC_PB_IDENTIFICATION 1106
