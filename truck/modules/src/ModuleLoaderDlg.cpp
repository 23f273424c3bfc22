#include "truck/modules/ModuleLoaderDlg.h"

#include <afxdlgs.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "truck/CanChannel.h"
#include "truck/DeviceImage.h"
#include "truck/MailboxCanopen.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"
#include "support/ByteOrder.h"

// The values are positional. A field added to or moved within ModuleLoaderMember shifts those
// after it in all three records, and neighbouring flags of the same type would still compile in
// the wrong order.
const ModuleLoaderMember CBatteryWakeModule::kMember{IDD_BWM,        9,    0x7A,  L"BWM", "ModelBWM", "BWM", true,
                                                     L"*.S37;*.fsp", IDOK, false, false,  false,      false};
const ModuleLoaderMember CRtlsDlg::kMember{
    IDD_RTLS, 8, 0x23, L"RTLS", "ModelRTLS", "RTLS", true, L"*.S37;*.fsp", IDC_RTLS_EXIT, true, true, true, false};
const ModuleLoaderMember CSccDlg::kMember{IDD_SCC,      6,    0x22,  L"SCC", "ModelSCC", "SCC", false, L"*.s37;*.fsp",
                                          IDC_SCC_EXIT, true, false, false,  true};

namespace moduleloader {

// The cast keeps bytes from 0x80 up out of the negative range, for which tolower is undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// The tail must be given in lower case, because just the end of s is lowered: "A.S37" matches
// ".s37" but would not match ".S37". The length test comes first so that the start passed to
// substr cannot wrap below zero.
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

// Gives the tree text for a file, or an empty text for a file that is not to be listed. With the
// prefix "RTLS", "RTLS_12.S37" becomes "RTLS_12", "RTLS_12.fsp" becomes "RTLS_12pkg" and
// "RTLS_12.trk" becomes "RTLS_12 Upload", so files that share a base name stay apart in the tree.
std::wstring EntryText(const ModuleLoaderMember& member, const std::string& fileName) {
  if (Lower(fileName).rfind(Lower(member.prefix), 0) != 0) return {};
  // Four is the length of each extension tested below. A shorter name gets an empty base and
  // matches none of them.
  const std::string base = fileName.size() >= 4 ? fileName.substr(0, fileName.size() - 4) : std::string();
  if (EndsWithNoCase(fileName, ".s37")) return ToCString(base).GetString();
  if (EndsWithNoCase(fileName, ".fsp")) return ToCString(base + "pkg").GetString();
  if (member.listsUploads && EndsWithNoCase(fileName, ".trk")) return ToCString(base + " Upload").GetString();
  return {};
}

// Rebuilds the tree and, in step with it, the list of file names that the items point into. If the
// folder is not found, both stay empty and folderName keeps its old value.
void FillLibraryTree(CTreeCtrl& tree, const std::string& folderPath, const std::vector<LibraryGroup>& groups,
                     std::vector<std::string>* files, std::string* folderName) {
  tree.DeleteAllItems();
  files->clear();
  WIN32_FIND_DATAA data{};
  // The search is for the folder itself, not its contents, so cFileName is the folder's own name
  // without the path and can serve as the root item's text.
  HANDLE found = FindFirstFileA(folderPath.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return;
  FindClose(found);
  HTREEITEM folder = tree.InsertItem(ToCString(data.cFileName), 0, 1, TVI_ROOT, TVI_LAST);
  *folderName = data.cFileName;
  for (const auto& group : groups)
    ForEachFileMatch(JoinFolder(folderPath, "\\" + group.pattern), [&](const std::string& file) {
      const std::wstring text = group.text(file, group.context);
      if (text.empty()) return true;
      // The name is stored before its item gets its data, so the data is a one-based index: the
      // first file gets 1 and stands at files[0].
      files->push_back(file);
      // Each entry goes in at the top, so the tree shows the files in the reverse of the order in
      // which they were found.
      HTREEITEM item = tree.InsertItem(text.c_str(), 2, 2, folder, TVI_FIRST);
      tree.SetItemData(item, DWORD_PTR(files->size()));
      return true;
    });
  tree.SelectItem(folder);
  tree.Expand(folder, TVE_EXPAND);
}

// Resolves the selection through the index that FillLibraryTree stored. The folder item has no
// parent and yields an empty name, as does an index outside the list, so callers need to test just
// for empty.
std::string SelectedLibraryFile(CTreeCtrl& tree, const std::vector<std::string>& files) {
  HTREEITEM item = tree.GetSelectedItem();
  if (!item || !tree.GetParentItem(item)) return {};
  const DWORD_PTR index = tree.GetItemData(item);
  return index >= 1 && index <= files.size() ? files[index - 1] : std::string();
}

bool SendBlocks(ModuleCanLink& link, std::uint8_t node, MemFile& stream, BlockRules rules, CProgressDlg& progress,
                int* lastBytes, const std::function<void()>& beforeLast) {
  const std::size_t size = stream.GetLength();
  std::size_t sent = 0;
  bool failed = false;
  *lastBytes = 0;
  while (sent < size && !failed) {
    const int blockSize = rules.blockSize == 0 ? 127 : std::min<int>(rules.blockSize, 127);
    for (int sequence = 1; sequence <= blockSize; ++sequence) {
      const std::size_t remaining = size - sent;
      const bool last = remaining <= 7;
      const int count = last ? int(remaining) : 7;
      std::uint8_t data[7] = {};
      stream.Read(data, std::size_t(count));
      const sdo::Request frame = sdo::BlockSegment(std::uint8_t(sequence), last, data, std::size_t(count));
      sent += std::size_t(count);
      if (last && beforeLast) beforeLast();
      if (sequence == blockSize || last) {
        if (link.Exchange(node, frame, rules.ackTimeoutMs, 1) != ModuleCanLink::Result::kOk) {
          failed = true;
        } else {
          const KVX_CAN_MSG reply = link.Reply();
          if (reply.msg[0] != 0xA2 || reply.msg[1] != sequence) failed = true;
          if (rules.followModule) rules.blockSize = reply.msg[2];
        }
      } else if (!link.Send(node, frame)) {
        failed = true;
      }
      progress.OffsetPos(count);
      if (last) {
        *lastBytes = count;
        break;
      }
      Sleep(1);
    }
  }
  return !failed;
}

// For the mask "*.S37;*.fsp" the filter reads "Firmware Files (*.S37;*.fsp)|*.S37;*.fsp||". True
// means that the user confirmed the dialog, which is the caller's cue to refill the tree; it says
// nothing about how the installation went.
bool InstallLibraryFiles(CWnd* owner, const wchar_t* defaultExtension, const CString& mask, DWORD flags) {
  const CString filter = L"Firmware Files (" + mask + L")|" + mask + L"||";
  CInstallDlg dlg(TRUE, defaultExtension, mask, flags, filter, owner);
  if (dlg.DoModal() != IDOK) return false;
  dlg.InstallSoftware();
  return true;
}

// DeleteFile refuses a read-only file, so that attribute is taken off first. For a file that does
// not exist the attributes are invalid, the step is skipped, and the failed delete is reported.
void DeleteLibraryFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) AfxMessageBox(L"Unable to delete file.", MB_ICONERROR);
}

