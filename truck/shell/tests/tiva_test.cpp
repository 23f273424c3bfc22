// The package loader: packages made by zip with the CRC line of python3,
// images made by srec_cat, and the device checks through the simulated
// vehicle manager's mailbox.
#include <gtest/gtest.h>

#include <map>

#include <trucksim/mailbox.h>
#include <trucksim/vm.h>

#include "fake_comm.h"
#include "package_tools.h"
#include "truck/ErgIf.h"
#include "truck/MailboxCanopen.h"
#include "truck/ui/TivaProcess.h"
#include <w32/testing.h>

using namespace flashtest;

namespace {

std::string FileBytes(const MemFile& f) { return std::string(f.Data().begin(), f.Data().end()); }

// Each test gets a fresh temporary directory with one binary in both record formats. The loader's
// messages are read back from state.messages, which a test with several cases clears before each
// one.
class Tiva : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp at once and the test body is not run, so a machine without the tools
    // reports skipped tests, not failed ones.
    if (!HaveTools()) GTEST_SKIP() << "no zip, python3 or srec_cat (packages zip, srecord)";
    bin = MakeBinary(dir.file("img.bin"), 3000, 7);
    // Both record files are made from the same img.bin, which is why one expected string, bin,
    // serves for the S-record and the Intel-hex entry.
    ASSERT_TRUE(SrecCat(dir.file("img.bin"), dir.file("app.s37"), "-Motorola -address-length=4"));
    ASSERT_TRUE(SrecCat(dir.file("img.bin"), dir.file("app.hex"), "-Intel"));
  }
  // The CRC line goes directly in front of the body with nothing added between them, so it has to
  // bring its own line ending. With a matching CRC, a refusal comes from what the body says.
  std::string Config(const std::string& body) { return CrcLine(dir.root().string(), body) + body; }
  // The images are names inside dir. The default packs both record files even where the
  // configuration lists only one; tests that need an entry to be absent pass their own list.
  std::string Package(const std::string& name, const std::string& config,
                      const std::vector<std::string>& images = {"app.s37", "app.hex"}) {
    std::vector<std::string> paths;
    for (const auto& i : images) paths.push_back(dir.file(i));
    return MakePackage(dir.root().string(), name, config, paths);
  }

  w32::testing::TempDir dir{"truckshell-tiva"};
  LinkState state;
  std::string bin;
  CTivaProcess tiva;
};

// Lists app.s37 alone, while the default package also carries app.hex.
const std::string kOneTiva =
    R"({"JSONschemeVersion":"1.1","minVeltraneVersion":"10.0","files":{"app.s37":{"chipIdentity":"TivaSubset1","maxBoardIdentity":5,"softwareVersion":"2.3"}}})";

TEST_F(Tiva, S37AndHexEntriesGiveTheBytesOfSrecCat) {
  ASSERT_EQ(SrecBinary(dir.file("app.s37"), "-Motorola", dir.root().string()), bin);
  const std::string pkg = Package("a.fsp", Config(kOneTiva));
  MemFile image;
  ASSERT_TRUE(tiva.LoadPackageFile(pkg, image)) << (state.messages.empty() ? "" : state.messages[0]);
  EXPECT_TRUE(tiva.s37Image);
  EXPECT_TRUE(tiva.tivaImage);
  EXPECT_EQ(FileBytes(image), bin);
  ASSERT_EQ(tiva.config.files.size(), 1u);
  EXPECT_EQ(tiva.config.files[0].softwareVersion, "2.3");
  EXPECT_EQ(tiva.config.files[0].maxBoardIdentity, 5);

  MemFile hex;
  ASSERT_TRUE(tiva.LoadImageFile(pkg, "APP.HEX", hex));
  EXPECT_FALSE(tiva.s37Image);
  EXPECT_EQ(FileBytes(hex), bin);
  EXPECT_TRUE(state.messages.empty());
}

