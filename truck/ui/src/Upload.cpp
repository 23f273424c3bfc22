#include "truck/ui/Upload.h"

#include <windows.h>
#include <w32/paths.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/LoadImage.h"
#include "truck/UsbLink.h"
#include "support/ByteOrder.h"

// Written with the page number by the non-S12 branch of UploadSoftware before it reads that page
// through the 0x4000 window.
std::uint16_t g_VmPageRegister = 0xB040;

namespace {

// Same values as the Win32 MB_ and ID constants, so they combine by or: kOkCancel | kErrorIcon is
// 0x11.
constexpr unsigned kOk = 0x00, kOkCancel = 0x01, kYesNo = 0x04, kErrorIcon = 0x10;
constexpr int kIdOk = 1, kIdYes = 6;

// Only s is folded, so end must be given in lower case: "A.TRK" matches ".trk". The length test
// keeps the subtraction from s.end() inside the string.
bool EndsWithNoCase(const std::string& s, const char* end) {
  const std::string e(end);
  if (s.size() < e.size()) return false;
  return std::equal(e.begin(), e.end(), s.end() - static_cast<std::ptrdiff_t>(e.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Reads a load file into the link's image records: a ".trk" file holds them
// already, any other is an S-record file. The file is read by the bounded
// reader (a load file's bound); the image is sealed only when its file was
// read to its end: the S-records' end record, or a ".trk" file's last byte,
// whose whole records the loaders' check asks for.
bool OpenLoadFile(const std::string& path, MemFile& image) {
  // When the path cannot be resolved, it is tried as it was given.
  const std::string local = [&] {
    char resolved[4096];
    return W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
  }();
  std::string bytes;
  const FileRead read = ReadUserFile(local, ::LoadFile::kMaxLength, bytes);
  if (!read) {
    LinkMessageBox(read.fault == FileRead::Fault::kOpen ? "Unable to open " + path : read.Text(path), kErrorIcon);
    return false;
  }
  if (EndsWithNoCase(path, ".trk")) {
    image.Write(bytes.data(), bytes.size());
    image.SeekToBegin();
    image.Seal(read.whole);
    return true;
  }
  ::LoadFile text(std::move(bytes));
  if (!g_pErgIf->ReadSRecordFile(image, text)) {
    LinkMessageBox("Software load file incomplete. ", kErrorIcon);
    return false;
  }
  image.SeekToBegin();
  return true;
}

// Flash that was erased reads as 0xFF, so such a block holds no data. An empty range counts as
// erased too.
bool AllErased(const std::uint8_t* data, std::size_t n) {
  return std::all_of(data, data + n, [](std::uint8_t b) { return b == 0xFF; });
}

// The upload's file: written beside the library file and moved into place
// only when the upload is complete, so that a lost link or a failure keeps
// the old file whole.
class UploadTarget {
 public:
  // Keeps two spellings of the path: m_path for the Win32 attribute calls, m_linux for the
  // standard library. The temporary name only adds a suffix, so both files share a directory and
  // the rename stays on one file system.
  explicit UploadTarget(const std::string& path) : m_path(path) {
    char resolved[4096];
    m_linux = W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
    m_temp = m_linux + ".part";
  }
  // Covers the early returns. After a successful Commit the temporary name is gone and the removal
  // does nothing.
  ~UploadTarget() { Discard(); }

  // The existence and read-only questions, then the new file.
  bool Prepare(const std::string& question, const std::string& createName) {
    const DWORD attributes = GetFileAttributesA(m_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (LinkMessageBox(question, kOkCancel | kErrorIcon) != kIdOk) return false;
      if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (LinkMessageBox("Existing file is is read only.\nDo you still want to Upload?", kYesNo | kErrorIcon) !=
            kIdYes)
          return false;
        SetFileAttributesA(m_path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
      }
    }
    m_out.open(m_temp, std::ios::binary | std::ios::trunc);
    if (!m_out) {
      LinkMessageBox("Failed to create " + createName, kOk);
      return false;
    }
    return true;
  }
  void Write(const std::uint8_t* data, std::size_t n) { m_out.write(reinterpret_cast<const char*>(data), n); }
  bool Commit() {
    m_out.close();
    std::error_code ec;
    std::filesystem::rename(m_temp, m_linux, ec);
    if (ec || m_out.fail()) {
      Discard();
      LinkMessageBox("Communications Lost: Upload ABORTED.", kErrorIcon);
      return false;
    }
    return true;
  }
  void Discard() {
    if (m_out.is_open()) m_out.close();
    std::error_code ec;
    std::filesystem::remove(m_temp, ec);
  }

 private:
  std::string m_path, m_linux, m_temp;
  std::ofstream m_out;
};

// The progress window of an upload, by absolute positions.
class UploadProgress {
 public:
  // The uploads create this after Prepare, so the questions come before the window, and each way
  // out of the function closes it.
  UploadProgress() { CurrentLinkProgress().Open("Uploading...", "Uploading software"); }
  ~UploadProgress() { CurrentLinkProgress().Close(); }
  void Range(int low, int high) { CurrentLinkProgress().SetRange(low, high); }
  // SetPos wants an absolute position, so the running sum lives in m_pos, and Set moves the base
  // for later offsets.
  void Offset(int delta) { CurrentLinkProgress().SetPos(m_pos += delta); }
  void Set(int pos) { CurrentLinkProgress().SetPos(m_pos = pos); }

 private:
  int m_pos = 0;
};

struct LinkLost {};

// Copies VmImageRecord::kData bytes whatever the caller has read, so data must be at least that
// long.
void AppendRecord(UploadTarget& file, std::uint8_t page, std::uint16_t address, const std::uint8_t* data) {
  VmImageRecord r;
  r.count = VmImageRecord::kData;
  r.page = page;
  r.address = address;
  std::copy(data, data + VmImageRecord::kData, r.data);
  std::uint8_t record[VmImageRecord::kSize];
  r.Encode(record);
  file.Write(record, sizeof record);
}

// Returns false in every case, so a caller can leave with it directly. The partial file is removed
// before the box waits for the user.
bool LostLink(UploadTarget& file) {
  file.Discard();
  LinkMessageBox("Communications Lost: Upload ABORTED.", kErrorIcon);
  return false;
}

}  // namespace

bool CUpload::ProgramVmFile(const std::string& path, const std::string& version) {
  MemFile image;
  if (!OpenLoadFile(path, image)) return false;
  // Nothing on the controller changes (its FPGA neither) before the image
  // is known to fit.
  if (!g_pErgIf->AcceptImage(image)) return false;
  if (beforeChange) beforeChange();
  if (g_commType == CommType::kLegacyVm) g_pComm->EnableRts();
  try {
    if (g_commType == CommType::kLegacyVm) {
      g_pErgIf->Connect(true);
      if (!g_pErgIf->ProgramFpga(image, image.GetLength())) {
        LinkMessageBox("Incorrect FPGA data size. ", kErrorIcon);
        return false;
      }
      // The same image serves the FPGA and the software, so the second pass must start at the
      // first record again.
      image.SeekToBegin();
    }
    return g_pErgIf->ProgramSoftware(image, version);
  } catch (const CComm::CommErr&) {
    LinkMessageBox("Communications lost: Software not loaded", kErrorIcon);
    return false;
  }
}

bool CUpload::LoadVmFile(const std::string& path, const std::string& version) {
  MemFile image;
  if (!OpenLoadFile(path, image) || !g_pErgIf->AcceptImage(image)) return false;
  try {
    if (beforeChange) beforeChange();
    return g_pErgIf->LoadTruckSoftware(image, version);
  } catch (const CComm::CommErr&) {
    LinkMessageBox("Communications lost: Software not loaded", kErrorIcon);
    return false;
  }
}

bool CUpload::EraseAndLoadVmFile(const std::string& path, const std::string& version) {
  MemFile records;
  if (!OpenLoadFile(path, records)) return false;
  MemFile blocks;
  // A ".trk" file is taken as flash blocks already, while S-record data must first be regrouped
  // into them.
  if (EndsWithNoCase(path, ".trk")) {
    blocks = records;
  } else if (!g_pErgIf->BuildFlashBlocks(records.Data().data(), records.GetLength(), blocks, records.Whole())) {
    LinkMessageBox("Software load file incomplete. ", kErrorIcon);
    return false;
  }
  blocks.SeekToBegin();
  // The module is unlocked only for an image that fits.
  if (!g_pErgIf->AcceptBlocks(blocks)) return false;
  try {
    if (beforeChange) beforeChange();
    // The link object is made on first use and stays in g_pErgIf for later calls.
    if (!g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink = new CUsbLink();
    g_pErgIf->m_pUsbLink->SendUnlock();
    LinkSleep(800);
    g_pErgIf->m_pUsbLink->Connect();
    return g_pErgIf->EraseAndLoad(blocks, version);
  } catch (const CComm::CommErr&) {
    LinkMessageBox("Communications lost: Software not loaded", kErrorIcon);
    return false;
  }
}

bool CUpload::UploadSoftware(const std::string& version, const std::string& folder, const std::string& fileName) {
  // The folder is joined to the file name without a separator, so it must end with one.
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  UploadTarget file(folder + fileName);
  if (!file.Prepare("Uploaded Version " + version + " Upload" + " Already EXISTS!\nReplace?", fileName)) return false;
  UploadProgress progress;
  // Seven pages of 0x4000 bytes, each worth 512 progress steps: 7 * 512 = 3584.
  int firstPage = 0, lastPage = 6, range = 3584;
  std::uint16_t windowStart = 0x4000, windowEnd = 0x8000;
  if (g_commType == CommType::kS12Vm) {
    windowStart = 0x8000;
    windowEnd = 0xC000;
    lastPage = 63;
    // Pages are 16 KiB and end at 63, so a size of 128 needs 8 pages (56 to 63) and a range of 8 *
    // 512 = 4096; 512 needs 32 pages, and any other size is treated as 16.
    firstPage = g_flashSize == 128 ? 56 : g_flashSize == 512 ? 32 : 48;
    range = g_flashSize == 128 ? 4096 : g_flashSize == 512 ? 16384 : 8192;
  }
  progress.Range(0, range);
  if (g_commType == CommType::kS12Vm && !g_pErgIf->ReadAddressTable()) return LostLink(file);
  try {
    for (int page = firstPage; page <= lastPage; ++page) {
      std::uint32_t address = windowStart;
      if (g_commType == CommType::kS12Vm) {
        g_pErgIf->WriteByte(g_pErgIf->m_pageSelectAddress, static_cast<std::uint8_t>(page));
        std::uint16_t first = 0;
        // A true result skips the page, and its whole share of the progress is credited at once.
        if (g_pErgIf->RunVmCommand(static_cast<std::uint8_t>(page), &first)) {
          progress.Offset(512);
          continue;
        }
        // Rounds down to a 32-byte row, so 0x9234 becomes 0x9220; an address outside the window
        // falls back to its start.
        address = first & ~0x1Fu;
        if (address < windowStart || address >= windowEnd) address = windowStart;
        // Credits the skipped rows. Starting at 0x9000 gives 0x1000 / 32 = 128, and the six
        // 2048-byte steps left add 6 * 64 = 384, which makes the page's 512.
        progress.Offset(static_cast<int>((address - 0x8000) / 32));
      } else {
        g_pErgIf->WriteByte(g_VmPageRegister, static_cast<std::uint8_t>(page));
      }
      for (; address < windowEnd; address += 32) {
        if (address % 2048 == 0) progress.Offset(64);
        std::uint8_t data[32];
        if (!g_pErgIf->ReadBytes(static_cast<std::uint16_t>(address), data, 32, 0)) return LostLink(file);
        // Erased rows are left out, so a gap in the file's addresses stands for 0xFF.
        if (!AllErased(data, 32))
          AppendRecord(file, static_cast<std::uint8_t>(page), static_cast<std::uint16_t>(address), data);
      }
    }
  } catch (const CComm::CommErr&) {
    return LostLink(file);
  }
  return file.Commit();
}

bool CUpload::UploadSoftwareUsb(const std::string& version, const std::string& folder, const std::string& fileName) {
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  UploadTarget file(folder + fileName);
  if (!file.Prepare("Uploaded Version " + version + " Upload" + " Already EXISTS!\nReplace?", fileName)) return false;
  UploadProgress progress;
  progress.Range(0, 512);
  if (!g_pErgIf->ReadAddressTable()) return LostLink(file);
  try {
    // The status at 0x0106 after a probe: 0x80 when the range holds nothing.
    auto probe = [&](const std::uint16_t* words, int count, std::uint8_t& status) {
      g_pErgIf->WriteWords(g_pErgIf->m_eraseRoutine, words, count);
      return g_pErgIf->ReadBytes(0x0106, &status, 1, 0);
    };
    std::uint32_t address = 0x780000;
    std::uint8_t status = 0;
    const std::uint16_t first[1] = {0x0278};
    if (!probe(first, 1, status)) return LostLink(file);
    if (status == 0x80) {
      progress.Set(128);
      address = 0x7A0000;
      const std::uint16_t second[1] = {0x027A};
      if (!probe(second, 1, status)) return LostLink(file);
      if (status == 0x80) {
        progress.Set(256);
        address = 0x7C0000;
        // Looks for the first 0x400 block that is not blank. For 0x7C0000 the words are 0x037C,
        // 0x0000 and 0x0080. If all 252 are blank, address ends at 0x7FF000, which still leaves
        // page 0xFF to read.
        for (int i = 0; i < 252; ++i) {
          const std::uint16_t words[3] = {static_cast<std::uint16_t>(0x0300 + (address >> 16)),
                                          static_cast<std::uint16_t>(address & 0xFFFF), 0x0080};
          if (!probe(words, 3, status)) return LostLink(file);
          if (status != 0x80) break;
          address += 0x400;
          progress.Offset(1);
        }
      }
    }
    // Turns the found address into an 8-bit page number: 0x780000 / 16384 is 0x1E0, so the lowest
    // page is 0xE0. The 32 pages up to 0xFF take 16 steps each, which fills the range of 512;
    // blank areas were credited during the probes.
    const int lowest = static_cast<int>((address / 16384) % 256);
    for (int page = 0xFF; page >= lowest; --page) {
      for (std::uint32_t a = 0x8000; a <= 0xBFE0; a += 32) {
        if (a % 1024 == 0) progress.Offset(1);
        std::uint8_t data[32];
        if (!g_pErgIf->ReadBytes(static_cast<std::uint16_t>(a), data, 32, static_cast<std::uint8_t>(page)))
          return LostLink(file);
        if (!AllErased(data, 32))
          AppendRecord(file, static_cast<std::uint8_t>(page), static_cast<std::uint16_t>(a), data);
      }
    }
  } catch (const CComm::CommErr&) {
    return LostLink(file);
  }
  return file.Commit();
}

bool CUpload::UploadModuleSoftware(const std::string& path) {
  UploadTarget file(path);
  if (!file.Prepare(path + " Already EXISTS!\nReplace?", path)) return false;
  UploadProgress progress;
  progress.Range(0, 0x80000);
  CUsbLink* usb = g_pErgIf->m_pUsbLink;
  const std::uint32_t status = usb ? usb->ReadStatus() : 0;
  if (status == 0) return LostLink(file);
  const std::uint32_t end = status + 0x800;
  // The 32-bit sum wraps to zero for a status of 0xFFFFF800; this exit shows no message.
  if (end == 0) {
    file.Discard();
    return false;
  }
  // Lays out a fixed-size block: count, address bits 16 to 23, the low 16 bits little-endian, then
  // data. Address 0x14000 gives 0x01, 0x00, 0x40 after the count. Unused bytes stay 0xFF, like
  // erased flash.
  auto append = [&](std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    std::uint8_t record[kFlashBlockSize];
    std::fill(record, record + sizeof record, 0xFF);
    record[0] = static_cast<std::uint8_t>(count);
    record[1] = static_cast<std::uint8_t>(address >> 16);
    support::store_le16(record + 2, static_cast<std::uint16_t>(address));
    std::copy(data, data + count, record + 4);
    file.Write(record, sizeof record);
  };
  if (end > 0x4000) {
    progress.Range(0, static_cast<int>(end - 0x4000));
    try {
      std::uint32_t address = 0x4000;
      std::uint8_t data[kFlashBlockData];
      for (; address + kFlashBlockData <= end; address += kFlashBlockData) {
        progress.Offset(kFlashBlockData);
        if (!g_pErgIf->ReadMemory32(address, data, kFlashBlockData)) return LostLink(file);
        if (!AllErased(data, kFlashBlockData)) append(address, data, kFlashBlockData);
      }
      // Fewer than kFlashBlockData bytes are left here, so they fit the same buffer.
      if (end > address) {
        const std::size_t rest = end - address;
        if (!g_pErgIf->ReadMemory32(address, data, static_cast<int>(rest))) return LostLink(file);
        if (!AllErased(data, rest)) append(address, data, rest);
      }
    } catch (const CComm::CommErr&) {
      return LostLink(file);
    }
  }
  return file.Commit();
}
