// The device table, the presence rules and the library's names of the
// connected-devices dialog.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <trucksim/mailbox.h>
#include <trucksim/vm.h>

#include "fake_comm.h"
#include "table_bytes.h"
#include "truck/ErgIf.h"
#include "truck/FrameImageLoader.h"
#include "truck/MailboxCanopen.h"
#include "truck/SdoImageLoader.h"
#include "truck/shell/CanDevices.h"

namespace {

using namespace candevices;

// A version 5 table of three devices: the first with presence values, the
// second always present with a power-on byte, the third with neither.
TableBytes ThreeDevices() {
  TableBytes t;
  // The header is the count, a word and the mailbox address. An entry is type, node, NUL-ended
  // name, a byte, presence address, power-on address, two words and two bytes. A nonzero presence
  // address brings its mask and text with it, a nonzero power-on address its value byte, so
  // entries differ in length.
  t.u8(3).u16(0x1234).u16(0x4000);
  t.u8('B').u8(0x21).text("RCM").u8('7').u16(0x0300).u16(0x000C).text("1|2").u16(0).u16(0xAAAA).u16(0xBBBB).u8(1).u8(2);
  t.u8('6').u8(0x05).text("Pump").u8('H').u16(0).u16(0x0310).u8(0x55).u16(0).u16(0).u8(0).u8(0);
  t.u8('8').u8(0x26).text("Traction").u8('B').u16(0).u16(0).u16(0).u16(0).u8(0).u8(0);
  return t;
}

struct TableTest : ::testing::Test {
  void SetUp() override {
    // GoogleTest builds a new fixture for each test, but these two globals outlive it, so a
    // version or address left by one test would change how the next one parses.
    g_truckDataVersion = 5;
    g_vmMailboxAddress = 0;
  }
  bool Parse(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* cursor = bytes.data();
    const bool ok = table.ParseCanDeviceTable(cursor, bytes.data() + bytes.size(), mailbox);
    // The parser moves the caller's cursor, on failure too, so this distance shows exactly how
    // many bytes it took.
    consumed = static_cast<std::size_t>(cursor - bytes.data());
    return ok;
  }
  CanDeviceTable table;
  CMailboxCanopen mailbox;
  std::size_t consumed = 0;
};

TEST_F(TableTest, OptionalFieldsByVersionAndAddress) {
  TableBytes t = ThreeDevices();
  t.u8(0xEE);  // the block goes on after the table
  ASSERT_TRUE(Parse(t.b));
  EXPECT_EQ(consumed, t.b.size() - 1);
  EXPECT_EQ(table.entryCount, 3);
  EXPECT_EQ(table.tableWord, 0x1234);
  EXPECT_EQ(g_vmMailboxAddress, 0x4000);
  ASSERT_EQ(table.devices.size(), 3u);
  const CanDeviceEntry& a = table.devices[0];
  EXPECT_EQ(a.type, 'B');
  EXPECT_EQ(a.node, 0x21);
  EXPECT_EQ(a.name, "RCM");
  EXPECT_EQ(a.extraByte, '7');
  EXPECT_EQ(a.presenceAddress, 0x0300);
  EXPECT_EQ(a.presenceMask, 0x000C);
  EXPECT_EQ(a.presenceValues, "1|2");
  EXPECT_EQ(a.powerOnAddress, 0);
  EXPECT_EQ(a.extraWord1, 0xAAAA);
  EXPECT_EQ(a.extraWord2, 0xBBBB);
  EXPECT_EQ(a.extraByte1, 1);
  EXPECT_EQ(a.extraByte2, 2);
  const CanDeviceEntry& b = table.devices[1];
  EXPECT_EQ(b.presenceMask, 0);
  EXPECT_EQ(b.powerOnAddress, 0x0310);
  EXPECT_EQ(b.powerOnValue, 0x55);
  EXPECT_EQ(table.devices[2].name, "Traction");

  // Version 4 carries no values text even with a presence address.
  g_truckDataVersion = 4;
  TableBytes v4;
  // The power-on address follows the mask directly. A parser looking for a text here would take
  // the first zero byte as an empty one and end up a byte out of step.
  v4.u8(1).u16(1).u16(2).u8('7').u8(3).text("Amp").u8('H').u16(0x0300).u16(0x0004).u16(0).u16(0).u16(0).u8(0).u8(0);
  ASSERT_TRUE(Parse(v4.b));
  EXPECT_EQ(consumed, v4.b.size());
  EXPECT_EQ(table.devices[0].presenceMask, 4);
  EXPECT_EQ(table.devices[0].presenceValues, "");
}

TEST_F(TableTest, CountZeroKeepsThePreviousTable) {
  ASSERT_TRUE(Parse(ThreeDevices().b));
  TableBytes empty;
  empty.u8(0).u16(0x9999).u16(0x9999);
  ASSERT_TRUE(Parse(empty.b));
  // Only the count byte is taken. The two 0x9999 words stay unread, so neither can reach the table
  // word or the mailbox address.
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(table.entryCount, 3);
  EXPECT_EQ(table.devices.size(), 3u);
  EXPECT_EQ(g_vmMailboxAddress, 0x4000);
}

// A table cut anywhere, or whose count promises more entries than follow,
// fails without reading past the block and keeps the previous table.
TEST_F(TableTest, TruncatedTablesFailInsideTheBlock) {
  ASSERT_TRUE(Parse(ThreeDevices().b));
  const std::vector<std::uint8_t> full = ThreeDevices().b;
  // The lengths run from the lone count byte to one byte short of the full table, so the end falls
  // between fields as well as inside words and names. On each failure the cursor must stand at the
  // end of the block.
  for (std::size_t cut = 1; cut < full.size(); ++cut) {
    std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<long>(cut));
    g_vmMailboxAddress = 0x4000;
    EXPECT_FALSE(Parse(part)) << cut;
    EXPECT_EQ(consumed, cut);
    EXPECT_EQ(table.entryCount, 3);
    EXPECT_EQ(g_vmMailboxAddress, 0x4000);
  }
  std::vector<std::uint8_t> more = full;
  // Three whole entries parse and the fourth finds no bytes, so the failure comes only after good
  // entries have been read.
  more[0] = 255;
  EXPECT_FALSE(Parse(more));
  EXPECT_EQ(table.devices.size(), 3u);
  // A name without its NUL.
  TableBytes unended;
  unended.u8(1).u16(0).u16(0).u8('B').u8(1);
  unended.b.insert(unended.b.end(), 40, 'x');
  EXPECT_FALSE(Parse(unended.b));
}

