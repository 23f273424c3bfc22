// The battery monitor values over the two gateway mailboxes: the requests go
// through the USB adapter's framing (short frames to the APM00's 16-bit
// memory, long frames to the accessory's 32-bit memory) to the simulated
// gateways and the simulated battery state module behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include <trucksim/bsm.h>

#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/BsmValues.h"

namespace {

constexpr std::uint16_t kApmMailbox = 0x2400;
constexpr std::uint32_t kAccessoryMailbox = 0x20001000;
constexpr const char* kBsmError = "BSM Communication Error, Check BSM connection and/or Re-key BSM";

// The adapter, its gateway and the BSM; Flavour picks the mailbox.
class Bsm : public ::testing::TestWithParam<bool> {
 protected:
  // The globals are set and the port attached before the mailbox and editor are made. A failed
  // ASSERT here skips the test body, but TearDown still runs, and its resets and delete cope with
  // whatever was built so far.
  void SetUp() override {
    g_usbAdapterPort = true;
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    erg.m_pUsbLink = new CUsbLink;
    ASSERT_TRUE(CComm::IsOpen());
    if (accessory()) {
      g_commType = 4;
      g_usbTarget = 2;
      // The adapter member is constructed in short form, so the accessory case has to switch it
      // before its gateway and mailbox are used.
      adapter.setLongForm(true);
      accessoryGateway = std::make_unique<trucksim::AccessoryBsmGateway>(adapter, kAccessoryMailbox, bsm);
      auto box = std::make_unique<AccessoryBsmMailbox>(erg, kAccessoryMailbox);
      // SetActive is called while box still has its concrete type; afterwards the fixture holds it
      // only as a BsmMailbox.
      box->SetActive(true);
      mailbox = std::move(box);
    } else {
      g_commType = 3;
      g_bsmMailboxAddress = kApmMailbox;
      apmGateway = std::make_unique<trucksim::Apm0BsmGateway>(vm, kApmMailbox, bsm);
      mailbox = std::make_unique<Apm0BsmMailbox>(erg);
    }
    editor = std::make_unique<BsmEditor>(*mailbox);
  }
  // The reverse of SetUp: the editor refers to the mailbox and the mailbox to erg, so they go in
  // that order before the link. Clearing the pointer leaves nothing dangling in erg, which lives
  // on until the fixture itself is destroyed.
  void TearDown() override {
    editor.reset();
    mailbox.reset();
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
  }
  bool accessory() const { return GetParam(); }
  std::string row(int r) const { return editor->rows[std::size_t(r)].value; }

  LinkState state;
  FakeCommApi api;
  // Has to stay declared before adapter, whose initializer takes it. Likewise the gateways,
  // mailbox and editor come last, so they are destroyed before the objects they were built on.
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, false};
  CComm comm;
  CErgIf erg;
  trucksim::BsmModel bsm;
  std::unique_ptr<trucksim::Apm0BsmGateway> apmGateway;
  std::unique_ptr<trucksim::AccessoryBsmGateway> accessoryGateway;
  std::unique_ptr<BsmMailbox> mailbox;
  std::unique_ptr<BsmEditor> editor;
};

TEST_P(Bsm, ReadShowsEveryValueAndEachFaultOnce) {
  bsm.faults = {"M5", "C5", "E3"};  // 0x29 answers M5, C5, E3, M5, C5
  // These five fill rows 13 to 17 in order; the -7 shows that a meter keeps its sign on the way
  // through the mailbox.
  bsm.ah = {-7, 20, 30, 400, 5};
  bsm.version = "12.01";
  ASSERT_TRUE(editor->ReadAll());
  EXPECT_TRUE(state.messages.empty());
  const char* expected[kBsmRowCount] = {"BATTERY-0001", "36",    "2",     "1200", "True",  "625",  "20",
                                        "37.12",        "-0.20", "25.00", "80",   "M5,E3", "True", "-7",
                                        "20",           "30",    "400",   "5",    "12.01"};
  for (int r = 0; r < kBsmRowCount; ++r) EXPECT_EQ(row(r), expected[r]) << "row " << r;
  // A listed fault gives the row the data value -1; the two-space code gives 0, as the next test
  // checks.
  EXPECT_EQ(editor->rows[kBsmFaultRow].data, -1);
  EXPECT_EQ(editor->version, "12.01");
  // Thirteen exchanges: nine reads and four fault polls.
  EXPECT_EQ(bsm.commands,
            (std::vector<std::uint8_t>{0x29, 0x20, 0x29, 0x21, 0x29, 0x22, 0x29, 0x23, 0x29, 0x28, 0x2A, 0x2B, 0x2C}));
}

