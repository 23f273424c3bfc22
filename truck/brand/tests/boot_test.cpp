// The two boot loaders: the readers of load files and backups (files made by
// srec_cat, images checked against python3-intelhex), the packing into
// flash blocks, the map choice, and loads and uploads end to end against the
// boot loaders of the simulated truck on the simulated bus.
#include <gtest/gtest.h>

#include "load_cuts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "brand_env.h"
#include "truck/brand/BootLink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = std::uint8_t(g());
  return b;
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// One Intel hex record with its checksum.
std::string Record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
  char b[16];
  std::string s = ":";
  unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(b, sizeof b, "%02X%04X%02X", unsigned(data.size()), address, type);
  s += b;
  for (auto x : data) {
    std::snprintf(b, sizeof b, "%02X", x);
    s += b;
    sum += x;
  }
  std::snprintf(b, sizeof b, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + b + "\n";
}

std::string Python() {
  for (const char* p : {"/usr/bin/python3", "python3"})
    if (Shell(std::string(p) + " -c 'import intelhex' 2>/dev/null")) return p;
  return {};
}

// The bytes python3-intelhex reads from a hex file between start and end (gaps 0xFF).
Bytes IntelHexImage(const std::string& python, const std::string& hex, std::uint32_t start, std::uint32_t end,
                    const std::string& out) {
  const std::string script = "import intelhex,sys; h=intelhex.IntelHex('" + hex + "'); h.padding=0xFF; " + "open('" +
                             out + "','wb').write(bytes(h.tobinarray(start=" + std::to_string(start) +
                             ", end=" + std::to_string(end - 1) + ")))";
  if (!Shell(python + " -c \"" + script + "\"")) return {};
  return ReadFile(out);
}

ModuleProfile Vm() {
  ModuleProfile p;
  ModuleProfileOf(4, &p);
  return p;
}

// A module load file made by srec_cat from three region files.
struct ModuleFiles {
  explicit ModuleFiles(const w32::testing::TempDir& dir)
      : r1(Random(0x10000 - 0x240, 1)), r2(Random(1024, 2)), r3(Random(14, 3)), dir(dir) {
    WriteFile(dir.file("r1.bin"), r1);
    WriteFile(dir.file("r2.bin"), r2);
    WriteFile(dir.file("r3.bin"), r3);
    lead = Random(0x40, 4);
    WriteFile(dir.file("lead.bin"), lead);
  }
  // srec_cat with extra arguments after the inputs.
  std::string Make(const std::string& name, const std::string& inputs, const std::string& options = "") const {
    const std::string path = dir.file(name);
    if (!Shell("cd " + dir.root().string() + " && srec_cat " + inputs + " -o " + path + " -intel " + options))
      return {};
    return path;
  }
  // srec_cat writes ascending addresses, region 3 (0x300000) before region 2
  // (0xF00000): a load file in the library's order is two files joined.
  std::string Ordered(const std::string& name, const std::string& lead, const std::string& options = "",
                      const std::string& exclude = "") const {
    const std::string first = Make(
        name + ".1", lead + " r1.bin -binary -offset 0x240" + exclude + " r2.bin -binary -offset 0xF00000", options);
    const std::string second = Make(name + ".2", "r3.bin -binary -offset 0x300000", options);
    if (first.empty() || second.empty()) return {};
    std::string text = Text(first);
    text = text.substr(0, text.rfind(":00000001FF")) + Text(second);
    std::ofstream(dir.file(name)) << text;
    return dir.file(name);
  }
  std::string All() const {
    return "r1.bin -binary -offset 0x240 r2.bin -binary -offset 0xF00000 r3.bin -binary -offset 0x300000";
  }
  Bytes Image() const {
    Bytes b = {0x40, 0x02, 0, 0};
    b.insert(b.end(), r1.begin(), r1.end());
    b.insert(b.end(), {0, 0, 0xF0, 0});
    b.insert(b.end(), r2.begin(), r2.end());
    b.insert(b.end(), {0, 0, 0x30, 0});
    b.insert(b.end(), r3.begin(), r3.end());
    return b;
  }
  Bytes r1, r2, r3, lead;
  const w32::testing::TempDir& dir;
};