TEST_F(TableTest, LegacyLayout) {
  g_truckDataVersion = 1;
  TableBytes t;
  // The legacy order is a marker of 1, the count, one power-on address and value, the table word,
  // the mailbox address, then just node and name per device. Type and version text are not in the
  // bytes, so the parser fills them in, and each entry gets a copy of the shared power-on pair.
  t.u8(1).u8(2).u16(0x0320).u8(0x07).u16(0x0456).u16(0x4100).u8(0x11).text("Left").u8(0x12).text("Right");
  ASSERT_TRUE(Parse(t.b));
  EXPECT_EQ(consumed, t.b.size());
  EXPECT_EQ(table.entryCount, 2);
  EXPECT_EQ(table.tableWord, 0x0456);
  EXPECT_EQ(g_vmMailboxAddress, 0x4100);
  EXPECT_EQ(table.legacyPowerOnAddress, 0x0320);
  // The node numbers are also handed to the mailbox object, in table order.
  EXPECT_EQ(mailbox.deviceNodes, (std::vector<std::uint8_t>{0x11, 0x12}));
  for (const CanDeviceEntry& e : table.devices) {
    EXPECT_EQ(e.type, '6');
    EXPECT_EQ(e.versionText, "?.??");
    EXPECT_EQ(e.powerOnAddress, 0x0320);
    EXPECT_EQ(e.powerOnValue, 0x07);
    EXPECT_EQ(e.presenceAddress, 0);
  }
  EXPECT_EQ(table.devices[1].name, "Right");
  // Another marker parses nothing more and keeps the table.
  TableBytes other;
  other.u8(2).u8(5);
  ASSERT_TRUE(Parse(other.b));
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(table.entryCount, 2);
  // A cut legacy table fails.
  t.b.pop_back();
  // The byte removed is the end of the last name, so the parse fails on its final field and must
  // still leave the earlier devices in place.
  EXPECT_FALSE(Parse(t.b));
  EXPECT_EQ(table.devices[1].name, "Right");
}