// Fills box even when it returns false. Both the shown text and the stored file name must be
// present, since the text alone cannot be turned back into a file.
bool VersionSelected(CWnd& dialog, int boxId, const std::string& selectedFile, CString* box) {
  dialog.GetDlgItemText(boxId, *box);
  if (!box->IsEmpty() && !selectedFile.empty()) return true;
  AfxMessageBox(L"Please select a software version", MB_ICONERROR);
  return false;
}

// Deleting column 0 until that fails removes all columns, because the others move down each time.
// The set-up can thus run again on the same list without doubling its columns.
void SetUpDeviceList(CListCtrl& list, std::initializer_list<const wchar_t*> rows) {
  list.DeleteAllItems();
  while (list.DeleteColumn(0)) {
  }
  list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  list.InsertColumn(0, L"Device", LVCFMT_LEFT, 150);
  list.InsertColumn(1, L"Software Version", LVCFMT_CENTER, 130);  // 100 cuts its heading
  int row = 0;
  for (const wchar_t* text : rows) list.InsertItem(row++, text);
}

}  // namespace moduleloader

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr int kTries = 10;

bool IsUploadFile(const std::string& file) {
  return file.size() >= 4 && (file.substr(file.size() - 4) == ".trk" || file.substr(file.size() - 4) == ".TRK");
}
bool IsPackageFile(const std::string& file) { return moduleloader::EndsWithNoCase(file, ".fsp"); }

}  // namespace