LoadFileError ReadModule(const std::string& path, Bytes* image) {
  std::ifstream in(path);
  return ReadModuleHex(in, Vm(), image);
}

}  // namespace

// ------------------------------------------------------------------ module files

TEST(ModuleHex, SrecordFilesAreReadOrRefused) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "no srec_cat (package srecord)";
  w32::testing::TempDir dir;
  ModuleFiles f(dir);
  Bytes image;
  // The regions in order, from a file that also holds bytes below 0x240 (dropped).
  ASSERT_EQ(ReadModule(f.Ordered("good.hex", "lead.bin -binary -offset 0x200"), &image), LoadFileError::Ok);
  EXPECT_EQ(image.size(), 66010u);
  EXPECT_EQ(image, f.Image());
  EXPECT_TRUE(CheckModuleImage(image, Vm()));

  // A gap, region 3 before region 2 (srec_cat's own order), a region missing,
  // and a record from 0x230 running into region 1 (records of 32 bytes from 0x230).
  const std::string gap = f.Ordered("gap.hex", "", "", " -exclude 0x1000 0x1010");
  const std::string wrongOrder = f.Make("order.hex", f.All());
  const std::string missing = f.Make("short.hex", "r1.bin -binary -offset 0x240 r2.bin -binary -offset 0xF00000");
  const std::string straddle =
      f.Ordered("straddle.hex", "lead.bin -binary -offset 0x230 -crop 0x230 0x240", "-Output_Block_Size 32");
  for (const std::string& path : {gap, wrongOrder, missing, straddle}) {
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ReadModule(path, &image), LoadFileError::Coverage) << path;
  }
}

TEST(ModuleHex, ChecksumEndRecordAndRecordLimits) {
  Bytes image;
  const std::string data = Record(0, 0x0240, Bytes(16, 1));
  struct Case {
    std::string text;
    LoadFileError error;
  };
  std::string badSum = data;
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  const Case cases[] = {
      {badSum + Record(1, 0, {}), LoadFileError::Checksum},
      {data, LoadFileError::NoEndRecord},
      {Record(0, 0x0240, Bytes(41, 1)) + Record(1, 0, {}), LoadFileError::BadRecord},
      {"hello\n" + Record(1, 0, {}), LoadFileError::BadRecord},
      {data + data + Record(1, 0, {}), LoadFileError::Overlap},
      {data + Record(1, 0, {}), LoadFileError::Coverage},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ReadModuleHex(in, Vm(), &image), c.error) << c.text;
  }
  EXPECT_EQ(LoadFileMessage(LoadFileError::Checksum), "Program load file checksum error. ");
  // A backup must have the size and the region addresses of an image.
  Bytes backup(66010, 0);
  EXPECT_FALSE(CheckModuleImage(backup, Vm()));
  EXPECT_FALSE(CheckModuleImage(Bytes(100), Vm()));
}

// ------------------------------------------------------------------ amplifier files

