// The pallet loaders against the simulated pallet truck: whole loads
// compared byte for byte with what the simulated device stored, images made
// by srec_cat; the loaders' dialogs under Xvfb.
#include <afxwin.h>
#include <mfc_testing.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "truck/DeviceContract.h"
#include "truck/DeviceImage.h"

#include "load_cuts.h"
#include "package_tools.h"
#include "pallet_env.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/shell/App.h"

COrefieldApp theApp;

namespace {

inline const bool g_ready = (pallettest::locations(), true);

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mfc::testing::InitGui();
    if (const char* dir = std::getenv("TRUCKPALLET_ARTEFACT_DIR")) artefacts_.emplace("MFC_ARTEFACT_DIR", dir);
  }

 private:
  std::optional<w32::testing::ScopedEnv> artefacts_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 31 + seed) ^ (i >> 7));
  return v;
}

class Loaders : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    mfc::testing::EnableScript();
    mfc::testing::ResetScript();
    ASSERT_TRUE(open(link));
    link.minAttemptWaitMs = pallettest::kPatientMs;
    link.minSdoWaitMs = pallettest::kPatientMs;
  }
  void TearDown() override { BusFixture::TearDown(); }
  std::string path(const std::string& name) { return dir.file(name); }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // srec_cat's S-records of a binary at an address.
  bool srec(const std::string& bin, const std::string& out, const char* address, const char* form) {
    // With its termination record (srec_cat writes one only for a start address).
    const std::string cmd = "srec_cat " + path(bin) + " -binary -offset " + address +
                            " -execution-start-address=0 -o " + path(out) + " -motorola " + form + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
  w32::testing::TempDir dir;
  CPalletLink link;
};

bool HaveSrecCat() { return !w32::testing::findProgram("srec_cat").empty(); }

TEST_F(Loaders, CanDirectFromS37AndTheDeviceCheck) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  trucksim::ProgramNode sic(0x04);
  ASSERT_TRUE(sic.start(bus.port()));
  const auto image = Pattern(2000, 5);
  write("sic.bin", image);
  ASSERT_TRUE(srec("sic.bin", "sic.s37", "0x00010000", "-address-length=4"));
  CPalletSoftwareCANDirect(&link).LoadSoftware(path("sic.s37"), 0x04);
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Download Success."});
  EXPECT_EQ(sic.program(), image);
  EXPECT_TRUE(sic.running);
  // A device that refuses the download until the chip family is confirmed:
  // the check, then the second download.
  sic.setIdentity(0x0A19, 0, pallet::kTivaUnlockValue);
  const auto raw = Pattern(700, 9);
  write("sic.trk", raw);
  CPalletSoftwareCANDirect direct(&link);
  direct.LoadSoftware(path("sic.trk"), 0x04);
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"SIC not loaded.", "Download Success."}));
  EXPECT_EQ(sic.program(), raw);
  sic.stop();
}

