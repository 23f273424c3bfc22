// The CAN bridge dialog against the simulated truck's bridge node on the
// simulated bus, reached through kvxwin and a SKORNET section of kvxconf.ini.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <canbus/bus.h>
#include <trucksim/can_node.h>

#include "shell_env.h"
#include "truck/shell/Canbridge.h"
#include <truck/tables/binding.h>
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    ASSERT_TRUE(bus.start(0));
    std::ofstream(shelltest::locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
    const char version[] = "V1.02.003-BRDG";  // four characters a sub-index, last byte first
    for (int sub = 1; sub <= 4; ++sub) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(version[(sub - 1) * 4 + (3 - i)] ? version[(sub - 1) * 4 + (3 - i)] : ' '))
             << (8 * i);
      node.setObject(0x2007, std::uint8_t(sub), v);
    }
    node.setObject(0x2009, 1, 42);
    node.setObject(0x2009, 2, 2019);
    node.setObject(0x2009, 3, 6660);
    ASSERT_TRUE(node.start(bus.port()));
  }
  void TearDown() override {
    node.stop();
    bus.stop();
  }
  static void leave(CDialog& d, int field) {
    d.GetDlgItem(field)->SetFocus();
    d.GetDlgItem(IDC_BRIDGE_EXIT)->SetFocus();
  }
  // Waits for the dialog to show the truck's values; without them the test
  // fails and the dialog closes instead of being waited on while open.
  static bool shown(CDialog& d) {
    if (WaitFor([&] { return GetText(&d, IDC_BRIDGE_SERIAL) == L"00042"; }, 120000)) return true;
    ADD_FAILURE() << "the dialog did not show the truck's values";
    Click(&d, IDC_BRIDGE_EXIT);
    return false;
  }
  canbus::Bus bus;
  trucksim::TruckCanNode node{1};
};

TEST_F(Bridge, ReadsChecksAndSavesInOrder) {
  CCanbridge dlg;
  // The node answers at once; a loaded machine may take longer than the
  // dialog's 50 ms an attempt to run it, and the attempts are not what this
  // test is about.
  dlg.m_attemptTimeoutMs = 2000;
  OnDialog(IDD_CANBRIDGE, [&](CDialog& d) {
    if (!shown(d)) return;
    EXPECT_EQ(GetText(&d, IDC_BRIDGE_YEAR), L"2019");
    EXPECT_EQ(GetText(&d, IDC_BRIDGE_MODEL), L"6660");
    const std::wstring version = GetText(&d, IDC_BRIDGE_SOFTWARE);
    EXPECT_EQ(version.size(), 16u);
    EXPECT_EQ(version.substr(0, 14), L"V1.02.003-BRDG");
    SaveScreenshot(&d, L"canbridge");

    // Enter in a field checks it and moves on to the next field, its text selected.
    SetText(&d, IDC_BRIDGE_YEAR, L"2020");
    d.GetDlgItem(IDC_BRIDGE_YEAR)->SetFocus();
    PressKey(&d, VK_RETURN);
    CWnd* focus = CWnd::GetFocus();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->GetDlgCtrlID(), IDC_BRIDGE_SERIAL);
    int from = -1, to = -1;
    static_cast<CEdit*>(focus)->GetSel(from, to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 5);
    EXPECT_EQ(dlg.m_yearWrite, 2020);
    EXPECT_TRUE(Texts().empty());

    SetText(&d, IDC_BRIDGE_SERIAL, L"123");
    leave(d, IDC_BRIDGE_SERIAL);
    EXPECT_EQ(GetText(&d, IDC_BRIDGE_SERIAL), L"00123");
    SetText(&d, IDC_BRIDGE_SERIAL, L"100000");
    leave(d, IDC_BRIDGE_SERIAL);
    EXPECT_EQ(GetText(&d, IDC_BRIDGE_SERIAL), L"00123");  // the last accepted text
    SetText(&d, IDC_BRIDGE_MODEL, L"6700");
    leave(d, IDC_BRIDGE_MODEL);
    SetText(&d, IDC_BRIDGE_YEAR, L"2015");
    leave(d, IDC_BRIDGE_YEAR);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Invalid Entry: Value must be between 00000 and 99999.",
                                                  L"Invalid Entry: Value must be a known model number (6660 or 6850).",
                                                  L"Invalid entry: Value must be 2016 or greater."}));
    shelltest::Script();
    d.GetDlgItem(IDOK)->SetFocus();
    Click(&d, IDOK);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"The following entries are invalid:\nManufacturer Year\nSerial "
                                                 L"Number\nModel Number\n"});
    shelltest::Script();
    for (auto [id, text] :
         {std::pair{IDC_BRIDGE_SERIAL, L"777"}, {IDC_BRIDGE_MODEL, L"6850"}, {IDC_BRIDGE_YEAR, L"2021"}}) {
      SetText(&d, id, text);
      leave(d, id);
    }
    EXPECT_TRUE(Texts().empty());
    d.GetDlgItem(IDOK)->SetFocus();
    Click(&d, IDOK);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Send complete."});
    EXPECT_EQ(GetText(&d, IDC_BRIDGE_SERIAL), L"00777");  // read back
    EXPECT_EQ(GetText(&d, IDC_BRIDGE_SOFTWARE), version);
    Click(&d, IDC_BRIDGE_EXIT);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(node.object(0x2009, 1), 777u);
  EXPECT_EQ(node.object(0x2009, 2), 2021u);
  EXPECT_EQ(node.object(0x2009, 3), 6850u);
  EXPECT_EQ(g_canHandle, -1);  // the channel closes with the dialog
}

