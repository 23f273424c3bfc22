// The vehicle settings file against golden files (CR LF, padding), its
// default name from truck texts, and write failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <w32/testing.h>

#include "truck/brand/VehicleSettings.h"

namespace {

// Binary mode keeps the CR LF pairs as stored, so the comparisons are byte for byte. A file that
// cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::filesystem::path kData = TRUCKBRAND_TEST_DATA;

VehicleSettings sample() {
  VehicleSettings s;
  // The second name, 31 characters long, makes the golden file also fix how a long name is laid
  // out beside its value.
  s.general = {{"Serial Number", {"04711"}}, {"Lift Limit with Bypass and More", {"On"}}};
  s.devices = {{"Durezev Adudaze", {"05.0"}}, {"Traction Amplifier (AC3T)", {"0112"}}};
  s.meters = {{"Traction", {"1234.5"}}, {"Lift(pump)", {"678.9"}}};
  // These rows carry three values each where the lists above carry one, so both row shapes are
  // compared.
  s.traction = {{"Max Forward Speed", {"51 Hz(4.6 mph)", "52 Hz", "54 Hz"}}};
  s.lift = {{"Max Lift Speed", {"61", "62", "64"}}};
  return s;
}

}  // namespace

TEST(VehicleSettings, GoldenFiles) {
  EXPECT_EQ(VehicleSettingsText(sample()), slurp(kData / "golden.cfg"));
  EXPECT_EQ(VehicleSettingsText({}), slurp(kData / "empty.cfg"));
}

TEST(VehicleSettings, DefaultNameAndFolder) {
  // The serial number is padded with zeros to five digits: 1234 becomes 01234.
  EXPECT_EQ(VehicleSettingsFileName("680C3K", 1234), "680C3K01234.cfg");
  EXPECT_EQ(VehicleSettingsFolder("/srv/save", "803A"), "/srv/save/Model803A");
  // Each of these texts gives an empty name: nothing at all, a parent folder, path separators, a
  // drive colon, a space and a line break.
  for (const char* bad : {"", "..", "a/b", "..\\x", "C:x", "66 0", "x\ny"})
    EXPECT_EQ(VehicleSettingsFileName(bad, 1), "") << bad;
}

TEST(VehicleSettings, WritesReplacesReadOnlyAndReportsFailures) {
  w32::testing::TempDir dir;
  const auto path = dir.root() / "680C3K01234.cfg";
  std::string message;
  { std::ofstream(path) << "old"; }
  // Without owner write permission, the old file normally cannot be opened for writing, yet the
  // save must still replace its content.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  ASSERT_TRUE(WriteVehicleSettingsFile(path.string(), sample(), &message)) << message;
  EXPECT_EQ(slurp(path), slurp(kData / "golden.cfg"));

  // The parent folder "no" was never created, so the failure comes at opening.
  EXPECT_FALSE(WriteVehicleSettingsFile((dir.root() / "no" / "x.cfg").string(), sample(), &message));
  EXPECT_EQ(message, "File could not be opened.");
  // The file cannot be put in place (a folder of that name): reported, and nothing is left behind.
  const auto busy = dir.root() / "busy.cfg";
  // The subfolder keeps busy.cfg from being empty, so a plain remove cannot clear it out of the
  // way either.
  std::filesystem::create_directories(busy / "inside");
  EXPECT_FALSE(WriteVehicleSettingsFile(busy.string(), sample(), &message));
  EXPECT_EQ(message, "File could not be written.");
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "busy.cfg.new"));
}
