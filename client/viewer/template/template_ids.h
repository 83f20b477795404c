// Controls of the "Display Template" window, shared by its resource script and its code.
#pragma once

#define IDC_TMPL_TRAINING 1201
#define IDC_TMPL_KINDS 1202
#define IDC_TMPL_RULES 1203
#define IDC_TMPL_ZONE_TYPES 1204
#define IDC_TMPL_IMAGE_TYPE 1205
#define IDC_TMPL_PICK_TRAINING 1206
#define IDC_TMPL_ADD 1207
#define IDC_TMPL_REMOVE 1208
#define IDC_TMPL_SELECT_SCANNER 1209
#define IDC_TMPL_SETUP 1210
#define IDC_TMPL_SCAN 1211
#define IDC_TMPL_SAVE 1212
#define IDC_TMPL_CLEAR 1213
#define IDC_TMPL_HELP 1214
#define IDC_TMPL_SCANNER 1215