TEST_F(Tiva, TheCrcIsOverTheParsedObjectNotTheText) {
  // The same object written with blanks, other key order and line breaks.
  const std::string spaced =
      "{ \"files\" : {\"app.s37\": {\"maxBoardIdentity\": 5, \"chipIdentity\": \"TivaSubset1\",\n"
      " \"softwareVersion\": \"2.3\"}},\n \"minVeltraneVersion\": \"10.0\", \"JSONschemeVersion\": \"1.1\" }\n";
  // The CRC line is computed from the compact kOneTiva and then put before the respaced text. That
  // passes only if the loader brings both to the same form before it takes the CRC.
  const std::string line = CrcLine(dir.root().string(), kOneTiva);
  struct Case {
    const char* what;
    std::string config;
    bool ok;
  };
  std::string changed = spaced;
  // Swaps one digit and keeps the length and layout, so the changed value is the only thing that
  // can break the CRC.
  changed.replace(changed.find("2.3"), 3, "2.4");
  // Cuts the last two characters, the line ending, off the CRC line and puts a bare LF there. The
  // body is kOneTiva itself, so the ending is the only reason for the refusal.
  std::string lfOnly = line.substr(0, line.size() - 2) + "\n" + kOneTiva;
  const std::vector<Case> cases = {
      {"reformatted", line + spaced, true},
      {"value changed", line + changed, false},
      {"line 1 ended by LF alone", lfOnly, false},
  };
  for (const auto& c : cases) {
    state.messages.clear();
    MemFile image;
    EXPECT_EQ(tiva.LoadPackageFile(Package("crc.fsp", c.config), image), c.ok) << c.what;
    if (!c.ok) {
      // Compares the whole list, so a second message after the first would fail the test too.
      EXPECT_EQ(state.messages, std::vector<std::string>{"Corrupted file."}) << c.what;
    }
  }
}

TEST_F(Tiva, ConfigurationRefusals) {
  struct Case {
    std::string body;
    std::string message;  // empty: accepted
  };
  // Schema 1.10 is accepted and 1.2 refused, so versions are not compared part by part, where 10
  // would rank above 2. In the case of two S37 files, b.s37 has no chip of its own and takes over
  // TivaSubset1 from a.s37, which leaves two entries for one chip.
  const std::vector<Case> cases = {
      {R"({"JSONschemeVersion":"1.10","files":{"app.s37":{}}})", ""},
      {R"({"JSONschemeVersion":"1.2","files":{"app.s37":{}}})",
       "Please update to latest version of Veltrane to load software."},
      {R"({"minVeltraneVersion":"10.2","files":{"app.s37":{}}})",
       "Please update to latest version of Veltrane to load software."},
      {R"({"files":{"app.s37":{"chipIdentity":"Other1"}}})", "Corrupt File. Unrecognized chip."},
      {R"({"files":{"a.s37":{"chipIdentity":"TivaSubset1"},"b.s37":{}}})", "Corrupt File."},
      {R"({"files":{"app.s37":{"maxBoardIdentity":"five"}}})", "Failed to open configuration"},
      // Several images, none for the loader's chip family: said, not passed over.
      {R"({"files":{"a.hex":{"chipIdentity":"NxpSubset1"},"app.s37":{"chipIdentity":"NxpSubset1"}}})",
       CTivaProcess::kNoChipImage},
  };
  for (const auto& c : cases) {
    state.messages.clear();
    MemFile image;
    const bool ok = tiva.LoadPackageFile(Package("cfg.fsp", Config(c.body)), image);
    // The accepted case checks only the result; the refused ones must also give exactly their one
    // message.
    EXPECT_EQ(ok, c.message.empty()) << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(state.messages, std::vector<std::string>{c.message}) << c.body;
    }
  }
  state.messages.clear();
  MemFile image;
  // Written by hand instead of through Config: text that is not JSON must be reported as an
  // unreadable configuration, not as a CRC mismatch.
  EXPECT_FALSE(tiva.LoadPackageFile(Package("bad.fsp", "12\r\n{not json"), image));
  EXPECT_EQ(state.messages, std::vector<std::string>{"Failed to open configuration"});
}

