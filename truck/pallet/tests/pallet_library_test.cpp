// The software library's names of the pallet dialogs, the second family's
// fault table, error ring positions, error-log CSV files and settings
// report: pure rules, with golden files for the written ones.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

#include <truck/tables/defs.h>
#include <w32/testing.h>

#include "truck/pallet/Pallet3710Files.h"
#include "truck/pallet/PalletLibrary.h"

namespace {

using namespace pallet;
using namespace pallet3710;

// Binary mode keeps the carriage returns, which are part of the files compared. A file that cannot
// be opened reads as an empty string, so a missing golden file shows up as a mismatch with the
// written text.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Golden(const std::string& name) { return Read(std::string(TRUCKPALLET_GOLDEN_DIR) + "/" + name); }

// Each row goes from file name to label and from that label back to a path, so the two directions
// must agree on what a label leaves out. For 905B80105.cbf the label 01.05 drops the code 905B,
// the digit 8 and the extension, and VersionPath has to restore them from the kind and the folder
// name.
TEST(SoftwareLibrary, LabelsAndPathsOfTheSoftwareDialog) {
  struct Case {
    SoftwareKind kind;
    // The enum selects which of the three label functions reads the file name. The third list's
    // function takes no kind, as its label comes from the name alone.
    enum { kMain, kUpload, kPackage } list;
    const char* file;
    const char* label;
    const char* path;  // below the model folder Model905B
  };
  const Case cases[] = {
      {{kRowVm, '0', 1}, Case::kMain, "905B0123.s19", "123", "\\905B0123.s19"},
      {{kRowVm, '0', 2}, Case::kMain, "905B0124.s37", "124", "\\905B0124.s37"},
      {{kRowVm, '0', 0}, Case::kMain, "905B0124.s37", "124", "\\905B0124.s??"},
      {{kRowVm, '0', 1}, Case::kUpload, "905B0123.trk", "123UpLoad", "\\905B0123.trk"},
      {{kRowVm, '0', 1}, Case::kPackage, "905B0125.fsp", "125pkg", "\\905B0125.fsp"},
      {{kRowPowerAmp, 'F', 0}, Case::kMain, "905B801_02.zip", "01.02", "\\905B801_02.zip"},
      {{kRowPowerAmp, 'E', 0}, Case::kMain, "905B80105.cbf", "01.05", "\\905B80105.cbf"},
      {{kRowPowerAmp, 'N', 0}, Case::kUpload, "905B80105.trk", "01.05UpLoad", "\\905B80105.trk"},
      {{kRowSteerAmp, '0', 0}, Case::kMain, "905B9V123.s19", "V123", "\\905B9V123.s19"},
      {{kRowPim, '0', 0}, Case::kMain, "905BC0102.bsl", "01.02", "\\905BC0102.bsl"},
      {{kRowTim, '0', 0}, Case::kMain, "905BC102.bsl", "1.02", "\\905BC102.bsl"},
      {{kRowTim, '0', 0}, Case::kUpload, "905BC0102.trk", "0102UpLoad", "\\905BC0102.trk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string label = c.list == Case::kMain     ? VersionLabel(c.kind, c.file)
                              : c.list == Case::kUpload ? UploadLabel(c.kind, c.file)
                                                        : PackageLabel(c.file);
    EXPECT_EQ(label, c.label);
    // The code starts at 0, so the 0x905B expected below can come from the digits in the folder
    // name and not from an earlier row.
    std::uint16_t code = 0;
    EXPECT_EQ(VersionPath(c.kind, "Model905B", label, code), c.path);
    EXPECT_EQ(code, 0x905B);
  }
  // The development folder names its files by their own names.
  std::uint16_t code = 1;
  // The folder name is matched without regard to case, as the next call shows, and sets the code
  // to 0; the starting value 1 proves that it is written. The extension still comes from the kind.
  EXPECT_EQ(VersionPath({kRowPowerAmp, 'E', 0}, "development", "T1234", code), "\\T1234.cbf");
  EXPECT_EQ(code, 0);
  // The pkg suffix overrides the kind's own .s37: it is cut from the name and .fsp is put in its
  // place.
  EXPECT_EQ(VersionPath({kRowVm, '0', 2}, "Development", "test7pkg", code), "\\test7.fsp");
  // A folder that is neither a model folder nor the development one gives an empty path, which a
  // caller has to test for.
  EXPECT_EQ(VersionPath({kRowVm, '0', 1}, "Other", "123", code), "");
  // Kind E files carry the version without a separator, as in 905B80105.cbf, so the dot goes; kind
  // F keeps it.
  EXPECT_EQ(SelectedText({kRowPowerAmp, 'E', 0}, "01.05"), "0105");
  EXPECT_EQ(SelectedText({kRowPowerAmp, 'F', 0}, "01.05"), "01.05");
  // Masks and the chooser's patterns.
  EXPECT_EQ(LoadMask({kRowVm, '0', 0}), "0*.s??");
  EXPECT_EQ(LoadMask({kRowPowerAmp, 'F', 0}), "8*.zip");
  EXPECT_EQ(LoadMask({kRowTim, '0', 0}), "C*.bsl");
  EXPECT_EQ(DevelopmentMask({kRowVm, '0', 0}), "*.S??");
  EXPECT_EQ(DevelopmentMask({kRowPim, '0', 0}), "C*.bsl");
  EXPECT_EQ(InstallPattern({kRowVm, '0', 1}), "*.s19;*.fsp");
  EXPECT_EQ(InstallPattern({kRowSteerAmp, '0', 1}), "*.s19;*.fsp");
  EXPECT_FALSE(HasUploadCopies({kRowPowerAmp, 'F', 0}));
  EXPECT_FALSE(HasUploadCopies({kRowSteerAmp, '0', 0}));
  EXPECT_TRUE(HasUploadCopies({kRowPim, '0', 0}));
  // The digit after the code comes from the row, 8 for the power amplifier and 0 for the vehicle
  // manager, and the dot of the version is dropped.
  EXPECT_EQ(UploadFileName("905B", kRowPowerAmp, "01.05"), "905B80105.trk");
  EXPECT_EQ(UploadFileName("905B", kRowVm, "123"), "905B0123.trk");
}

// The first word of the label stands for the second digit of the code: Library3710File gets the
// pattern 9*6C and fills the star with 0 or 1 from that word. The endings pkg and Upload replace
// the device's extension with .fsp and .trk, while the version keeps its underscore where the
// device's own files are .zip.
TEST(SoftwareLibrary, SecondFamilyLabelAndFileRoundTrip) {
  struct Case {
    const char *code, *prefix, *ext, *file, *label;
  };
  const Case cases[] = {
      {"906C", "8", ".zip", "906C801_02.zip", "Corlund 01.02"},
      {"906C", "9", ".s19", "906C90102.s19", "Corlund 01.02"},
      {"916C", "8", ".zip", "916C801_02.zip", "Vornak 01.02"},
      {"906C", "8", ".zip", "906C801_02.fsp", "Corlund 01.02pkg"},
      {"906C", "8", ".zip", "906C801_02.trk", "Corlund 01.02 Upload"},
      {"906C", "F", ".s37", "906CF0310.s37", "Corlund 03.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto label = Library3710Label(c.code, c.prefix, c.ext, c.file);
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, c.label);
    const LibraryFile f = Library3710File("9*6C", c.prefix, c.ext, *label);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.fileName, c.file);
  }
  // Typed texts that would name a file outside the library folder.
  EXPECT_TRUE(IsLibraryFileName(Library3710File("9*6C", "8", ".zip", "Corlund 01.02").fileName));
  // The file name is built from typed text, so path separators can get into it. Both the slash and
  // the backslash must make the name unacceptable.
  EXPECT_FALSE(IsLibraryFileName(Library3710File("9*6C", "9", ".s19", "Corlund ../../etc/x").fileName));
  // An unknown first word leaves the star in the code, and the check refuses it.
  EXPECT_FALSE(IsLibraryFileName(Library3710File("9*6C", "8", ".zip", "Other 01.02").code));  // "9*6C"
  EXPECT_FALSE(IsLibraryFileName(Library3700File("9042", "Version 1/../../x")));
  EXPECT_FALSE(IsLibraryFileName(Library3700File("9042", "Version ..\\x")));
  EXPECT_FALSE(Library3710Label("906C", "8", ".zip", "906C8.zip"));    // five characters
  EXPECT_FALSE(Library3710Label("906C", "8", ".zip", "906C801.s19"));  // not the device's
}

// The last digit goes behind the dot: 90428123 is code 9042, the digit 8 and 123, shown as 12.3.
// The extension is read in either case but written back in lower case.
TEST(SoftwareLibrary, FirstFamilyLabelAndFile) {
  EXPECT_EQ(Library3700Label("90428123.cbf"), "Version 12.3");
  EXPECT_EQ(Library3700Label("90428124.trk"), "Version 12.4 Upload");
  EXPECT_EQ(Library3700Label("90428125.FSP"), "Version 12.5pkg");
  EXPECT_FALSE(Library3700Label("90428.cbf"));
  EXPECT_EQ(Library3700File("9042", "Version 12.3"), "90428123.cbf");
  EXPECT_EQ(Library3700File("9042", "Version 12.4 Upload"), "90428124.trk");
  EXPECT_EQ(Library3700File("9042", "Version 12.5pkg"), "90428125.fsp");
}

// The slot is twice (P - 1 + k) modulo 64: for P = 5 and k = 63 that is 67, which wraps to 3 and
// gives slot 6. P may run from 0 to 64, and both ends start at slot 126; anything else has no
// slot.
TEST(ErrorRing, PositionsAsATable) {
  struct Case {
    std::int64_t position;
    int k;
    int slot;  // -1: outside the ring
  };
  const Case cases[] = {
      {5, 0, 8},    {5, 59, 126}, {5, 60, 0},  {5, 63, 6},  // 0x4408 first; wraps from 0x447E to 0x4400
      {1, 0, 0},    {0, 0, 126},  {0, 1, 0},                // P = 0 reads the last slot first
      {64, 0, 126}, {65, 0, -1},  {-1, 0, -1}, {0x7FFFFFFF, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "/" + std::to_string(c.k));
    const auto slot = RingSlot(c.position, c.k);
    if (c.slot < 0)
      EXPECT_FALSE(slot);
    else
      EXPECT_EQ(slot, std::optional<std::uint8_t>(std::uint8_t(c.slot)));
  }
}

// A pair packs into one byte with the first number in the upper four bits, so 3,2 becomes 0x32,
// while a text without a comma is a plain decimal number. For 17,18 the expected sum is 272 + 2 =
// 274, which keeps 0x12 in 8 bits.
TEST(FaultTable, KeysCodesAndMalformedTables) {
  EXPECT_EQ(FlashCodeKey("3,2"), 0x32);
  EXPECT_EQ(FlashCodeKey("12"), 0x0C);
  EXPECT_EQ(FlashCodeKey("17,18"), std::uint8_t((17 * 16 + 2) & 0xFF));
  // Numbers of any size are kept to 8 bits as well (they overflowed before);
  // one past the long range is no number.
  const std::pair<const char*, std::uint8_t> large[] = {
      {"7766279631452241919,7", 0xF7},  {"-7766279631452241919,7", 0x17}, {"9223372036854775807,1", 0xF1},
      {"-9223372036854775808,1", 0x01}, {"9223372036854775808,1", 0x01},  {"3,-9223372036854775808", 0x30},
  };
  for (const auto& [code, key] : large) EXPECT_EQ(FlashCodeKey(code), key) << code;
  EXPECT_EQ(ChooseTypeCode("Type1=E101 Type2=E102", 2), "E102");
  EXPECT_EQ(ChooseTypeCode("Type1=E101 Type2=E102", 1), "E101");
  // A type that is not listed returns the whole text unchanged.
  EXPECT_EQ(ChooseTypeCode("Type1=E101 Type2=E102", 3), "Type1=E101 Type2=E102");
  // Type12 comes first here to catch a search that takes Type1 as a mere prefix.
  EXPECT_EQ(ChooseTypeCode("Type12=E112 Type1=E101", 1), "E101");
  EXPECT_EQ(ChooseTypeCode("E200", 1), "E200");

  std::vector<FaultRow> rows;
  ASSERT_TRUE(ParseFaultTable(R"([{"FlashCode":"3,2","CorlundErrorCode":"E32"},
                                  {"FlashCode":"3,2","CorlundErrorCode":"second"},
                                  {"FlashCode":"1,1","CorlundErrorCode":"E11","ObjectIndex":"0x4601"}])",
                              rows));
  // Parsing keeps the row with the repeated key; the duplicate is dropped later, when
  // FlashCodeTable builds its map.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(FlashCodeTable(rows).at(0x32), "E32");  // the first row of a key wins
  EXPECT_EQ(rows[2].objectIndex, "0x4601");
  // An object of rows is accepted like an array. The row vector is reused: the missing error code
  // in row 0 shows that the earlier rows were replaced, not added to.
  ASSERT_TRUE(ParseFaultTable(R"({"a":{"FlashCode":"1,2"},"b":{"CorlundFaultText":"x"}})", rows));
  EXPECT_TRUE(rows[0].hasFlashCode);
  EXPECT_FALSE(rows[0].hasErrorCode);
  EXPECT_FALSE(ParseFaultTable("[{\"FlashCode\":3}]", rows));  // not a string
  EXPECT_FALSE(ParseFaultTable("[1]", rows));
  EXPECT_FALSE(ParseFaultTable("{", rows));
  EXPECT_FALSE(ParseFaultTable("\"text\"", rows));
}

