// Resource ids of the module dialogs.
#pragma once

enum ModuleResourceId {
  IDD_SCC = 130,
  IDD_RTLS = 132,
  IDD_BWM = 140,
  IDD_PELVANE3_WIFI_LOG = 321,
  // The module CANopen loaders.
  IDC_MODULE_DEVICES = 1700,
  IDC_MODULE_TREE = 1701,
  IDC_MODULE_SELECTED = 1702,
  IDC_MODULE_LOAD = 1703,
  IDC_MODULE_INSTALL = 1704,
  IDC_MODULE_DELETE = 1705,
  IDC_SCC_EXIT = 1708,
  IDC_RTLS_EXIT = 1716,
  IDC_BWM_UPLOAD = 1716,
  IDC_WIFI_LOG_ENABLE = 1742,
  IDC_WIFI_LOG_VIEW = 1744,
};

// Registers the module dialogs' templates (once).
void RegisterModuleResources();
