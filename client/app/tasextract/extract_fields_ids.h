// The numbers of the extract-fields dialog and its controls (tasextract.rc and the code).
#pragma once

#define IDD_EXTRACT_FIELDS 101
#define IDC_XF_COUNT 1001
#define IDC_XF_MESSAGE 1002
#define IDC_XF_GRID 1003
#define IDC_XF_FIELD 1004
#define IDC_XF_SCHEME 1005
#define IDC_XF_CSV 1006
#define IDC_XF_FIXED 1007
#define IDC_XF_FILE_NAME 1008
#define IDC_XF_SHOW_RESULT 1009
#define IDC_XF_COUNT_LABEL 1010
#define IDC_XF_FORMAT_GROUP 1011
#define IDC_XF_FILE_LABEL 1012
#define IDC_XF_SCHEME_LABEL 1013
#define IDC_XF_TOP_LINE 1014
#define IDC_XF_SCHEME_LINE 1015
#define IDC_XF_BUTTON_LINE 1016
#define IDC_XF_PREVIEW 1017
#define IDC_XF_BROWSE 1018
#define IDC_XF_SAVE_AS 1019
#define IDC_XF_DELETE 1020
#define IDC_XF_HELP 1021