TEST(AmpHex, SegmentAddressesAreAddedAndRecordsChecked) {
  const AmpMemoryMap& f = *AmpMap('F');
  std::vector<AmpLoadRecord> records;
  // Segment 0x0800 is base 0x8000: offset 0x8000 lands at 0x10000 (an OR would give 0x8000).
  std::istringstream segment(Record(2, 0, {0x08, 0x00}) + Record(0, 0x8000, {1, 2, 3}) + Record(1, 0, {}));
  ASSERT_EQ(ReadAmpHex(segment, f, &records), LoadFileError::Ok);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, 0x10000u);
  // Linear addresses; records outside the ranges dropped; sorted; overlapping and long records refused.
  std::istringstream linear(Record(4, 0, {0x00, 0x01}) + Record(0, 0x0010, {9}) + Record(4, 0, {0x00, 0x00}) +
                            Record(0, 0x4000, {7}) + Record(0, 0x0100, {5}) + Record(1, 0, {}));
  ASSERT_EQ(ReadAmpHex(linear, f, &records), LoadFileError::Ok);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].address, 0x4000u);
  EXPECT_EQ(records[1].address, 0x10010u);
  std::istringstream overlap(Record(0, 0x4000, Bytes(8, 1)) + Record(0, 0x4004, Bytes(8, 1)) + Record(1, 0, {}));
  EXPECT_EQ(ReadAmpHex(overlap, f, &records), LoadFileError::Overlap);
  std::istringstream longRecord(Record(0, 0x4000, Bytes(36, 1)) + Record(1, 0, {}));
  EXPECT_EQ(ReadAmpHex(longRecord, f, &records), LoadFileError::BadRecord);
  std::istringstream noEnd(Record(0, 0x4000, Bytes(8, 1)));
  EXPECT_EQ(ReadAmpHex(noEnd, f, &records), LoadFileError::NoEndRecord);
  // Map H: 0xE00 is kept, 0xF900 (the end, exclusive) is not.
  std::istringstream h(Record(0, 0x0E00, {1}) + Record(0, 0xF900, {2}) + Record(1, 0, {}));
  ASSERT_EQ(ReadAmpHex(h, *AmpMap('H'), &records), LoadFileError::Ok);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, 0xE00u);
  // What is kept must hold data and lie in the map whole: a file whose
  // records all lie outside the map, and a record that starts in a range
  // and runs past its end, are refused.
  struct Refused {
    const char* what;
    std::string text;
    LoadFileError error;
  };
  const Refused refused[] = {
      {"an end record only", Record(1, 0, {}), LoadFileError::NoData},
      {"records outside the map only", Record(0, 0xF900, {2}) + Record(0, 0x0100, {3}) + Record(1, 0, {}),
       LoadFileError::NoData},
      {"a record past its range", Record(0, 0x0E00, {1}) + Record(0, 0xF8F0, Bytes(32, 4)) + Record(1, 0, {}),
       LoadFileError::Outside},
  };
  for (const Refused& c : refused) {
    std::istringstream in(c.text);
    EXPECT_EQ(ReadAmpHex(in, *AmpMap('H'), &records), c.error) << c.what;
  }
  EXPECT_EQ(LoadFileMessage(LoadFileError::NoData), "The software load file holds no software.");
  // A backup shorter than the ranges is refused.
  std::istringstream shortBackup(std::string(100, 'x'));
  EXPECT_EQ(ReadAmpBackup(shortBackup, *AmpMap('H'), &records), LoadFileError::Short);
}

TEST(AmpBlocks, GapsArePaddedAndJumpsStartANewBlock) {
  auto rec = [](std::uint32_t a, std::uint8_t n, std::uint8_t v) {
    AmpLoadRecord r;
    r.address = a;
    r.count = n;
    r.data.fill(v);
    return r;
  };
  std::vector<std::pair<std::uint32_t, Bytes>> blocks;
  auto write = [&](const std::uint8_t* b, std::uint32_t a) {
    blocks.push_back({a, Bytes(b, b + 64)});
    return true;
  };
  ASSERT_TRUE(PackAmpBlocks({rec(0x4000, 16, 1), rec(0x4030, 16, 2)}, 64, write));
  ASSERT_EQ(blocks.size(), 1u);
  Bytes expected(64, 0xFF);
  std::fill(expected.begin(), expected.begin() + 16, 1);
  std::fill(expected.begin() + 0x30, expected.end(), 2);
  EXPECT_EQ(blocks[0].second, expected);
  blocks.clear();
  ASSERT_TRUE(PackAmpBlocks({rec(0x4000, 16, 1), rec(0x10000, 4, 2)}, 64, write));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].first, 0x4000u);
  EXPECT_EQ(blocks[1].first, 0x10000u);
  EXPECT_EQ(blocks[1].second[4], 0xFF);
  // A record across a block boundary fills the first block and goes on in the next.
  blocks.clear();
  ASSERT_TRUE(PackAmpBlocks({rec(0x403C, 8, 3)}, 64, write));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].first, 0x4040u);
  EXPECT_EQ(blocks[1].second[3], 3);
  EXPECT_EQ(blocks[1].second[4], 0xFF);
}

