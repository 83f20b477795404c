// Control numbers of kelconv's "Format" dialog (DIALOG_IMAGE_FORMAT).
#pragma once

#define IDC_IF_COMBINE 1001
#define IDC_IF_NAME_LABEL 1002
#define IDC_IF_NAME 1003
#define IDC_IF_CLIPBOARD 1004
#define IDC_IF_OCR 1005
// The six output buttons; output_choices in image_format.cpp pairs each with the value stored in
// the record, so a new button needs an entry there.
#define IDC_IF_JPEG 1010
#define IDC_IF_TEXT 1011
#define IDC_IF_PDF 1012
#define IDC_IF_BITMAP 1013
#define IDC_IF_TIFF 1014
#define IDC_IF_MULTI_TIFF 1015
#define IDC_IF_SIZE 1020
#define IDC_IF_CLARITY 1021
#define IDC_IF_QUALITY 1022
#define IDC_IF_NUMBER4 1023
