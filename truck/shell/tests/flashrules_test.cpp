// The Program Truck rules and the library's names.
#include <gtest/gtest.h>

#include "truck/shell/FlashRules.h"

namespace {

using namespace flashrules;

TEST(FlashRules, MemorySizeAndNoDowngrade) {
  struct Case {
    const char* model;
    const char* version;
    int memory;
    const char* folder;
    const char* current;
    std::string refusal;
  };
  // For 7C14 the limit is 080: 512 needs at least that, 256 needs less, and 128 takes 079. The
  // version 0812 is refused as below 100, so it is not read as the number 812.
  const std::vector<Case> cases = {
      {"7C14", "079", 512, "model7C14", "VM 07.0", "Please select version 080 or greater for VM(512)"},
      {"7C14", "080", 256, "model7C14", "VM 07.0", "Please select version less than 080 for VM(256)"},
      {"7C14", "079", 128, "model7C14", "VM 07.0", ""},
      {"FFFF", "150", 256, "model7C22", "", "Please select version less than 150 for VM(256)"},
      {"7C14", "085", 512, "model7C14", "VM 08.6", "Please select version 086 or greater."},
      {"7C14", "086", 512, "model7C14", "VM 08.6", ""},
      {"7C14", "VM ??.?", 256, "development", "VM 07.0", ""},
      {"6E3B", "0812", 512, "model6E3B", "VM 07.0", "Please select version 100 or greater for VM(512)"},
  };
  for (const auto& c : cases) {
    std::string refusal = CheckVersionRules(c.model, c.version, c.memory, c.folder);
    // The downgrade rule runs only if the memory rule passed, so refusal holds the first objection
    // and an empty text means both agreed. Note the argument order: the current version comes
    // before the chosen one.
    if (refusal.empty()) refusal = CheckNoDowngradeRule(c.model, c.memory, c.current, c.version);
    EXPECT_EQ(refusal, c.refusal) << c.model << " " << c.version;
  }
}

TEST(FlashRules, LabelsToFilesAndUploadNames) {
  struct Case {
    const char* label;
    const char* folder;
    const char* file;
    const char* version;
  };
  // "CM 08.6" in model2C40 becomes 2C40 + 1 + 086 + .s19. A development label keeps its name,
  // losing only " Pkg", and gets the unknown version.
  const std::vector<Case> cases = {
      {"VM 08.6 UpLoad", "model2C40", "\\2C400086.trk", "086"}, {"CM 08.6", "model2C40", "\\2C401086.s19", "086"},
      {"VM 08.12", "model2C40", "\\2C4000812.s19", "0812"},     {"VM 08.6 Pkg", "model2C40", "\\2C400086.fsp", "086"},
      {"Test Pkg", "development", "\\Test.fsp", "VM ??.?"},     {"Test", "development", "\\Test.s19", "VM ??.?"},
  };
  for (const auto& c : cases) {
    // The last argument stays "VM " even for the CM label, so the label's own prefix decides the
    // digit.
    const LabelFile f = LabelToFile(c.label, c.folder, "VM ");
    EXPECT_EQ(f.fileName, c.file) << c.label;
    EXPECT_EQ(f.version, c.version) << c.label;
  }
  EXPECT_EQ(UploadFileName("2C40", '0', "VM 08.6"), "2C400086.trk");
  // Texts from the truck never leave the library folder.
  EXPECT_EQ(UploadFileName("2C40", '0', "VM ../../x"), "2C400x.trk");
  // No usable character is left of this version, so the name is just 2C40 + 0 + .trk.
  EXPECT_EQ(UploadFileName("2C40", '0', "VM ??.? "), "2C400.trk");
}

}  // namespace
