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

// Registers the module dialogs' templates (once).
void RegisterModuleResources();
