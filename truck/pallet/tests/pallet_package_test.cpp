// The kind F amplifier's whole package loads (packages made by zip) against
// the simulated amplifier, with its flash-status sequences, compared byte
// for byte with what the amplifier stored; and the ".fsp" paths of the
// loaders (packages made as the package reader's tests make them).
#include <afxwin.h>
#include <mfc_testing.h>

#include <cstdlib>

#include "package_tools.h"
#include "pallet_env.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/shell/App.h"

COrefieldApp theApp;

namespace {

inline const bool g_ready = (pallettest::locations(), true);

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mfc::testing::InitGui(); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 37 + seed) ^ (i >> 5));
  return v;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes v = a;
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

using Strings = std::vector<std::string>;

class Package : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    if (flashtest::Run("command -v zip >/dev/null 2>&1") == false) GTEST_SKIP() << "no zip (package zip)";
    mfc::testing::EnableScript();
    mfc::testing::ResetScript();
    ASSERT_TRUE(open(link));
  }
  std::string path(const std::string& name) { return dir.file(name); }
  void write(const std::string& name, const Bytes& bytes) {
    flashtest::WriteFile(path(name), std::string(bytes.begin(), bytes.end()));
  }
  // A zip of the named files, in the order given (the directory order).
  std::string zip(const std::string& name, const Strings& entries) {
    std::string cmd = "cd " + dir.root().string() + " && rm -f " + name + " && zip -q " + name;
    for (const auto& e : entries) cmd += " " + e;
    EXPECT_TRUE(flashtest::Run(cmd));
    return path(name);
  }
  w32::testing::TempDir dir;
  CPalletLink link;
};

TEST_F(Package, WholeLoadOfBothImages) {
  trucksim::FAmpNode amp(0x26);
  ASSERT_TRUE(amp.start(bus.port()));
  // Two operating-system entries of one sub-block each (two full sub-blocks
  // together), an application of a part segment; flashing in progress for
  // two reads.
  const Bytes os1 = Pattern(889, 1), os2 = Pattern(889, 2), app = Pattern(1000, 3);
  write("a_os.bin", os1);
  write("b_os.bin", os2);
  write("app.cpkg", app);
  const std::string pkg = zip("amp_1_2_3.zip", {"a_os.bin", "app.cpkg", "b_os.bin"});
  amp.setFlashStatus({0x01, 0x01, 0x00});
  CPalletSoftwareFAmp loader(&link);
  loader.LoadPackage(pkg, 0x26);
  EXPECT_EQ(messages.take(), Strings{"Download Success."});
  EXPECT_TRUE(loader.loaded);
  EXPECT_EQ(amp.image(1), Cat(os1, os2));
  EXPECT_EQ(amp.image(2), app);
  // Stop and clear of each program, then the start of the first.
  const std::vector<std::pair<int, std::uint8_t>> controls = {{1, 0}, {1, 3}, {2, 0}, {2, 3}, {1, 1}};
  EXPECT_EQ(amp.controls(), controls);
  EXPECT_EQ(amp.nmtState(), 0x7F);  // every node pre-operational at the end
  amp.stop();
}

TEST_F(Package, FlashStatusSequences) {
  struct Case {
    Bytes status;
    Strings texts;  // after the image's failure; empty: none
    int reads;      // of 0x1F57 sub 1
  };
  const std::vector<Case> cases = {
      {{0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x00}, {"Device could not flash software. Download failed."}, 7},
      {{0x01, 0x0A}, {"Flash write error."}, 2},
      {{0x06}, {"CRC error during flash."}, 1},
      {{0x04}, {"Data/File Format Error during flash."}, 1},
      {{0x7E}, {"Error during flash."}, 1},
      {{0x10}, {}, 1},  // a code without a text: quiet, and failed all the same
  };
  write("os.bin", Pattern(300, 4));
  write("app.cpkg", Pattern(20, 5));
  const std::string pkg = zip("amp.zip", {"os.bin", "app.cpkg"});
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status.back()));
    trucksim::FAmpNode amp(0x26);
    int reads = 0;
    amp.onUpload = [&, inner = amp.onUpload](trucksim::CanopenNode::Object o) {
      if (o == trucksim::CanopenNode::Object{0x1F57, 1}) ++reads;
      inner(o);
    };
    amp.setFlashStatus(c.status);
    ASSERT_TRUE(amp.start(bus.port()));
    CPalletSoftwareFAmp loader(&link);
    loader.LoadPackage(pkg, 0x26);
    EXPECT_EQ(messages.take(), c.texts);
    EXPECT_FALSE(loader.loaded);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(amp.image(1), Pattern(300, 4));
    EXPECT_TRUE(amp.image(2).empty());  // nothing after a failed image
    EXPECT_EQ(amp.nmtState(), 0x7F);
    amp.stop();
  }
}

