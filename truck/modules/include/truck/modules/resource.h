// Resource ids of the module dialogs.
#pragma once

enum ModuleResourceId {
  IDD_PELVANE3_WIFI_LOG = 321,
  IDC_WIFI_LOG_ENABLE = 1742,
  IDC_WIFI_LOG_VIEW = 1744,
};

// Registers the module dialogs' templates (once).
void RegisterModuleResources();