TEST(CanDevices, Presence) {
  CanDeviceEntry e;
  e.presenceAddress = 0x0300;
  e.presenceMask = 0x000C;
  struct Case {
    unsigned version;
    const char* values;
    std::uint16_t word;
    bool present;
  };
  // The word is masked and shifted down to the mask's lowest bit: 0x0008 & 0x000C is 8, shifted by
  // 2 gives 2, which "1|2" lists and "3" does not. Version 5 needs a listed value, so an empty
  // text means absent, while a part that is no number is passed over. Versions 4 and 2 only ask
  // for a nonzero masked bit, and version 1 takes the device as present.
  const Case cases[] = {
      {5, "1|2", 0x0008, true}, {5, "2", 0x0008, true}, {5, "3", 0x0008, false},
      {5, "1|3", 0x0004, true}, {5, "", 0x0008, false}, {5, "x|2", 0x0008, true},
      {4, "", 0x0008, true},    {2, "", 0x0001, false}, {1, "", 0x0000, true},
  };
  for (const Case& c : cases) {
    e.presenceValues = c.values;
    EXPECT_EQ(IsPresent(c.version, e, c.word), c.present) << c.version << " " << c.values << " " << c.word;
  }
  // A mask of 0 ends (no shift): the value is 0.
  e.presenceMask = 0;
  e.presenceValues = "0";
  EXPECT_TRUE(IsPresent(5, e, 0xFFFF));
  e.presenceValues = "1";
  EXPECT_FALSE(IsPresent(5, e, 0xFFFF));
  EXPECT_FALSE(IsPresent(4, e, 0xFFFF));
  // Address 0 means the device has no presence condition, so the mask and values that failed just
  // above no longer count.
  e.presenceAddress = 0;
  EXPECT_TRUE(IsPresent(5, e, 0));
}

TEST(CanDevices, ReaderIdsAndLines) {
  // Type '6' spaces its identifiers 8 apart from 0x6B8: node 3 gives 0x6B8 + 24 = 0x6D0.
  EXPECT_EQ(ReaderCanId('6', 3), 0x6D0u);
  EXPECT_EQ(ReaderCanId('7', 3), 0x6E6u);
  EXPECT_EQ(ReaderCanId('5', 3), 0x6E6u);
  EXPECT_EQ(ReaderCanId('1', 3), 0x683u);
  EXPECT_EQ(ReaderCanId('3', 3), 0x683u);
  EXPECT_EQ(ReaderCanId('Z', 3), 0x683u);
  // These types have no such identifier, and 0 says so. An unknown type like 'Z' does get one, the
  // same as '1' and '3'.
  for (char t : {'8', 'B', 'D', 'E'}) EXPECT_EQ(ReaderCanId(t, 3), 0u);
  CanDeviceEntry e;
  e.name = "RCM";
  e.versionText = "3.1.7";
  EXPECT_EQ(ListLine(e), "RCM (Version 3.1.7)");
  EXPECT_EQ(LibraryExtension('B', 'F'), "zip");
  EXPECT_EQ(LibraryExtension('B', 'E'), "cbf");
  EXPECT_EQ(LibraryExtension('7', '0'), "s37");
  EXPECT_EQ(LibraryExtension('S', '0'), "s19");
  EXPECT_EQ(LibraryExtension('E', '0'), "epf");
  EXPECT_EQ(LibraryExtension('H', '0'), "hex");
}