// Every record reader of the loaders' files against its device: a plain S37
// file and the S37 and Intel-hex images of a package to a module, the first
// generation's S19 file and upload copy to the vehicle manager. A file cut
// where a line ends, inside a record or before its end record leaves the
// device's memory as it was, with a message; an empty line or an empty data
// record inside loads whole. LF and CR LF alike.
TEST_F(Loaders, CutLoadFilesLeaveTheDeviceAsItWas) {
  if (!flashtest::HaveTools()) GTEST_SKIP() << "no zip, python3 or srec_cat (packages zip, srecord)";
  const auto image = Pattern(2000, 3);
  write("m.bin", image);
  ASSERT_TRUE(srec("m.bin", "m.s37", "0x00010000", "-address-length=4 -output-block-size 32"));
  ASSERT_EQ(std::system(("srec_cat " + path("m.bin") + " -binary -offset 0x10000 -o " + path("m.hex") +
                         " -intel -output-block-size 32 2>/dev/null")
                            .c_str()),
            0);
  auto slurp = [&](const std::string& name) { return flashtest::ReadFile(path(name)); };
  // A package of one Tiva image under the name given.
  auto package = [&](const std::string& entry, const std::string& text) {
    const std::string body = R"({"files":{")" + entry + R"(":{"chipIdentity":"TivaSubset1"}}})";
    flashtest::WriteFile(path(entry), text);
    return flashtest::MakePackage(dir.root().string(), "cut.fsp", flashtest::CrcLine(dir.root().string(), body) + body,
                                  {path(entry)});
  };
  trucksim::ProgramNode module(0x04);
  ASSERT_TRUE(module.start(bus.port()));
  struct Source {
    const char* what;
    std::string text;
    loadcuts::Format format;
    std::function<void(const std::string&)> load;  // of the file's text
  };
  const Source sources[] = {
      {"plain S37", slurp("m.s37"), loadcuts::Format::kSRecord,
       [&](const std::string& text) {
         flashtest::WriteFile(path("cut.s37"), text);
         CPalletSoftwareCANDirect(&link).LoadSoftware(path("cut.s37"), 0x04);
       }},
      {"package S37 image", slurp("m.s37"), loadcuts::Format::kSRecord,
       [&](const std::string& text) { CPalletSoftwareCANDirect(&link).LoadSoftware(package("a.s37", text), 0x04); }},
      {"package Intel-hex image", slurp("m.hex"), loadcuts::Format::kIntelHex,
       [&](const std::string& text) { CPalletSoftwareCANDirect(&link).LoadSoftware(package("a.hex", text), 0x04); }},
  };
  for (const Source& source : sources) {
    for (const loadcuts::Variant& v : loadcuts::Variants(source.text, source.format)) {
      SCOPED_TRACE(std::string(source.what) + ": " + v.what);
      module.setDomain(0x1F50, 1, Pattern(100, 1));
      const auto before = module.program();
      source.load(v.text);
      const auto texts = messages.take();
      if (v.whole) {
        EXPECT_EQ(texts, std::vector<std::string>{"Download Success."});
        EXPECT_EQ(module.program(), image);
      } else {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0], "Download Success.");
        EXPECT_EQ(module.program(), before);
      }
    }
  }
  module.stop();
}

// The first generation's S19 files to the vehicle manager: a file cut where
// a line ends, inside a record or before its end record leaves its memory
// as it was and the truck out of its boot loader, with a message; an empty
// line or an empty data record inside loads whole. LF and CR LF alike.
TEST_F(Loaders, CutS19FilesLeaveTheFirstGenerationAsItWas) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  trucksim::PalletVm vm;
  ASSERT_TRUE(vm.start(bus.port()));
  link.vmGeneration = 1;
  std::vector<std::uint8_t> low = {0x00, 0x08};
  const auto lowData = Pattern(8, 2);
  low.insert(low.end(), lowData.begin(), lowData.end());
  write("low.bin", low);
  const auto main = Pattern(0x400, 6);
  write("main.bin", main);
  const std::string cmd = "srec_cat " + path("low.bin") + " -binary -offset 0x0E00 " + path("main.bin") +
                          " -binary -offset 0x8000 -execution-start-address=0 -o " + path("whole.s19") +
                          " -motorola -address-length=2 -output-block-size 32 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(path("whole.s19"), std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), {}};
  for (const loadcuts::Variant& v : loadcuts::Variants(whole, loadcuts::Format::kSRecord)) {
    SCOPED_TRACE(v.what);
    std::ofstream(path("VM.S19"), std::ios::binary) << v.text;
    const auto before = vm.memoryRange(0x0E00, 0x10000);
    const int boots = vm.bootRequests;
    messages.answers = {6};  // Yes to "Load VM with"
    // A whole file takes the truck into its boot loader: re-keyed there.
    if (v.whole) mfc::testing::OnDialog(IDD_PALLET_ABORT_BOOT, [&](CDialog&) { vm.rekey(); });
    CPalletSoftwareVM loader(&link);
    loader.LoadSoftware(path("vm.s??"));
    const auto texts = messages.take();
    EXPECT_EQ(loader.loaded, v.whole);
    if (v.whole) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(vm.memoryRange(0x0E00, 0x0E0A), low);
      EXPECT_EQ(vm.memoryRange(0x8000, 0x8400), main);
    } else {
      ASSERT_EQ(texts.size(), 2u);  // the question, then the refusal
      EXPECT_EQ(vm.memoryRange(0x0E00, 0x10000), before);
      EXPECT_EQ(vm.bootRequests, boots);
    }
  }
  vm.stop();
}