TEST(AmpMaps, LoadAndUploadChoices) {
  struct Case {
    int node;
    const char* version;
    int traction, lift, type;
    char load, upload;  // 0: none
  };
  for (const Case& c :
       {Case{2, "0127", 5, 0, 1, 'A', 'A'}, Case{2, "0105", 2, 0, 1, 'D', 'F'}, Case{2, "0110", 2, 0, 1, 'D', 'F'},
        Case{2, "0102", 2, 0, 1, 'D', 'D'}, Case{2, "0111", 2, 0, 1, 'F', 'F'}, Case{2, "0127", 3, 0, 1, 'K', 'K'},
        Case{2, "0127", 4, 0, 1, 'L', 'L'}, Case{2, "0127", 0, 0, 1, 0, 'F'}, Case{3, "0127", 5, 0, 15, 'B', 'B'},
        Case{3, "0105", 2, 0, 1, 'E', 'G'}, Case{3, "0111", 2, 0, 1, 'G', 'G'}, Case{9, "0001", 0, 0, 1, 'H', 'H'},
        Case{5, "0100", 0, 6, 16, 'C', 'C'}, Case{5, "0100", 0, 1, 1, 'I', 'I'}, Case{5, "0100", 0, 3, 1, 'J', 'J'},
        Case{5, "0100", 0, 6, 1, 0, 'C'}}) {
    const AmpMemoryMap* load = AmpLoadMap(c.node, c.version, c.traction, c.lift, c.type);
    EXPECT_EQ(load ? load->name : 0, c.load) << c.node << " " << c.version << " " << c.traction;
    EXPECT_EQ(AmpUploadMap(c.node, c.version, c.traction, c.lift)->name, c.upload) << c.node << " " << c.version;
  }
  EXPECT_EQ(AmpMapSize(*AmpMap('F')), 32768u + 196608u);
}

TEST(AmpDeviceData, TheDataFileHasEveryRoutine) {
  AmpDeviceData data;
  std::string error;
  ASSERT_TRUE(LoadAmpDeviceData(TRUCKBRAND_DATA "/AmpRoutines.dat", &data, &error)) << error;
  EXPECT_EQ(data.routines.size(), 22u);
  EXPECT_EQ(data.routines.at('i').size(), 746u);
  EXPECT_EQ(data.accessText.size(), 4u);
  EXPECT_FALSE(LoadAmpDeviceData("/nonexistent/AmpRoutines.dat", &data, &error));
  EXPECT_EQ(error, "Unable to open file.\n/nonexistent/AmpRoutines.dat");
}

// ------------------------------------------------------------------ against the simulated truck

namespace {

class BootOnTruck : public ::testing::Test {
 protected:
  void Start(trucksim::BrandPreset p = {.truckType = 1, .armrest = true, .tractionKind = "DA2M", .liftKind = "AC2P"}) {
    t = std::make_unique<brandtest::OnTruck>(p);
    ASSERT_TRUE(t->opened);
    t->identify();
    boot = std::make_unique<DurnakBoot>(*t->client);
    boot->deviceDataPath = TRUCKBRAND_DATA "/AmpRoutines.dat";
    AnswersMissing(false);
  }
  // An answer that comes is waited for up to ten times the protocol's time: a
  // busy machine can hold one back for seconds. Where answers are meant to
  // stay away, the protocol's own time is waited.
  void AnswersMissing(bool missing) { boot->waitPercent = missing ? 100 : 1000; }
  trucksim::BrandBootLoaders& sim() { return t->truck.boot(); }
  std::unique_ptr<brandtest::OnTruck> t;
  std::unique_ptr<DurnakBoot> boot;
};

}  // namespace