TEST_F(Package, StartRefusedAfterBothImages) {
  trucksim::FAmpNode amp(0x26);
  amp.onWrite = [inner = amp.onWrite](trucksim::CanopenNode::Object o, const trucksim::CanopenNode::Bytes& d,
                                      bool* store) -> std::uint32_t {
    if (o == trucksim::CanopenNode::Object{0x1F51, 1} && !d.empty() && d[0] == 1) return trucksim::sdoabort::kGeneral;
    return inner(o, d, store);
  };
  ASSERT_TRUE(amp.start(bus.port()));
  write("os.bin", Pattern(50, 6));
  write("app.cpkg", Pattern(60, 7));
  CPalletSoftwareFAmp loader(&link);
  loader.LoadPackage(zip("amp.zip", {"os.bin", "app.cpkg"}), 0x26);
  EXPECT_EQ(messages.take(), (Strings{"Abort SDO received to Start request", "Could not read Start program.",
                                      "Download Success. Could not restart software. Please re-key truck."}));
  EXPECT_TRUE(loader.loaded);
  EXPECT_EQ(amp.image(2), Pattern(60, 7));
  amp.stop();
}

TEST_F(Package, RefusedPackagesSendNothing) {
  trucksim::FAmpNode amp(0x26);
  ASSERT_TRUE(amp.start(bus.port()));
  write("os.bin", Pattern(50, 6));
  write("app.cpkg", Pattern(60, 7));
  write("readme.txt", Pattern(10, 8));
  write("plain.zip", Pattern(100, 9));  // not a zip
  write("copy.trk", Pattern(100, 9));
  write("copy.zip.trk", Pattern(100, 9));
  const struct {
    std::string file;
    Strings texts;
  } cases[] = {
      {zip("mixed.zip", {"os.bin", "readme.txt", "app.cpkg"}),
       {"Software package contains invalid files.", "Could not extract files from software package."}},
      {path("plain.zip"), {"Could not open file. Try again.", "Could not extract files from software package."}},
      {path("copy.trk"), {"Could not extract files from software package."}},
      {path("copy.zip.trk"), {"Could not extract files from software package."}},  // ".trk" first
      {path("missing.zip"), {"Could not open file. Try again.", "Could not extract files from software package."}},
  };
  const int before = amp.requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CPalletSoftwareFAmp loader(&link);
    loader.LoadPackage(c.file, 0x26);
    EXPECT_EQ(messages.take(), c.texts);
    EXPECT_FALSE(loader.loaded);
  }
  EXPECT_EQ(amp.requests(), before);
  EXPECT_TRUE(amp.nmtCommands().empty());
  amp.stop();
}

// ------------------------------------------------------------------ .fsp paths

// The image's entry name tells the chip family the unlock is for.
const std::string kOneTiva =
    R"({"JSONschemeVersion":"1.1","minVeltraneVersion":"10.0","files":{"vm_tiva.s37":{"chipIdentity":"TivaSubset1","maxBoardIdentity":5,"softwareVersion":"2.3"}}})";

class Fsp : public Package {
 protected:
  void SetUp() override {
    Package::SetUp();
    if (IsSkipped()) return;
    if (!flashtest::HaveTools()) GTEST_SKIP() << "no zip, python3 or srec_cat (packages zip, srecord)";
    const std::string bin = flashtest::MakeBinary(path("img.bin"), 2100, 3);
    image.assign(bin.begin(), bin.end());
    ASSERT_TRUE(flashtest::SrecCat(path("img.bin"), path("vm_tiva.s37"), "-Motorola -address-length=4"));
    const std::string root = dir.root().string();
    package =
        flashtest::MakePackage(root, "good.fsp", flashtest::CrcLine(root, kOneTiva) + kOneTiva, {path("vm_tiva.s37")});
    write("bad.fsp", Pattern(64, 1));
  }
  Bytes image;
  std::string package;
};

TEST_F(Fsp, CanDirectLoadsThePackagesImage) {
  trucksim::ProgramNode sic(0x04);
  ASSERT_TRUE(sic.start(bus.port()));
  CPalletSoftwareCANDirect(&link).LoadSoftware(package, 0x04);
  EXPECT_EQ(messages.take(), Strings{"Download Success."});
  EXPECT_EQ(sic.program(), image);
  EXPECT_TRUE(sic.running);
  // A package that cannot be read: its reader's message, nothing sent.
  const int before = sic.requests();
  CPalletSoftwareCANDirect(&link).LoadSoftware(path("bad.fsp"), 0x04);
  EXPECT_EQ(messages.take().size(), 1u);
  EXPECT_EQ(sic.requests(), before);
  sic.stop();
}