// The loaders read their files through the bounded reader: a file larger
// than its kind's bound (here an endless one behind each kind's name) is
// refused with its word before the device hears of the load, and empty
// lines take no memory.
TEST_F(Loaders, FilesOverTheirBoundAreRefusedWithAWord) {
  trucksim::ProgramNode module(0x04);
  ASSERT_TRUE(module.start(bus.port()));
  module.setDomain(0x1F50, 1, Pattern(100, 1));
  for (const char* name : {"big.trk", "big.s37"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_symlink("/dev/zero", path(name));
    CPalletSoftwareCANDirect(&link).LoadSoftware(path(name), 0x04);
    EXPECT_EQ(messages.take(),
              std::vector<std::string>{"The file is larger than any file of its kind: not read.\n" + path(name)});
    EXPECT_EQ(module.program(), Pattern(100, 1));
    EXPECT_TRUE(module.running);
  }
  module.stop();
  write("blank.s37", std::vector<std::uint8_t>(std::size_t{4} << 20, '\n'));
  std::vector<std::string> lines;
  EXPECT_TRUE(pallet::ReadLines(path("blank.s37"), std::uint64_t{8} << 20, lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(pallet::ReadLines(path("blank.s37"), std::uint64_t{1} << 20, lines).fault, FileRead::Fault::kTooLarge);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(pallet::ReadBytes("/dev/zero", std::uint64_t{1} << 20, bytes).fault, FileRead::Fault::kTooLarge);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(Loaders, ExpanderAndPowerAmplifierLoadsAndUpload) {
  // After each reset the loaders wait for the amplifier's heartbeat, 100
  // polls of 50 ms: shortened to a tenth, a loaded machine's heartbeat could
  // come after the wait had given up. The waits keep their length here.
  sleepDivisor = 1;
  trucksim::AmpNode pim(0x11, 0);
  trucksim::AmpNode amp(0x26, 'E');
  amp.setHeartbeat(20);
  ASSERT_TRUE(pim.start(bus.port()));
  ASSERT_TRUE(amp.start(bus.port()));
  const auto image = Pattern(1000, 3);
  write("pim.bsl", image);
  CPalletSoftwareCANExpander expander(&link);
  expander.LoadSoftware(path("pim.bsl"), 3);
  EXPECT_TRUE(expander.loaded);
  ASSERT_EQ(pim.images().size(), 1u);
  EXPECT_EQ(pim.images()[0], image);
  EXPECT_GE(pim.resets(), 2);
  EXPECT_TRUE(messages.take().empty());

  // The power amplifier: two images behind the size header, then the upload
  // writes the same file back.
  const auto one = Pattern(100, 1), two = Pattern(1800, 2);
  std::vector<std::uint8_t> file = {100, 0, 0, 0, 0x08, 0x07, 0, 0};
  file.insert(file.end(), one.begin(), one.end());
  file.insert(file.end(), two.begin(), two.end());
  write("amp.cbf", file);
  CPalletSoftwarePamp pamp(&link);
  pamp.LoadSoftware(path("amp.cbf"));
  EXPECT_TRUE(pamp.loaded);
  EXPECT_TRUE(messages.take().empty());
  ASSERT_EQ(amp.images().size(), 2u);
  EXPECT_EQ(amp.images()[0], one);
  EXPECT_EQ(amp.images()[1], two);
  EXPECT_EQ(amp.defaultsWrites(), 1);
  std::FILE* up = std::fopen(path("amp.trk").c_str(), "w+b");
  ASSERT_TRUE(up);
  EXPECT_TRUE(CPalletSoftwarePamp(&link).UploadSoftware(up));
  std::fclose(up);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(pallet::ReadBytes(path("amp.trk"), std::uint64_t{1} << 20, back));
  EXPECT_EQ(back, file);

  // Sizes that do not fill the file, and sizes that wrap in 32 bits.
  std::vector<std::uint8_t> bad = {100, 0, 0, 0, 201, 0, 0, 0};
  bad.resize(8 + 300);
  write("bad.cbf", bad);
  std::vector<std::uint8_t> wrap = {0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  write("wrap.cbf", wrap);
  for (const char* name : {"bad.cbf", "wrap.cbf"}) {
    CPalletSoftwarePamp p(&link);
    p.LoadSoftware(path(name));
    EXPECT_FALSE(p.loaded);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Bad or Corrupted load file"});
  }
  pim.stop();
  amp.stop();
}

TEST_F(Loaders, SteerAmplifierRecordsWithTheirCrc) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(pallet::Crc16Sevcon(abc, 3), 0x4F07);
  EXPECT_EQ(trucksim::SteerNode::Crc(abc, 3), 0x4F07);
  trucksim::SteerNode steer;
  trucksim::PalletVm vm;  // takes the stop of the amplifiers' communication
  ASSERT_TRUE(vm.start(bus.port()));
  ASSERT_TRUE(steer.start(bus.port()));
  const std::vector<std::string> lines = {"S00600004844521B", "S1060000010203F3", "S10B0003112233445566778874",
                                          "S9030000FC"};
  std::ofstream(path("steer.s19")) << lines[0] << "\n" << lines[1] << "\n" << lines[2] << "\n" << lines[3] << "\n";
  link.acceptAnySdoReply = true;
  CPalletSoftwareSevcon sevcon(&link);
  sevcon.versionUnknown = true;
  sevcon.LoadSoftwareWithStop(path("steer.s19"));
  link.acceptAnySdoReply = false;
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Handle must be re-learned!"});
  const auto records = steer.records();
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(pallet::SteerRecord(lines[i], expected));
    EXPECT_EQ(records[i], expected) << i;
  }
  EXPECT_EQ(records[1].size(), 8u);  // an S1 line of three data bytes
  EXPECT_EQ(steer.startRequests, 1);
  // No start-up frame after the reset: no start request.
  steer.startupOnReset = false;
  link.acceptAnySdoReply = true;
  CPalletSoftwareSevcon again(&link);
  again.versionUnknown = true;
  again.LoadSoftwareWithStop(path("steer.s19"));
  link.acceptAnySdoReply = false;
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Handle must be re-learned!"});
  EXPECT_EQ(steer.startRequests, 1);
  steer.stop();
  vm.stop();
}

TEST_F(Loaders, SteerAmplifierNoticeAndCancel) {
  trucksim::SteerNode steer;
  ASSERT_TRUE(steer.start(bus.port()));
  std::ofstream(path("steer.s19")) << "S1060000010203F3\nS9030000FC\n";
  messages.answer = LINK_IDCANCEL;
  CPalletSoftwareSevcon sevcon(&link);
  sevcon.startupWaitMs = 300;
  link.acceptAnySdoReply = true;
  const int before = steer.requests();
  sevcon.LoadSoftware(path("steer.s19"));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Steer amplifier startup not detected, try again?"});
  EXPECT_EQ(steer.requests(), before);  // nothing sent to the amplifier
  // Re-keyed while the notice is up: the records go.
  messages.answer = LINK_IDOK;
  sevcon.startupWaitMs = 3000;
  std::thread rekey([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    steer.rekey();
  });
  sevcon.LoadSoftware(path("steer.s19"));
  rekey.join();
  link.acceptAnySdoReply = false;
  EXPECT_EQ(steer.records().size(), 2u);
  steer.stop();
}

TEST_F(Loaders, VmFirstGenerationFromS19AndUpload) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  trucksim::PalletVm vm;
  ASSERT_TRUE(vm.start(bus.port()));
  link.vmGeneration = 1;
  // The low area with its length word, the main area up to 0xF9FF, and a
  // record above that must not be written.
  std::vector<std::uint8_t> low = {0x00, 0x10};
  const auto lowData = Pattern(0x10, 4);
  low.insert(low.end(), lowData.begin(), lowData.end());
  write("low.bin", low);
  auto main = Pattern(0xFA00 - 0x8000, 7);
  main[0xF9FD - 0x8000] = 0x5C;  // the checksum byte as the file has it
  write("main.bin", main);
  write("high.bin", {1, 2, 3, 4});
  const std::string cmd = "srec_cat " + path("low.bin") + " -binary -offset 0x0E00 " + path("main.bin") +
                          " -binary -offset 0x8000 " + path("high.bin") +
                          " -binary -offset 0xFC00 -execution-start-address=0 -o " + path("VM.S19") +
                          " -motorola -address-length=2 -output-block-size 16 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  messages.answers = {6};  // Yes to "Load VM with"
  mfc::testing::OnDialog(IDD_PALLET_ABORT_BOOT, [&](CDialog& d) {
    mfc::testing::SaveScreenshot(&d, L"pallet_abort_boot");
    vm.rekey();
  });
  CPalletSoftwareVM loader(&link);
  loader.LoadSoftware(path("vm.s??"));
  auto texts = messages.take();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0].rfind("Load VM with ", 0), 0u);
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_TRUE(loader.loaded);
  EXPECT_TRUE(vm.routinesLoaded());
  EXPECT_EQ(vm.writesAtOrAbove(0xFA00), 0);
  auto written = vm.memoryRange(0x8000, 0xFA00);
  const auto lowBack = vm.memoryRange(0x0E00, 0x0E12);
  EXPECT_EQ(lowBack, low);
  // Equal to the file but for the checksum byte, which makes the areas sum to 0.
  unsigned sum = 0;
  for (auto b : written) sum += b;
  for (auto b : lowBack) sum += b;
  EXPECT_EQ(sum & 0xFF, 0u);
  written[0xF9FD - 0x8000] = 0x5C;
  EXPECT_EQ(written, main);
  EXPECT_EQ(vm.bootRequests, 1);

  // The upload: 815 + 976 records of 32 bytes.
  std::FILE* up = std::fopen(path("vm.trk").c_str(), "w+b");
  ASSERT_TRUE(up);
  link.vmGeneration = 1;
  EXPECT_TRUE(CPalletSoftwareVM(&link).UploadSoftware(up));
  std::fclose(up);
  std::vector<std::uint8_t> copy;
  ASSERT_TRUE(pallet::ReadBytes(path("vm.trk"), std::uint64_t{1} << 20, copy));
  EXPECT_EQ(copy.size(), 71640u);
  std::vector<pallet::ImageRecord> records;
  ASSERT_TRUE(pallet::ReadUploadRecords(copy, records));
  EXPECT_EQ(records.size(), 1791u);
  EXPECT_EQ(records[815].address, 0x8000u);
  EXPECT_EQ(std::vector<std::uint8_t>(records[815].data, records[815].data + 32), vm.memoryRange(0x8000, 0x8020));
  vm.stop();
}

