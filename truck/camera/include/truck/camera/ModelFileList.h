// The camera model files of the folder "ModelIFM": listing, validation against
// their schema, the records read from them, their tree and the lookups the
// calibration and configuration dialogs make on them.
#pragma once

#include <afxcmn.h>

#include <functional>
#include <string>
#include <vector>

// One element as read (texts in the program's 8-bit code page).
struct ModelElement {
  std::string name;
  std::string text;
  std::string attributeName;  // "name" when the element has that attribute
  std::string attributeValue;
};

struct ModelFile {
  std::wstring path;
  std::string modelText;      // set by FillTree
  std::string modelNextText;  // set by FillTree
  std::vector<ModelElement> elements;
};

// Which dialog the list serves: the tree's levels and the parser's reports differ.
enum class ModelDialogKind { Calibration, Configuration };

class ModelFileList {
 public:
  static constexpr int kMaxPaths = 1000;

  explicit ModelFileList(ModelDialogKind kind) : m_kind(kind) {}

  void ListFiles();
  void ReadFile(const std::wstring& path);
  void Reload();
  void FillTree(CTreeCtrl& tree);
  ModelFile* FindFileOfItem(const CTreeCtrl& tree, HTREEITEM item);
  // Visits the field elements of the block after the first entry element
  // whose "name" attribute is entryName, up to the first other element.
  static void ReadBlock(const ModelFile& file, const std::string& entryElement, const std::string& entryName,
                        const std::vector<std::string>& fieldNames,
                        const std::function<void(const ModelElement&)>& visit);
  void DeleteFileOfItem(CTreeCtrl& tree);
  // The shared install chooser for model and schema files, then Reload and FillTree.
  void Install(CTreeCtrl& tree);

  // The label of a file in the tree: its name without folder and extension, or "???".
  static std::wstring FileLabel(const std::wstring& path);
  // The model folder below the program folder.
  static std::string ModelFolder();

  std::wstring m_paths[kMaxPaths];
  int m_count = 0;
  std::vector<ModelFile> m_records;
  static constexpr const char* kFolderName = "\\ModelIFM";

  // Where the list's questions and notices go (the framework's message box
  // when empty); programs without windows answer them here.
  std::function<int(const CString& text, UINT type)> m_ask;

 private:
  int Ask(const CString& text, UINT type) const;
  ModelDialogKind m_kind;
};
