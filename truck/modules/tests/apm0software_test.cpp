// The battery monitor's software dialog over an owner's message channel to
// a simulated battery monitor boot loader: page placement, pages 0 and from
// 74 up never written, the echo check with its 13 attempts, and the hex
// reader's refusals.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "truck/LoadImage.h"
#include <trucksim/bsm_boot.h>
#include <w32/testing.h>

#include "dialog_kit.h"

#include "truck/modules/Apm0Software.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

// Drives a CApm0Software dialog through its own controls and checks what arrives in a
// BsmBootLoader held by the test. A test writes hex text into a temporary program folder, scripts
// the answers to the message boxes and calls Run, which opens the dialog modally; the test's body
// chooses an entry and clicks Load from inside it. Files and answers must be in place before that
// click. DirectChannel joins dialog and boot loader, whose pages, program mode and exit state are
// read afterwards. BsmHex calls ReadHexFile directly, with no dialog.
void RegisterShellResources();

namespace {
const bool g_apm0SoftwareReady = (w32::testing::processLocations("truckmodules-apm0software"), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;

using dialogkit::Boxes;

std::string Record(int type, std::uint16_t offset, const Bytes& data) {
  return dialogkit::HexRecord(type, offset, data);
}

// n groups of four bytes that count up from seed: Groups(2, 0x10) gives 0x10 to 0x17. The loader
// drops the fourth byte of a group, here 0x13 and 0x17, so distinct values show up a byte taken
// from the wrong place.
Bytes Groups(int n, std::uint8_t seed) {
  Bytes b;
  for (int i = 0; i < n * 4; ++i) b.push_back(std::uint8_t(seed + i));
  return b;
}

// The owner's channel, straight to the boot loader.
struct DirectChannel : BsmChannel {
  // Keeps a reference, so the boot loader must outlive the channel; the fixture ensures that by
  // declaring boot before channel.
  explicit DirectChannel(trucksim::BsmBootLoader& b) : boot(b) {}
  bool SendMessage8(const std::uint8_t (&m)[8]) override {
    trucksim::BsmBootLoader::Message msg;
    std::copy(m, m + 8, msg.begin());
    boot.send(msg);
    return true;
  }
  bool ReceiveMessage8(std::uint8_t (&m)[8]) override {
    trucksim::BsmBootLoader::Message msg;
    if (!boot.receive(&msg)) return false;
    std::copy(msg.begin(), msg.end(), m);
    return true;
  }
  trucksim::BsmBootLoader& boot;
};

TEST(BsmHex, RecordsSortedAndRefusals) {
  {
    // The type 4 record sets the upper 16 address bits to 1, a base of 0x10000. The data arrives
    // as 0x10010, then 0x10000, and must come back in rising order; the type 1, 4 and 5 records
    // yield no entry.
    LoadFile file(Record(4, 0, {0x00, 0x01}) + Record(0, 0x0010, Groups(1, 1)) + Record(0, 0x0000, Groups(2, 9)) +
                  Record(5, 0, {0, 0, 0, 0}) + Record(1, 0, {}));
    std::vector<bsmload::HexRecord> records;
    ASSERT_EQ(bsmload::ReadHexFile(file, records), bsmload::HexResult::kOk);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].address, 0x10000u);
    EXPECT_EQ(records[1].address, 0x10010u);
  }
  {
    // A type 2 record counts its base in units of 16 bytes: 0x1000 * 16 + 4 = 0x10004. There is no
    // end record here, and the file still reads as kOk.
    LoadFile file(Record(2, 0, {0x10, 0x00}) + Record(0, 0x0004, Groups(1, 0)));
    std::vector<bsmload::HexRecord> records;
    ASSERT_EQ(bsmload::ReadHexFile(file, records), bsmload::HexResult::kOk);
    EXPECT_EQ(records.at(0).address, 0x10004u);
  }
  std::string bad = Record(0, 0, Groups(1, 0));
  // The record's bytes add up to 0x0A, so its right checksum is 0xF6; one changed character breaks
  // the match.
  bad[bad.size() - 3] ^= 1;  // the checksum
  LoadFile checksum(bad);
  std::vector<bsmload::HexRecord> records;
  EXPECT_EQ(bsmload::ReadHexFile(checksum, records), bsmload::HexResult::kChecksum);
  LoadFile odd(Record(0, 0, {1, 2, 3}));  // a group of three: refused, not read past its end
  EXPECT_EQ(bsmload::ReadHexFile(odd, records), bsmload::HexResult::kIncomplete);
  LoadFile big(Record(0, 0, Groups(8, 0)));  // 32 data bytes
  records.clear();
  ASSERT_EQ(bsmload::ReadHexFile(big, records), bsmload::HexResult::kOk);
  EXPECT_EQ(records.at(0).data.size(), 32u);
}

