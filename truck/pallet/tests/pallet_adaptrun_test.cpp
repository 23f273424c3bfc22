// The traction-speed feature's diagnostics under Xvfb against the simulated
// truck's blocks 0xBD to 0xC3 and the traction amplifier's frames.
#include <cstring>

#include "pallet_gui_env.h"
#include "truck/pallet/PalletAdaptrunDiag.h"
#include "truck/ui/ShellGlobals.h"

namespace {

using namespace mfc::testing;

std::array<std::uint8_t, 7> FloatBlock(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24), 0, 0, 0};
}

class Adaptrun : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      vm.blocks[0xBD] = {0xDC, 0x05, 0xF4, 0x01, 0x39, 0x30, 0};  // 1500 lbs, 500 psi, 12.345 in, not learned
      vm.blocks[0xBE] = {0xD2, 0x04, 0, 0, 0, 0, 0};              // 1234 mV
      vm.blocks[0xBF] = {0xE1, 0x10, 0, 0, 0, 0, 0};              // 4321 mV
      vm.blocks[0xC0] = FloatBlock(3.25f);
      vm.blocks[0xC1] = FloatBlock(0.5f);
      vm.blocks[0xC2] = FloatBlock(0.25f);
      vm.blocks[0xC3] = FloatBlock(0.25f);
    }
    ASSERT_TRUE(vm.start(bus.port()));
    ASSERT_TRUE(open(link));
    // The truck answers at once; a loaded machine's thread may see a block
    // after its read's 50 ms and take it for the next one's. The parts where
    // the truck stops answering keep the reads' own time.
    link.minAttemptWaitMs = pallettest::kPatientMs;
  }
  void TearDown() override {
    CloseCanChannel();
    vm.stop();
    BusFixture::TearDown();
  }
  static std::wstring cell(CDialog& d, int list, int row) {
    return std::wstring(LPCWSTR(static_cast<CListCtrl*>(d.GetDlgItem(list))->GetItemText(row, 1)));
  }
  trucksim::PalletVm vm;
  CPalletLink link;
};

TEST_F(Adaptrun, StaticAndDynamicRowsThenAFailedReadFreezesThem) {
  OnDialog(IDD_PALLET_ADAPTRUN_DIAG, [&](CDialog& d) {
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 0), L"False");  // the others still show the stored values
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 1), L"1.234V");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 2), L"4.321V");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 3), L"3.250");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 4), L"50.000%");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 6), L"25.000%");
    vm.send(frame(0x2A6, {0, 0, 0, 0, 0, 0, 0x33, 0x33}));  // 13107: 2.0 V, 1000 psi
    vm.send(frame(0x226, {0, 0, 0, 0, 0, 0, 0xB8, 0x0B}));  // 3000
    vm.send(frame(0x1A6, {0, 0, 0, 0, 0x9C, 0xFF, 0, 0}));  // -100
    ASSERT_TRUE(WaitFor([&] { return cell(d, IDC_ADAPTRUN_DYNAMIC, 0) == L"3000"; }, 3000));
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 1), L"-100");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 2), L"1000psi");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 3), L"500psi");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 4), L"2.0V");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 5), L"1.5V");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 6), L"1500lbs");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 7), L"12.3in");
    SaveScreenshot(&d, L"pallet_adaptrun_diag");
    // The truck stops answering: one message, the rows freeze.
    link.minAttemptWaitMs = 0;
    vm.ignoreRequests = 1000000;
    ASSERT_TRUE(WaitFor([&] { return !MessageBoxes().empty(); }, 5000));
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      vm.blocks[0xBD] = {0x10, 0x27, 0, 0, 0, 0, 1};
    }
    vm.ignoreRequests = 0;
    Pump(400);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, L"Could not pull data from truck.");
    EXPECT_EQ(MessageBoxes()[0].caption, L"Adaptrun Diagnostics");
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_DYNAMIC, 6), L"1500lbs");
    Click(&d, IDOK);
  });
  CPalletAdaptrunDiag dlg(&link);
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(Adaptrun, UnreadableAtOpeningLeavesTheStaticRowsEmpty) {
  link.minAttemptWaitMs = 0;
  vm.ignoreRequests = 1000000;
  OnDialog(IDD_PALLET_ADAPTRUN_DIAG, [&](CDialog& d) {
    EXPECT_EQ(cell(d, IDC_ADAPTRUN_STATIC, 0), L"");
    ASSERT_GE(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, L"Could not pull data from truck.");
    Click(&d, IDOK);
  });
  CPalletAdaptrunDiag dlg(&link);
  dlg.DoModal();
}

}  // namespace