// The device checks of the package reader, sent through the dialog's own
// exchange (50 ms per try); an abort is an answer whose first byte is 0x80.
class CModuleLoaderDlg::Sdo : public SdoRequestLink {
 public:
  explicit Sdo(CModuleLoaderDlg& dlg) : dlg_(dlg) {}
  bool SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint8_t (&reply)[8], bool waitReply) override {
    if (!waitReply) return dlg_.SdoExchange(node, request, 0);
    const bool ok = dlg_.SdoExchange(node, request, 50);
    const KVX_CAN_MSG r = dlg_.m_link.Reply();
    std::memcpy(reply, r.msg, 8);
    return ok || (r.msg[0] == 0x80 && std::memcmp(r.msg + 1, request.Bytes() + 1, 3) == 0);
  }

 private:
  CModuleLoaderDlg& dlg_;
};

BEGIN_MESSAGE_MAP(CModuleChannelDlg, CDialog)
ON_WM_CLOSE()
END_MESSAGE_MAP()

void CModuleChannelDlg::EndChannel() {
  // Closes the channel just when this dialog's link is the receiver, so a channel that serves
  // another receiver is left alone. The closing handlers and the destructor can therefore all call
  // it.
  if (g_canReceiver == &m_link) CloseCanChannel();
}

// A handle of -1 means that no channel is open. On GaveUp the dialog has already been ended, so
// the caller must return at once; on Retry it has to arrange the next attempt itself.
CModuleChannelDlg::ChannelOpen CModuleChannelDlg::OpenOrAsk(int channelMode) {
  if (g_canHandle != -1) return ChannelOpen::Open;
  if (OpenCanChannel(channelMode, &m_link)) {
    g_canLinkStatus = CAN_LINK_IDLE;
    return ChannelOpen::Open;
  }
  if (AfxMessageBox(L"Try again?", MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) {
    EndChannel();
    EndDialog(-2);
    return ChannelOpen::GaveUp;
  }
  return ChannelOpen::Retry;
}

void CModuleChannelDlg::DropRemovedChannel() {
  if (g_canLinkStatus == CAN_LINK_REMOVED) CloseCanChannel();
}

// Runs the steps with the link marked as searching. False means that a close asked for meanwhile
// has now been carried out, and the caller must not go on working with the dialog.
bool CModuleChannelDlg::Search(const std::function<void()>& steps) {
  m_link.Resume();
  m_searching = true;
  m_link.waitsAsBusyWork = true;
  // The destructor puts the flags back, so they are reset even if the steps throw.
  struct Done {
    CModuleChannelDlg& dlg;
    ~Done() {
      dlg.m_link.waitsAsBusyWork = false;
      dlg.m_searching = false;
      dlg.m_link.Resume();
    }
  };
  {
    // This scope must close before the stored request runs. With m_searching still set, the
    // handler would store itself again instead of closing.
    Done done{*this};
    steps();
  }
  if (!m_endAsked) return true;
  // The request is moved out and the member emptied before the call, because a moved-from
  // std::function is not sure to be empty and a leftover would close the dialog after a later
  // search.
  const std::function<void()> end = std::move(m_endAsked);
  m_endAsked = nullptr;
  end();
  return false;
}

bool CModuleChannelDlg::Search(const std::function<void()>& steps, std::initializer_list<int> waiting) {
  std::vector<std::pair<CWnd*, BOOL>> buttons;
  for (int id : waiting)
    if (CWnd* button = GetDlgItem(id)) {
      // Notes the state of each button, so that one which was already disabled before the search
      // stays disabled after it.
      buttons.emplace_back(button, button->IsWindowEnabled());
      button->EnableWindow(FALSE);
    }
  const bool goesOn = Search(steps);
  // The close carried out inside Search may have taken the windows down, hence the handle test for
  // each button.
  for (const auto& [button, enabled] : buttons)
    if (button->GetSafeHwnd()) button->EnableWindow(enabled);
  return goesOn;
}

// True tells the handler to return, because its work is stored for later. The first request wins:
// Cancel followed by the window's close button still ends as Cancel. Each call cancels the link,
// so the running exchange need not use up its tries.
bool CModuleChannelDlg::EndAfterSearch(std::function<void()> end) {
  if (!m_searching) return false;
  if (!m_endAsked) m_endAsked = std::move(end);
  m_link.Cancel();
  return true;
}

void CModuleChannelDlg::OnOK() {
  // When Search calls the stored lambda, m_searching is already false, so this same handler passes
  // the test and closes the dialog.
  if (EndAfterSearch([this] { OnOK(); })) return;
  EndChannel();
  CDialog::OnOK();
}

void CModuleChannelDlg::OnCancel() {
  if (EndAfterSearch([this] { OnCancel(); })) return;
  EndChannel();
  CDialog::OnCancel();
}

void CModuleChannelDlg::OnClose() {
  if (EndAfterSearch([this] { OnClose(); })) return;
  EndChannel();
  CDialog::OnClose();
}

BEGIN_MESSAGE_MAP(CModuleLoaderDlg, CModuleChannelDlg)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_MODULE_LOAD, &CModuleLoaderDlg::OnLoad)
ON_BN_CLICKED(IDC_MODULE_INSTALL, &CModuleLoaderDlg::OnInstall)
ON_BN_CLICKED(IDC_MODULE_DELETE, &CModuleLoaderDlg::OnDelete)
ON_BN_CLICKED(IDC_RTLS_EXIT, &CModuleLoaderDlg::OnButton1716)
ON_BN_CLICKED(IDC_SCC_EXIT, &CModuleLoaderDlg::OnButton1708)
ON_NOTIFY(TVN_SELCHANGED, IDC_MODULE_TREE, &CModuleLoaderDlg::OnSelChangedTree)
END_MESSAGE_MAP()