TEST_F(Tiva, ImageChoiceByChip) {
  // A Tiva and an NXP image: the verdict is that of the entry sorting last.
  const std::string body =
      R"({"files":{"app.s37":{"chipIdentity":"TivaSubset1"},"nxp.hex":{"chipIdentity":"NxpSubset1","maxBoardIdentity":9},"zz.hex":{}}})";
  ASSERT_TRUE(tiva.ParseConfig(Config(body)));
  ASSERT_EQ(tiva.config.files.size(), 3u);
  // A member without a field keeps the previous member's value.
  EXPECT_EQ(tiva.config.files[2].chipIdentity, "NxpSubset1");
  // zz.hex is an empty object, so its 9 comes from nxp.hex before it.
  EXPECT_EQ(tiva.config.files[2].maxBoardIdentity, 9);
  // The name and the flag come from different entries: app.s37 is chosen as the Tiva image, while
  // tivaImage is false because zz.hex, last in order, has inherited NxpSubset1.
  EXPECT_EQ(tiva.SelectImageEntry(), "app.s37");
  EXPECT_FALSE(tiva.tivaImage);

  ASSERT_TRUE(tiva.ParseConfig(
      Config(R"({"files":{"a.s37":{"chipIdentity":"TivaSubset1"},"b.hex":{"chipIdentity":"nxpsubset1"}}})")));
  // The chip key decides between the two entries. The second one spells its chip in lower case and
  // must still be found.
  EXPECT_EQ(tiva.FindImageEntry(0x0A24).fileName, "a.s37");
  EXPECT_EQ(tiva.FindImageEntry(0x47191F43).fileName, "b.hex");
  // An unused key slot names no chip: a key of 0 selects nothing.
  EXPECT_EQ(tiva.FindImageEntry(0).fileName, "");
  EXPECT_EQ(tiva.FindImageEntry(0x1234).fileName, "");
  ASSERT_TRUE(tiva.ParseConfig(Config(R"({"files":{"only.s37":{}}})")));
  // The key that matched neither named chip above does find a sole entry that names no chip.
  EXPECT_EQ(tiva.FindImageEntry(0x1234).fileName, "only.s37");
}

TEST_F(Tiva, AnEmptyImageIsAFailure) {
  // No entry of that name, and an S37 entry holding S1 records only.
  ASSERT_TRUE(SrecCat(dir.file("img.bin"), dir.file("s1.s37"), "-Motorola -address-length=2"));
  // Both packages have a valid configuration and fail only when the image is read. A missing entry
  // and an entry without usable records give the same message.
  for (const auto& [config, images] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {Config(R"({"files":{"missing.s37":{}}})"), {"app.s37"}},
           {Config(R"({"files":{"s1.s37":{}}})"), {"s1.s37"}}}) {
    state.messages.clear();
    MemFile image;
    EXPECT_FALSE(tiva.LoadPackageFile(Package("empty.fsp", config, images), image));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Software package contains no image"});
  }
}

