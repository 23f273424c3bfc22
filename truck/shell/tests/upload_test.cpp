// Uploads of the vehicle manager's software into library files, against the
// simulated vehicle manager on the in-process port: the records byte for
// byte, the questions before an existing file is replaced, and a link lost
// midway, which keeps the old file.
#include <gtest/gtest.h>

#include "truck/DeviceImage.h"

#include <trucksim/vm.h>

#include "fake_comm.h"
#include "package_tools.h"
#include "truck/ErgIf.h"
#include "truck/UsbLink.h"
#include "truck/ui/Upload.h"
#include <w32/testing.h>

namespace {

struct RecordingProgress : LinkProgress {
  void Open(const std::string& caption, const std::string&) override { captions.push_back(caption); }
  void SetPos(int p) override { last = p; }
  void Close() override { ++closed; }
  std::vector<std::string> captions;
  int last = 0, closed = 0;
};

class Upload : public ::testing::Test {
 protected:
  Upload() : peer(vm) {
    api.port.attach(&peer);
    g_pComm = &comm;
    g_pErgIf = &erg;
    SetLinkProgress(&progress);
  }
  ~Upload() override { SetLinkProgress(nullptr); }
  void SetUp() override {
    ASSERT_TRUE(comm.Open());
    g_commType = 2;
    ASSERT_TRUE(erg.ReadAddressTable());
    g_flashSize = 256;
    folder = dir.file("model2C40") + "/";
  }
  // The records expected: count 32, page, address low first, data.
  static std::string Record(std::uint8_t page, std::uint16_t address, const trucksim::VmModel& vm) {
    std::string r = {char(0x20), char(page), char(address & 0xFF), char(address >> 8)};
    for (int i = 0; i < 32; ++i) r += char(vm.peek(std::uint16_t(address + i), page));
    return r;
  }

  w32::testing::TempDir dir{"truckshell-upload"};
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer;
  CComm comm;
  CErgIf erg;
  RecordingProgress progress;
  std::string folder;
};

TEST_F(Upload, RecordsOfTheProgrammedBlocksInPageAndAddressOrder) {
  for (int page = 0; page < 64; ++page)
    for (std::uint32_t a = 0x8000; a < 0xC000; ++a) vm.poke(std::uint16_t(a), std::uint8_t(page), 0xFF);
  vm.poke(0x9003, 50, 0x12);  // one byte: its whole block is written, 0xFF bytes included
  vm.poke(0xA100, 50, 0x00);
  vm.poke(0x8000, 63, 0x7E);
  vm.poke(0x8000, 20, 0x55);  // below the pages of a 256 KB memory
  CUpload upload;
  ASSERT_TRUE(upload.UploadSoftware("VM 08.6", folder, "2C400086.trk")) << state.messages.size();
  const std::string expected = Record(50, 0x9000, vm) + Record(50, 0xA100, vm) + Record(63, 0x8000, vm);
  EXPECT_EQ(flashtest::ReadFile(folder + "2C400086.trk"), expected);
  EXPECT_EQ(progress.captions, std::vector<std::string>{"Uploading..."});
  EXPECT_EQ(progress.closed, 1);
  EXPECT_TRUE(state.messages.empty());
}

TEST_F(Upload, AnErasedMemoryGivesAnEmptyFileAnd512StepsAPage) {
  for (int page = 0; page < 64; ++page)
    for (std::uint32_t a = 0x8000; a < 0xC000; ++a) vm.poke(std::uint16_t(a), std::uint8_t(page), 0xFF);
  CUpload upload;
  ASSERT_TRUE(upload.UploadSoftware("VM 08.6", folder, "empty.trk"));
  EXPECT_TRUE(std::filesystem::exists(folder + "empty.trk"));
  EXPECT_EQ(std::filesystem::file_size(folder + "empty.trk"), 0u);
  EXPECT_EQ(progress.last, 16 * 512);
}

TEST_F(Upload, AnExistingFileIsReplacedOnlyByAWholeUpload) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "2C400086.trk";
  flashtest::WriteFile(path, "OLD");
  vm.poke(0x9000, 60, 0x01);
  CUpload upload;
  // Cancel to the question: the file stays as it was.
  state.answers = {LINK_IDCANCEL};
  EXPECT_FALSE(upload.UploadSoftware("VM 08.6", folder, "2C400086.trk"));
  EXPECT_EQ(state.messages, std::vector<std::string>{"Uploaded Version VM 08.6 Upload Already EXISTS!\nReplace?"});
  EXPECT_EQ(flashtest::ReadFile(path), "OLD");