CModuleLoaderDlg::CModuleLoaderDlg(const ModuleLoaderMember& member, CWnd* parent)
    : CModuleChannelDlg(member.templateId, parent),
      m_channelMode(member.channelMode),
      m_member(member),
      m_loader(new CTivaProcess) {
  RegisterModuleResources();
  // CANopen nodes announce themselves on 0x700 plus the node number, so node 0x23 is heard on
  // 0x723. The frame's data is not looked at: a frame with this id is enough to set m_booted.
  const std::uint32_t bootUpId = 0x700u + member.node;
  m_link.onFrame = [this, bootUpId](const KVX_CAN_MSG& frame) {
    if (frame.id == bootUpId) m_booted = true;
  };
}

// The channel is closed while m_link still exists, since the receiver pointer refers to that
// member.
CModuleLoaderDlg::~CModuleLoaderDlg() {
  EndChannel();
  delete m_loader;
}

void CModuleLoaderDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MODULE_TREE, m_tree);
  DDX_Control(pDX, IDC_MODULE_DEVICES, m_deviceList);
}

// ------------------------------------------------------------------ SDO layer

bool CModuleLoaderDlg::SdoExchange(std::uint8_t node, const sdo::Request& request, DWORD timeoutMs) {
  m_refused = false;
  if (timeoutMs == 0) {
    if (m_link.Send(node, request)) return true;
    AfxMessageBox(L"Unable to send SDO");
    return false;
  }
  switch (m_link.Exchange(node, request, timeoutMs, kTries)) {
    case ModuleCanLink::Result::kOk:
      return true;
    case ModuleCanLink::Result::kAborted: {
      const KVX_CAN_MSG reply = m_link.Reply();
      if (std::memcmp(reply.msg + 1, request.Bytes() + 1, 3) == 0) {
        const std::uint32_t code = support::load_le32(reply.msg + 4);
        if (code == 0x08000024) AfxMessageBox(L"No Data exists for log file.");
        if (code == 0x08000021) m_refused = true;
      }
      return false;
    }
    default:
      return false;
  }
}