// The image for the device's own chip is read only after the device has
// refused the first one: the package is read whole, every image it lists
// checked, before it is taken.
TEST_F(Tiva, EveryListedImageIsCheckedWithThePackage) {
  // The first record fills addresses 0 to 3 and the second, two bytes long, starts at 2, so bytes
  // 2 and 3 come twice. Both checksums are right, which leaves the overlap as the only fault.
  flashtest::WriteFile(dir.file("twice.hex"), ":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
  // The bad image belongs to the NXP entry, while the Tiva image is whole, so a loader that read
  // only the Tiva image would accept this package.
  const std::string body =
      R"({"files":{"app.s37":{"chipIdentity":"TivaSubset1"},"twice.hex":{"chipIdentity":"NxpSubset1"}}})";
  const std::string missing =
      R"({"files":{"app.s37":{"chipIdentity":"TivaSubset1"},"none.hex":{"chipIdentity":"NxpSubset1"}}})";
  const std::string both =
      R"({"files":{"app.hex":{"chipIdentity":"NxpSubset1"},"app.s37":{"chipIdentity":"TivaSubset1"}}})";
  struct Case {
    const char* what;
    std::string package;
    const char* message;  // null: taken
  };
  // The packages are all built here, before the loop runs, so each needs a file name of its own.
  const std::vector<Case> cases = {
      {"the other chip's image gives bytes twice", Package("twice.fsp", Config(body), {"app.s37", "twice.hex"}),
       "The software load file gives some bytes twice."},
      {"the other chip's image is not in the package", Package("missing.fsp", Config(missing), {"app.s37"}),
       "Software package contains no image"},
      {"both images whole", Package("both.fsp", Config(both), {"app.s37", "app.hex"}), nullptr},
  };
  for (const auto& c : cases) {
    state.messages.clear();
    MemFile image;
    EXPECT_EQ(tiva.LoadPackageFile(c.package, image), c.message == nullptr) << c.what;
    if (c.message)
      EXPECT_EQ(state.messages, std::vector<std::string>{c.message}) << c.what;
    else
      EXPECT_TRUE(state.messages.empty()) << c.what;
  }
}

TEST_F(Tiva, RecordReaders) {
  struct Case {
    const char* what;
    std::string text;
    bool s37;
    std::string image;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"S0 and S5 skipped, S7 ends",
       "S00600004844521B\nS30900001000AABBCCDDD8\nS5030001FB\nS70500000000FA\nS30900001000AABBCCDDD8\n", true,
       "\xAA\xBB\xCC\xDD", nullptr},
      {"records concatenated whatever their addresses", "S3060000200011C8\nS3060000100022C7\nS70500000000FA\n", true,
       "\x11\x22", nullptr},
      {"S37 checksum", "S30900001000AABBCCDDD9\n", true, "", "Program load file checksum error."},
      {"S37 count beyond the line", "S3FF00001000AA\n", true, "", "Program load file checksum error."},
      {"hex data after base records", ":020000040001F9\n:0200000212EA00\n:03000000010203F7\n:00000001FF\n", false,
       "\x01\x02\x03", nullptr},
      {"hex checksum", ":03000000010203F8\n", false, "", "Program load file checksum error. "},
      {"hex count beyond the line", ":FF000000010203\n", false, "", "Program load file checksum error. "},
      {"an empty line neither ends nor splits the image", ":0100000055AA\n\n:010001006698\n:00000001FF\n", false,
       "\x55\x66", nullptr},
      {"an empty data record adds nothing", ":0100000055AA\n:0000000000\n:010001006698\n:00000001FF\n", false,
       "\x55\x66", nullptr},
      {"S37 records over one byte", "S30900001000112233443C\nS306000010035591\nS70500000000FA\n", true,
       "\x11\x22\x33\x44\x55", "The software load file gives some bytes twice."},
      {"S37 records side by side", "S30900001000112233443C\nS306000010045590\nS70500000000FA\n", true,
       "\x11\x22\x33\x44\x55", nullptr},
      {"S37 record beyond the 32-bit addresses", "S307FFFFFFFF0102F9\nS70500000000FA\n", true, "\x01\x02",
       "The software does not appear to be for this truck."},
      {"hex records over one byte", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n", false,
       "\x01\x02\x03\x04\x05\x06", "The software load file gives some bytes twice."},
      {"hex offsets again under another linear base",
       ":0400000001020304F2\n:020000040001F9\n:0400000001020304F2\n:00000001FF\n", false,
       "\x01\x02\x03\x04\x01\x02\x03\x04", nullptr},
      {"hex segment base and linear base at one address",
       ":020000021000EC\n:0100000007F8\n:020000040001F9\n:0100000007F8\n:00000001FF\n", false, "\x07\x07",
       "The software load file gives some bytes twice."},
  };
  for (const auto& c : cases) {
    state.messages.clear();
    MemFile image;
    const bool ok = c.s37 ? tiva.ReadS3Records(c.text, image) : tiva.ReadHexRecords(c.text, image);
    EXPECT_EQ(ok, c.message == nullptr) << c.what;
    EXPECT_EQ(FileBytes(image), c.image) << c.what;
    if (c.message) {
      EXPECT_EQ(state.messages, std::vector<std::string>{c.message}) << c.what;
    }
  }
}

// ------------------------------------------------------------ device checks

constexpr std::uint16_t kMailbox = 0x2000;