TEST_F(BootOnTruck, ModuleImageLoadedUploadedAndBackIdentical) {
  Start();
  for (int node : {4, 12}) {
    SCOPED_TRACE(node);
    const Bytes r1 = Random(0x10000 - 0x240, unsigned(node)), r2 = Random(1024, 7), r3 = Random(14, 8);
    Bytes image = {0x40, 0x02, 0, 0};
    image.insert(image.end(), r1.begin(), r1.end());
    image.insert(image.end(), {0, 0, 0xF0, 0});
    image.insert(image.end(), r2.begin(), r2.end());
    image.insert(image.end(), {0, 0, 0x30, 0});
    image.insert(image.end(), r3.begin(), r3.end());
    boot->SetModuleProfile(node);
    boot->EnterBootLoader(node);
    ASSERT_TRUE(brandtest::within(10000, [&] { return sim().inBoot(std::uint8_t(node)); }));
    ASSERT_EQ(boot->DownloadModuleImage(boot->profile.bootId, image), 0);
    EXPECT_TRUE(sim().inBoot(std::uint8_t(node)));
    // The client's last heartbeat of the module is from before its boot
    // loader: only one after the restart says its software runs again and
    // takes the next boot entry.
    t->client->nodes[std::size_t(node)].nmtState = 9;
    EXPECT_TRUE(boot->FinishModuleLoad(boot->profile.bootId));
    Bytes closed = r2;
    closed.back() = 0;  // the closing byte
    EXPECT_EQ(sim().region(std::uint8_t(node), 1), r1);
    EXPECT_EQ(sim().region(std::uint8_t(node), 2), closed);
    EXPECT_EQ(sim().region(std::uint8_t(node), 3), r3);
    EXPECT_EQ(sim().strayWrites(std::uint8_t(node)), 0);
    // The module left its boot loader and its software runs again.
    ASSERT_TRUE(brandtest::within(10000, [&] { return !sim().inBoot(std::uint8_t(node)); }));
    ASSERT_TRUE(brandtest::within(10000, [&] { return t->client->nodes[std::size_t(node)].nmtState.load() == 5; }));

    boot->EnterBootLoader(node);
    Bytes back;
    ASSERT_EQ(boot->UploadModuleImage(back, boot->profile.bootId), 0)
        << "the client said " << ::testing::PrintToString(t->hooks.messages);
    EXPECT_EQ(back.size(), 66010u);
    image[4 + r1.size() + 4 + 1023] = 0;
    EXPECT_EQ(back, image);
    EXPECT_TRUE(boot->FinishModuleLoad(boot->profile.bootId));
  }
}

TEST_F(BootOnTruck, ModuleTransferFailures) {
  Start();
  boot->SetModuleProfile(4);
  boot->EnterBootLoader(4);
  ASSERT_TRUE(brandtest::within(10000, [&] { return sim().inBoot(4); }));
  Bytes image(66010, 0);
  image[1] = 0x02;
  image[0] = 0x40;
  AnswersMissing(true);
  // The first address command is answered, a data frame is not: 1, no message of its own.
  sim().answersLeft = 3;
  EXPECT_EQ(boot->DownloadModuleImage(boot->profile.bootId, image), 1);
  EXPECT_TRUE(t->hooks.messages.empty());
  sim().answersLeft = -1;
  // Data requests answered without bytes (or, next, with none at all) fail the upload.
  sim().moduleReadLength = 0;
  Bytes back;
  EXPECT_EQ(boot->UploadModuleImage(back, boot->profile.bootId), 1);
  EXPECT_EQ(t->hooks.messages, (std::vector<std::string>{"upLoad Ack timeout"}));
  // Short answers are taken as they come: 3 bytes each still fill the regions.
  sim().moduleReadLength = 3;
  AnswersMissing(false);
  EXPECT_EQ(boot->UploadModuleImage(back, boot->profile.bootId), 0);
  EXPECT_EQ(back.size(), 66010u);
  AnswersMissing(true);
  sim().moduleReadLength = 8;
  sim().answersLeft = 0;
  t->hooks.messages.clear();
  EXPECT_EQ(boot->UploadModuleImage(back, boot->profile.bootId), 1);
  EXPECT_EQ(t->hooks.messages, (std::vector<std::string>{"Read Ack timeout"}));
  sim().answersLeft = -1;
}