void CModuleLoaderDlg::WaitBootUp() {
  // Polls without sleeping, against a steady clock.
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010
  // it gives 32 ms.
  while (!m_booted && GetTickCount() - start < m_bootUpWaitMs) {
  }
}

bool CModuleLoaderDlg::RequestBootMode() {
  Sleep(50);
  const sdo::Request request = sdo::Download({0x1F51, 1}, std::uint8_t(0));
  // Cleared before the request: a boot-up that follows the answer closely
  // must not be lost to a clear after the answer.
  m_booted = false;
  if (!SdoExchange(m_member.node, request, 50)) {
    const KVX_CAN_MSG reply = m_link.Reply();
    if (reply.msg[0] == 0x80 && std::memcmp(reply.msg + 1, request.Bytes() + 1, 3) == 0)
      AfxMessageBox(L"Abort SDO received to Boot request");
    else if (m_member.bootFailureMessage)
      AfxMessageBox(L"Did not receive boot request response.");
    return false;
  }
  return true;
}

bool CModuleLoaderDlg::StartModuleProgram() {
  m_booted = false;  // before the request, as for the boot request
  return SdoExchange(m_member.node, sdo::Download({0x1F51, 1}, std::uint8_t(1)), 50);
}

bool CModuleLoaderDlg::ReadSoftwareVersion() {
  if (SdoExchange(m_member.node, sdo::Upload({0x100A, 0}), 500)) {
    const KVX_CAN_MSG reply = m_link.Reply();
    CString text;
    for (int i = 4; i < 8; ++i) text += wchar_t(reply.msg[i]);
    m_deviceList.SetItemText(0, 1, text);
    return true;
  }
  if (m_member.versionFailureShowsUnknown) m_deviceList.SetItemText(0, 1, L"????");
  if (m_member.alwaysBoot) return true;
  return RequestBootMode();
}

// ------------------------------------------------------------- block download

bool CModuleLoaderDlg::InitiateBlockDownload(std::uint32_t size) {
  if (!SdoExchange(m_member.node, sdo::BlockDownloadStartSizeMsbFirst({0x1F50, 1}, size), 1000)) return false;
  const KVX_CAN_MSG reply = m_link.Reply();
  if (reply.msg[1] == 0x50 && reply.msg[2] == 0x1F && reply.msg[3] == 0x01) m_moduleBlockSize = reply.msg[4];
  return reply.msg[0] == 0xA0;
}

bool CModuleLoaderDlg::EndBlockDownload(int unusedBytes) {
  return SdoExchange(m_member.node, sdo::BlockDownloadEnd(unsigned(unusedBytes)), 50);
}