TEST(ErrorLogFiles, GoldenCsvs) {
  w32::testing::TempDir dir{"truckpallet-csv"};
  std::vector<ErrorLogEntry> ring(4);
  ring[0].errorCode = "E32";
  // Times count tenths of a second, 36000 to the hour.
  ring[0].time = 466560;  // 12.96 hours
  ring[1].time = 36000;   // no error code: neither numbered nor written
  ring[2].errorCode = "E102";
  ring[2].time = 36000;
  ring[3].errorCode = "\xc3\xa9t\xc3\xa9";  // UTF-8, written as ANSI
  ring[3].time = 0;
  const std::string csv = (dir.root() / "ring.csv").string();
  ASSERT_TRUE(WriteErrorLogCsv(csv, ring));
  EXPECT_EQ(Read(csv), Golden("ErrorLog_906C_01234.csv"));

  std::vector<ErrorLogEntry> faults(3);
  faults[0] = {"Overcurrent", "0x4601", "3,2", "E102", 3, 466560, 36000, 2, false};
  faults[1] = {"Never", "0x4602", "1,1", "E11", 0, 0, 0, 0, false};  // no occurrence: not written
  faults[2] = {"Refused", "0x4603", "2,1", "Type1=E21 Type2=E22", 0, 0, 0, 0, true};
  const std::string ext = (dir.root() / "ext.csv").string();
  ASSERT_TRUE(WriteExtendedLogCsv(ext, faults));
  EXPECT_EQ(Read(ext), Golden("ExtendedLog_906C_01234.csv"));

  // The writer does not create the missing folder; it reports failure.
  EXPECT_FALSE(WriteErrorLogCsv((dir.root() / "missing" / "x.csv").string(), ring));
  EXPECT_EQ(CsvHours(466560), "12.9");
  EXPECT_EQ(ListHours(466560), "12.9");
  // The two list values fit a rounding to two decimals followed by cutting the last one: 12.96
  // stays 12.96 and shows 12.9, while 12.999 becomes 13.00 and shows 13.0.
  EXPECT_EQ(ListHours(467964), "13.0");  // 12.999 hours
  std::tm t{};
  // A tm counts years from 1900 and months from 0, so 124 and 5 mean June 2024. The serial number
  // is padded to five digits but never cut.
  t.tm_year = 124, t.tm_mon = 5, t.tm_mday = 14, t.tm_hour = 13, t.tm_min = 45;
  EXPECT_EQ(ErrorLogFileName("ErrorLog", "906C", 1234, t), "ErrorLog_906C_01234_06142024_1345.csv");
  EXPECT_EQ(ErrorLogFileName("ExtendedLog", "916C", 1234567, t), "ExtendedLog_916C_1234567_06142024_1345.csv");
}

