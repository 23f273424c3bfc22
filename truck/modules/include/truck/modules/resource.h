// Resource ids of the module dialogs.
#pragma once

enum ModuleResourceId {
  IDD_PELVANE3_WIFI_LOG = 321,
  IDC_WIFI_LOG_ENABLE = 1742,
  IDC_WIFI_LOG_VIEW = 1744,
};

// The battery monitor values editor and the APM00 module dialog.
enum BsmResourceId {
  IDD_APM0 = 258,
  IDD_APM0_ENTRY = 260,
  IDD_PELVANE = 279,
  IDC_BSM_LIST = 1292,
  IDC_BSM_CLEAR_CODE = 1310,
  IDC_APM0_VERSION = 1439,
  IDC_APM0_SELECTED = 1440,
  IDC_APM0_TREE = 1441,
  IDC_APM0_LOAD = 1442,
  IDC_APM0_INSTALL = 1443,
  IDC_APM0_DELETE = 1444,
  IDC_APM0_UPLOAD = 1445,
  IDC_BSM_READ = 1446,
  IDC_BSM_ENTRY_EDIT = 1447,
  IDC_BSM_ENTRY_SPIN = 1448,
  IDC_BSM_ENTRY_LIST = 1449,
  IDC_BSM_ENTRY_LABEL = 1450,
  IDC_BSM_CLEAR_AH = 1451,
  IDC_BSM_SOFTWARE = 1452,
  IDC_PELVANE_HELP = 1470,
  IDC_APM0_HELP = 1488,
  IDC_APM0_WIRED = 1626,
  IDC_BSM_ENTRY_WARNING = 1639,
};

// Registers the battery monitor dialogs' templates (once).
void RegisterBsmResources();

// The UPM value editors.
enum UpmEditorResourceId {
  IDD_UPM_LIST_ENTRY = 271,
  IDD_UPM_EDIT = 272,
  IDD_UPM_TEXT_EDIT = 275,
  IDD_UPM_SLIDER = 277,
  IDC_UPM_LIST = 1533,
  IDC_UPM_LIST_TEXT = 1534,
  IDC_UPM_LIST_PROMPT = 1535,
  IDC_UPM_EDIT_TITLE = 1536,
  IDC_UPM_EDIT_VALUE = 1537,
  IDC_UPM_EDIT_SPIN = 1540,
  IDC_UPM_EDIT_LABEL = 1541,
  IDC_UPM_TEXT = 1554,
  IDC_UPM_TEXT_TITLE = 1555,
  IDC_UPM_SLIDER_TRACK = 1557,
  IDC_UPM_SLIDER_LOW = 1558,
  IDC_UPM_SLIDER_HIGH = 1559,
  IDC_UPM_SLIDER_VOLTS = 1560,
  IDC_UPM_SLIDER_PERCENT = 1561,
  IDC_UPM_TEXT_NOTE = 1635,
};

// Registers the UPM editors' templates (once).
void RegisterUpmEditorResources();

// Registers the module dialogs' templates (once).
void RegisterModuleResources();