// The year object holds 16 bits: 70000 was taken and written as 4464 with
// "Send complete.". The field refuses it; and should a field's check be
// missed (here: the starting flag, under which every entry is taken), the
// write itself refuses what the object cannot hold, and nothing is sent.
TEST_F(Bridge, AYearTheObjectCannotHoldIsRefusedAndNeverWritten) {
  CCanbridge dlg;
  dlg.m_attemptTimeoutMs = 2000;
  OnDialog(IDD_CANBRIDGE, [&](CDialog& d) {
    if (!shown(d)) return;
    for (const wchar_t* typed : {L"70000", L"65536", L"4294967296"}) {
      shelltest::Script();
      SetText(&d, IDC_BRIDGE_YEAR, typed);
      leave(d, IDC_BRIDGE_YEAR);
      EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Invalid entry: Value must be between 2016 and 65535."}) << typed;
      EXPECT_EQ(GetText(&d, IDC_BRIDGE_YEAR), L"2019");
    }
    shelltest::Script();
    dlg.m_starting = true;
    SetText(&d, IDC_BRIDGE_YEAR, L"70000");
    leave(d, IDC_BRIDGE_YEAR);
    dlg.m_starting = false;
    d.GetDlgItem(IDOK)->SetFocus();
    Click(&d, IDOK);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Manufacturer Year: 70000 is not within 0 to 65535.",
                                                  L"Failed to load the following entries:\nManufacturer Year\n"}));
    Click(&d, IDC_BRIDGE_EXIT);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(node.object(0x2009, 2), 2019u);
  for (const auto& w : node.writes())
    EXPECT_NE(w.object, (trucksim::CanopenNode::Object{0x2009, 2})) << "a year was written";
}

// Every identity object's binding, each with what it cannot hold: the write
// is refused naming the field, and that object of the bridge is never
// written (the other two are).
TEST_F(Bridge, EveryObjectRefusesWhatItCannotHoldAndIsNeverWritten) {
  CCanbridge dlg;
  dlg.m_attemptTimeoutMs = 2000;
  OnDialog(IDD_CANBRIDGE, [&](CDialog& d) {
    if (!shown(d)) return;
    for (const truck::Binding& b : truck::canBridgeBindings()) {
      double* value = b.subIndex == 1 ? &dlg.m_serialWrite : b.subIndex == 2 ? &dlg.m_yearWrite : &dlg.m_modelWrite;
      for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, b.min - 1, b.max + 1, 65536.0, 4294967296.0}) {
        if (bad >= b.min && bad <= b.max) continue;  // 65536 is a serial number
        dlg.m_serialWrite = 42;
        dlg.m_yearWrite = 2019;
        dlg.m_modelWrite = 6660;
        *value = bad;
        node.clearWrites();
        shelltest::Script();
        d.GetDlgItem(IDOK)->SetFocus();
        Click(&d, IDOK);
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), 2u) << b.field << " " << bad;
        const std::wstring field(b.field.begin(), b.field.end());
        EXPECT_EQ(texts[0].rfind(field + L": ", 0), 0u) << b.field << " " << bad;
        EXPECT_EQ(texts[1], L"Failed to load the following entries:\n" + field + L"\n") << bad;
        for (const auto& w : node.writes())
          EXPECT_NE(w.object, (trucksim::CanopenNode::Object{0x2009, b.subIndex})) << b.field << " " << bad;
        EXPECT_EQ(node.writes().size(), 2u) << b.field << " " << bad;
      }
    }
    Click(&d, IDC_BRIDGE_EXIT);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(node.object(0x2009, 1), 42u);
  EXPECT_EQ(node.object(0x2009, 2), 2019u);
  EXPECT_EQ(node.object(0x2009, 3), 6660u);
}

TEST_F(Bridge, AnAnswerToTheTenthAttemptCounts) {
  node.ignoreRequests = 9;
  CCanbridge dlg;
  // Each attempt waits long enough for the answer on a loaded machine: the
  // nine ignored ones cost their whole wait, the tenth only its answer.
  dlg.m_attemptTimeoutMs = 500;
  OnDialog(IDD_CANBRIDGE, [&](CDialog& d) {
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_BRIDGE_SERIAL) == L"00042"; }, 120000));
    Click(&d, IDC_BRIDGE_EXIT);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(Bridge, AnAbortIsNoValue) {
  node.stop();
  trucksim::TruckCanNode empty{1};  // no objects: every upload is answered with an abort
  ASSERT_TRUE(empty.start(bus.port()));
  CCanbridge dlg;
  dlg.m_attemptTimeoutMs = 30;
  EXPECT_EQ(dlg.DoModal(), -2);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Error during communication with CANBridge."});
  EXPECT_EQ(empty.requests(), 10);  // ten attempts, each answered with the abort
  empty.stop();
}

}  // namespace
