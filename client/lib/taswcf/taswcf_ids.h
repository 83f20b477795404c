// Control numbers of Taswcf's dialogs.
#pragma once

// DIALOG_ASK
#define IDC_ASK_PROMPT 101
#define IDC_ASK_ANSWER 102

// DIALOG_WAIT
#define IDC_WAIT_LINE 101
#define IDC_WAIT_BAR 102

// DIALOG_REPLACE
#define IDC_REPLACE_TEXT 103
#define IDC_REPLACE 101
#define IDC_INSERT 102
