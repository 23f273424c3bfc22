// Dialog and control ids of the pages of local and physical conversions:
// the image file pages, the output option pages, the physical source pages
// and the converting page.
#pragma once

// Dialog 107: the input and output file pages.
#define IDD_FILE 107
#define IDC_FILE_PATH 108
#define IDC_FILE_BROWSE 109
#define IDC_FILE_INFO_LABEL 110
#define IDC_FILE_INFO 111
#define IDC_FILE_PATH_LABEL 112

// Dialogs 329 (four choices and the repair option) and 528 (two choices).
#define IDD_OPTIONS 329
#define IDD_OPTIONS_TWO 528
#define IDC_OPTION_1 1017
#define IDC_OPTION_2 1018
#define IDC_OPTION_3 1019
#define IDC_OPTION_4 1020
#define IDC_OPTION_DESCRIPTION_1 1021
#define IDC_OPTION_DESCRIPTION_2 1022
#define IDC_OPTION_DESCRIPTION_3 1023
#define IDC_OPTION_DESCRIPTION_4 1024
#define IDC_OPTION_REPAIR 1014
#define IDC_OPTION_GROUP 1025

// Dialog 340: a physical disk and its volumes; dialog 338: the volumes.
#define IDD_HDD_SELECT 340
#define IDC_HDD_LABEL 1041
#define IDC_HDD_COMBO 1037
#define IDC_HDD_VOLUMES 1042
#define IDD_VOLUME_SELECT 338
#define IDC_VOLUME_LIST 1044

// Dialog 331: the converting page.
#define IDD_CONVERTING 331
#define IDC_CONVERT_PROGRESS 1022
#define IDC_CONVERT_LOG 1023
#define IDC_CONVERT_PERCENT 1024
#define IDC_CONVERT_LOG_CAPTION 1025
