// Control ids of the printer layer's dialogs.
#pragma once

#define IDC_PROPS_PRINTER 1001
#define IDC_PROPS_PORTRAIT 1002
#define IDC_PROPS_LANDSCAPE 1003
#define IDC_PROPS_PAPER 1004
#define IDC_PROPS_SIDES 1005
#define IDC_PROPS_COLOR 1006