bool CModuleLoaderDlg::BlockDownload(MemFile& stream) {
  const auto size = std::uint32_t(stream.GetLength());
  stream.SeekToBegin();
  const wchar_t* error = L"Acknowledge timeout.";
  bool ok = false;
  WaitBootUp();
  // A member with waitsWithoutBootUp goes on once the wait has run out, even if no boot-up frame
  // was seen.
  if ((m_booted || m_member.waitsWithoutBootUp) && InitiateBlockDownload(size)) {
    CProgressDlg progress(TRUE);
    progress.Create(this);
    progress.SetWindowText(L"Loading Software Version ");
    progress.SetStatus(L"Loading ");
    progress.SetRange32(0, int(size));
    progress.SetPos(0);
    int lastBytes = 0;
    bool failed = !moduleloader::SendBlocks(m_link, m_member.node, stream, {}, progress, &lastBytes);
    if (failed) error = L"Bad download Ack";
    if (!failed && !EndBlockDownload(7 - lastBytes)) {
      error = L"Bad End download Ack";
      failed = true;
    }
    progress.DestroyWindow();
    ok = !failed;
  }
  if (ok) return true;
  // A refused download stays without a message here, because LoadSelectedSoftware then tries a
  // second way.
  if (!m_refused) AfxMessageBox(error);
  return false;
}

// ------------------------------------------------------------ images and load

bool CModuleLoaderDlg::CheckModuleImage(std::string& name, std::uint8_t node, bool plain) {
  Sdo sdo(*this);
  // The loader borrows an object on this stack frame, so the pointer must be cleared before the
  // return.
  m_loader->link = &sdo;
  const bool ok = m_loader->CheckDeviceImage(name, node, plain);
  m_loader->link = nullptr;
  return ok;
}

bool CModuleLoaderDlg::ReadS37File(const std::string& path, MemFile& stream) {
  LoadFile file("");
  if (!LoadFile::Open(path, file)) {
    AfxMessageBox(file.TooLarge() ? ToCString(DeviceImage::FaultText(DeviceImage::Fault::kTooLarge))
                                  : L"Unable to open file.\n" + ToCString(path),
                  MB_ICONERROR);
    return false;
  }
  std::string text, line;
  while (file.ReadString(line))
    if (!line.empty()) text += line + "\n";  // empty lines are skipped
  return m_loader->ReadS3Records(text, stream);
}

bool CModuleLoaderDlg::ReadUploadFile(const std::string& path, MemFile& stream) {
  std::string bytes;
  const FileRead read = ReadUserFile(path, CMailboxCanopen::kMaxPackageEntry, bytes);
  if (!read) {
    // A missing file was refused without a word before; a larger one says so.
    if (read.fault == FileRead::Fault::kTooLarge) AfxMessageBox(ToCString(read.Text(path)), MB_ICONERROR);
    return false;
  }
  stream.Write(bytes.data(), bytes.size());
  // Passes on whether the reader got the complete file; LoadSelectedSoftware asks stream.Whole()
  // before it touches the module.
  stream.Seal(read.whole);
  return true;
}