TEST_F(Loaders, VmSecondGenerationWithTheUnlock) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  trucksim::ProgramNode vm2(0x48);
  vm2.setIdentity(0x0A19, 0, pallet::kTivaUnlockValue);  // an S37 image is of level 0
  ASSERT_TRUE(vm2.start(bus.port()));
  link.vmGeneration = 2;
  const auto image = Pattern(889 * 2 + 7 * 3, 11);  // a multiple of 7
  write("vm2.bin", image);
  ASSERT_TRUE(srec("vm2.bin", "VM2.S37", "0x00020000", "-address-length=4"));
  messages.answers = {6};
  CPalletSoftwareVM loader(&link);
  loader.LoadSoftware(path("vm2.S??"));
  auto texts = messages.take();
  ASSERT_EQ(texts.size(), 1u) << texts.back();
  EXPECT_TRUE(loader.loaded);
  EXPECT_EQ(vm2.program(), image);
  EXPECT_TRUE(vm2.running);
  // The upload gives the same bytes.
  std::FILE* up = std::fopen(path("vm2.trk").c_str(), "w+b");
  ASSERT_TRUE(up);
  vm2.uploadSizeIndicated = false;
  EXPECT_TRUE(CPalletSoftwareVM(&link).UploadSoftware(up));
  std::fclose(up);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(pallet::ReadBytes(path("vm2.trk"), std::uint64_t{1} << 20, back));
  EXPECT_EQ(back, image);
  vm2.stop();
}