  // The link goes silent in the middle: the old file is kept, no part file is left.
  state.messages.clear();
  peer.silentReadAt = 0xA000;
  EXPECT_FALSE(upload.UploadSoftware("VM 08.6", folder, "2C400086.trk"));
  EXPECT_EQ(state.messages.back(), "Communications Lost: Upload ABORTED.");
  EXPECT_EQ(flashtest::ReadFile(path), "OLD");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  // Read-only: asked once more; Yes replaces it.
  state.messages.clear();
  peer.silentReadAt = -1;
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  state.answers = {LINK_IDOK, 6};
  EXPECT_TRUE(upload.UploadSoftware("VM 08.6", folder, "2C400086.trk"));
  EXPECT_EQ(state.messages.size(), 2u);
  EXPECT_NE(flashtest::ReadFile(path), "OLD");

  // A folder whose parent is missing cannot be made: the create fails.
  state.messages.clear();
  EXPECT_FALSE(upload.UploadSoftware("VM 08.6", dir.file("no/such/"), "x.trk"));
  EXPECT_EQ(state.messages, std::vector<std::string>{"Failed to create x.trk"});
}

TEST_F(Upload, LoadsOfAMissingFileSendNothing) {
  CUpload upload;
  const std::string path = dir.file("none.s19");
  api.port.clearWritten();
  EXPECT_FALSE(upload.ProgramVmFile(path, "VM 08.6"));
  EXPECT_FALSE(upload.LoadVmFile(path, "VM 08.6"));
  EXPECT_FALSE(upload.EraseAndLoadVmFile(path, "VM 08.6"));
  EXPECT_EQ(state.messages, std::vector<std::string>(3, "Unable to open " + path));
  EXPECT_TRUE(api.port.written().empty());
}

// A file with nothing to program is refused before the controller hears of
// the load: the legacy controller's FPGA is not programmed either.
TEST_F(Upload, AnEmptyImageChangesNoController) {
  const std::string path = dir.file("empty.trk");
  flashtest::WriteFile(path, "");
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    g_commType = type;
    state.messages.clear();
    api.port.clearWritten();
    EXPECT_FALSE(CUpload().ProgramVmFile(path, "VM 08.6"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"The software load file holds no software."});
    EXPECT_TRUE(api.port.written().empty());
  }
  g_commType = 2;
}

// A load file is read by the bounded reader: one larger than a load file's
// bound (here an endless one) is refused with its word, nothing sent.
TEST_F(Upload, AFileOverTheLoadFileBoundIsRefusedWithAWord) {
  for (const char* name : {"big.trk", "big.s19"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    std::filesystem::create_symlink("/dev/zero", path);
    state.messages.clear();
    api.port.clearWritten();
    EXPECT_FALSE(CUpload().ProgramVmFile(path, "VM 08.6"));
    EXPECT_EQ(state.messages,
              std::vector<std::string>{"The file is larger than any file of its kind: not read.\n" + path});
    EXPECT_TRUE(api.port.written().empty());
  }
}

// An upload copy cut inside a record is no whole image: every load of it is
// refused with its reason before the controller hears of the load, and the
// controller's memory stays as it was.
TEST_F(Upload, AnUploadCopyCutInsideARecordChangesNoController) {
  std::filesystem::create_directories(folder);
  for (int page = 0x30; page <= 0x3F; ++page)
    for (std::uint32_t a = 0x8000; a < 0xC000; ++a) vm.poke(std::uint16_t(a), std::uint8_t(page), 0xFF);
  vm.poke(0x9003, 50, 0x12);
  vm.poke(0xA100, 60, 0x34);
  CUpload upload;
  ASSERT_TRUE(upload.UploadSoftware("VM 08.6", folder, "copy.trk"));
  const std::string whole = flashtest::ReadFile(folder + "copy.trk");
  ASSERT_EQ(whole.size(), 2u * VmImageRecord::kSize);  // the two blocks programmed
  auto memory = [&] {
    std::string m;
    for (int page = 0x30; page <= 0x3F; ++page)
      for (std::uint32_t a = 0x8000; a < 0xC000; ++a) m += char(vm.peek(std::uint16_t(a), std::uint8_t(page)));
    return m;
  };
  const std::string before = memory();
  const std::string path = folder + "cut.trk";
  for (std::size_t cut : {whole.size() - 1, whole.size() - 32, whole.size() - VmImageRecord::kSize + 1}) {
    SCOPED_TRACE(cut);
    flashtest::WriteFile(path, whole.substr(0, cut));
    for (int type : {1, 2}) {
      g_commType = type;
      state.messages.clear();
      api.port.clearWritten();
      EXPECT_FALSE(upload.ProgramVmFile(path, "VM 08.6"));
      EXPECT_FALSE(upload.LoadVmFile(path, "VM 08.6"));
      EXPECT_EQ(state.messages, std::vector<std::string>(2, DeviceImage::FaultText(DeviceImage::Fault::kPartial)));
      EXPECT_TRUE(api.port.written().empty());
    }
    g_commType = 2;
  }
  EXPECT_EQ(memory(), before);
}

}  // namespace

