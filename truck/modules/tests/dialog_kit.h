// What the module dialogs' tests share: the texts of the message boxes
// shown, the entries of a library tree and choosing one.
#pragma once

#include <afxcmn.h>
#include <mfc_testing.h>

#include <string>
#include <vector>

namespace dialogkit {

inline std::vector<std::wstring> Boxes() {
  std::vector<std::wstring> texts;
  for (const auto& box : mfc::testing::MessageBoxes()) texts.push_back(box.text);
  return texts;
}

// The texts below the tree's folder item, from the top.
inline std::vector<std::wstring> Entries(CTreeCtrl& tree) {
  std::vector<std::wstring> out;
  for (HTREEITEM i = tree.GetChildItem(tree.GetRootItem()); i; i = tree.GetNextSiblingItem(i))
    out.push_back(tree.GetItemText(i).GetString());
  return out;
}

// Selects the nth entry with the text; false when there is none.
inline bool Choose(CTreeCtrl& tree, const wchar_t* text, int nth = 0) {
  for (HTREEITEM i = tree.GetChildItem(tree.GetRootItem()); i; i = tree.GetNextSiblingItem(i))
    if (tree.GetItemText(i) == text && nth-- == 0) {
      tree.SelectItem(i);
      return true;
    }
  return false;
}

}  // namespace dialogkit