// File names and the version list's texts, both ways (the list keeps its
// texts in upper case).
TEST(CanDevices, LibraryNamesBothWays) {
  struct Case {
    const char* file;
    char kind;
    const char* text;
  };
  // After the prefix "4321" comes the type character, then the version. The type picks both the
  // label and the place of the point: 123 reads as 12.3 for '7' but 1.23 for '5'. Type '6' keeps
  // its own digit in the text, and trk and fsp files add a suffix.
  const Case cases[] = {
      {"43217123.hex", '0', "PA 12.3"},          {"43215123.epf", '0', "PA 1.23"},
      {"43212123.s19", '0', "DM 12.3"},          {"43211123.s19", '0', "CM 12.3"},
      {"432181234.cbf", '0', "PA 12.34"},        {"4321B0123.s37", '0', "RCM 0123"},
      {"4321B0123.trk", '0', "RCM 0123 Upload"}, {"4321B0123.fsp", '0', "RCM 0123pkg"},
      {"432181_2_3.zip", 'F', "PA 1.2.3"},       {"432181_2_3.fsp", 'F', "PA 1.2.3pkg"},
      {"43216123.hex", '0', "PA 6123"},          {"4321D0456.s37", '0', "CCC 0456"},
      {"4321E0789.s37", '0', "OCSS 0789"},       {"432181234.trk", '0', "PA 12.34 Upload"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(VersionTextFromFileName(text, c.file, c.kind)) << c.file;
    EXPECT_EQ(text, c.text) << c.file;
    std::string upper = text;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const char type = c.file[4] == '6' ? '6' : c.file[4];
    // The text alone does not name the file, since several types share "PA", so the type and kind
    // have to be passed in again.
    EXPECT_EQ(FileNameFromVersionText(upper, "4321", type, c.kind), c.file) << upper;
  }
  std::string text = "kept";
  for (const char* name : {"4321B01", "4321B012345678901.s37", "43218123456.cbf"}) {
    // A refused name must leave the output string as it was, hence the marker text set beforehand.
    EXPECT_FALSE(VersionTextFromFileName(text, name, '0')) << name;
    EXPECT_EQ(text, "kept");
  }
  EXPECT_TRUE(VersionTextFromFileName(text, "4321812345678.zip", 'F'));
  // Short or odd names stay within the name.
  EXPECT_TRUE(VersionTextFromFileName(text, ".2345678", '0'));
  // With no version after the label the name is just prefix, type and extension. An unknown label
  // drops the type as well and falls back to hex.
  EXPECT_EQ(FileNameFromVersionText("PA", "4321", '8', '0'), "43218.cbf");
  EXPECT_EQ(FileNameFromVersionText("XYZ", "4321", 'B', '0'), "4321.hex");
}

// The acquisition against the simulated vehicle manager: presence words in
// its memory, the devices behind its mailbox.
class Acquisition : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kMailbox = 0x2000;
  Acquisition() {
    // All three readers take their time from the simulated sleep counter, so waits and timeouts
    // pass without real delay.
    mailbox.clock = sdo.clock = frame.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
  }
  void SetUp() override {
    ASSERT_TRUE(link.Open());
    g_truckDataVersion = 5;
    // RCM (B, node 0x21) on presence bits 2-3 = 1 or 2; a pump (6) on
    // value 3 of the same bits; traction (8, node 0x26) always, with a
    // power-on byte.
    TableBytes t;
    t.u8(3).u16(0x0400).u16(kMailbox);
    t.u8('B').u8(0x21).text("RCM").u8('7').u16(0x0300).u16(0x000C).text("1|2").u16(0).u16(0).u16(0).u8(0).u8(0);
    t.u8('6').u8(0x05).text("Pump").u8('H').u16(0x0300).u16(0x000C).text("3").u16(0).u16(0).u16(0).u8(0).u8(0);
    t.u8('8').u8(0x06).text("Traction").u8('B').u16(0).u16(0x0310).u8(0x55).u16(0).u16(0).u8(0).u8(0);
    const std::uint8_t* cursor = t.b.data();
    ASSERT_TRUE(table.ParseCanDeviceTable(cursor, t.b.data() + t.b.size(), mailbox));
    // The word is read high byte first: 0x00 and 0x08 make 0x0008. That gives value 2, so RCM is
    // present and the pump, which needs 3, is not.
    vm.write(0x0300, 0x00);
    vm.write(0x0301, 0x08);                // bits 2-3 hold 2
    auto& rcm = box.addDevice(0x01);       // node 0x21 reaches node 1 of the mailbox's family
    rcm.values[{0x100A, 0}] = 0x33323130;  // "0123"
    auto& traction = box.addDevice(0x06);
    traction.values[{0x1018, 3}] = 2;
    // Sub-indexes 2, 3 and 6 of 0x2011 supply the 3, 1 and 7 of the expected "3.1.7".
    traction.values[{0x2011, 2}] = 3;
    traction.values[{0x2011, 3}] = 1;
    traction.values[{0x2011, 6}] = 7;
  }

  LinkState state;
  SimulatedVmLink link{kMailbox};
  // These references bind to members of link, so link has to be declared before them.
  trucksim::VmModel& vm = link.vm;
  trucksim::VmMailbox& box = link.box;
  CMailboxCanopen mailbox;
  CSdoImageLoader sdo;
  CFrameImageLoader frame;
  CanDeviceTable table;
};