class Apm0Software : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_ProgramFolder = dir.root().string();
    fs::create_directories(dir.root() / "ModelAPM00");
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir.root() / "ModelAPM00" / name, std::ios::binary) << text;
  }
  // Opens the dialog modally and runs body inside it. The script is registered first because
  // DoModal does not return until the dialog closes; a dialog that body leaves open is cancelled
  // here, as the test would otherwise wait on it.
  void Run(const std::function<void(CApm0Software&)>& body, bool hideUpload = true) {
    CApm0Software dlg;
    dlg.channel = &channel;
    dlg.hideUpload = hideUpload;
    dlg.m_programModeWaitMs = 10;
    OnDialog(IDD_APM0_SOFTWARE, [&](CDialog& d) {
      auto& s = static_cast<CApm0Software&>(d);
      body(s);
      if (s.m_hWnd && s.IsWindowVisible()) Click(&s, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  static void Choose(CModuleLibrary& l, const wchar_t* text) {
    // ASSERT_TRUE leaves just this helper, so the calling body goes on after a missing entry.
    ASSERT_TRUE(dialogkit::Choose(l.m_tree, text)) << "no entry";
  }

  w32::testing::TempDir dir{"truckmodules-apm0software"};
  trucksim::BsmBootLoader boot;
  DirectChannel channel{boot};
};

// Page 1 at byte address 0x800: two records out of order with a gap between
// them; page 0 and page 74 are read but never written.
TEST_F(Apm0Software, LoadsPagesInAddressOrder) {
  const Bytes first = Groups(2, 0x10), second = Groups(1, 0x40);
  Write("BSM0201.hex", Record(0, 0x0000, Groups(1, 0xA0)) +      // page 0
                           Record(0, 0x0820, second) +           // page 1, word offset 16
                           Record(0, 0x0800, first) +            // page 1, word offset 0
                           Record(4, 0, {0x00, 0x02}) +          // base 0x20000
                           Record(0, 0x5000, Groups(1, 0xB0)) +  // 0x25000: word 0x12800, page 74
                           Record(1, 0, {}));
  AnswerMessageBox(L"will be Loaded", IDYES);
  Run([&](CApm0Software& d) {
    EXPECT_FALSE(IsVisible(&d, IDC_BSM_UPLOAD));
    EXPECT_FALSE(IsVisible(&d, IDC_BSM_VERSION));
    Choose(d.m_library, L"BSM0201");
    SaveScreenshot(&d, L"apm0_software");
    Click(&d, IDC_BSM_LOAD);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"BSM Software Version 0201 will be Loaded.\nAre you sure?",
                                                L"BSM software load completed"}));
  const auto pages = boot.pages();
  ASSERT_EQ(pages.size(), 1u);
  // A page is 0x400 words, or 0x800 file bytes. Its 512 groups keep three bytes each, giving 1536,
  // and unfilled places stay 0xFF. Word 16 is the start of group 8, so its bytes begin at 8 * 3 =
  // 24.
  Bytes page1(1536, 0xFF);
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 3; ++i) page1[std::size_t(g * 3 + i)] = first[std::size_t(g * 4 + i)];
  for (int i = 0; i < 3; ++i) page1[std::size_t(24 + i)] = second[std::size_t(i)];  // word 16: position 24
  EXPECT_EQ(pages.at(1), page1);
  EXPECT_FALSE(pages.count(0));
  EXPECT_FALSE(pages.count(74));
  EXPECT_TRUE(boot.exited());
}

TEST_F(Apm0Software, AnEchoRightOnTheThirteenthAttemptPasses) {
  Write("BSM1.hex", Record(0, 0x0800, Groups(1, 1)) + Record(1, 0, {}));
  // With 12 wrong echoes the thirteenth attempt is right and the load completes; with 13 the
  // attempts are used up first.
  for (int bad : {12, 13}) {
    SCOPED_TRACE(bad);
    ResetScript();
    AnswerMessageBox(L"will be Loaded", IDYES);
    boot.badEchoes = bad;
    Run([&](CApm0Software& d) {
      Choose(d.m_library, L"BSM1");
      Click(&d, IDC_BSM_LOAD);
    });
    EXPECT_EQ(Boxes().back(), bad == 12 ? L"BSM software load completed" : L"Unable to load truck software.");
  }
}

TEST_F(Apm0Software, RefusedFilesAndEntriesThatLoadNothing) {
  Write("BSM2.hex", Record(0, 0x0800, {1, 2, 3}));
  Write("BSM3.trk", "x");
  SetDefaultAnswer(IDYES);
  // The refused BSM2 leaves the dialog open, so a second entry can be tried in it. The BSM3 Upload
  // entry gets as far as the question and then ends with no further box.
  Run(
      [&](CApm0Software& d) {
        Choose(d.m_library, L"BSM2");
        Click(&d, IDC_BSM_LOAD);
        Choose(d.m_library, L"BSM3 Upload");
        Click(&d, IDC_BSM_LOAD);
      },
      false);
  SetDefaultAnswer(0);
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"BSM Software Version 2 will be Loaded.\nAre you sure?",
                                                L"Software load file incomplete. ",
                                                L"BSM Software Version 3 Upload will be Loaded.\nAre you sure?"}));
  EXPECT_FALSE(boot.programMode());
  EXPECT_TRUE(boot.pages().empty());
}

