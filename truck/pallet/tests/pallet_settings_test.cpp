// The settings report and the parameter transfer file: golden files, the
// CRC-32 against values computed with Python's zlib.crc32, refusal of any
// changed character, and the file replaced only by a complete new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "truck/pallet/PalletSettingsFile.h"

namespace {

using namespace pallet;

// Binary mode keeps the "\r\n" line ends as stored, since the comparisons are byte for byte. A
// file that can't be opened yields an empty string, so the comparison fails instead of the read.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(TRUCKPALLET_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// With the default serial these values are the content of 5410.xcfg. Changing one means renewing
// that golden file and both checksums below.
PalletParamExport Fixture(const std::string& serial = "42") {
  PalletParamExport d;
  d.serial = serial;
  d.model = "5410";
  d.year = "2024";
  d.access = "1. Key,Open";
  d.drivers = {{"1", {{"Max Speed", "50"}, {"PIN", "0007"}}}};
  d.truck = {{"Accel", "3"}};
  d.meterShown = "Key Hours";
  d.meters = {{"Key Hours", "120"}, {"Drive Hours", "80"}};
  return d;
}

TEST(TransferFile, GoldenAndChecksum) {
  // zlib.crc32 of the joined fields, computed in Python.
  EXPECT_EQ(ExportChecksum(Fixture("42")), 704138436u);
  // As a signed 32-bit number this would be -168569545, so the pair of serials covers a checksum
  // with the top bit clear and one with it set.
  EXPECT_EQ(ExportChecksum(Fixture("41")), 4126397751u);  // above 0x80000000
  EXPECT_EQ(FormatTransferFile(Fixture()), Golden("5410.xcfg"));
  EXPECT_EQ(TransferFileName("5410", 42),
            "5410"
            "42.xcfg");
}

TEST(TransferFile, RoundTripAndMatch) {
  for (const char* serial : {"42", "41"}) {
    const auto written = Fixture(serial);
    PalletParamExport read;
    std::uint32_t crc = 0;
    ASSERT_TRUE(ParseTransferFile(FormatTransferFile(written), read, crc)) << serial;
    EXPECT_EQ(crc, ExportChecksum(written));
    // An ASSERT, because the next line indexes the first driver.
    ASSERT_EQ(read.drivers.size(), 1u);
    EXPECT_EQ(read.drivers[0].values, written.drivers[0].values);
    EXPECT_EQ(read.meters, written.meters);
    EXPECT_TRUE(TransferFileMatches(read, crc, std::uint32_t(std::stoul(serial)), "5410", 2024));
  }
  PalletParamExport read;
  std::uint32_t crc = 0;
  ASSERT_TRUE(ParseTransferFile(Golden("5410.xcfg"), read, crc));
  // Each of the three calls alters one of serial, model and year; the checksum stays right, so the
  // identity alone must refuse.
  EXPECT_FALSE(TransferFileMatches(read, crc, 43, "5410", 2024));  // another truck
  EXPECT_FALSE(TransferFileMatches(read, crc, 42, "5420", 2024));
  EXPECT_FALSE(TransferFileMatches(read, crc, 42, "5410", 2023));
}

TEST(TransferFile, EveryChangedCharacterIsRefused) {
  const std::string good = Golden("5410.xcfg");
  // The first line holds the checksum itself; the changes start at the line after it.
  const std::size_t afterCrc = good.find("\r\n") + 2;
  int checked = 0;
  for (std::size_t i = afterCrc; i < good.size(); ++i) {
    if (good[i] == '\r' || good[i] == '\n') continue;
    std::string bad = good;
    // An 'x' becomes 'y' because replacing it with itself would leave a good file, which is
    // accepted.
    bad[i] = bad[i] == 'x' ? 'y' : 'x';
    PalletParamExport read;
    std::uint32_t crc = 0;
    const bool parsed = ParseTransferFile(bad, read, crc);
    // Either step may refuse: the parser, or the match on checksum and identity.
    EXPECT_FALSE(parsed && TransferFileMatches(read, crc, 42, "5410", 2024)) << i;
    ++checked;
  }
  // Keeps the test from passing on nothing: with an empty golden file, npos + 2 wraps to 1 and the
  // loop never runs.
  EXPECT_GT(checked, 90);
}

TEST(TransferFile, MalformedFilesAreRefused) {
  // The third checksum, 99999999999, is numeric but exceeds the 32-bit maximum of 4294967295.
  const char* files[] = {
      "",
      "abc\r\n42\r\n5410\r\n2024\r\nA\r\nbreak\r\nbreak\r\nM\r\nbreak\r\n",
      "99999999999\r\n42\r\n5410\r\n2024\r\nA\r\nbreak\r\nbreak\r\nM\r\nbreak\r\n",
      "1\r\n42\r\n5410\r\n2024\r\nA\r\n1\r\nMax\r\n",             // ends in a driver block
      "1\r\n42\r\n5410\r\n2024\r\nA\r\nbreak\r\nAccel\r\n3\r\n",  // no "break" after the truck
  };
  for (const char* f : files) {
    PalletParamExport read;
    std::uint32_t crc = 0;
    EXPECT_FALSE(ParseTransferFile(f, read, crc)) << f;
  }
  // Eleven driver blocks without parameters, each closed by "next", in an otherwise complete
  // layout.
  std::string eleven = "1\r\n42\r\n5410\r\n2024\r\nA\r\n";
  for (int n = 1; n <= 11; ++n) eleven += std::to_string(n) + "\r\nnext\r\n";
  eleven += "break\r\nbreak\r\nM\r\nbreak\r\n";
  PalletParamExport read;
  std::uint32_t crc = 0;
  EXPECT_FALSE(ParseTransferFile(eleven, read, crc));
}

TEST(Report, Golden) {
  PalletReport r;
  r.dateTime = "12/15/2026 22:30:00";
  r.serialText = "00042";
  r.modelText = "5410";
  r.customer = "Acme";
  r.technician = "Pat";
  r.company = "Service Co";
  r.notes = "Check brakes";
  r.access = "1. Key,Open";
  // The third name is exactly 40 characters, so the golden file also fixes the layout of a name
  // that long.
  r.drivers = {{{"Max Speed", "50"}, {"PIN", "0007"}, {"A driver parameter name of forty chars!!", "12"}}};
  r.truck = {{"Accel", "3"}};
  r.meterShown = "Key Hours";
  r.meters = {{"Key Hours", "120"}, {"Drive Hours", "80"}};
  r.errors = {{1, 101, 0x8003}, {2, 0xFFFF, 0}, {3, 303, 2469}, {4, 0x00FF, 7}};
  EXPECT_EQ(FormatReport(r), Golden("905B00042.cfg"));
  EXPECT_EQ(ReportFolderName("905B"), "Model905B");
  EXPECT_EQ(ReportFileName("905B", "00042"), "905B00042.cfg");
}

TEST(Report, FileIsReplacedOnlyByACompleteOne) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("pallet-settings-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "905B00042.cfg").string();
  ASSERT_TRUE(ReplaceFile(path, "old\r\n"));
  // An ordinary user can't open this file for writing, so the next call succeeds only by putting a
  // new file in its place, which needs write access to the directory alone.
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);  // read-only
  ASSERT_TRUE(ReplaceFile(path, "new\r\n"));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new\r\n");
  EXPECT_FALSE(fs::exists(path + ".new"));
  // The directory "missing" was never created, so the write has to report failure.
  EXPECT_FALSE(ReplaceFile((dir / "missing" / "x.cfg").string(), "x"));
  fs::remove_all(dir);
}

}  // namespace