TEST_P(Bsm, NoFaultIsGreyAndOddTextBytesEndTheText) {
  bsm.faults = {"  "};
  bsm.name.fill(' ');
  ASSERT_TRUE(editor->ReadAll());
  EXPECT_EQ(row(0), "");  // twelve spaces
  EXPECT_EQ(editor->rows[kBsmFaultRow].data, 0);
  EXPECT_EQ(row(kBsmFaultRow), "  ");

  // The literal is split because D, E and F are hex digits and would otherwise be taken into the
  // \x81 escape. Together the pieces make the full twelve characters, and the name is expected to
  // stop after the three before 0x81.
  bsm.setName(
      "ABC\x81"
      "DEFGHIJK");
  // Split for the same reason: 3, 4 and 5 would extend the \xA0 escape.
  bsm.version =
      "1\xA0"
      "345";
  ASSERT_TRUE(editor->ReadAll());
  EXPECT_EQ(row(0), "ABC");
  EXPECT_EQ(row(kBsmVersionRow), "1");
}

TEST_P(Bsm, ASilentBsmIsOneErrorAfterTenAttempts) {
  bsm.silent = true;
  EXPECT_FALSE(editor->ReadAll());
  EXPECT_EQ(state.messages, std::vector<std::string>{kBsmError});
  // The simulated module logs a command even when it stays silent, so the count shows ten tries in
  // all, fewer than the thirteen exchanges of a full read.
  EXPECT_EQ(bsm.commands.size(), 10u);
}

TEST_P(Bsm, FiveCharacterNameKeepsTheOldTailAndReadsBack) {
  bsm.setName("OLDNAME12345");
  ASSERT_TRUE(editor->ReadAll());
  // The name row is opened by a call of its own; the other rows edited in these tests need only a
  // successful read.
  editor->MakeNameEditable();
  ASSERT_TRUE(editor->Editable(kBsmNameRow));
  EXPECT_EQ(editor->SetupFor(0).mode, 2);
  bsm.writes.clear();
  ASSERT_TRUE(editor->ApplyEdit(0, "ABCDE", 0));
  ASSERT_EQ(bsm.writes.size(), 2u);
  // The twelve name characters span two groups, eight here and four in the next. ABCDE replaces
  // OLDNA, a zero replaces M to end the text, and E and 1 stay from the old name.
  EXPECT_EQ(bsm.writes[0], (std::array<std::uint8_t, 8>{'A', 'B', 'C', 'D', 'E', 0, 'E', '1'}));
  EXPECT_EQ(bsm.writes[1][0], '2');
  EXPECT_EQ(bsm.writes[1][3], '5');
  // Byte 4 is the nominal voltage, which shares the group with the name's tail; sending anything
  // but the value read would change it along with the name.
  EXPECT_EQ(bsm.writes[1][4], 36);  // the rest of the group as read
  EXPECT_EQ(row(0), "ABCDE");
  ASSERT_TRUE(editor->ReadAll());
  EXPECT_EQ(row(0), "ABCDE");
}

