// The install chooser's device keys and library folders.
#include <gtest/gtest.h>

#include "truck/ui/InstallDlg.h"

namespace {

TEST(InstallKeys, TargetFolderOfEachName) {
  struct Case {
    const char* name;
    const char* folder;
  };
  // A folder may keep the file name's own case (apm01x gives Modelapm01) or use a fixed spelling
  // (vdpt1 gives ModelVDPT). Names starting BMS3 part on what follows it: BMC_1 goes to ModelBMS,
  // XYZ to Development.
  const std::vector<Case> cases = {
      {"BSM12.hex", "/lib/ModelAPM00"},    {"apm01x.s37", "/lib/Modelapm01"},  {"BMS3BMC_1.bin", "/lib/ModelBMS"},
      {"BMS3XYZ.bin", "/lib/Development"}, {"06C1.s19", "/lib/Model06C1"},     {"readme.txt", "/lib"},
      {"TOLL7.fsp", "/lib/ModelTOLLMARK"}, {"QUAx.s37", "/lib/ModelQUAYBOX"},  {"moskin_2.S37", "/lib/ModelMoskin"},
      {"RFID_V12.hex", "/lib/ModelRFID"},  {"2C400086.S19", "/lib/Model2C40"}, {"vdpt1.s19", "/lib/ModelVDPT"},
      {"Test.fsp", "/lib/Development"},    {"Veltrane_table.txt", "/lib"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(CInstallDlg::TargetFolder("/lib", c.name), c.folder) << c.name;
  EXPECT_TRUE(CInstallDlg::IsRecognisedKey(""));
  EXPECT_FALSE(CInstallDlg::IsRecognisedKey("BMS3"));
}

}  // namespace