// Runs the checks against a simulated vehicle manager. No package is loaded; the configuration is
// filled in directly. vm and box are references into link, so link has to be declared before them.
class TivaDevice : public ::testing::Test {
 protected:
  TivaDevice() {
    // Must be the address that link was built with, or the loader and the simulated mailbox would
    // not meet.
    g_vmMailboxAddress = kMailbox;
    // Time is taken from state.slept, not from a real clock, so waiting for an answer that never
    // comes is measured in simulated sleep.
    tiva.mailboxClock = [this] { return static_cast<std::uint64_t>(state.slept); };
  }
  void SetUp() override {
    ASSERT_TRUE(link.Open());
    // The limits differ on purpose of the cases below: board 3 passes against the Tiva limit of 5
    // and fails against the NXP limit of 2, so using the wrong entry's limit is noticed.
    tiva.config.files = {ChipImageEntry{.fileName = "t.s37", .maxBoardIdentity = 5, .chipIdentity = "TivaSubset1"},
                         ChipImageEntry{.fileName = "n.hex", .maxBoardIdentity = 2, .chipIdentity = "NxpSubset1"}};
  }
  // Board identity b with its complement bytes as the device reports it.
  static std::uint32_t Board(std::uint8_t b, std::uint8_t extra = 0x10, bool spoil = false) {
    // Board(3) gives 0xEFFC1003: 0x03 and 0x10 in the low bytes, their complements 0xFC and 0xEF
    // above them. With spoil the lowest bit of 0xFC flips to 0xFD, and the pair no longer matches.
    const std::uint8_t b6 = static_cast<std::uint8_t>(~b ^ (spoil ? 1 : 0));
    return b | std::uint32_t(extra) << 8 | std::uint32_t(b6) << 16 | std::uint32_t(std::uint8_t(~extra)) << 24;
  }

  LinkState state;
  SimulatedVmLink link{kMailbox};
  trucksim::VmModel& vm = link.vm;
  trucksim::VmMailbox& box = link.box;
  CTivaProcess tiva;
};

TEST_F(TivaDevice, ChecksThroughTheMailbox) {
  struct Case {
    const char* what;
    std::uint32_t key;  // 0: no answer to the key request
    std::uint32_t board;
    bool plain;
    const char* message;  // null: the load may go on
    const char* image;
    // The value the device must have received at 0x2106; 0 means that nothing may have been
    // written there.
    std::uint32_t confirmation;
  };
  // The image name is set from the chip key before the board is checked, so a board refusal still
  // leaves n.hex or t.s37 in it, while an unknown or unanswered key leaves it empty. A plain file
  // passes without a key answer, names no image and is confirmed with the Tiva value.
  const std::vector<Case> cases = {
      {"Tiva chip, board 3 of at most 5", 0x0A1F, Board(3), false, nullptr, "t.s37", CTivaProcess::kTivaConfirmation},
      {"NXP chip, board 2 of at most 2", 0x47191F43, Board(2), false, nullptr, "n.hex", CTivaProcess::kNxpConfirmation},
      {"NXP chip, board 3 above its limit", 0x47191F43, Board(3), false,
       "Software not compatible with device. Download failed.", "n.hex", 0},
      {"complement spoilt", 0x0A1F, Board(3, 0x10, true), false,
       "Software not compatible with device. Download failed.", "t.s37", 0},
      {"unknown chip", 0x9999, Board(1), false, "Attempted to load incompatible device. Download failed.", "", 0},
      {"key not answered", 0, Board(1), false, "Attempted to load incompatible device. Download failed.", "", 0},
      {"plain file: board limit 0", 0, Board(0), true, nullptr, "", CTivaProcess::kTivaConfirmation},
  };
  for (const auto& c : cases) {
    state.messages.clear();
    auto& device = box.addDevice(4);
    // Removes the confirmation and key of the case before, which would otherwise count as this
    // case's.
    device.values.clear();
    // With no value stored, the simulated device has no answer to the key request.
    if (c.key) device.values[{0x2105, 0}] = c.key;
    device.values[{0x2104, 0}] = c.board;
    std::string image;
    // The first byte is the node number and must match the device added above.
    const std::uint8_t record[4] = {4, 0, 0, 0};
    EXPECT_EQ(tiva.CheckNodeImage(image, record, c.plain), c.message == nullptr) << c.what;
    EXPECT_EQ(image, c.image) << c.what;
    if (c.message)
      EXPECT_EQ(state.messages, std::vector<std::string>{c.message}) << c.what;
    else
      EXPECT_TRUE(state.messages.empty()) << c.what;
    const auto confirmed = device.values.find({0x2106, 0});
    // An object that was never written counts as 0, the mark for a refused load.
    EXPECT_EQ(confirmed == device.values.end() ? 0u : confirmed->second, c.confirmation) << c.what;
    // This mailbox byte must read 0 after a refusal just as after a success.
    EXPECT_EQ(vm.read(kMailbox + 11), 0) << c.what;
  }
}

}  // namespace

