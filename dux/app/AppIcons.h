// The small icons of the wizard's trees and lists, as data.
#pragma once

#define IDI_TREE_HOST 321
#define IDI_TREE_FILE 322
#define IDI_TREE_VM_RUNNING 323
#define IDI_TREE_FOLDER 324
#define IDI_TREE_FOLDER_OPEN 325
#define IDI_TREE_VM 326
#define IDI_TREE_TICKED 541
#define IDI_TREE_UNTICKED 542

// Registers the icons (once).
void RegisterAppIcons();
