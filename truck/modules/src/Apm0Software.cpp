#include "truck/modules/Apm0Software.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "truck/Comm.h"
#include "truck/DeviceImage.h"
#include "truck/LoadImage.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "support/ByteOrder.h"

const LibraryMember CApm0Software::kMember{"BSM",
                                           "ModelAPM00",
                                           ".hex",
                                           "LPU",
                                           3,
                                           "BSM Software Version ",
                                           "BSM Software Version ",
                                           false,
                                           L"BSM*.hex;BSM*.fsp",
                                           L"hex;fsp",
                                           IDC_BSM_VERSION,
                                           IDC_BSM_SELECTED,
                                           IDC_BSM_TREE,
                                           IDC_BSM_LOAD,
                                           IDC_BSM_INSTALL,
                                           IDC_BSM_DELETE,
                                           IDC_BSM_UPLOAD};

CApm0Software::CApm0Software(CWnd* parent) : CDialog(IDD_APM0_SOFTWARE, parent), m_library(*this, kMember) {
  RegisterModuleResources();
  // The library calls back into Load with the entry picked; it is a member, so the captured
  // pointer lives as long as it does.
  m_library.load = [this](const CString& entry, const std::string& path) { Load(entry, path); };
}

CApm0Software::~CApm0Software() = default;

void CApm0Software::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  m_library.Exchange(pDX);
}

BOOL CApm0Software::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The upload button has no handler.
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) != IDC_BSM_UPLOAD && m_library.OnCommand(LOWORD(wParam)))
    return TRUE;
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CApm0Software::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (m_library.OnNotify(reinterpret_cast<NMHDR*>(lParam), pResult)) return TRUE;
  return CDialog::OnNotify(wParam, lParam, pResult);
}

BOOL CApm0Software::OnInitDialog() {
  CDialog::OnInitDialog();
  // Read once, here, so the owner has to set hideUpload before DoModal.
  if (hideUpload)
    if (CWnd* upload = GetDlgItem(IDC_BSM_UPLOAD)) upload->ShowWindow(SW_HIDE);
  m_library.FillSoftwareTree();
  m_library.ShowTree();
  return TRUE;
}

void CApm0Software::Load(const CString& entry, const std::string& path) {
  // Drops the three-letter prefix: "BSM12.05" gives "12.05", and a shorter entry gives an empty
  // text.
  const CString version = entry.Mid(std::min(3, entry.GetLength()));
  const CString question = L"BSM Software Version " + version + L" will be Loaded.\nAre you sure?";
  if (CModuleLibrary::IsUploadEntry(entry)) {
    AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION);  // nothing follows
    return;
  }
  // Packages go to the library before the question below, so this method asks nothing for them.
  if (CModuleLibrary::IsPackageEntry(entry)) {
    m_library.LoadPackage(path);
    return;
  }
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  LoadFile file("");
  if (!LoadFile::Open(path, file)) {
    AfxMessageBox(ToCString(file.TooLarge() ? DeviceImage::FaultText(DeviceImage::Fault::kTooLarge)
                                            : "Unable to Open File " + path),
                  MB_ICONERROR);
    return;
  }
  std::vector<bsmload::HexRecord> records;
  std::optional<WholeFile> whole;
  const bsmload::HexResult read = bsmload::ReadHexFile(file, records, &whole);
  if (read != bsmload::HexResult::kOk) {
    // A checksum error shows two messages, this one and the general one after it.
    if (read == bsmload::HexResult::kChecksum) AfxMessageBox(L"Program load file checksum error. ", MB_ICONERROR);
    AfxMessageBox(L"Software load file incomplete. ", MB_ICONERROR);
    return;
  }
  // Before the module goes into its boot loader: records of the flash
  // pages written (the others are not the program's and stay out) hold
  // data, lie in those pages whole and give no byte twice.
  const std::uint64_t first = std::uint64_t{bsmload::kFirstPage} * 2048, end = (bsmload::kLastPage + 1ull) * 2048;
  DeviceImage checked({{first, end}});
  for (const auto& record : records)
    if (record.address >= first && record.address < end) checked.Add(record.address, record.data.size());
  if (const DeviceImage::Fault fault = checked.Check(whole); fault != DeviceImage::Fault::kNone) {
    AfxMessageBox(ToCString(DeviceImage::FaultText(fault)), MB_ICONERROR);
    return;
  }
  try {
    if (!LoadBsm(records)) AfxMessageBox(L"Unable to load truck software.", MB_ICONERROR);
  } catch (const CComm::CommErr&) {
    // The owner's link failed: the load ends without a message.
  }
}