namespace {

// A module with 32-bit memory behind the USB adapter (the second framing).
class ModuleUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    g_usbAdapterPort = true;
    g_commType = 4;
    g_usbTarget = 0;
    adapter.setLongForm(true);
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    erg.m_pUsbLink = new CUsbLink();  // opens the port; the link object owns it
    ASSERT_TRUE(erg.m_pUsbLink->Connect());
  }
  void TearDown() override { g_usbAdapterPort = false; }

  w32::testing::TempDir dir{"truckshell-module-upload"};
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, true};
  CComm comm;
  CErgIf erg;
};

TEST_F(ModuleUpload, RecordsOf224BytesAndTheRemainder) {
  // The end is the status value plus 0x800: three blocks and 10 bytes above 0x4000.
  const std::uint32_t end = 0x4000 + 3 * 224 + 10;
  adapter.status = end - 0x800;
  adapter.memory32[0x4000 + 5] = 0x11;            // block 0
  adapter.memory32[0x4000 + 2 * 224] = 0x22;      // block 2; block 1 stays erased
  adapter.memory32[0x4000 + 3 * 224 + 9] = 0x33;  // the remainder
  adapter.memory32[end] = 0x44;                   // beyond the end: not read
  CUpload upload;
  const std::string path = dir.file("ModelAPM01/APM01.trk");
  std::filesystem::create_directories(dir.file("ModelAPM01"));
  ASSERT_TRUE(upload.UploadModuleSoftware(path)) << (state.messages.empty() ? "" : state.messages[0]);
  const std::string file = flashtest::ReadFile(path);
  ASSERT_EQ(file.size(), 3u * 228);
  auto record = [&](int i) { return file.substr(std::size_t(i) * 228, 228); };
  auto check = [&](int i, std::uint8_t count, std::uint32_t address) {
    const std::string r = record(i);
    EXPECT_EQ(std::uint8_t(r[0]), count) << i;
    EXPECT_EQ(std::uint8_t(r[1]), std::uint8_t(address >> 16)) << i;
    EXPECT_EQ(std::uint8_t(r[2]) | std::uint8_t(r[3]) << 8, int(address & 0xFFFF)) << i;
    for (int b = 0; b < count; ++b) {
      const auto it = adapter.memory32.find(address + std::uint32_t(b));
      EXPECT_EQ(std::uint8_t(r[4 + b]), it == adapter.memory32.end() ? 0xFF : it->second) << i << " " << b;
    }
  };
  check(0, 224, 0x4000);
  check(1, 224, 0x4000 + 2 * 224);
  check(2, 10, 0x4000 + 3 * 224);

  // No answer to the status request: the link is lost, nothing is left behind.
  state.messages.clear();
  adapter.silentAfter = 0;
  state.answers = std::vector<int>(20, LINK_IDCANCEL);  // "Try Again?": no
  EXPECT_FALSE(upload.UploadModuleSoftware(dir.file("ModelAPM01/other.trk")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ModelAPM01/other.trk")));
  EXPECT_EQ(state.messages.back(), "Communications Lost: Upload ABORTED.");
}

// An upload copy cut inside a flash block is refused before the module is
// unlocked for its load.
TEST_F(ModuleUpload, AnUploadCopyCutInsideABlockLeavesTheModuleLocked) {
  adapter.status = 0x4000 + 3 * 224 - 0x800;
  adapter.memory32[0x4000 + 5] = 0x11;
  const std::string path = dir.file("copy.trk");
  ASSERT_TRUE(CUpload().UploadModuleSoftware(path));
  const std::string whole = flashtest::ReadFile(path);
  ASSERT_EQ(whole.size(), 228u);  // the one block programmed
  flashtest::WriteFile(path, whole.substr(0, whole.size() - 100));
  state.messages.clear();
  const std::size_t sent = adapter.frames.size();
  EXPECT_FALSE(CUpload().EraseAndLoadVmFile(path, "4.0"));
  EXPECT_EQ(state.messages, std::vector<std::string>{DeviceImage::FaultText(DeviceImage::Fault::kPartial)});
  EXPECT_EQ(adapter.frames.size(), sent);
  EXPECT_FALSE(adapter.unlocked);
  EXPECT_TRUE(adapter.erased32.empty());
}

// An upload copy that holds no flash block is refused before the module is
// unlocked for its load.
TEST_F(ModuleUpload, AnEmptyImageLeavesTheModuleLocked) {
  const std::string path = dir.file("empty.trk");
  flashtest::WriteFile(path, "");
  const std::size_t sent = adapter.frames.size();
  EXPECT_FALSE(CUpload().EraseAndLoadVmFile(path, "4.0"));
  EXPECT_EQ(state.messages, std::vector<std::string>{"The software load file holds no software."});
  EXPECT_EQ(adapter.frames.size(), sent);
  EXPECT_FALSE(adapter.unlocked);
  EXPECT_TRUE(adapter.erased32.empty());
}

}  // namespace

namespace {

// The paged flash behind the USB adapter (short frames): pages 0xE0-0xFF.
class UsbUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    g_usbAdapterPort = true;
    g_commType = 2;
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    erg.m_pUsbLink = new CUsbLink();
    ASSERT_TRUE(erg.m_pUsbLink->Connect());
  }
  void TearDown() override { g_usbAdapterPort = false; }
  std::string Record(std::uint8_t page, std::uint16_t address) {
    std::string r = {char(0x20), char(page), char(address & 0xFF), char(address >> 8)};
    for (int i = 0; i < 32; ++i) r += char(vm.peek(std::uint16_t(address + i), page));
    return r;
  }

  w32::testing::TempDir dir{"truckshell-usb-upload"};
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, false};
  CComm comm;
  CErgIf erg;
};

TEST_F(UsbUpload, PagesFromTheTopDownToTheLowestProgrammedOne) {
  vm.poke(0x8000, 0xF0, 0x01);  // the first 1 KB section at 0x7C0000
  vm.poke(0x9020, 0xF5, 0x02);
  vm.poke(0xBFE0, 0xFF, 0x03);
  CUpload upload;
  const std::string folder = dir.file("model2C40") + "/";
  ASSERT_TRUE(upload.UploadSoftwareUsb("VM 08.6", folder, "usb.trk")) << state.messages.size();
  EXPECT_EQ(flashtest::ReadFile(folder + "usb.trk"),
            Record(0xFF, 0xBFE0) + Record(0xF5, 0x9020) + Record(0xF0, 0x8000));

  // Software in the first 128 KB block: the upload goes down to page 0xE0.
  vm.poke(0xA000, 0xE2, 0x04);
  ASSERT_TRUE(upload.UploadSoftwareUsb("VM 08.6", folder, "usb2.trk"));
  const std::string all = flashtest::ReadFile(folder + "usb2.trk");
  EXPECT_EQ(all.size(), 4u * 36);
  EXPECT_EQ(all.substr(3 * 36), Record(0xE2, 0xA000));
}

}  // namespace