TEST_F(BootOnTruck, MapFLoadEqualsIntelhexThenUploadAndLoadBack) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "no python3-intelhex";
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "no srec_cat (package srecord)";
  Start();
  w32::testing::TempDir dir;
  // Two pieces of map F's ranges with a gap, in linear-address records of 32 bytes.
  WriteFile(dir.file("a.bin"), Random(0x1000, 11));
  WriteFile(dir.file("b.bin"), Random(0x0A10, 12));
  ASSERT_TRUE(Shell("cd " + dir.root().string() +
                    " && srec_cat a.bin -binary -offset 0x4000 b.bin -binary -offset 0x10020 -o f.hex -intel "
                    "-Output_Block_Size 32"));
  std::vector<AmpLoadRecord> records;
  {
    std::ifstream in(dir.file("f.hex"));
    ASSERT_EQ(ReadAmpHex(in, *AmpMap('F'), &records), LoadFileError::Ok);
  }
  CurrentAmpMemoryMap = AmpLoadMap(2, "0127", 2, 1, 1);
  ASSERT_EQ(CurrentAmpMemoryMap->name, 'F');
  boot->selectedVersion = "Version 0127";
  boot->deviceTitle = "Traction amplifier";
  sim().setFlash(2, 0x4000, Bytes(0x100, 0x00));  // erased by the load
  ASSERT_TRUE(boot->ProgramAmplifier(records));
  EXPECT_EQ(sim().erases(2), 1);
  EXPECT_EQ(sim().accessText(), "");  // map F has none
  const Bytes flash = sim().flash(2);
  for (auto [start, end] : {std::pair<std::uint32_t, std::uint32_t>{0x4000, 0xC000}, {0x10000, 0x40000}}) {
    const Bytes oracle = IntelHexImage(python, dir.file("f.hex"), start, end, dir.file("oracle.bin"));
    ASSERT_EQ(oracle.size(), end - start);
    EXPECT_TRUE(std::equal(oracle.begin(), oracle.end(), flash.begin() + start)) << std::hex << start;
  }

  // Upload: the ranges one after the other; loaded back as a backup it gives the same flash.
  Bytes backup;
  ASSERT_TRUE(boot->UploadAmplifier(*AmpUploadMap(2, "0127", 2, 1), &backup));
  ASSERT_EQ(backup.size(), AmpMapSize(*AmpMap('F')));
  EXPECT_TRUE(std::equal(flash.begin() + 0x4000, flash.begin() + 0xC000, backup.begin()));
  EXPECT_TRUE(std::equal(flash.begin() + 0x10000, flash.begin() + 0x40000, backup.begin() + 0x8000));
  WriteFile(dir.file("backup.h86"), backup);
  sim().setFlash(2, 0x4000, Bytes(0x8000, 0x5A));
  std::ifstream in(dir.file("backup.h86"), std::ios::binary);
  ASSERT_EQ(ReadAmpBackup(in, *CurrentAmpMemoryMap, &records), LoadFileError::Ok);
  ASSERT_TRUE(boot->ProgramAmplifier(records));
  EXPECT_EQ(sim().flash(2), flash);

  // Short read answers are refused: their stale bytes would go into the backup.
  sim().ampReadLength = 3;
  EXPECT_FALSE(boot->UploadAmplifier(*AmpMap('F'), &backup));
  sim().ampReadLength = 7;
}