TEST(SettingsReport, GoldenReport) {
  Report3710 r;
  r.now.tm_year = 124, r.now.tm_mon = 5, r.now.tm_mday = 14, r.now.tm_hour = 13, r.now.tm_min = 45, r.now.tm_sec = 7;
  r.truckModel = "3710";
  r.serialText = "01234";
  r.modelCode = "906C";
  r.customer = "Warehouse";
  r.technician = "Tech";
  r.company = "Service Co";
  r.notes = "first line\r\nsecond line";
  r.tpa = "1.2.3";
  r.psu = "V123";
  r.sic = "??.?";
  for (const auto& row : truck::defs::Pallet3710Params) r.rows.push_back(row);
  // The rows get their table defaults, so a changed default or row order in the table changes the
  // golden text too. A divisor of 0 gives the value 0 instead of a division by zero.
  for (auto& row : r.rows) row.value = row.divisor ? float(double(row.defaultRaw) / row.divisor) : 0;
  // Rows are addressed by position here and below, so an insertion in the table moves these values
  // to other settings.
  r.rows[0].value = 1234;
  r.rows[22].value = 1234.5f;  // the key meter
  EXPECT_EQ(ReportFileName("906C", 1234), "906C01234.cfg");
  EXPECT_EQ(ReportFileName("906C", 1234567), "906C1234567.cfg");
  EXPECT_EQ(ReportText(r), Golden("906C01234.cfg"));
  EXPECT_EQ(ReportLine(r.rows[3]), "Forward (Tractor) Max Speed        : 100%");

  // The golden text above was made with this line empty. Once set, it must stand directly under
  // the SIC line and before the blank line.
  r.cssLine = "CSS: 4.5";
  const std::string withCss = ReportText(r);
  EXPECT_NE(withCss.find("SIC: ??.?\r\nCSS: 4.5\r\n\r\nTruck Configuration"), std::string::npos);
}

}  // namespace