// The amplifiers and the first-generation vehicle manager read a package
// and end there: nothing sent, no message of their own.
TEST_F(Fsp, OtherLoadersReadThePackageAndStop) {
  trucksim::FAmpNode famp(0x26);
  trucksim::SteerNode steer;
  trucksim::PalletVm vm;
  ASSERT_TRUE(famp.start(bus.port()));
  ASSERT_TRUE(steer.start(bus.port()));
  ASSERT_TRUE(vm.start(bus.port()));
  link.vmGeneration = 1;
  const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> loaders = {
      {"FAmp",
       [&](const std::string& f) {
         CPalletSoftwareFAmp l(&link);
         l.LoadPackage(f, 0x26);
         return l.loaded;
       }},
      {"Pamp",
       [&](const std::string& f) {
         CPalletSoftwarePamp l(&link);
         l.LoadSoftware(f);
         return l.loaded;
       }},
      {"Sevcon",
       [&](const std::string& f) {
         CPalletSoftwareSevcon l(&link);
         l.LoadSoftware(f);
         return false;
       }},
      {"VM",
       [&](const std::string& f) {
         CPalletSoftwareVM l(&link);
         l.LoadSoftware(f);
         return l.loaded;
       }},
  };
  const int famp0 = famp.requests(), steer0 = steer.requests();
  messages.answer = 6;  // Yes to "Load VM with"
  for (const auto& [name, load] : loaders) {
    SCOPED_TRACE(name);
    const std::size_t asked = std::string(name) == "VM" ? 1 : 0;
    EXPECT_FALSE(load(package));
    EXPECT_EQ(messages.take().size(), asked);
    EXPECT_FALSE(load(path("bad.fsp")));
    EXPECT_EQ(messages.take().size(), asked + 1);  // the package reader's own
  }
  EXPECT_EQ(famp.requests(), famp0);
  EXPECT_EQ(steer.requests(), steer0);
  EXPECT_TRUE(famp.nmtCommands().empty());
  EXPECT_TRUE(vm.requests().empty());
  EXPECT_TRUE(vm.bootFrames().empty());
  famp.stop();
  steer.stop();
  vm.stop();
}

// The second-generation vehicle manager loads a package's image, through
// the chip family's unlock when the device asks for it.
TEST_F(Fsp, SecondGenerationVmLoadsThePackagesImage) {
  trucksim::ProgramNode vm2(0x48);
  vm2.setIdentity(0x0A19, 0, pallet::kTivaUnlockValue);
  ASSERT_TRUE(vm2.start(bus.port()));
  link.vmGeneration = 2;
  messages.answers = {6};
  CPalletSoftwareVM loader(&link);
  loader.LoadSoftware(package);
  const auto texts = messages.take();
  ASSERT_EQ(texts.size(), 1u) << texts.back();
  EXPECT_EQ(texts[0].rfind("Load VM with ", 0), 0u);
  EXPECT_TRUE(loader.loaded);
  EXPECT_EQ(vm2.program(), image);
  EXPECT_TRUE(vm2.running);
  vm2.stop();
}

// The image for the device's own chip is taken only after the device has
// refused the first one and is stopped: a package whose image for the other
// chip gives bytes twice, or is missing, is refused before the device is
// stopped, unlocked or asked into its boot loader.
TEST_F(Fsp, ABrokenImageForTheOtherChipStopsNoDevice) {
  trucksim::ProgramNode sic(0x04), vm2(0x48);
  const Bytes old = Pattern(64, 7);
  for (trucksim::ProgramNode* node : {&sic, &vm2}) {
    node->setIdentity(0x47191F43, 0, pallet::kNxpUnlockValue);
    node->setDomain(0x1F50, 1, old);
    ASSERT_TRUE(node->start(bus.port()));
  }
  flashtest::WriteFile(path("nxp.hex"), ":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
  const std::string root = dir.root().string();
  auto make = [&](const std::string& name, const std::string& other, const Strings& files) {
    const std::string body =
        R"({"files":{")" + other + R"(":{"chipIdentity":"NxpSubset1"},"vm_tiva.s37":{"chipIdentity":"TivaSubset1"}}})";
    return flashtest::MakePackage(root, name, flashtest::CrcLine(root, body) + body, files);
  };
  const std::string twice = make("twice.fsp", "nxp.hex", {path("vm_tiva.s37"), path("nxp.hex")});
  const std::string missing = make("missing.fsp", "none.hex", {path("vm_tiva.s37")});
  struct Case {
    const char* what;
    std::string package;
    bool vm;  // the second-generation vehicle manager, else the program-download node
    std::string message;
  };
  const Case cases[] = {
      {"program-download node, bytes twice", twice, false, "The software load file gives some bytes twice."},
      {"program-download node, image missing", missing, false, "Software package contains no image"},
      {"vehicle manager, bytes twice", twice, true, "The software load file gives some bytes twice."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.vm) {
      link.vmGeneration = 2;
      messages.answers = {6};  // Yes to "Load VM with"
      CPalletSoftwareVM(&link).LoadSoftware(c.package);
    } else {
      CPalletSoftwareCANDirect(&link).LoadSoftware(c.package, 0x04);
    }
    Strings texts = messages.take();
    if (!texts.empty() && texts.front().rfind("Load VM with ", 0) == 0) texts.erase(texts.begin());
    EXPECT_EQ(texts, Strings{c.message});
    for (trucksim::ProgramNode* node : {&sic, &vm2}) {
      EXPECT_TRUE(node->writes().empty()) << int(node->node());
      EXPECT_TRUE(node->running) << int(node->node());
      EXPECT_EQ(node->program(), old) << int(node->node());
    }
  }
  sic.stop();
  vm2.stop();
}

}  // namespace
