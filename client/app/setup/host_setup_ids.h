// The numbers of the host setup dialog's controls (trelm_setup.rc and the code).
#pragma once

#define IDC_HOST_NAME 101
#define IDC_HOST_PROMPT 102
#define IDC_HOST_NOTE 103
#define IDC_HOST_LABEL 104
