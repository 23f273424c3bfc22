// Dialog and control ids of the windowed converter's pages.
#pragma once

#define IDD_LOCATION 100
#define IDD_FORMAT 327

// Dialog 100: nine choices, each with its description below.
#define IDC_RADIO_1 101
#define IDC_RADIO_2 102
#define IDC_RADIO_3 103
#define IDC_RADIO_4 104
#define IDC_DESCRIPTION_1 105
#define IDC_DESCRIPTION_2 106
#define IDC_DESCRIPTION_3 107
#define IDC_DESCRIPTION_4 108
#define IDC_RADIO_5 111
#define IDC_DESCRIPTION_5 112
#define IDC_RADIO_6 117
#define IDC_DESCRIPTION_6 118
#define IDC_RADIO_7 119
#define IDC_DESCRIPTION_7 120
#define IDC_RADIO_8 121
#define IDC_DESCRIPTION_8 122
#define IDC_RADIO_9 123
#define IDC_DESCRIPTION_9 124

// Dialog 327: the five output formats and their descriptions.
#define IDC_FORMAT_VMDK 1007
#define IDC_FORMAT_VHD 1008
#define IDC_FORMAT_QCOW2 1009
#define IDC_FORMAT_RAW 1010
#define IDC_FORMAT_VDI 1011
#define IDC_FORMAT_DESCRIPTION_VMDK 1012
#define IDC_FORMAT_DESCRIPTION_VHD 1015
#define IDC_FORMAT_DESCRIPTION_QCOW2 1006
#define IDC_FORMAT_DESCRIPTION_RAW 1013
#define IDC_FORMAT_DESCRIPTION_VDI 1016

#define IDC_WAIT_TEXT 1191

#define IDD_SPLASH 345
#define IDC_SPLASH_PICTURE 1053