namespace {

// The direct CAN checks through an SDO link of the owner's.
struct ScriptedLink : SdoRequestLink {
  bool SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint8_t (&reply)[8], bool waitReply) override {
    requests.push_back({node, request[0], std::uint16_t(request[1] | request[2] << 8), waitReply});
    const std::uint16_t index = std::uint16_t(request[1] | request[2] << 8);
    const auto it = answers.find(index);
    if (it == answers.end()) return false;
    std::copy(it->second.begin(), it->second.end(), reply);
    return true;
  }
  struct Request {
    std::uint8_t node, command;
    std::uint16_t index;
    bool waited;
  };
  std::vector<Request> requests;
  std::map<std::uint16_t, std::vector<std::uint8_t>> answers;
};

TEST(TivaDirect, ChecksThroughTheLinkAndTheConfirmationIsAnswered) {
  LinkState state;
  CTivaProcess tiva;
  ScriptedLink link;
  tiva.link = &link;
  tiva.config.files = {ChipImageEntry{.fileName = "only.s37", .maxBoardIdentity = 4}};
  link.answers[0x2105] = {0x43, 0x05, 0x21, 0x00, 0x99, 0x99, 0, 0};  // a chip key of no row
  // Board 4, exactly the limit, with 0xFB as its complement in the third byte; the second byte 0
  // is paired with 0xFF.
  link.answers[0x2104] = {0x43, 0x04, 0x21, 0x00, 0x04, 0x00, 0xFB, 0xFF};
  // 0x60 is the SDO reply that acknowledges a write.
  link.answers[0x2106] = {0x60, 0x06, 0x21, 0x00, 0, 0, 0, 0};
  std::string image;
  // The only entry names no chip: it suits any key, and the Tiva value confirms it.
  ASSERT_TRUE(tiva.CheckDeviceImage(image, 0x26, false));
  EXPECT_EQ(image, "only.s37");
  // One successful check takes three requests: key, board and confirmation, the last being a
  // four-byte write (0x23) that waits for its reply.
  ASSERT_EQ(link.requests.size(), 3u);
  EXPECT_EQ(link.requests[2].index, 0x2106);
  EXPECT_EQ(link.requests[2].command, 0x23);
  EXPECT_TRUE(link.requests[2].waited);
  EXPECT_EQ(link.requests[0].node, 0x26);
  // An aborted key request selects nothing.
  link.answers[0x2105] = {0x80, 0x05, 0x21, 0x00, 0x00, 0x00, 0x02, 0x06};
  // The link itself reports success here, since a reply did arrive; the refusal must come from the
  // abort command 0x80 in its first byte.
  EXPECT_FALSE(tiva.CheckDeviceImage(image, 0x26, false));
  // Messages pile up through this test, so only the latest one is looked at.
  EXPECT_EQ(state.messages.back(), "Attempted to load incompatible device. Download failed.");
  // An unanswered confirmation refuses the software.
  link.answers[0x2105] = {0x43, 0x05, 0x21, 0x00, 0x19, 0x0A, 0, 0};
  // Without an entry the link returns false for the confirmation, while key and board are still
  // answered, so the check gets as far as its last step and fails there.
  link.answers.erase(0x2106);
  EXPECT_FALSE(tiva.CheckDeviceImage(image, 0x26, false));
  EXPECT_EQ(state.messages.back(), "Incompatible Software Selected.");
}

}  // namespace