// Reads and checks the file, brings the module into its boot loader and tries a direct download.
// If that is refused with abort 0x08000021, the module is asked which image it takes and the
// download is tried again.
void CModuleLoaderDlg::LoadSelectedSoftware(const std::string& path) {
  MemFile stream;
  const bool upload = IsUploadFile(path), package = IsPackageFile(path);
  const bool plain = !package;
  m_loader->tivaImage = true;
  bool read;
  if (upload)
    read = ReadUploadFile(path, stream);
  else if (package)
    read = m_loader->LoadPackageFile(path, stream);
  else
    read = ReadS37File(path, stream);
  if (!read) return;
  // The image is whole before the module is asked into its boot loader.
  DeviceImage checked = DeviceImage::Plain(CMailboxCanopen::kMaxPackageEntry);
  checked.Append(stream.GetLength());
  if (const DeviceImage::Fault fault = checked.Check(stream.Whole()); fault != DeviceImage::Fault::kNone) {
    AfxMessageBox(ToCString(DeviceImage::FaultText(fault)), MB_ICONERROR);
    return;
  }
  // Members that always boot are asked on each load. The others are asked just when no boot-up
  // frame has been noted yet.
  if (m_member.alwaysBoot) {
    if (!RequestBootMode()) return;
  } else if (!m_booted && !RequestBootMode()) {
    AfxMessageBox(L"Could not enter bootmode. Load failed.");
    return;
  }
  if (m_loader->tivaImage || plain) {
    if (BlockDownload(stream) && StartModuleProgram()) {
      AfxMessageBox(L"Download Success.");
      ReadSoftwareVersion();
    }
  } else {
    // Set by hand, so that such a package skips the direct download and takes the same second way
    // as a refused one.
    m_refused = true;
  }
  if (!m_refused) return;
  std::string name;
  if (CheckModuleImage(name, m_member.node, plain)) {
    if (plain) {
      if (BlockDownload(stream)) AfxMessageBox(L"Download Success.");
    } else {
      // The stream still holds what the first read put there, so it is emptied before the named
      // image is loaded.
      stream.Clear();
      if (m_loader->LoadImageFile(path, name, stream)) {
        if (BlockDownload(stream)) AfxMessageBox(L"Download Success.");
      } else {
        AfxMessageBox(L"Could not process load file. Download failed.");
      }
    }
  } else if (plain && !m_member.waitsWithoutBootUp) {
    AfxMessageBox(L"Incompatible Software Selected.");
  }
  // The module was sent into its boot loader above, so it is started again whichever way the
  // second attempt ended, and the shown version is read afresh.
  StartModuleProgram();
  ReadSoftwareVersion();
}

// ---------------------------------------------------------------- the library

std::string CModuleLoaderDlg::FolderPath() const {
  return LibraryFolder(g_ProgramFolder, std::string("\\") + m_member.folder);
}

// The lambda captures nothing and gets the member through the context pointer instead. Entries go
// in at the top of the tree, so packages end up above S37 files, and uploads, where listed, above
// both.
void CModuleLoaderDlg::FillSoftwareTree() {
  std::vector<moduleloader::LibraryGroup> groups;
  auto text = [](const std::string& file, const void* member) {
    return moduleloader::EntryText(*static_cast<const ModuleLoaderMember*>(member), file);
  };
  for (const char* extension : {".S37", ".fsp", ".trk"})
    if (std::string(extension) != ".trk" || m_member.listsUploads)
      groups.push_back({std::string(m_member.prefix) + "*" + extension, text, &m_member});
  moduleloader::FillLibraryTree(m_tree, FolderPath(), groups, &m_entryFiles, &m_folderName);
  Invalidate();
}

void CModuleLoaderDlg::ShowSoftwareTree() {
  FillSoftwareTree();
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  m_tree.ShowWindow(SW_SHOW);
}

void CModuleLoaderDlg::OnSelChangedTree(NMHDR*, LRESULT* result) {
  m_entryName.clear();
  m_selectedFile.clear();
  HTREEITEM item = m_tree.GetSelectedItem();
  HTREEITEM parent = item ? m_tree.GetParentItem(item) : nullptr;
  if (parent) {
    const CString text = m_tree.GetItemText(item);
    SetDlgItemText(IDC_MODULE_SELECTED, text);
    m_entryName = "\\" + FromCString(text);
    m_folderName = FromCString(m_tree.GetItemText(parent));
    // The file comes from the item's index, not from its text, since EntryText has removed the
    // extension and may have added a suffix.
    m_selectedFile = moduleloader::SelectedLibraryFile(m_tree, m_entryFiles);
  } else {
    SetDlgItemText(IDC_MODULE_SELECTED, L"");
  }
  if (result) *result = 0;
}