// The amplifier and module readers against the simulated truck: a load file
// cut where a line ends, inside a record or before its end record leaves the
// device as it was, with the reader's message; an empty line or an empty data
// record inside loads whole, and every block is programmed once. LF and CR
// LF alike. The load goes on only when the reader took the file, as the
// software dialog does.
TEST_F(BootOnTruck, CutLoadFilesLeaveTheAmplifierAndTheModuleAsTheyWere) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "no srec_cat (package srecord)";
  Start();
  // Map H (node 9): blocks of its own size, records of 16 bytes over four of them.
  CurrentAmpMemoryMap = AmpMap('H');
  const std::uint32_t B = AmpMap('H')->blockSize;
  const Bytes data = Random(4 * B, 11);
  std::string amp;
  for (std::uint32_t at = 0; at < data.size(); at += 16)
    amp += Record(0, std::uint16_t(0x1000 + at), Bytes(data.begin() + at, data.begin() + at + 16));
  amp += Record(1, 0, {});
  int blocks = -1;  // of a whole load
  for (const loadcuts::Variant& v : loadcuts::Variants(amp, loadcuts::Format::kIntelHex)) {
    SCOPED_TRACE("amplifier hex: " + v.what);
    sim().setFlash(9, 0x1000, Bytes(data.size(), 0x5A));
    const Bytes before = sim().flash(9);
    const int programs = sim().programs(9);
    std::istringstream in(v.text);
    std::vector<AmpLoadRecord> records;
    const LoadFileError e = ReadAmpHex(in, *AmpMap('H'), &records);
    EXPECT_EQ(e == LoadFileError::Ok, v.whole) << LoadFileMessage(e);
    if (e == LoadFileError::Ok) {
      ASSERT_TRUE(boot->ProgramAmplifier(records));
    }
    const Bytes after = sim().flash(9);
    if (v.whole) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 0x1000));
      if (blocks < 0) blocks = sim().programs(9) - programs;
      EXPECT_EQ(sim().programs(9) - programs, blocks);
      EXPECT_EQ(blocks, 4);
    } else {
      EXPECT_TRUE(after == before);
      EXPECT_EQ(sim().programs(9), programs);
    }
  }

  // A module's three regions (node 4).
  w32::testing::TempDir dir;
  ModuleFiles f(dir);
  const Bytes moduleBytes = ReadFile(f.Ordered("m.hex", ""));
  const std::string module(moduleBytes.begin(), moduleBytes.end());
  boot->SetModuleProfile(4);
  for (const loadcuts::Variant& v : loadcuts::Variants(module, loadcuts::Format::kIntelHex)) {
    SCOPED_TRACE("module hex: " + v.what);
    sim().setRegion(4, 1, Bytes(f.r1.size(), 0x5A));
    const Bytes before = sim().region(4, 1);
    std::istringstream in(v.text);
    Bytes image;
    const LoadFileError e = ReadModuleHex(in, Vm(), &image);
    EXPECT_EQ(e == LoadFileError::Ok, v.whole) << LoadFileMessage(e);
    if (e == LoadFileError::Ok) {
      EXPECT_EQ(image, f.Image());
      boot->EnterBootLoader(4);
      ASSERT_TRUE(brandtest::within(10000, [&] { return sim().inBoot(4); }));
      ASSERT_EQ(boot->DownloadModuleImage(boot->profile.bootId, image), 0);
      EXPECT_EQ(sim().region(4, 1), f.r1);
      t->client->nodes[4].nmtState = 9;
      EXPECT_TRUE(boot->FinishModuleLoad(boot->profile.bootId));
      ASSERT_TRUE(brandtest::within(10000, [&] { return !sim().inBoot(4); }));
    } else {
      EXPECT_EQ(sim().region(4, 1), before);
    }
  }
}