// Files the battery-state module's flash cannot take, refused before the
// module goes into its boot loader: no data in the pages written, two
// records over one byte, a record that runs out of the last page.
TEST_F(Apm0Software, FilesThatDoNotFitLeaveTheModuleInItsProgram) {
  struct Case {
    const char* what;
    std::string text;
    std::wstring message;
  };
  // The overlap is 0x804 to 0x807, given by both records. The last case starts at 0x24FFC in page
  // 73, and its eight bytes run to 0x25003, past 0x25000 where page 74 begins.
  const Case cases[] = {
      {"an end record only", Record(1, 0, {}), L"The software load file holds no software."},
      {"page 0 only", Record(0, 0x0000, Groups(1, 0xA0)) + Record(1, 0, {}),
       L"The software load file holds no software."},
      {"two records over one byte",
       Record(0, 0x0800, Groups(2, 1)) + Record(0, 0x0804, Groups(1, 2)) + Record(1, 0, {}),
       L"The software load file gives some bytes twice."},
      {"a record out of the last page", Record(4, 0, {0x00, 0x02}) + Record(0, 0x4FFC, Groups(2, 3)) + Record(1, 0, {}),
       L"The software does not appear to be for this truck."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetScript();
    Write("BSM7.hex", c.text);
    AnswerMessageBox(L"will be Loaded", IDYES);
    Run([&](CApm0Software& d) {
      Choose(d.m_library, L"BSM7");
      Click(&d, IDC_BSM_LOAD);
    });
    EXPECT_EQ(Boxes(),
              (std::vector<std::wstring>{L"BSM Software Version 7 will be Loaded.\nAre you sure?", c.message}));
    EXPECT_FALSE(boot.programMode());
    EXPECT_TRUE(boot.pages().empty());
  }
}

}  // namespace
