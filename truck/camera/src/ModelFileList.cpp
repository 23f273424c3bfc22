/*
 * Finds the XML model files under the program folder, validates each with Xerces-C against a
 * schema from the same folder, and shows the accepted ones in a tree. Reload lists the paths and
 * has ReadFile turn each valid file into a flat record of its elements in document order, with no
 * parent links kept. Later steps depend on that order: FillTree nests items by what came before
 * them, and ReadBlock takes the fields that follow an entry. FillTree also stores the Model texts
 * that FindFileOfItem compares, so it has to run after Reload before a tree item can be traced to
 * its file.
 */
#include <truck/camera/ModelFileList.h>

#include <afxwin.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "support/TextCodec.h"
#include <truck/tables/globals.h>
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

// ToUtf8 and X cast between the two character types, which works only while both have the same
// width.
static_assert(sizeof(XMLCh) == sizeof(char16_t));

std::string ToUtf8(const XMLCh* s) {
  if (!s) return {};
  return support::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s)));
}

// A library text in the program's 8-bit code page.
std::string ToLocal(const XMLCh* s) { return support::utf8_to_cp1252(ToUtf8(s)); }

std::u16string ToXml(const std::string& local) { return support::utf8_to_utf16(support::cp1252_to_utf8(local)); }

// The result points into s, so the string has to outlive its use: callers keep it in a named
// local, not a temporary.
const XMLCh* X(const std::u16string& s) { return reinterpret_cast<const XMLCh*>(s.c_str()); }

std::size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

// A document type declaration can pull in outside entities: the model files
// never have one, so the parse ends when the scanner meets it.
struct DoctypeRefused {};

// DoctypeRefused is no XMLException, so it leaves parse() and reaches its own handler in ReadFile,
// which then offers to delete the file.
class ModelParser : public XercesDOMParser {
 public:
  void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool, const bool) override {
    throw DoctypeRefused{};
  }
};

// Schemas come from the model folder only, by a plain file name; anything
// else (other entities, paths, addresses) is left unresolved.
class FolderSchemaResolver : public XMLEntityResolver {
 public:
  explicit FolderSchemaResolver(std::string folder) : m_folder(std::move(folder)) {}
  InputSource* resolveEntity(XMLResourceIdentifier* id) override {
    switch (id->getResourceIdentifierType()) {
      case XMLResourceIdentifier::SchemaGrammar:
      case XMLResourceIdentifier::SchemaImport:
      case XMLResourceIdentifier::SchemaInclude:
      case XMLResourceIdentifier::SchemaRedefine:
        break;
      default:
        return nullptr;
    }
    const std::string name = ToLocal(id->getSystemId());
    // "IFMtest.xsd" passes; "..\a.xsd" and "C:a.xsd" do not, because a separator or a colon could
    // lead out of the folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) return nullptr;
    const std::string path = JoinFolder(m_folder, "\\" + name);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    const std::u16string xmlPath = ToXml(path);
    // The parser takes ownership of the returned source and deletes it.
    return new LocalFileInputSource(X(xmlPath));
  }

 private:
  std::string m_folder;
};

// Errors are counted by the scanner; the handler keeps the library from
// reporting them anywhere else.
class QuietErrors : public ErrorHandler {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException&) override {}
  void fatalError(const SAXParseException&) override {}
  void resetErrors() override {}
};

}  // namespace

int ModelFileList::Ask(const CString& text, UINT type) const {
  return m_ask ? m_ask(text, type) : AfxMessageBox(text, type);
}

std::string ModelFileList::ModelFolder() { return JoinFolder(g_ProgramFolder, kFolderName); }

std::wstring ModelFileList::FileLabel(const std::wstring& path) {
  const std::size_t slash = LastSeparator(path);
  const std::size_t dot = path.find_last_of(L'.');
  if (slash == std::wstring::npos || dot == std::wstring::npos || dot < slash) return L"???";
  return path.substr(slash + 1, dot - slash - 1);
}

void ModelFileList::ListFiles() {
  m_count = 0;
  WIN32_FIND_DATAA data{};
  // The folder path serves as a search pattern here; the first entry it matches supplies the
  // folder name used below. With no match the count stays 0 and the list is empty.
  HANDLE folder = FindFirstFileA(ModelFolder().c_str(), &data);
  if (folder == INVALID_HANDLE_VALUE) return;
  const std::string name = data.cFileName;
  FindClose(folder);
  const std::string dir = JoinFolder(g_ProgramFolder, "\\" + name + "\\");
  HANDLE h = FindFirstFileA((dir + "*.xml").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    // Beyond the table's size the further files are not listed.
    if (m_count >= kMaxPaths) break;
    m_paths[m_count++] = ToCString(dir + data.cFileName).GetString();
  } while (FindNextFileA(h, &data));
  FindClose(h);
}