// Each entry acts on its own file: two files whose names differ only in the
// letter case of their extension are two entries, each loaded and deleted
// on its own.
std::string CModuleLoaderDlg::EntryFile(bool) const {
  if (m_selectedFile.empty()) return {};
  return JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + m_folderName), "\\" + m_selectedFile);
}

void CModuleLoaderDlg::OnLoad() {
  CString box;
  if (!moduleloader::VersionSelected(*this, IDC_MODULE_SELECTED, m_selectedFile, &box)) return;
  // The location and SCC modules offer no load of a read-back image.
  if (m_member.alwaysBoot && IsUploadFile(m_selectedFile)) return;
  LoadSelectedSoftware(EntryFile(false));
}

void CModuleLoaderDlg::OnInstall() {
  const CString pattern = m_member.installPattern;
  if (!moduleloader::InstallLibraryFiles(
          this, L"S37;fsp", pattern, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST))
    return;
  FillSoftwareTree();
}

void CModuleLoaderDlg::OnDelete() {
  CString box;
  if (!moduleloader::VersionSelected(*this, IDC_MODULE_SELECTED, m_selectedFile, &box)) return;
  if (m_member.alwaysBoot && IsUploadFile(m_selectedFile)) return;
  const std::string path = EntryFile(true);
  if (AfxMessageBox(L"Delete Version " + box, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  moduleloader::DeleteLibraryFile(path);
  SetDlgItemText(IDC_MODULE_SELECTED, L"");
  // Without this, Load could still act on the file that was just deleted.
  m_selectedFile.clear();
  FillSoftwareTree();
}

// ------------------------------------------------------------------- the life

BOOL CModuleLoaderDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // OpenOrAsk keeps a channel that is already open, so an earlier one is closed here to let the
  // timer open it in this member's mode.
  CloseCanChannel();
  moduleloader::SetUpDeviceList(m_deviceList, {m_member.deviceRow});
  ShowSoftwareTree();
  SetTimer(kTimer, 1, nullptr);
  Sleep(20);
  return TRUE;
}

// Works as a chain of single shots: the timer is stopped on entry and set again at the end, so
// message boxes and searches that handle messages cannot start a second pass.
void CModuleLoaderDlg::OnTimer(UINT_PTR id) {
  if (id != kTimer) {
    CDialog::OnTimer(id);
    return;
  }
  KillTimer(kTimer);
  const ChannelOpen open = OpenOrAsk(m_channelMode);
  if (open == ChannelOpen::GaveUp) return;
  if (open == ChannelOpen::Retry && !m_member.alwaysBoot) {
    SetTimer(kTimer, 100, nullptr);
    return;
  }
  DropRemovedChannel();
  if (m_versionPending && g_canHandle >= 0) {
    // Cleared before the search, so the version is asked for once per dialog, whatever the
    // outcome.
    m_versionPending = false;
    bool found = false;
    if (!Search([&] { found = ReadSoftwareVersion(); }, {IDC_MODULE_LOAD, IDC_MODULE_INSTALL, IDC_MODULE_DELETE}))
      return;
    if (!found) {
      EndChannel();
      EndDialog(-2);
      AfxMessageBox(L"Unable to communicate with BWM.");
      return;
    }
  }
  // Ten seconds later the next pass checks the channel again and reopens it if the handle has gone
  // back to -1.
  SetTimer(kTimer, 10000, nullptr);
}

// Control 1716 is the location module's Exit and the wake module's upload
// button, which has no action; 1708 is the SCC module's Exit.
void CModuleLoaderDlg::OnButton1716() {
  if (m_member.exitId == IDC_RTLS_EXIT) OnExit();
}

void CModuleLoaderDlg::OnButton1708() {
  if (m_member.exitId == IDC_SCC_EXIT) OnExit();
}

void CModuleLoaderDlg::OnExit() {
  if (EndAfterSearch([this] { OnExit(); })) return;
  EndChannel();
  EndDialog(IDOK);
}