TEST_P(Bsm, EditsStoreTheirValues) {
  ASSERT_TRUE(editor->ReadAll());
  struct Case {
    int row;
    const char* text;
    int index;
    const char* shown;
  } cases[] = {
      {2, "03 - Plate type 100, High SG", 3, "3"},
      {6, "12.9", 0, "12.9"},
      {1, "48", 2, "48"},
      {4, "False", 0, "False"},
      {5, "700", 0, "700"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(editor->ApplyEdit(c.row, c.text, c.index)) << c.row;
    EXPECT_EQ(row(c.row), c.shown);
  }
  EXPECT_EQ(bsm.batteryType, 3);
  // The typed 12.9 is cut to 12 for the module, while the row goes on showing the text as entered.
  EXPECT_EQ(bsm.bsocCutout, 12);
  EXPECT_EQ(bsm.nominalVoltage, 48);
  EXPECT_EQ(bsm.probeOption, 0);
  EXPECT_EQ(bsm.ahRating, 700);
  EXPECT_TRUE(state.messages.empty());
  EXPECT_EQ(editor->SetupFor(6).maximum, 50);
  EXPECT_EQ(editor->SetupFor(2).entries.size(), 12u);
}

// A value the module's field cannot hold is refused with a message naming the
// field, and nothing reaches the module: no more a weight of 70000 written as
// 4464, nor "nan" or "12abc" taken for 0 or 12.
TEST_P(Bsm, AnEditItsFieldCannotHoldIsRefusedAndNotWritten) {
  ASSERT_TRUE(editor->ReadAll());
  struct Case {
    int row;
    const char* text;
    const char* refusal;
  } cases[] = {
      {3, "70000", "Battery Weight: 70000 is not within 0 to 65535."},
      {3, "nan", "Battery Weight: \"nan\" is not a number."},
      {5, "12abc", "Battery AH Rating - AH: \"12abc\" is not a number."},
      {5, "65536", "Battery AH Rating - AH: 65536 is not within 0 to 65535."},
      {6, "51", "BSOC Cutout: 51 is not within 0 to 50."},
      {6, "inf", "BSOC Cutout: \"inf\" is not a number."},
      {1, "300", "Nominal Battery Voltage - Volts: 300 is not within 0 to 255."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both logs are emptied for each case, so a message or write from an earlier one cannot
    // satisfy or spoil the checks.
    state.messages.clear();
    bsm.writes.clear();
    EXPECT_FALSE(editor->ApplyEdit(c.row, c.text, 0));
    EXPECT_EQ(state.messages, std::vector<std::string>{c.refusal});
    EXPECT_TRUE(bsm.writes.empty());
  }
  EXPECT_EQ(editor->values.weight, 1200);
  EXPECT_EQ(row(3), "1200");
}

TEST_P(Bsm, AGroupWhoseReadFailedStaysReadOnly) {
  // Code 0x22 brings rows 4, 5 and 6. Row 1 comes with a group read before it and so remains
  // editable.
  bsm.silentCodes = {0x22};
  EXPECT_FALSE(editor->ReadAll());
  EXPECT_EQ(state.messages, std::vector<std::string>{kBsmError});
  EXPECT_TRUE(editor->Editable(1));
  for (int r : {4, 5, 6}) EXPECT_FALSE(editor->Editable(r)) << r;
  bsm.writes.clear();
  EXPECT_FALSE(editor->ApplyEdit(5, "700", 0));
  state.messages.clear();
  // Clearing the meters sends the AH rating in the same group. That rating was never read here, so
  // a write would put an unknown value into the module; the clear must therefore send nothing.
  editor->ClearAhMeters();
  EXPECT_TRUE(bsm.writes.empty());
  EXPECT_EQ(bsm.ahClears, 0);
  // Before any read nothing is editable.
  BsmEditor fresh(*mailbox);
  for (int r = 0; r < kBsmRowCount; ++r) EXPECT_FALSE(fresh.Editable(r));
}

TEST_P(Bsm, AWriteThatDoesNotVerifyRestoresTheOldValue) {
  ASSERT_TRUE(editor->ReadAll());
  // The module answers this write but keeps its old weight, so only comparing what is read back
  // can reveal the failure.
  bsm.ignoredWrites = {0x31};
  bsm.writes.clear();
  EXPECT_FALSE(editor->ApplyEdit(3, "900", 0));
  EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to write data"});
  EXPECT_EQ(bsm.writes.size(), 5u);  // five group tries, each answered
  EXPECT_EQ(editor->values.weight, 1200);
  EXPECT_EQ(row(3), "1200");
}

TEST_P(Bsm, ClearsGoOutOnceAndTheRowsAreReadAgain) {
  bsm.faults = {"M5"};
  ASSERT_TRUE(editor->ReadAll());
  editor->ClearCode();
  EXPECT_EQ(bsm.codeClears, 1);
  EXPECT_EQ(row(kBsmFaultRow), "  ");
  // The clear request is a held value that goes out with its group; it must return to 0 or a later
  // write of that group would carry it again.
  EXPECT_EQ(editor->values.clearCode, 0);
  editor->ClearAhMeters();
  EXPECT_EQ(bsm.ahClears, 1);
  EXPECT_EQ(row(13), "0");
  EXPECT_EQ(editor->values.clearAh, 0);
  EXPECT_EQ(bsm.writes.back()[1], 0x02);  // the AH rating went out as held (625)
  // 625 is 0x0271, sent high byte first as 0x02 and 0x71.
  EXPECT_EQ(bsm.writes.back()[2], 0x71);
  EXPECT_TRUE(state.messages.empty());

  // A BSM that no longer answers: five group tries, then the message; the
  // AH rows keep their values.
  bsm.ah = {9, 9, 9, 9, 9};
  bsm.silent = true;
  bsm.commands.clear();
  editor->ClearAhMeters();
  EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to write data"});
  // Each of the five group tries sends its unanswered request four times, 20 in all; in the verify
  // test above, answered writes went out once per try.
  EXPECT_EQ(std::count(bsm.commands.begin(), bsm.commands.end(), 0x32), 5 * 4);
  EXPECT_EQ(row(13), "0");
}

TEST_P(Bsm, LoaderBlocksTravelThroughTheMailbox) {
  const std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(editor->WriteBlock(block));
  ASSERT_EQ(bsm.blocksIn.size(), 1u);
  EXPECT_EQ(bsm.blocksIn[0][7], 8);
  bsm.blocksOut.push_back({9, 8, 7, 6, 5, 4, 3, 2});
  std::uint8_t got[8] = {};
  EXPECT_TRUE(editor->ReadBlock(got));
  EXPECT_EQ(got[0], 9);
  EXPECT_EQ(got[7], 2);
  bsm.silent = true;
  // The fill pattern shows that a failed read leaves the caller's buffer as it was.
  std::uint8_t untouched[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_FALSE(editor->ReadBlock(untouched));
  EXPECT_EQ(untouched[0], 0xAA);
  EXPECT_FALSE(editor->WriteBlock(block));
}

// Each TEST_P runs once per gateway; the lambda turns the flag into a readable suffix for the test
// name.
INSTANTIATE_TEST_SUITE_P(Gateways, Bsm, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Accessory" : "Apm0"; });

// The adapter in front of the simulated memory, with its link, for one test.
struct AdapterLink {
  AdapterLink(bool longForm, int commType) : adapter(vm, longForm) {
    g_usbAdapterPort = true;
    api.port.attach(&adapter);
    g_pComm = &comm;
    erg.m_pUsbLink = new CUsbLink;
    g_commType = commType;
  }
  // Runs before the members are destroyed, so erg still exists here. Tests declare the link first,
  // which makes their gateway, mailbox and editor go before it.
  ~AdapterLink() {
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
  }
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter;
  CComm comm;
  CErgIf erg;
};

TEST(BsmApm0, AnEndMarkerOtherThanSevenIsSilence) {
  AdapterLink link(false, 3);
  // std::tie makes these names references to the link's own members, not copies.
  auto [state, adapter, erg] = std::tie(link.state, link.adapter, link.erg);
  g_bsmMailboxAddress = kApmMailbox;
  trucksim::BsmModel bsm;
  trucksim::Apm0BsmGateway gateway(link.vm, kApmMailbox, bsm);
  // The requests still reach the module, as the ten logged commands show, but the mailbox does not
  // accept the answers, so the editor reports the same error as for a silent module.
  gateway.endMarker = 6;
  Apm0BsmMailbox box(erg);
  BsmEditor editor(box);
  EXPECT_FALSE(editor.ReadAll());
  EXPECT_EQ(state.messages, std::vector<std::string>{kBsmError});
  EXPECT_EQ(bsm.commands.size(), 10u);
  // The read request writes offsets 0 and 1 only; every poll reads 18 bytes.
  const auto write =
      std::find_if(adapter.frames.begin(), adapter.frames.end(), [](const auto& f) { return f[0] == 0x45; });
  // Fatal on purpose: the next line dereferences the iterator, which must not be the end.
  ASSERT_NE(write, adapter.frames.end());
  EXPECT_EQ((*write)[5], 2);
}

TEST(BsmAccessory, TheActiveByteIsOneWhileOpen) {
  AdapterLink link(true, 4);
  trucksim::BsmModel bsm;
  trucksim::AccessoryBsmGateway gateway(link.adapter, kAccessoryMailbox, bsm);
  AccessoryBsmMailbox box(link.erg, kAccessoryMailbox);
  EXPECT_TRUE(box.SetActive(true));
  EXPECT_EQ(gateway.activeByte(), 1);
  BsmEditor editor(box);
  ASSERT_TRUE(editor.ReadAll());
  EXPECT_TRUE(editor.ApplyEdit(6, "33", 0));
  EXPECT_EQ(gateway.activeByte(), 1);  // write requests keep it set
  EXPECT_TRUE(box.SetActive(false));
  // Only the two SetActive calls appear, although a full read and an edit ran between them.
  EXPECT_EQ(gateway.activeWrites, (std::vector<std::uint8_t>{1, 0}));
}

}  // namespace