void ModelFileList::Reload() {
  m_records.clear();
  ListFiles();
  for (int i = 0; i < m_count && !m_paths[i].empty(); ++i) ReadFile(m_paths[i]);
}

// Appends a record only when the file parsed with no error counted. A refused or invalid file
// leads to the deletion question; a file that ended in a library exception is skipped without it.
void ModelFileList::ReadFile(const std::wstring& path) {
  try {
    XMLPlatformUtils::Initialize();
  } catch (const XMLException& e) {
    std::cout << "Error during initialization! :\n" << ToLocal(e.getMessage()) << "\n";
    // Initialisation failed, so there is nothing for Terminate to match.
    return;
  }
  const std::string localPath = FromCString(CString(path.c_str()));
  const std::wstring fileName = LastSeparator(path) == std::wstring::npos ? path : path.substr(LastSeparator(path) + 1);
  bool parsed = false;
  bool refused = false;
  ModelFile record;
  record.path = path;
  {
    // This block ends before Terminate, so the parser and its document are destroyed while the
    // library is still up. The resolver and the handler are declared before the parser because it
    // keeps plain pointers to them.
    std::string folder = localPath;
    const std::size_t cut = folder.find_last_of("\\/");
    folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut);
    FolderSchemaResolver resolver(folder);
    QuietErrors errors;
    ModelParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationConstraintFatal(true);
    parser.setValidationSchemaFullChecking(true);
    if (m_kind == ModelDialogKind::Calibration) parser.setExitOnFirstFatalError(true);
    parser.setLoadExternalDTD(false);
    // Without this, a null from the resolver would make the library open the system id itself,
    // undoing the resolver's refusals.
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&resolver);
    parser.setErrorHandler(&errors);
    try {
      const std::u16string xmlPath = ToXml(localPath);
      LocalFileInputSource source(X(xmlPath));
      parser.parse(source);
      // Also reached for an invalid file: QuietErrors does not throw, so validation errors show
      // only in the error count tested below.
      parsed = true;
    } catch (const DoctypeRefused&) {
      refused = true;
    } catch (const XMLException& e) {
      if (m_kind == ModelDialogKind::Calibration)
        Ask(ToCString(ToLocal(e.getMessage())), MB_OK);
      else
        std::cout << "Exception message is: \n" << ToLocal(e.getMessage()) << "\n";
    } catch (const DOMException& e) {
      if (m_kind == ModelDialogKind::Calibration)
        Ask(ToCString(ToLocal(e.getMessage())), MB_OK);
      else
        std::cout << "Exception message is: \n" << ToLocal(e.getMessage()) << "\n";
    }
    if (refused || (parsed && parser.getErrorCount() > 0)) {
      // Even if the user keeps the file, it gets no record.
      parsed = false;
      const CString question = CString(L"Could not validate: ") + fileName.c_str() +
                               L"\nThis could be caused by a corrupted XML, missing XSD, or corrupted XSD.\n"
                               L"Delete XML file?";
      if (Ask(question, MB_YESNO) == IDYES) DeleteFileA(localPath.c_str());
    }
    if (parsed) {
      DOMDocument* doc = parser.getDocument();
      DOMNode* root = doc ? doc->getFirstChild() : nullptr;
      if (root) {
        DOMTreeWalker* walker = doc->createTreeWalker(root, DOMNodeFilter::SHOW_ELEMENT, nullptr, true);
        static const std::u16string kName = u"name";
        for (DOMNode* node = walker->getCurrentNode(); node; node = walker->nextNode()) {
          ModelElement element;
          element.name = ToLocal(node->getNodeName());
          // The text content of an element includes that of its descendants, so an outer element
          // holds all the inner texts joined.
          element.text = ToLocal(node->getTextContent());
          // The walker starts at the document's first child without applying its filter, and that
          // node may be a comment; the type check guards the cast below.
          if (node->getNodeType() == DOMNode::ELEMENT_NODE && node->hasAttributes()) {
            if (DOMAttr* a = static_cast<DOMElement*>(node)->getAttributeNode(X(kName))) {
              element.attributeName = ToLocal(a->getName());
              element.attributeValue = ToLocal(a->getValue());
            }
          }
          record.elements.push_back(std::move(element));
        }
        walker->release();
      }
    }
  }
  if (parsed) m_records.push_back(std::move(record));
  // Every initialisation is matched, so the library's count stays balanced.
  XMLPlatformUtils::Terminate();
}