// Needs the records in address order, as ReadHexFile leaves them: a page is sent as soon as a
// record of another page turns up, and coming back to it would send it again with 0xFF in place of
// the earlier bytes. The records are cleared on success.
bool CApm0Software::LoadBsm(std::vector<bsmload::HexRecord>& records) {
  CProgressDlg progress(TRUE);
  progress.Create(this);
  progress.SetWindowText(L"Progress");
  progress.SetStatus(L"Loading BSM with Software Version ");
  progress.SetRange32(0, int(records.size()));
  progress.SetStep(1);
  progress.SetPos(0);
  // Takes the progress window down on every way out, a thrown link error included.
  struct Close {
    CProgressDlg& p;
    ~Close() { p.DestroyWindow(); }
  } close{progress};

  std::uint8_t buffer[bsmload::kPageBytes];
  std::memset(buffer, 0xFF, sizeof buffer);
  int current = 0, position = 0;
  StartBoot();
  for (const auto& record : records) {
    progress.StepIt();
    // Address 6152 is word 3076, which is page 3, offset 4. Two words take three buffer bytes, so
    // its data starts at (4 / 2) * 3 = 6.
    const std::uint32_t word = record.address / 2;
    const int page = int(word / 1024), offset = int(word % 1024);
    if (page != current && page != 0) {
      if (!FlushPage(current, buffer)) return false;
      current = page;
    }
    // Set anew for each record, so a gap between records keeps its 0xFF fill.
    position = (offset / 2) * 3;
    for (std::size_t at = 0; at + 4 <= record.data.size(); at += 4) {
      for (int i = 0; i < 3; ++i) buffer[position++] = record.data[at + std::size_t(i)];
      // A record may run over the end of a page; the rest of it goes to the start of the next one.
      if (position >= bsmload::kPageBytes) {
        if (!FlushPage(current, buffer)) return false;
        ++current;
        position = 0;
      }
    }
  }
  // Position 0 means the loop has just sent the last page.
  if (position != 0 && !FlushPage(current, buffer)) return false;
  records.clear();
  FinishBoot();
  AfxMessageBox(L"BSM software load completed");
  return true;
}

bool CApm0Software::StartBoot() {
  const std::uint8_t message[8] = {0xFF, 0xFF, '#', 'P', 'R', 'O', 'G', '!'};
  channel->SendMessage8(message);
  Sleep(m_programModeWaitMs);
  std::uint8_t reply[8];
  // The reply is read but not judged; a module that did not enter its loader shows up when the
  // first page request fails.
  channel->ReceiveMessage8(reply);
  return true;
}

bool CApm0Software::FinishBoot() {
  const std::uint8_t message[8] = {0xF0, 0xF0, '#', 'E', 'X', 'I', 'T', '!'};
  channel->SendMessage8(message);
  return true;
}

bool CApm0Software::FlushPage(int page, std::uint8_t* buffer) {
  bool ok = true;
  // Pages outside the range are dropped and count as success, so the load goes on. The buffer is
  // refilled in either case, ready for the next page.
  if (page >= bsmload::kFirstPage && page <= bsmload::kLastPage) ok = WritePage(page, buffer);
  std::memset(buffer, 0xFF, bsmload::kPageBytes);
  return ok;
}

bool CApm0Software::WritePage(int page, const std::uint8_t* buffer) {
  if (!BeginPage(page)) return false;
  // 256 messages carry 1536 bytes: each has the word offset in its first two bytes and then six
  // program bytes. Offset 4 carries bytes 6 to 11.
  for (int offset = 0, at = 0; offset < 1024; offset += 4, at += 6) {
    std::uint8_t message[8] = {0, 0};
    support::store_be16(message, offset);
    std::memcpy(message + 2, buffer + at, 6);
    bool done = false;
    for (int attempt = 0; attempt < 13 && !done; ++attempt) {
      std::uint8_t reply[8] = {};
      if (!channel->SendMessage8(message)) continue;
      Sleep(2);
      // The module has to echo all eight bytes; anything else sends the same message again, 13
      // times at most.
      done = channel->ReceiveMessage8(reply) && std::memcmp(reply, message, 8) == 0;
    }
    if (!done) return false;
  }
  return EndPage(page);
}

bool CApm0Software::PageRequest(std::uint8_t kind, int page, DWORD waitMs) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Built anew for each attempt, because the reply is received into the same array. Bytes 4 to 6
    // go out as zero, so the request itself can't pass for the "RDY" answer when nothing was
    // received.
    std::uint8_t message[8] = {0x80, kind, 0, 0};
    support::store_be16(message + 2, page);
    channel->SendMessage8(message);
    Sleep(waitMs);
    channel->ReceiveMessage8(message);
    if (message[0] == 0x80 && message[1] == kind && message[4] == 'R' && message[5] == 'D' && message[6] == 'Y')
      return true;
  }
  return false;
}

bool CApm0Software::BeginPage(int page) { return PageRequest(0x21, page, 25); }

bool CApm0Software::EndPage(int page) { return PageRequest(0x10, page, 30); }
