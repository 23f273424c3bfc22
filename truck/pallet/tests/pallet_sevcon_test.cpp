// The steer amplifier parameters dialog under Xvfb against the simulated
// steer amplifier (node 7) on the simulated bus: the two lists, the values of
// two- and four-byte replies, changes with their frame lengths, the flash
// commands, aborts and a lost amplifier, and the settings file.
#include <filesystem>
#include <fstream>

#include <truck/tables/globals.h>

#include "pallet_gui_env.h"
#include "truck/pallet/PalletSevcon.h"
#include "truck/pallet/SteerParams.h"
#include "truck/ui/ShellGlobals.h"

#include <truck/tables/tables.h>

namespace {

using namespace mfc::testing;

TEST(SteerParamValues, RepliesEntriesAndFileName) {
  const truck::SteerParam neg = {" Limit switch neg", 0x607D, 2, "%d ", 2, 0};
  const truck::SteerParam pos = {" Limit switch pos", 0x607D, 1, "%u ", 2, 0};
  // A two-byte reply (0x4B) of 0xFFF6: signed for "%d", unsigned otherwise.
  const std::uint8_t two[8] = {0x4B, 0x7D, 0x60, 0x02, 0xF6, 0xFF, 0x12, 0x34};
  EXPECT_EQ(std::int32_t(pallet::SteerUploadValue(neg, two)), -10);
  EXPECT_EQ(pallet::SteerUploadValue(pos, two), 65526u);
  const std::uint8_t four[8] = {0x43, 0, 0, 0, 0xF6, 0xFF, 0x12, 0x34};
  EXPECT_EQ(pallet::SteerUploadValue(neg, four), 0x3412FFF6u);
  std::uint32_t v = 0;
  EXPECT_FALSE(pallet::SteerEntryText("1g", true, v));
  EXPECT_FALSE(pallet::SteerEntryText("123456789", true, v));
  EXPECT_TRUE(pallet::SteerEntryText("1a", true, v));
  EXPECT_EQ(v, 26u);
  // A decimal entry is one whole number that the parameter's bytes hold:
  // none is sent cut to them (70000 would reach a two-byte one as 4464).
  const struct {
    const char* text;
    int size;
    bool taken;
    std::uint32_t value;
  } decimals[] = {
      {"65535", 2, true, 65535u},  {"65536", 2, false, 0}, {"70000", 2, false, 0}, {"-32768", 2, true, 0xFFFF8000u},
      {"-32769", 2, false, 0},     {"255", 1, true, 255u}, {"256", 1, false, 0},   {"4294967295", 4, true, 0xFFFFFFFFu},
      {"4294967296", 4, false, 0}, {"12x", 4, false, 0},   {"", 4, false, 0},
  };
  for (const auto& d : decimals) {
    v = 0;
    EXPECT_EQ(pallet::SteerEntryText(d.text, false, v, d.size), d.taken) << d.text;
    if (d.taken) {
      EXPECT_EQ(v, d.value) << d.text;
    }
  }
  EXPECT_FALSE(pallet::SteerEntryText("1FFFF", true, v, 2));  // five hex digits for two bytes
  EXPECT_EQ(pallet::SteerFileName(42), "STEERAMP00042.str");
}

class Sevcon : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    steer.loadParameters();
    steer.setMemoryWord(0x200, 0x0031);
    steer.setMemoryWord(0x202, 0x0002);
    ASSERT_TRUE(steer.start(bus.port()));
    ASSERT_TRUE(open(link));
    // The amplifier answers at once; a loaded machine's thread may see the
    // answer after a request's own time and send it again. The amplifier
    // gone keeps the requests' own time.
    link.minSdoWaitMs = pallettest::kPatientMs;
    g_SavePath = dir.root().string();
  }
  void TearDown() override {
    CloseCanChannel();
    steer.stop();
    BusFixture::TearDown();
  }
  static std::wstring cell(CDialog& d, int row, int column) {
    auto* l = static_cast<CListCtrl*>(d.GetDlgItem(IDC_SEVCON_LIST));
    return row < l->GetItemCount() ? std::wstring(LPCWSTR(l->GetItemText(row, column))) : std::wstring();
  }
  static int rows(CDialog& d) { return static_cast<CListCtrl*>(d.GetDlgItem(IDC_SEVCON_LIST))->GetItemCount(); }
  static int rowOf(const char* name) {
    const auto& t = truck::tables().SteerAmpParams;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (std::string(t[i].name) == name) return int(i);
    return -1;
  }
  static void activate(CDialog& d, int row) {
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = d.GetDlgItem(IDC_SEVCON_LIST)->m_hWnd;
    nm.hdr.idFrom = IDC_SEVCON_LIST;
    nm.hdr.code = LVN_ITEMACTIVATE;
    nm.iItem = row;
    d.SendMessage(WM_NOTIFY, IDC_SEVCON_LIST, reinterpret_cast<LPARAM>(&nm));
  }
  INT_PTR run(const std::function<void(CDialog&)>& action) {
    CPalletSevcon dlg;
    dlg.link = &link;
    dlg.serial = 42;
    dlg.modelText = "905D";
    OnDialog(IDD_PALLET_SEVCON, [&](CDialog& d) {
      action(d);
      if (d.m_hWnd && d.IsWindowVisible()) Click(&d, IDCANCEL);
    });
    return dlg.DoModal();
  }

  w32::testing::TempDir dir{"truckpallet-sevcon"};
  trucksim::SteerNode steer;
  CPalletLink link;
};