TEST_F(BootOnTruck, HydraulicControlByteOrderAccessTextAndUnprotectQuestion) {
  Start();
  // Map H: the block address goes high byte first; the data lands where it belongs.
  CurrentAmpMemoryMap = AmpMap('H');
  std::vector<AmpLoadRecord> records;
  std::istringstream h(Record(0, 0x1234, {1, 2, 3, 4}) + Record(1, 0, {}));
  ASSERT_EQ(ReadAmpHex(h, *AmpMap('H'), &records), LoadFileError::Ok);
  ASSERT_TRUE(boot->ProgramAmplifier(records));
  const Bytes flash = sim().flash(9);
  EXPECT_EQ(Bytes(flash.begin() + 0x1234, flash.begin() + 0x1238), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(flash[0x1200], 0xFF);
  EXPECT_EQ(sim().programs(9), 1);

  // A segment-0x0800 file on map F: offset 0x8000 lands at 0x10000 in the flash.
  CurrentAmpMemoryMap = AmpMap('F');
  std::istringstream segment(Record(2, 0, {0x08, 0x00}) + Record(0, 0x8000, {1, 2, 3}) + Record(1, 0, {}));
  ASSERT_EQ(ReadAmpHex(segment, *AmpMap('F'), &records), LoadFileError::Ok);
  ASSERT_TRUE(boot->ProgramAmplifier(records));
  const Bytes f = sim().flash(2);
  EXPECT_EQ(Bytes(f.begin() + 0x10000, f.begin() + 0x10004), (Bytes{1, 2, 3, 0xFF}));
  EXPECT_EQ(f[0x8000], 0xFF);

  // Map A sends the access text; an unanswered unprotect asks, OK goes on without it.
  CurrentAmpMemoryMap = AmpMap('A');
  std::istringstream a(Record(0, 0x2000, {9, 9}) + Record(1, 0, {}));
  ASSERT_EQ(ReadAmpHex(a, *AmpMap('A'), &records), LoadFileError::Ok);
  sim().ignoreUnprotect = true;
  AnswersMissing(true);
  t->hooks.answers = {LINK_IDOK};
  ASSERT_TRUE(boot->ProgramAmplifier(records));
  EXPECT_EQ(t->hooks.messages.back().rfind("Load failed trying to unprotect the Flash", 0), 0u);
  EXPECT_EQ(sim().flash(2)[0x2001], 9);
  AmpDeviceData data;
  std::string error;
  ASSERT_TRUE(LoadAmpDeviceData(TRUCKBRAND_DATA "/AmpRoutines.dat", &data, &error));
  EXPECT_EQ(sim().accessText(), data.accessText);
  sim().ignoreUnprotect = true;
  t->hooks.answers = {LINK_IDCANCEL};
  EXPECT_FALSE(boot->ProgramAmplifier(records));
}

TEST_F(BootOnTruck, AmplifierAnswersAreNoHeartbeatsDuringATransfer) {
  Start();
  ASSERT_TRUE(brandtest::within(10000, [&] { return t->client->nodes[4].nmtState.load() == 5; }));
  KVX_MSG m{};
  m.type = 1;
  KVX_CAN_MSG f{};
  f.id = 0x7B4;
  f.length = 8;
  f.msg[0] = 0x12;
  std::memcpy(m.payload, &f, sizeof f);
  {
    DurnakBoot::AmpTransfer transfer(*t->client);
    t->client->nodes[4].nmtState = 5;
    t->client->OnCanMessage(&m);
    EXPECT_EQ(t->client->nodes[4].nmtState.load(), 5);
  }
  t->client->OnCanMessage(&m);  // outside a transfer the heartbeat rule stands
  EXPECT_EQ(t->client->nodes[4].nmtState.load(), 0x12);
}