// Expects records fresh from Reload. A Model "R20" followed by an element with the text "mast"
// becomes the item "R20 mast"; later poses, configurations and cameras hang under the latest
// Model, or under the file while there is none.
void ModelFileList::FillTree(CTreeCtrl& tree) {
  tree.DeleteAllItems();
  for (ModelFile& record : m_records) {
    HTREEITEM fileItem = tree.InsertItem(FileLabel(record.path).c_str(), TVI_ROOT, TVI_LAST);
    HTREEITEM modelItem = nullptr;
    HTREEITEM configItem = nullptr;
    const auto& el = record.elements;
    for (std::size_t j = 0; j < el.size(); ++j) {
      const std::string& name = el[j].name;
      if (name == "Model") {
        // A last Model element has an empty second part.
        const std::string next = j + 1 < el.size() ? el[j + 1].text : std::string();
        // Each Model overwrites this pair, so the record ends up with the texts of its last one.
        record.modelText = el[j].text;
        record.modelNextText = next;
        modelItem = tree.InsertItem(ToCString(el[j].text + " " + next), fileItem, TVI_LAST);
        // Otherwise a Camera after this Model would be put under a Config of the previous one.
        configItem = nullptr;
      } else if (m_kind == ModelDialogKind::Calibration && name == "CameraPose") {
        tree.InsertItem(ToCString(el[j].attributeValue), modelItem ? modelItem : fileItem, TVI_LAST);
      } else if (m_kind == ModelDialogKind::Configuration && name == "Config") {
        configItem = tree.InsertItem(ToCString(el[j].attributeValue), modelItem ? modelItem : fileItem, TVI_LAST);
      } else if (m_kind == ModelDialogKind::Configuration && name == "Camera") {
        HTREEITEM parent = configItem ? configItem : (modelItem ? modelItem : fileItem);
        tree.InsertItem(ToCString(el[j].attributeValue), parent, TVI_LAST);
      }
    }
  }
  if (CWnd* parent = tree.GetParent()) parent->Invalidate();
}

// Climbs from any depth to the top item, whose text is the file label. A record matches when its
// label is the same and one of its Model elements still has the pair of texts FillTree stored. The
// pointer refers into m_records and is invalid after Reload.
ModelFile* ModelFileList::FindFileOfItem(const CTreeCtrl& tree, HTREEITEM item) {
  if (!item) return nullptr;
  while (HTREEITEM parent = tree.GetParentItem(item)) item = parent;
  const std::wstring top = tree.GetItemText(item).GetString();
  for (ModelFile& record : m_records) {
    if (FileLabel(record.path) != top) continue;
    const auto& el = record.elements;
    for (std::size_t j = 0; j < el.size(); ++j) {
      if (el[j].name != "Model" || el[j].text != record.modelText) continue;
      const std::string next = j + 1 < el.size() ? el[j + 1].text : std::string();
      if (next == record.modelNextText) return &record;
    }
  }
  return nullptr;
}

// Visits the run of fields directly after the first matching entry and stops at the first element
// whose name is not listed. With the fields Depth and X, the sequence CameraPose, Depth, X, Model,
// X yields only the first Depth and X.
void ModelFileList::ReadBlock(const ModelFile& file, const std::string& entryElement, const std::string& entryName,
                              const std::vector<std::string>& fieldNames,
                              const std::function<void(const ModelElement&)>& visit) {
  const auto& el = file.elements;
  std::size_t i = 0;
  while (i < el.size() && !(el[i].name == entryElement && el[i].attributeValue == entryName)) ++i;
  // When no entry matched, i is already at the end and the increment puts it past it, so nothing
  // is visited.
  for (++i; i < el.size(); ++i) {
    bool field = false;
    for (const std::string& f : fieldNames) field = field || el[i].name == f;
    if (!field) break;
    visit(el[i]);
  }
}

void ModelFileList::DeleteFileOfItem(CTreeCtrl& tree) {
  if (ModelFile* record = FindFileOfItem(tree, tree.GetSelectedItem()))
    DeleteFileA(FromCString(CString(record->path.c_str())).c_str());
  // Runs only after the deletion has used the record's path, since it clears the records. With
  // nothing selected no file is deleted, but the tree is still refreshed.
  Reload();
  FillTree(tree);
}

void ModelFileList::Install(CTreeCtrl& tree) {
  CInstallDlg dlg(TRUE, L"xml", nullptr, 0x1604, L"Firmware Files (IFM*.xml, IFM*.xsd)|IFM*.xml;IFM*.xsd||", nullptr);
  if (dlg.DoModal() == IDOK) {
    dlg.InstallSoftware();
    Reload();
    FillTree(tree);
  }
}