TEST_F(Sevcon, ReadsTheParametersAndWritesTheSettingsFile) {
  run([&](CDialog& d) {
    EXPECT_TRUE(messages.take().empty());
    ASSERT_EQ(rows(d), 67);
    EXPECT_EQ(cell(d, 0, 0), L" Error Word");
    EXPECT_EQ(cell(d, 0, 1), L"0x00000000");
    EXPECT_EQ(cell(d, rowOf(" Configuration Word"), 1), L"0x00020031");  // through the memory window
    EXPECT_EQ(cell(d, rowOf(" Limit switch neg"), 1), L"-10 ");
    EXPECT_EQ(cell(d, rowOf(" Limit switch pos"), 1), L"65526 ");
    EXPECT_EQ(cell(d, rowOf(" Analog Input Offsets"), 1), L"-10 mV");
    EXPECT_EQ(cell(d, rowOf("ANALOG INPUT SETUP"), 1), L"");
    // Section headings are drawn red.
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.idFrom = IDC_SEVCON_LIST;
    draw.nmcd.hdr.hwndFrom = d.GetDlgItem(IDC_SEVCON_LIST)->m_hWnd;
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.lItemlParam = LPARAM(-1);
    draw.clrText = RGB(0, 0, 0);
    d.SendMessage(WM_NOTIFY, IDC_SEVCON_LIST, reinterpret_cast<LPARAM>(&draw));
    EXPECT_EQ(draw.clrText, RGB(255, 0, 0));
    SaveScreenshot(&d, L"pallet_sevcon");

    const std::string path = g_SavePath + "/Model905D/STEERAMP00042.str";
    AnswerFileDialog({ToCString(path).GetString()});
    Click(&d, IDC_SEVCON_SAVE_FILE);
    std::ifstream in(path, std::ios::binary), golden(TRUCKPALLET_GOLDEN_DIR "/STEERAMP00042.str", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const std::string expected{std::istreambuf_iterator<char>(golden), {}};
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.substr(0, 62), " Error Word" + std::string(39, ' ') + "0x00000000\r\n");
  });
}