// Load files that no device of its kind can take, each refused with its
// message before the device is stopped, erased, set pre-operational or
// switched into its boot loader: the devices took no write and no mode
// command, and keep what they held.
TEST_F(Loaders, FilesThatDoNotFitAreRefusedBeforeTheDeviceChanges) {
  const std::string noData = DeviceImage::FaultText(DeviceImage::Fault::kNoData);
  const std::string twice = DeviceImage::FaultText(DeviceImage::Fault::kOverlap);
  const std::string outside = DeviceImage::FaultText(DeviceImage::Fault::kOutside);
  const std::string header = "S00600004844521B\n";
  trucksim::ProgramNode sic(0x04);
  trucksim::AmpNode pim(0x11, 0);
  trucksim::AmpNode amp(0x26, 'E');
  trucksim::SteerNode steer;
  trucksim::PalletVm vm;
  for (trucksim::CanopenNode* node : std::initializer_list<trucksim::CanopenNode*>{&sic, &pim, &amp, &steer})
    ASSERT_TRUE(node->start(bus.port()));
  ASSERT_TRUE(vm.start(bus.port()));
  const std::vector<std::uint8_t> oldProgram = Pattern(64, 1);
  sic.setDomain(0x1F50, 1, oldProgram);
  vm.memory[0x8000] = 0x5A;  // the first generation's old software
  std::ofstream(path("empty.s37")) << header << "S70500000000FA\n";
  write("empty.bsl", {});
  std::ofstream(path("twice.s37")) << "S30D000100000001020304050607D5\nS3090001000409090909CD\nS70500000000FA\n";
  write("empty.cbf", {0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4});
  std::ofstream(path("empty.s19")) << header << "S9030000FC\n";
  std::ofstream(path("badline.s19")) << "S1060000010203F3\nnot a record\nS9030000FC\n";
  std::ofstream(path("TWICE.S19")) << "S1060E00010203E5\nS1040E0104E8\nS9030000FC\n";
  std::ofstream(path("LOW.S19")) << "S1060100010203F2\nS9030000FC\n";
  std::ofstream(path("VM2.S37")) << header << "S70500000000FA\n";
  struct Case {
    const char* what;
    std::function<void()> load;
    std::vector<std::string> messages;  // after "Load VM with" for the vehicle manager
  };
  const Case cases[] = {
      {"program-download node, no data",
       [&] { CPalletSoftwareCANDirect(&link).LoadSoftware(path("empty.s37"), 4); },
       {noData}},
      {"program-download node, two records over one byte",
       [&] { CPalletSoftwareCANDirect(&link).LoadSoftware(path("twice.s37"), 4); },
       {twice}},
      {"CAN expander, empty file",
       [&] { CPalletSoftwareCANExpander(&link).LoadSoftware(path("empty.bsl"), 3); },
       {noData}},
      {"power amplifier, an empty first image",
       [&] { CPalletSoftwarePamp(&link).LoadSoftware(path("empty.cbf")); },
       {noData}},
      {"steer amplifier, no data",
       [&] {
         CPalletSoftwareSevcon loader(&link);
         loader.versionUnknown = true;
         loader.LoadSoftware(path("empty.s19"));
       },
       {noData}},
      {"steer amplifier, a line that is no record",
       [&] {
         CPalletSoftwareSevcon loader(&link);
         loader.versionUnknown = true;
         loader.LoadSoftware(path("badline.s19"));
       },
       {"Bad load file"}},
      {"vehicle manager, two records over one byte",
       [&] {
         link.vmGeneration = 1;
         CPalletSoftwareVM(&link).LoadSoftware(path("twice.s??"));
       },
       {twice}},
      {"vehicle manager, a record below its memory",
       [&] {
         link.vmGeneration = 1;
         CPalletSoftwareVM(&link).LoadSoftware(path("low.s??"));
       },
       {outside}},
      {"second-generation vehicle manager, no data",
       [&] {
         link.vmGeneration = 2;
         CPalletSoftwareVM(&link).LoadSoftware(path("vm2.s??"));
       },
       {noData}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.answers = {6};  // Yes to "Load VM with"
    link.acceptAnySdoReply = true;
    c.load();
    link.acceptAnySdoReply = false;
    std::vector<std::string> texts = messages.take();
    if (!texts.empty() && texts.front().rfind("Load VM with ", 0) == 0) texts.erase(texts.begin());
    EXPECT_EQ(texts, c.messages);
    for (trucksim::CanopenNode* node : std::initializer_list<trucksim::CanopenNode*>{&sic, &pim, &amp, &steer}) {
      EXPECT_TRUE(node->writes().empty()) << "node " << int(node->node());
      EXPECT_TRUE(node->nmtCommands().empty()) << "node " << int(node->node());
    }
    EXPECT_EQ(sic.program(), oldProgram);
    EXPECT_TRUE(steer.records().empty());
    EXPECT_EQ(steer.startRequests, 0);
    EXPECT_EQ(vm.bootRequests, 0);
    EXPECT_FALSE(vm.inBootLoader());
    EXPECT_FALSE(vm.ampCommStopped);
    EXPECT_EQ(vm.memory[0x8000], 0x5A);
  }
  for (trucksim::CanopenNode* node : std::initializer_list<trucksim::CanopenNode*>{&sic, &pim, &amp, &steer})
    node->stop();
  vm.stop();
}

TEST_F(Loaders, AbortBootDialog) {
  trucksim::PalletVm vm;
  ASSERT_TRUE(vm.start(bus.port()));
  // Cancel: the cancel result, nothing sent.
  mfc::testing::OnDialog(IDD_PALLET_ABORT_BOOT, [&](CDialog& d) {
    EXPECT_FALSE(d.GetDlgItem(IDOK)->IsWindowVisible());
    d.PostMessage(WM_COMMAND, IDCANCEL);
  });
  vm.clearRequests();
  EXPECT_EQ(CPalletAbortBoot(&link).DoModal(), IDCANCEL);
  EXPECT_TRUE(vm.requests().empty());
  EXPECT_TRUE(vm.bootFrames().empty());
  // Node 0x48's boot-up heartbeat ends it with 1.
  mfc::testing::OnDialog(IDD_PALLET_ABORT_BOOT, [&](CDialog&) { vm.send(frame(0x748, {0})); });
  EXPECT_EQ(CPalletAbortBoot(&link).DoModal(), 1);
  // The steer amplifier's notice.
  CPalletSevconBoot notice;
  ASSERT_TRUE(notice.Create(IDD_PALLET_SEVCON_BOOT, nullptr));
  notice.ShowWindow(SW_SHOW);
  notice.UpdateWindow();
  EXPECT_FALSE(notice.GetDlgItem(IDCANCEL)->IsWindowVisible());
  mfc::testing::SaveScreenshot(&notice, L"pallet_sevcon_boot");
  notice.DestroyWindow();
  vm.stop();
}

}  // namespace