TEST_F(Acquisition, AbsentDevicesAreCompactedAwayAndVersionsRead) {
  DeviceVersionReaders readers{mailbox, sdo, frame};
  std::vector<std::string> lines;
  // An index of -1 reads the version of each device present. The call also edits the table: the
  // pump's entry is removed and Traction moves from index 2 to 1.
  const std::string errors = table.AcquireDeviceVersions(readers, -1, lines);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"RCM (Version 0123)", "Traction (Version 3.1.7)"}));
  EXPECT_EQ(table.entryCount, 2);
  EXPECT_EQ(table.devices[1].name, "Traction");
  EXPECT_EQ(table.devices[1].node, 0x06);
  EXPECT_EQ(vm.read(0x0310), 0x55);  // powered on
  EXPECT_GE(state.slept, 2500u);
  EXPECT_TRUE(state.messages.empty());

  // The pump fitted instead: its reader is the command-frame one, with the
  // identifier of its type (the attention frame goes there); a reader that
  // fails names the device.
  vm.write(0x0301, 0x0C);
  table.entryCount = 3;
  table.devices[1].name = "Pump";
  table.devices[1].type = '6';
  table.devices[1].node = 0x05;
  table.devices[1].presenceValues = "3";
  table.devices.resize(2);
  table.entryCount = 2;
  const std::string second = table.AcquireDeviceVersions(readers, -1, lines);
  EXPECT_EQ(table.devices[0].canId, 0x6B8u + 8 * 5);
  EXPECT_EQ(second, "Unable to acquire Pump software version!\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"Pump (Version ?\?\?)"}));  // RCM's bits no longer match
  ASSERT_EQ(state.messages.size(), 1u);
  // The same text is both returned to the caller and shown as a message.
  EXPECT_EQ(state.messages[0], second);
}

TEST_F(Acquisition, ARefreshReadsOneDeviceAndASilentOneKeepsItsPlaceholder) {
  DeviceVersionReaders readers{mailbox, sdo, frame};
  std::vector<std::string> lines;
  table.devices[0].versionText = "old";
  box.device(0x06)->silent = true;
  // Index 2 is Traction's place before the absent pump is removed. RCM is not asked again and
  // keeps "old", while the silent device ends with its placeholder and an error line.
  const std::string errors = table.AcquireDeviceVersions(readers, 2, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"RCM (Version old)", "Traction (Version ?\?\?\?)"}));
  EXPECT_EQ(errors, "Unable to acquire Traction software version!\n");
}

}  // namespace