TEST_F(Sevcon, ChangesGoOutInTheRecordsSizeAndAnAbortChangesNothing) {
  run([&](CDialog& d) {
    steer.clearWrites();
    // The error word is hexadecimal: "1g" is refused, "1a" sends 26.
    OnDialog(IDD_PALLET_SEVCON_ENTRY, [&](CDialog& e) {
      EXPECT_EQ(GetText(&e, IDC_SEVCON_ENTRY_NAME), L" Error Word");
      EXPECT_EQ(GetText(&e, IDC_SEVCON_ENTRY_VALUE), L"0");
      EXPECT_TRUE(IsVisible(&e, IDC_SEVCON_ENTRY_HINT));
      SaveScreenshot(&e, L"pallet_sevcon_entry");
      SetText(&e, IDC_SEVCON_ENTRY_VALUE, L"1g");
      Click(&e, IDOK);
      EXPECT_EQ(messages.take(), std::vector<std::string>{"Bad Value"});
      SetText(&e, IDC_SEVCON_ENTRY_VALUE, L"1a");
      Click(&e, IDOK);
    });
    activate(d, rowOf(" Error Word"));
    EXPECT_EQ(steer.value(0x3003, 0), 26u);
    EXPECT_EQ(cell(d, rowOf(" Error Word"), 1), L"1a");
    // A decimal row: no hint. The heartbeat time has two bytes: 65836 is
    // refused, not sent as its low 16 bits (300).
    OnDialog(IDD_PALLET_SEVCON_ENTRY, [&](CDialog& e) {
      EXPECT_FALSE(IsVisible(&e, IDC_SEVCON_ENTRY_HINT));
      SetText(&e, IDC_SEVCON_ENTRY_VALUE, L"65836");
      Click(&e, IDOK);
      EXPECT_EQ(messages.take(), std::vector<std::string>{"Bad Value"});
      SetText(&e, IDC_SEVCON_ENTRY_VALUE, L"300");
      Click(&e, IDOK);
    });
    activate(d, rowOf(" HeartBeat Time"));
    OnDialog(IDD_PALLET_SEVCON_ENTRY, [&](CDialog& e) {
      SetText(&e, IDC_SEVCON_ENTRY_VALUE, L"1");
      Click(&e, IDOK);
    });
    activate(d, rowOf(" Transmission type RPDO"));
    EXPECT_EQ(steer.value(0x1017, 0), 300u);
    EXPECT_EQ(steer.value(0x1400, 2), 1u);
    // 8 bytes for four, 6 for two, 5 for one.
    const auto lengths = steer.downloadLengths();
    ASSERT_GE(lengths.size(), 3u);
    EXPECT_EQ(std::vector<int>(lengths.end() - 3, lengths.end()), (std::vector<int>{8, 6, 5}));
    const auto writes = steer.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].object, (trucksim::CanopenNode::Object{0x1017, 0}));

    // An aborted download: the row keeps its value.
    steer.abortObject(0x60FB, 5, 0x06010002);
    OnDialog(IDD_PALLET_SEVCON_ENTRY, [&](CDialog& e) {
      SetText(&e, IDC_SEVCON_ENTRY_VALUE, L"77");
      Click(&e, IDOK);
    });
    activate(d, rowOf(" Position error tolerence"));
    EXPECT_EQ(cell(d, rowOf(" Position error tolerence"), 1), L"50 ");
    EXPECT_EQ(truck::tables().SteerAmpParams[std::size_t(rowOf(" Position error tolerence"))].value, 50u);
    steer.clearAborts();

    // Headings and the raw list open nothing.
    activate(d, rowOf("CANopen SETUP"));
    Click(&d, IDC_SEVCON_READ_RAW);
    ASSERT_EQ(rows(d), 65);
    EXPECT_EQ(cell(d, 0, 0), L" 200 Index 3001 00");
    EXPECT_EQ(cell(d, 19, 1), L"190");  // 0x3095 sub 8 = 400
    activate(d, 0);
    EXPECT_EQ(messages.take(), std::vector<std::string>{});
    EXPECT_EQ(MessageBoxes().size(), 0u);
  });
}

TEST_F(Sevcon, FlashCommandsAbortsAndALostAmplifier) {
  run([&](CDialog& d) {
    const int before = steer.requests();
    AnswerMessageBox(L"Save all parameters to Flash?", IDNO);
    Click(&d, IDC_SEVCON_SAVE_FLASH);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to Save parameters"});
    EXPECT_EQ(steer.requests(), before);
    AnswerMessageBox(L"Save all parameters to Flash?", IDYES);
    Click(&d, IDC_SEVCON_SAVE_FLASH);
    AnswerMessageBox(L"Load all parameters from Flash?", IDYES);
    Click(&d, IDC_SEVCON_LOAD_FLASH);
    AnswerMessageBox(L"Restore default parameters?", IDYES);
    Click(&d, IDC_SEVCON_RESTORE);
    EXPECT_EQ(steer.flashSaves(), 1);
    EXPECT_EQ(steer.flashLoads(), 1);
    EXPECT_EQ(steer.defaultRestores(), 1);
    EXPECT_TRUE(messages.take().empty());
    // An aborted command word read sets no bit in the abort code.
    steer.abortObject(0x3002, 0, 0x06020000);
    AnswerMessageBox(L"Restore default parameters?", IDYES);
    Click(&d, IDC_SEVCON_RESTORE);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to restore default parameters"});
    EXPECT_EQ(steer.defaultRestores(), 1);
    steer.clearAborts();

    // An abort on a read: its message, the row shows the abort code.
    steer.abortObject(0x3095, 7, 0x06090011);
    Click(&d, IDC_SEVCON_READ);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Read error -  Value for Analog Sum"});
    EXPECT_EQ(cell(d, rowOf(" Value for Analog Sum"), 1), L"101253137 mV");
    steer.clearAborts();
    // The amplifier gone: one message, the read stops at that row.
    steer.stop();
    link.minSdoWaitMs = 0;
    Click(&d, IDC_SEVCON_READ);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Read Stopped, Check connection and retry Read"});
    EXPECT_EQ(rows(d), 1);
  });
}

}  // namespace
