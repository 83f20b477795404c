// Control, command and string numbers of the sample resource script.
#pragma once

#define IDC_USER 101
#define IDC_PASSWORD 102
#define IDC_SERVERS 103
#define IDC_CABINET 104
#define IDC_OPTIONS 105
#define IDC_REMEMBER 106
#define IDC_TIMEOUT 201
#define IDC_FAST 202
#define IDC_SAFE 203
// These reuse 101 and 102 from the controls above. A control number needs to be unique only within
// its own dialog, because it is looked up through the dialog's handle.
#define IDC_WAIT_LINE 101
#define IDC_WAIT_BAR 102

#define IDM_FILE_LOGIN 40001
#define IDM_FILE_PRINT 40002
#define IDM_FILE_EXIT 40003
#define IDM_HELP_ABOUT 40010
#define IDM_FIND_NEXT 40041
#define IDM_FIND_PREVIOUS 40042
#define IDM_BRIGHTER 40021

#define IDS_TITLE 1
#define IDS_GREETING 2
