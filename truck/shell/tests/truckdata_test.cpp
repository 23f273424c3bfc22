// The truck data block and its sections: the block's layouts by data
// version, its refusals, the option, meter and configuration-item sections,
// the meter words and the configuration check word.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <trucksim/truck_data.h>
#include <trucksim/vm.h>

#include "fake_comm.h"

#include "truck/LinkGlobals.h"
#include "truck/shell/TruckData.h"
#include "truck/ui/Upload.h"

namespace {

using trucksim::TruckDataBuilder;
using Bytes = std::vector<std::uint8_t>;

// Address at which the built blocks stand. The word at kBlock holds the end address, so the first
// field byte is at 0x6002.
constexpr std::uint16_t kBlock = 0x6000;

// Catches the link's messages in a list and answers them OK, so a refusal can be checked by its
// text. Parse builds a block, cuts it to what the reader would hold and parses it into the shared
// member block.
struct TruckDataTest : ::testing::Test {
  void SetUp() override {
    SetLinkMessageHandler([this](const std::string& text, unsigned) {
      messages.push_back(text);
      return LINK_IDOK;
    });
  }
  // The handler captures this, so it has to be removed before the fixture object is destroyed.
  void TearDown() override { SetLinkMessageHandler(nullptr); }

  // The reader's buffer of a built block: the fields, 'Z' and the byte after it.
  bool Parse(const TruckDataBuilder& b, std::uint16_t model = 0x1038) {
    // The first two bytes are the end address, high byte first. They are left out of buffer, so
    // buffer[0] is the byte at kBlock + 2.
    const Bytes all = b.bytes(kBlock);
    const std::uint16_t end = static_cast<std::uint16_t>(all[0] << 8 | all[1]);
    buffer.assign(all.begin() + 2, all.end());
    // Turns the end address into an index of buffer: an end of 0x6064 is buffer[0x62], where the
    // 'Z' must stand.
    EXPECT_TRUE(TruckDataBlock::EndAddressOk(kBlock, end, buffer[end - kBlock - 2]));
    TruckBlockLink link;
    // The stub returns the low byte of the address asked for, so a value read through the link
    // shows which address was read: 0x0970 gives 0x70.
    link.readByte = [](std::uint16_t a) { return static_cast<std::uint8_t>(a); };
    link.readModel = [model] { return model; };
    // Messages of earlier calls stay in the list; a test that parses more than once and compares
    // Last() clears them first.
    return block.Parse(buffer.data(), buffer.size(), end, link);
  }
  std::string Last() const { return messages.empty() ? std::string() : messages.back(); }

  TruckDataBlock block;
  Bytes buffer;
  std::vector<std::string> messages;
};

// A builder with the optional sections filled. The counts and texts here are repeated as
// expectations in EveryDataVersionWithEverySection, and the seed files are made from it too, so a
// change here means changing both.
TruckDataBuilder Full(std::uint8_t version) {
  TruckDataBuilder b;
  b.version = version;
  b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0x0940, 0x0942, "10*"},
              trucksim::BlockModel{0x5055, 0, 0, 100, "Z|", 0, 0, ""}};
  b.choices = {{0x0921, 0x0C, "Speed", "Slow|Fast|", "4|8|"}};
  // The mask 0x0FF0 is wider than a byte, so this numeric covers parts of two option bytes, 0x0920
  // and 0x0921.
  b.numerics = {{"Delay", 0x0920, 0x0FF0, 1, 200}};
  b.meters = {{0x0950, "6|Key Hours|"}, {0x0954, "5|Drive|"}};
  b.configItems = {{0x0960, 0x30, 1, 0, 0, "Mode", "A|B|", "10|20|"}, {0x0961, 0xFF, 5, 7, 0, "Action", "x", ""}};
  b.learnItems = {{"Lift", 0x0970, 0x0971}};
  b.withErrorLog = true;
  b.diagnostics = true;
  return b;
}

TEST_F(TruckDataTest, EveryDataVersionWithEverySection) {
  // 10 is the highest version accepted; HeaderRefusals shows that 11 is refused.
  for (std::uint8_t v = 0; v <= 10; ++v) {
    SCOPED_TRACE(int(v));
    messages.clear();
    ASSERT_TRUE(Parse(Full(v))) << Last();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(block.dataVersion, v);
    ASSERT_EQ(block.models.size(), 2u);
    EXPECT_EQ(block.models[0].subModelNames, (std::vector<std::string>{"S1", "S2", "S3"}));
    // The builder is given the same oach data for all versions, but the address is expected from
    // version 2 on and the list in versions 2 to 4 alone.
    EXPECT_EQ(block.models[0].oachAddress, v >= 2 ? 0x0940 : 0);
    EXPECT_EQ(block.models[0].oachList, v >= 2 && v <= 4 ? "10*" : "");
    // Versions 0 and 1 carry six option bytes, later ones twelve.
    EXPECT_EQ(block.options.byteCount, v < 2 ? 6 : 12);
    ASSERT_EQ(block.options.checks.size(), 2u);
    // Version 0 has no combo choices, and numerics are expected in version 7 alone, although Full
    // gives both to the builder each time.
    EXPECT_EQ(block.options.combos.size(), v ? 1u : 0u);
    EXPECT_EQ(block.options.numerics.size(), v == 7 ? 1u : 0u);
    EXPECT_EQ(block.meters.meters.size(), 2u);
    // The meter text "6|Key Hours|" asks for six digits, so the largest value is 999999.
    EXPECT_EQ(block.meters.meters[0].maximum, 999999u);
    EXPECT_EQ(block.config.Count(), 2);
    EXPECT_EQ(block.weightHeight.parsed, v >= 4);
    ASSERT_EQ(block.learn.items.size(), 1u);
    EXPECT_EQ(block.learn.items[0].learnedValue, 0x70);  // read through the link
    EXPECT_TRUE(block.hasErrorLog);
    EXPECT_EQ(block.errorLog.slotCount, 20);
    // The buffer is the fields, the 'Z' and one more byte, so there are size - 2 fields. With 100
    // of them the 'Z' is at 0x6000 + 2 + 100 = 0x6066 and the diagnostics byte right after it, at
    // 0x6067.
    EXPECT_EQ(block.diagnosticsAddress, kBlock + 2 + buffer.size() - 2 + 1);
    EXPECT_EQ(block.versionText, v >= 7 ? "09.05" : "");
  }
}

TEST_F(TruckDataTest, ErrorLogOnlyForItsModels) {
  // 0x1024 is not among the block's models, 0x1038 and 0x5055, yet the block parses; what changes
  // is that the error log section is not read.
  ASSERT_TRUE(Parse(Full(10), 0x1024)) << Last();
  EXPECT_FALSE(block.hasErrorLog);
  // Its 11 bytes then stand where the marker is read: no 'D'.
  EXPECT_EQ(block.diagnosticsAddress, 0);
}

TEST_F(TruckDataTest, EndAddressBounds) {
  // The end may lie 2 to 4096 bytes after the block's start, both included, and the byte there
  // must be 'Z'.
  EXPECT_TRUE(TruckDataBlock::EndAddressOk(kBlock, kBlock + 4096, 'Z'));
  EXPECT_TRUE(TruckDataBlock::EndAddressOk(kBlock, kBlock + 2, 'Z'));
  EXPECT_FALSE(TruckDataBlock::EndAddressOk(kBlock, kBlock + 4097, 'Z'));
  // One byte on would be inside the end address word itself.
  EXPECT_FALSE(TruckDataBlock::EndAddressOk(kBlock, kBlock + 1, 'Z'));
  EXPECT_FALSE(TruckDataBlock::EndAddressOk(kBlock, kBlock + 100, 'Y'));
  // A block near the top of memory: the bound is not cut to 16 bits.
  EXPECT_TRUE(TruckDataBlock::EndAddressOk(0xF800, 0xFFF0, 'Z'));
}

TEST_F(TruckDataTest, HeaderRefusals) {
  // Each case starts from a default builder and changes what its name says, so the message can
  // come from that change alone.
  struct Case {
    const char* what;
    void (*change)(TruckDataBuilder&);
    const char* message;
  } cases[] = {
      {"version 11", [](TruckDataBuilder& b) { b.version = 11; },
       "Unable to synchronize with truck data.\nA newer version of Veltrane may be required\n"},
      {"no models", [](TruckDataBuilder& b) { b.models.clear(); },
       "Number of models out of range. Only 1-9 models allowed."},
      {"ten models", [](TruckDataBuilder& b) { b.models.assign(10, trucksim::BlockModel{}); },
       "Number of models out of range. Only 1-9 models allowed."},
      {"names without bar", [](TruckDataBuilder& b) { b.models[0].names = "A|B"; },
       "Configuration offset or incorrect format while processing truck sub models."},
      {"oach list without star",
       [](TruckDataBuilder& b) {
         // The oach list is read in versions 2 to 4, so the case needs one of these to reach the
         // missing star.
         b.version = 3;
         b.models[0].oachAddress = 0x940;
         b.models[0].oachList = "10";
       },
       "Configuration offset or incorrect format while processing truck oach data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TruckDataBuilder b;
    c.change(b);
    messages.clear();
    EXPECT_FALSE(Parse(b));
    EXPECT_EQ(Last(), c.message);
  }
  // The two ends of the allowed range of models are accepted.
  for (int count : {1, 9}) {
    TruckDataBuilder b;
    b.models.assign(count, trucksim::BlockModel{});
    EXPECT_TRUE(Parse(b)) << Last();
    EXPECT_EQ(block.models.size(), std::size_t(count));
  }
}

// A block cut inside each section gives that section's message; every cut
// stays inside the buffer.
TEST_F(TruckDataTest, EveryCutGivesItsSectionsMessage) {
  TruckDataBuilder b = Full(10);
  const Bytes f = b.fields();
  TruckBlockLink link;
  link.readModel = [] { return std::uint16_t(0x1038); };
  std::vector<std::string> seen;
  // n stops one short of all the fields, so the complete block is not among the cuts.
  for (std::size_t n = 0; n < f.size(); ++n) {
    // The buffer: the first n field bytes, then 'Z' and one byte.
    Bytes cut(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
    cut.push_back('Z');
    cut.push_back(0);
    messages.clear();
    std::vector<std::uint8_t> heap(cut);  // exact size, so an overrun is caught by the sanitizers
    block.Parse(heap.data(), heap.size(), 0x7000, link);
    // Notes a cut's last message when it differs from the one noted before. A run of cuts with the
    // same text thus gives one entry, and a cut without a message adds none.
    if (!messages.empty() && (seen.empty() || seen.back() != messages.back())) seen.push_back(messages.back());
  }
  // The texts follow the order of the sections as the cut moves on. The check below looks for each
  // text anywhere in seen, so neither the order nor the repeated entries are enforced.
  const std::vector<std::string> expected = {
      "Reached end of buffer. Failed after acquiring model information, oach and elevated height.",
      "Configuration offset or incorrect format while processing truck sub models.",
      "Reached end of buffer. Failed after acquiring model information, oach and elevated height.",
      "Configuration offset or incorrect format while processing truck sub models.",
      "Reached end of buffer. Failed after acquiring model information, oach and elevated height.",
      "Reached end of buffer. Failed after acquiring option information.",
      "Reached end of buffer. Failed after acquiring meter information.",
      "Reached end of buffer. Failed after acquiring config information.",
      "Reached end of buffer. Failed after acquiring weight height limit.",
      "Reached end of buffer. Failed after acquiring learn information.",
      "Reached end of buffer. Failed after acquiring error log information.",
  };
  for (const std::string& m : expected) EXPECT_NE(std::find(seen.begin(), seen.end(), m), seen.end()) << m;
}

TEST_F(TruckDataTest, CanDeviceSectionOverrun) {
  TruckDataBuilder b;
  // With the optional sections off and no configuration items, the fields end in four known
  // one-byte values, which lets the test find the meter count from the end.
  b.withCanDevices = false;
  b.configItems.clear();
  b.withWeightHeight = false;
  b.withErrorLog = false;
  Bytes f = b.fields();
  // Everything after the meter count (then the counts of configuration and
  // learn items and the marker) becomes a device table of count 3 with a cut name.
  const std::size_t meterCount = f.size() - 4;
  // Keeps the bytes up to and including the meter count and drops the three after it, so the bytes
  // pushed next are read as the device table.
  f.resize(meterCount + 1);
  // A count of 3 with eight bytes after it: the data runs out before three devices have been read.
  for (int x : {3, 0x12, 0x34, 0x40, 0x00, int('B'), 0x21, int('R'), int('C')}) f.push_back(std::uint8_t(x));
  f.push_back('Z');
  f.push_back(0);
  TruckBlockLink link;
  EXPECT_FALSE(block.Parse(f.data(), f.size(), 0x7000, link));
  EXPECT_EQ(Last(), "Reached end of buffer. Failed after acquiring CAN device information.");
}

TEST_F(TruckDataTest, OptionSection) {
  // Clears the messages first, so Last() belongs to the parse just made.
  auto parse = [&](TruckDataBuilder& b) {
    messages.clear();
    return Parse(b);
  };
  TruckDataBuilder b;
  ASSERT_TRUE(parse(b));
  // A reference into the parsed table, so it must be used before the next parse fills the table
  // again.
  const OptionBit& lights = block.options.checks[1];
  EXPECT_EQ(lights.name, "Lights");
  EXPECT_EQ(lights.byteIndex, 1);  // bit 13: byte 1, bit 5
  EXPECT_EQ(lights.bit, 5);
  block.options.SetChecked(lights, true);
  EXPECT_EQ(block.options.working[1], 0x20);

  // 8 x 12 options are accepted, one more is too many.
  std::string text;
  // An entry is bit number, code and name, each closed by a bar. Bits 0 to 95 use up all eight
  // bits of the twelve option bytes.
  for (int i = 0; i < 96; ++i) text += std::to_string(i) + "|0|O" + std::to_string(i) + "|";
  b.checkOptions = text;
  b.checkCount = 96;
  EXPECT_TRUE(parse(b)) << Last();
  EXPECT_EQ(block.options.checks.size(), 96u);
  // The text still holds 96 entries. The message shows that the count is refused before the text
  // can run out.
  b.checkCount = 97;
  EXPECT_FALSE(parse(b));
  EXPECT_EQ(Last(), "Too many options");

  // The first three texts break off one field later each time, the fourth has a field too many,
  // and the last names bit 96, the first one past 12 * 8 bits.
  struct Case {
    std::uint8_t count;
    const char* text;
    const char* message;
  } cases[] = {
      {1, "3", "Reached end of option string looking for opt addr. Check options and configuration format."},
      {1, "3|1", "Reached end of option string looking for opt code. Check options and configuration format."},
      {1, "3|1|Horn", "Reached end of option string looking for opt name. Check options and configuration format."},
      {1, "3|1|Horn|x|", "Did not reach expected end of option list. Check opt byte count and configuration format."},
      {1, "96|1|Horn|", "Option bit out of range. Check options and configuration format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    b.checkCount = c.count;
    b.checkOptions = c.text;
    EXPECT_FALSE(parse(b));
    EXPECT_EQ(Last(), c.message);
  }
  // The bit options are emptied so that the refusals below come from the choices.
  b.checkCount = 0;
  b.checkOptions = "";
  // Three names but two values: "Max" would have nothing to write.
  b.choices = {{0x0921, 0x0C, "Speed", "Slow|Fast|Max|", "4|8|"}};
  EXPECT_FALSE(parse(b));
  EXPECT_EQ(Last(), "Fewer choice values than choices for Speed. Check options and configuration format.");
  b.choices.assign(21, trucksim::BlockChoice{0x0921, 0x0C, "S", "A|", "1|"});
  EXPECT_FALSE(parse(b));
  EXPECT_EQ(Last(), "Too many combo boxes, a maximum of 20 are allowed");
}

TEST_F(TruckDataTest, OptionValuesUnderTheirMasks) {
  TruckDataBuilder b = Full(7);
  // Slots 0, 1 and 11 have addresses and the rest are 0. 0x0930 stands in the last slot on
  // purpose, so that a word mask there has no following slot.
  b.optionSlots = {0x0920, 0x0921, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0930};
  b.choices.push_back({0x0930, 0x0FFF, "Wide", "A|", "123|"});
  ASSERT_TRUE(Parse(b)) << Last();
  OptionTable& o = block.options;
  // The slot values are set by hand in place of a read from the truck; LoadValues then makes the
  // working bytes from them.
  for (int i = 0; i < 12; ++i) o.slots[i].value = 0;
  o.slots[0].value = 0xA5;
  o.slots[1].value = 0xF3;
  o.LoadValues();
  // The numeric mask 0x0FF0 over the two bytes 0x920, 0x921: bits 4 to 11.
  OptionNumeric& n = o.numerics[0];
  // Four is the position of the lowest set bit of 0x0FF0; an entered value is moved up by that
  // much before it goes under the mask.
  EXPECT_EQ(n.Shift(), 4);
  // 0xBC moved up by four is 0x0BC0. The two bytes form 0xA5F3; with the mask's bits cleared that
  // is 0xA003, and with the value put in 0xABC3, so the bits outside the mask stay.
  n.entered = 0xBC;
  ASSERT_TRUE(o.ApplyNumeric(n));
  EXPECT_EQ(o.working[0], 0xAB);
  EXPECT_EQ(o.working[1], 0xC3);
  // A choice: mask 0x0C of byte 0x921.
  OptionChoice& speed = o.combos[0];
  // The values are "4|8|", so 8 is entry 1. 0xC has both bits set but equals neither value, which
  // gives -1.
  EXPECT_EQ(speed.EntryOfValue(8), 1);
  EXPECT_EQ(speed.EntryOfValue(0xC), -1);
  speed.chosen = 1;
  ASSERT_TRUE(o.ApplyChoice(speed));
  // 0xC3 has the bits of 0x0C clear, so putting 8 under the mask gives 0xCB.
  EXPECT_EQ(o.working[1], 0xCB);
  // No chosen entry: refused, nothing changes, and validation names it.
  speed.chosen = -1;
  EXPECT_FALSE(o.ApplyChoice(speed));
  EXPECT_EQ(o.working[1], 0xCB);
  // Gives the second combo a choice, so Speed is the one left to be named.
  o.combos[1].chosen = 0;
  EXPECT_FALSE(o.ValidateSelections());
  EXPECT_EQ(Last(), "Please make a selection for Speed");
  // A word mask on the last slot has no slot for its low byte.
  EXPECT_FALSE(o.ApplyChoice(o.combos[1]));
  EXPECT_EQ(o.working[11], 0);
  // Only changed bytes are written, and they become the slots' values.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  o.WriteToTruck([&](std::uint16_t a, std::uint8_t v) { writes.emplace_back(a, v); });
  // Slot 0 held 0xA5 and slot 1 held 0xF3, so both differ from their working bytes; slot 11 is
  // still 0 and is left out.
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x0920, 0xAB}, {0x0921, 0xCB}}));
  writes.clear();
  o.WriteToTruck([&](std::uint16_t a, std::uint8_t v) { writes.emplace_back(a, v); });
  EXPECT_TRUE(writes.empty());
}

TEST_F(TruckDataTest, MeterWords) {
  // Under comm type 1 the high word counts in 32s and the low word shows 0 to 31 as a pattern.
  // Ones fill from bit 0 up to 0xFFFF for 16, then clear from bit 0, so 0xFFFE is 17 and 0x8000 is
  // 31. Thus 0x0010, 0x0007 is 16 * 32 + 3 = 515. 0x0005 fits neither pattern and reads as 255.
  struct Case {
    std::uint16_t high, low;
    std::uint32_t value;
  } cases[] = {{0x0010, 0x0007, 515}, {0x0001, 0x8000, 63}, {0x0000, 0x0005, 255},
               {0x0002, 0xFFFF, 80},  {0x0000, 0x0000, 0},  {0x0000, 0xFFFE, 17}};
  for (const Case& c : cases) EXPECT_EQ(MeterTable::Decode(1, c.high, c.low), c.value) << c.high << " " << c.low;
  // Under comm type 2 the two words are one plain 32-bit number: 1 * 65536 + 2.
  EXPECT_EQ(MeterTable::Decode(2, 0x0001, 0x0002), 65538u);
  std::uint16_t h, l;
  // The values sit around the turns of the pattern: 512 has no ones, 528 all sixteen, and 529 the
  // first bit cleared again. Each must also decode back to itself.
  for (auto [value, high, low] : std::vector<std::tuple<unsigned, unsigned, unsigned>>{
           {515, 16, 0x0007}, {512, 16, 0}, {528, 16, 0xFFFF}, {529, 16, 0xFFFE}, {63, 1, 0x8000}}) {
    MeterTable::Encode(1, value, h, l);
    EXPECT_EQ(h, high) << value;
    EXPECT_EQ(l, low) << value;
    EXPECT_EQ(MeterTable::Decode(1, h, l), value);
  }
  MeterTable::Encode(2, 0x00123456, h, l);
  EXPECT_EQ(h, 0x12);
  EXPECT_EQ(l, 0x3456);
}

TEST_F(TruckDataTest, MeterSection) {
  TruckDataBuilder b;
  // The leading number is the count of digits, and the largest value is that many nines: 999999
  // for 6, 999999999 for 9, and 0 for no digits.
  b.meters = {{0x0950, "6|Key Hours|"}, {0x0954, "0|Zero|"}, {0x0958, "9|Big|"}};
  ASSERT_TRUE(Parse(b)) << Last();
  MeterTable& m = block.meters;
  EXPECT_EQ(m.meters[0].name, "Key Hours");
  EXPECT_EQ(m.meters[1].maximum, 0u);
  EXPECT_EQ(m.meters[2].maximum, 999999999u);
  // Reads every meter as zero, so the edits that follow count as changes.
  m.ReadFromTruck([](std::uint16_t) { return std::uint16_t(0); });
  // The arguments are the comm type, the meter's index and the text of the field. A comma between
  // thousands is accepted.
  EXPECT_TRUE(m.TakeEditedValue(1, 0, "1,234"));
  EXPECT_EQ(m.meters[0].value, 1234u);
  EXPECT_TRUE(m.HasChanges());
  EXPECT_FALSE(m.TakeEditedValue(1, 0, "-5"));
  EXPECT_FALSE(m.TakeEditedValue(1, 0, "1000000"));
  // The meter with no digits has a maximum of 0, so even 1 is refused.
  EXPECT_FALSE(m.TakeEditedValue(1, 1, "1"));
  EXPECT_TRUE(m.TakeEditedValue(2, 2, "999999999"));
  EXPECT_EQ(m.meters[2].newHigh, 999999999u >> 16);
  // The one number reader: blanks around a whole number are read, anything
  // else is refused naming the meter, and the meter keeps its value.
  const struct {
    const char* text;
    std::uint32_t value;  // taken
    const char* refusal;  // nullptr: taken
  } texts[] = {
      {" 5 ", 5, nullptr},
      {"-0", 0, nullptr},
      {"1.5", 0, "Key Hours: 1.5 is not a whole number."},
      {"0x10", 0, "Key Hours: \"0x10\" is not a number."},
      {"1e3", 0, "Key Hours: \"1e3\" is not a number."},
      {"nan", 0, "Key Hours: \"nan\" is not a number."},
      {"", 0, "Key Hours: \"\" is not a number."},
      {"1000000", 0, "Key Hours: 1000000 is not within 0 to 999999."},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    // 77 is none of the values the texts give, so a refused text can be told from a taken one.
    m.meters[0].value = 77;
    const truck::Checked taken = m.TakeEditedValue(1, 0, t.text);
    EXPECT_EQ(taken.refusal, t.refusal ? t.refusal : "");
    EXPECT_EQ(m.meters[0].value, t.refusal ? 77u : t.value);
  }
  // A meter read past the field's digits and left as it shows is kept.
  m.meters[0].value = 1048583;
  EXPECT_TRUE(m.TakeEditedValue(1, 0, "1048583"));
  EXPECT_EQ(m.meters[0].value, 1048583u);
  // Puts the edits back to known values, as the cases above have overwritten the first meter.
  ASSERT_TRUE(m.TakeEditedValue(1, 0, "1,234"));
  EXPECT_TRUE(m.TakeEditedValue(2, 2, "999999999"));
  std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
  m.WriteToTruck([&](std::uint16_t a, std::uint16_t v) { writes.emplace_back(a, v); });
  // A meter is written as its high word at its address and its low word two bytes on. The second
  // meter was not changed and is not written.
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0950, 38},
                                                                          {0x0952, 0xFFFC} /* 1234 = 38 * 32 + 18 */,
                                                                          {0x0958, 999999999u >> 16},
                                                                          {0x095A, 999999999u & 0xFFFF}}));
  EXPECT_FALSE(m.HasChanges());

  struct Case {
    std::vector<trucksim::BlockMeter> meters;
    int commType;
    const char* message;
  } cases[] = {
      {std::vector<trucksim::BlockMeter>(11, {0xB600, "1|a|"}), 2, "Too many meters, a maximum of 10 are allowed"},
      {{{0xB701, "1|a|"}}, 1, "Out of range meter address"},
      {{{0xB600, "1"}}, 2, "Reached end of meter string looking for digits"},
      {{{0xB600, "1|a"}}, 2, "Reached end of meter string looking name"},
      {{{0xB600, "1|a|b|"}}, 2, "Did not reach expected end of meter string. Check meter/configuration format."},
      {{{0xB600, "10|a|"}}, 2, "Too many meter digits, a maximum of 9 are allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    b.meters = c.meters;
    // Built here and not through the fixture's Parse, because each case needs its own comm type in
    // the link.
    const Bytes all = b.bytes(kBlock);
    buffer.assign(all.begin() + 2, all.end());
    TruckBlockLink link;
    link.commType = c.commType;
    messages.clear();
    EXPECT_FALSE(block.Parse(buffer.data(), buffer.size(), 0x7000, link));
    EXPECT_EQ(Last(), c.message);
    // A refused section leaves no meters behind, although an earlier parse had filled the table.
    EXPECT_TRUE(block.meters.meters.empty());
  }
}

TEST_F(TruckDataTest, ConfigItemSection) {
  TruckDataBuilder b;
  // Twenty items are the most allowed; the push_back further down makes the one too many.
  b.configItems.assign(20, trucksim::BlockConfigItem{0x0960, 0x30, 2, 0, 0, "Speed", "0.0|10.0|0.5", "2.5"});
  b.configItems[1] = {0x0961, 0x0F, 1, 0x0965, 0x04, "Mode", "A|B|", "1|2|"};
  ASSERT_TRUE(Parse(b)) << Last();
  ASSERT_EQ(block.config.Count(), 20);
  EXPECT_EQ(block.config.items[0]->conditionAddress, 0);
  EXPECT_EQ(block.config.items[0]->label, "Speed");  // right after the two zero bytes
  EXPECT_EQ(block.config.items[1]->conditionMask, 0x04);
  EXPECT_EQ(block.config.items[1]->valueText, "1|2|");

  b.configItems.push_back(b.configItems[0]);
  EXPECT_FALSE(Parse(b));
  EXPECT_EQ(Last(), "Too many configuration items, a maximum of 20 are allowed");
  EXPECT_EQ(block.config.Count(), 0);

  // A refused table frees the items already made.
  ASSERT_TRUE(Parse(Full(10)));
  ASSERT_EQ(block.config.Count(), 2);
  b.configItems.resize(3);
  // The bad type is on the third item, so two good ones have been made by the time it is refused.
  // 5 is the highest type accepted.
  b.configItems[2].type = 6;
  EXPECT_FALSE(Parse(b));
  EXPECT_EQ(Last(), "Configuration control type cannot be greater than 5");
  EXPECT_EQ(block.config.Count(), 0);
}

// One configuration item over a byte or word memory of its own.
struct ItemMemory {
  // An address not set by the test reads as 0, as the map makes a zero entry when it is looked up.
  std::map<std::uint16_t, std::uint16_t> mem;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
  // The functions capture this, so an ItemMemory must not be copied or moved: the copy would still
  // read the first object's memory.
  ConfigItem::ReadByteFn byte = [this](std::uint16_t a) { return static_cast<std::uint8_t>(mem[a]); };
  ConfigItem::ReadWordFn word = [this](std::uint16_t a) { return mem[a]; };
  // Passes on what TakeChoice or TakeNumber returned. The writes are recorded in one list for
  // bytes and words and are not put into mem, so a later read gives the old value until the test
  // sets it.
  void Write(ConfigItem& item, int changed) {
    item.WriteToTruck(
        changed, byte, word, [this](std::uint16_t a, std::uint8_t v) { writes.emplace_back(a, v); },
        [this](std::uint16_t a, std::uint16_t v) { writes.emplace_back(a, v); });
  }
};

TEST(ConfigItemValues, ListItems) {
  ItemMemory m;
  ConfigItem list;
  list.address = 0x0960;
  list.mask = 0x30;
  list.controlType = 1;
  list.label = "Mode";
  list.controlText = "Off|Low|High|";
  // One value more than there are names: the last number is the index of the default, so 1 means
  // "Low" with the value 16.
  list.valueText = "0|16|32|1";
  m.mem[0x0960] = 0x5A;
  ASSERT_TRUE(list.ReadFromTruck(m.byte, m.word));
  // 0x5A under the mask 0x30 is 0x10, or 16, which is entry 1.
  EXPECT_EQ(list.readValue, 0x10);
  EXPECT_EQ(list.listIndex, 1);
  EXPECT_EQ(list.defaultValue, 1);
  m.Write(list, list.TakeChoice(2));
  // Choice 2 has the value 32. 0x5A without the mask's bits is 0x4A, and with 0x20 it is 0x6A: the
  // bits outside the mask are kept.
  EXPECT_EQ(m.writes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0960, 0x6A}}));
  // Written: a second save writes nothing.
  m.writes.clear();
  m.Write(list, list.TakeChoice(2));
  EXPECT_TRUE(m.writes.empty());
  // A truck value that is none of the values: no entry; the default is taken.
  m.mem[0x0960] = 0x30;
  ASSERT_TRUE(list.ReadFromTruck(m.byte, m.word));
  EXPECT_EQ(list.listIndex, -1);
  EXPECT_EQ(list.TakeChoice(-1), 1);
  EXPECT_EQ(list.newValue, 16);
  // Enable bits clear: not listed.
  list.conditionAddress = 0x0965;
  list.conditionMask = 0x04;
  // 0xFB is all bits but 0x04, the one bit the condition asks for.
  m.mem[0x0965] = 0xFB;
  EXPECT_FALSE(list.ReadFromTruck(m.byte, m.word));
}

TEST(ConfigItemValues, NumberItems) {
  ItemMemory m;
  ConfigItem n;
  n.address = 0x0970;
  n.mask = 0xFFFF;
  n.controlType = 2;
  // The four numbers are minimum, maximum, step and scale. The truck holds the value times the
  // scale, so 123 is shown as 12.3.
  n.controlText = "0|25.5|0.1|10|";
  n.valueText = "50";
  m.mem[0x0970] = 123;
  ASSERT_TRUE(n.ReadFromTruck(m.byte, m.word));
  EXPECT_EQ(n.displayText, "12.3");
  // 12.36 times the scale 10 is 123.6, which is written as the nearest whole number, 124.
  m.Write(n, n.TakeNumber("12.36"));
  EXPECT_EQ(m.writes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0970, 124}}));  // no read first
  EXPECT_EQ(n.DefaultText(), "5.0");
  // Out of range shows empty; the empty field saves the default.
  m.mem[0x0970] = 300;
  ASSERT_TRUE(n.ReadFromTruck(m.byte, m.word));
  EXPECT_EQ(n.displayText, "");
  m.writes.clear();
  m.Write(n, n.TakeNumber(""));
  EXPECT_EQ(m.writes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0970, 50}}));
  // Scale 100.
  n.controlText = "0|10|0.01|100|";
  m.mem[0x0970] = 105;
  ASSERT_TRUE(n.ReadFromTruck(m.byte, m.word));
  // A scale of 100 shows two decimals, where 10 shows one.
  EXPECT_EQ(n.displayText, "1.05");
  // Without its four numbers the item is not shown.
  n.controlText = "0|10|0.01";
  EXPECT_FALSE(n.ReadFromTruck(m.byte, m.word));
}

// A typed number is read whole; one the item's byte or range cannot take is
// refused when the edit loses the focus and, taken all the same, writes
// nothing ("nan" wrote 0 and "300" wrote 44 into the byte before).
TEST(ConfigItemValues, ANumberTheItemCannotHoldIsRefusedAndNeverWritten) {
  ItemMemory m;
  ConfigItem n;
  n.address = 0x0971;
  n.mask = 0xFF;
  n.controlType = 2;
  n.controlText = "0|400|1|1|";  // a range wider than the byte
  n.valueText = "50";
  m.mem[0x0971] = 7;
  ASSERT_TRUE(n.ReadFromTruck(m.byte, m.word));
  // 256, 300 and 400 are within the item's range but not within its byte; -1 and 401 are outside
  // the range. Both kinds must write nothing.
  for (const char* text : {"256", "300", "400", "-1", "401", "99999999999999999999"}) {
    EXPECT_FALSE(n.CheckNumber(text, nullptr)) << text;
    m.writes.clear();
    m.Write(n, n.TakeNumber(text));
    EXPECT_TRUE(m.writes.empty()) << text;
  }
  // No number at all: refused by the check; taken, it is the default.
  for (const char* text : {"nan", "inf", "-inf", "1e3", "12abc"}) {
    EXPECT_FALSE(n.CheckNumber(text, nullptr)) << text;
    m.writes.clear();
    m.Write(n, n.TakeNumber(text));
    EXPECT_EQ(m.writes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0971, 50}})) << text;
  }
  EXPECT_TRUE(n.CheckNumber(" 255 ", nullptr));
  m.writes.clear();
  m.Write(n, n.TakeNumber("255"));
  EXPECT_EQ(m.writes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0971, 255}}));
}

TEST(ConfigItemValues, TypedNumbersAndDataBlocks) {
  ConfigItem n;
  n.controlType = 2;
  // The limits are set directly, as this item is not read from a truck and has no control text to
  // take them from.
  n.minimum = 0;
  n.maximum = 10;
  n.step = 0.5f;
  n.scale = 10;
  std::string message;
  EXPECT_TRUE(n.CheckNumber("2.5", &message));
  // 2.3 is within the range but is not a multiple of the step 0.5.
  EXPECT_FALSE(n.CheckNumber("2.3", &message));
  EXPECT_EQ(message, "Please enter a value between 0.0 and 10.0 in steps of 0.5");
  EXPECT_FALSE(n.CheckNumber("10.5", nullptr));
  // The scale also sets the decimals of the message: one for a scale of 10, none for 1.
  n.scale = 1;
  n.step = 1;
  EXPECT_FALSE(n.CheckNumber("11", &message));
  EXPECT_EQ(message, "Please enter a value between 0 and 10 in steps of 1");

  ConfigItem block;
  block.controlType = 5;
  block.address = 0x0A00;
  block.valueWord = 4;  // the block's length
  std::vector<std::string> shown;
  // This test has no fixture, so it sets the handler itself. The handler refers to the local shown
  // and must be removed at the end.
  SetLinkMessageHandler([&](const std::string& text, unsigned) {
    shown.push_back(text);
    return LINK_IDOK;
  });
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  auto write = [&](std::uint16_t a, std::uint8_t v) { writes.emplace_back(a, v); };
  // The length is compared before the first byte goes out, so a file of the wrong size leaves the
  // truck's data as it was.
  EXPECT_FALSE(block.WriteDataBlock({1, 2, 3}, write));
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(shown, std::vector<std::string>{"File size does not match expected data size"});
  EXPECT_TRUE(block.WriteDataBlock({1, 2, 3, 4}, write));
  EXPECT_EQ(writes,
            (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x0A00, 1}, {0x0A01, 2}, {0x0A02, 3}, {0x0A03, 4}}));
  SetLinkMessageHandler(nullptr);
}

TEST(EditedValues, IntoTheOptionBytes) {
  // Versions 5 and 6 lie on either side of the change in how the oach value is stored.
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    TruckSetup t;
    t.block.dataVersion = static_cast<std::uint8_t>(version);
    t.block.options.byteCount = 12;
    const std::uint16_t addresses[] = {0x0920, 0x0921, 0x0930, 0x0940, 0x0941, 0x0942, 0x0943};
    for (int i = 0; i < 7; ++i) t.block.options.slots[i].address = addresses[i];
    ModelRecord r;
    r.subModelAddress = 0x0930;
    r.subModelMask = 0x30;
    r.oachAddress = 0x0940;
    r.elevatedHeightAddress = 0x0942;
    t.block.models = {r};
    // Points into the models vector, so it has to be set after the vector is filled.
    t.current = &t.block.models[0];
    t.block.drawbarAddress = 0x0921;
    std::uint8_t* w = t.block.options.working;
    w[1] = 0x80;
    w[2] = 0xCF;
    t.chosenSubModel = 2;
    t.ApplySubModel();
    // Sub-model 2 moved under the mask 0x30 is 0x20, and 0xCF | 0x20 is 0xEF.
    EXPECT_EQ(w[2], 0xEF);
    EXPECT_TRUE(t.ApplyDrawbar(4.25));
    // 4.25 is 42.5 tenths and is stored as 42.
    EXPECT_EQ(w[1], 0x80 | 42);  // tenths, bit 7 kept
    // A speed the byte cannot hold is refused and the byte kept: NaN was
    // written as 0, below the field's minimum.
    for (double refused : {std::nan(""), double(INFINITY), 3.4, 12.8}) {
      const truck::Checked c = t.ApplyDrawbar(refused);
      EXPECT_FALSE(c) << refused;
      EXPECT_EQ(c.refusal.rfind("Drawbar Drag Speed (tenths): ", 0), 0u) << c.refusal;
      EXPECT_EQ(w[1], 0x80 | 42) << refused;
    }
    // 300 is 0x012C. From version 6 it takes two bytes, high byte first; in version 5 the low byte
    // alone goes into the first slot and the second is left alone.
    t.ApplyOach(300);
    if (version >= 6) {
      EXPECT_EQ(w[3], 0x01);
      EXPECT_EQ(w[4], 0x2C);
    } else {
      EXPECT_EQ(w[3], 0x2C);
      EXPECT_EQ(w[4], 0x00);
    }
    t.ApplyElevatedHeight(0x1234);
    EXPECT_EQ(w[5], 0x12);
    EXPECT_EQ(w[6], 0x34);
    // A sub-model of 10 or more, or none, changes nothing.
    t.chosenSubModel = -1;
    t.ApplySubModel();
    EXPECT_EQ(w[2], 0xEF);
  }
}

TEST(ConfigCheck, SumOfTheTruckValues) {
  // The second slot has the address 0, so its 0x55 is not counted; with it the sum would be
  // 0x0222.
  OptionByte slots[12] = {{0x0920, 0x21}, {0, 0x55}};
  // The worked example: sum 0x01CD, stored as its complement 0xFE32.
  const std::uint16_t sum = ConfigCheckSum(0x1038, 2015, 6, 15, 0x00012345, slots, 12);
  EXPECT_EQ(sum, 0x01CD);
  EXPECT_EQ(static_cast<std::uint16_t>(~sum), 0xFE32);
  const OptionByte none[1] = {};
  // Of the serial the lower three bytes count: the top byte adds nothing, while the third adds 1
  // in the next check.
  EXPECT_EQ(ConfigCheckSum(0, 0, 0, 0, 0x01000000, none, 1), 0);
  EXPECT_EQ(ConfigCheckSum(0, 0, 0, 0, 0x00010000, none, 1), 1);
  // The sum wraps at 16 bits.
  OptionByte full[12];
  for (OptionByte& s : full) s = {1, 0xFF};
  // Twenty-one bytes of 0xFF are added: two each of model and year, the two single bytes, three of
  // the serial and the twelve slots.
  EXPECT_EQ(ConfigCheckSum(0xFFFF, 0xFFFF, 255, 255, 0xFFFFFF, full, 12), (0xFF * 21) & 0xFFFF);
}

// The block and the truck values in the simulated vehicle manager's memory,
// read and written over the in-process serial port.
struct VmTruck : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(link.Open());
    link.erg.m_modelAddress = 0x0FBA;  // where connecting finds it (256 KB flash)
    b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0, 0, ""}};
    b.optionSlots = {0x0920, 0x0921};
    b.meters = {{0x0950, "6|Key Hours|"}};
    // Copies the block as the builder makes it now. A test that changes b afterwards has to
    // install it again.
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
    vm.setWord(link.erg.m_modelAddress, 0x1038);
    vm.setWord(0x0900, 0x2345);  // one-word serial 0x2345 (format 1)
    vm.setWord(0x0904, 2015);
    vm.write(0x0906, 6);
    vm.write(0x0907, 15);
    vm.write(0x0920, 0x21);
    vm.write(0x0930, 0x20);  // sub-model 2 under mask 0x30
    vm.setWord(0x0950, 0x0010);
    vm.setWord(0x0952, 0x0007);
    tlink.commType = 2;
    tlink.readByte = [this](std::uint16_t a) { return link.erg.ReadByte(a); };
    // Reads the model's address at the time of the call, so a later change of m_modelAddress is
    // followed.
    tlink.readModel = [this] { return link.erg.ReadWord(link.erg.m_modelAddress); };
  }
  // Takes the plain sum and stores its complement, the form that WriteChanges also leaves in the
  // truck.
  void Store(std::uint16_t sum) { vm.setWord(0x0910, static_cast<std::uint16_t>(~sum)); }
  bool Read() {
    // The block must be read first: it gives the addresses from which the identity and the values
    // are then read.
    if (!ReadTruckDataBlock(link.erg, setup.block, tlink)) return false;
    setup.ReadIdentity(link.erg, link.erg.m_modelAddress);
    setup.LoadTruckValues(link.erg);
    return true;
  }

  LinkState state;
  SimulatedVmLink link;
  // A reference into link, so it has to be declared after it.
  trucksim::VmModel& vm = link.vm;
  trucksim::TruckDataBuilder b;
  TruckBlockLink tlink;
  TruckSetup setup;
};

TEST_F(VmTruck, ReadsTheBlockAndTheTruckValues) {
  // model 38+10, year DF+07, 6, 15, serial 45+23, option 21 (and 0x0921's 0).
  Store(0x38 + 0x10 + 0xDF + 0x07 + 6 + 15 + 0x45 + 0x23 + 0x21);
  ASSERT_TRUE(Read()) << (state.messages.empty() ? "" : state.messages.back());
  EXPECT_TRUE(setup.dataValid);
  EXPECT_EQ(setup.truckModel, 0x1038);
  EXPECT_EQ(setup.truckSerial, 0x2345u);
  EXPECT_EQ(setup.workingYear, 2015);
  EXPECT_EQ(setup.truckSubModel, 2);
  EXPECT_EQ(setup.block.meters.meters[0].readLow, 0x0007);
  EXPECT_EQ(MeterTable::Decode(2, 0x0010, 0x0007), 0x00100007u);
  EXPECT_EQ(setup.block.options.working[0], 0x21);
  EXPECT_FALSE(setup.HasChanges());

  // A check word that matches neither the sum nor its complement.
  Store(0x1234);
  // A fresh setup, so that the zeros checked below cannot be hidden by values of the first read.
  setup = TruckSetup{};
  ASSERT_TRUE(Read());
  // A wrong check word does not make the read fail. The truck's values are marked invalid and not
  // taken over as working values.
  EXPECT_FALSE(setup.dataValid);
  EXPECT_EQ(setup.workingSerial, 0u);
  EXPECT_EQ(setup.block.options.working[0], 0);
}

TEST_F(VmTruck, LocatorRefusals) {
  struct Case {
    const char* what;
    std::function<void(trucksim::VmModel&)> change;
  } cases[] = {
      {"no block", [](trucksim::VmModel& v) { v.setWord(0x418A, 0xFFFF); }},
      {"end before the block", [](trucksim::VmModel& v) { v.setWord(0x6000, 0x6001); }},
      {"end 4097 on",
       [](trucksim::VmModel& v) {
         v.setWord(0x6000, 0x6000 + 4097);
         v.write(0x6000 + 4097, 'Z');
       }},
      {"no Z", [](trucksim::VmModel& v) { v.write(v.word(0x6000), 'Y'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installed anew for each case, so that the damage done by the one before does not carry over.
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
    c.change(vm);
    EXPECT_FALSE(ReadTruckDataBlock(link.erg, setup.block, tlink));
    // These refusals are silent, unlike those of a block that is found but cannot be parsed.
    EXPECT_TRUE(state.messages.empty());
  }
  // The end at block + 4096 with its 'Z' is read (the fields are padded).
  b.tail.assign(4096 - 2 - b.fields().size(), 0);
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  EXPECT_EQ(vm.word(0x6000), 0x6000 + 4096);
  EXPECT_TRUE(ReadTruckDataBlock(link.erg, setup.block, tlink))
      << (state.messages.empty() ? "" : state.messages.back());
}

TEST_F(VmTruck, SendingWritesInOrderWithTheCheckWord) {
  Store(0x38 + 0x10 + 0xDF + 0x07 + 6 + 15 + 0x45 + 0x23 + 0x21);
  ASSERT_TRUE(Read());
  // Forgets earlier writes, so the list holds just those of WriteChanges.
  vm.eepromWrites.clear();
  // A new serial, bit 13 of the options and a meter; model and year as they are.
  setup.workingSerial = 0x2346;
  setup.block.options.SetChecked(setup.block.options.checks[1], true);  // bit 13
  ASSERT_TRUE(setup.block.meters.TakeEditedValue(2, 0, "515"));
  ASSERT_TRUE(setup.HasChanges());
  setup.WriteChanges(link.erg, link.erg.m_modelAddress);
  // The old sum with the serial's low byte now 0x46 and 0x20 added for bit 13: 0x01ED, so 0xFE12
  // is stored.
  const std::uint16_t sum = static_cast<std::uint16_t>(0x38 + 0x10 + 0xDF + 0x07 + 6 + 15 + 0x46 + 0x23 + 0x21 + 0x20);
  const std::uint16_t stored = static_cast<std::uint16_t>(~sum);
  // The values go through the EEPROM routine; each address is written once.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  // eepromWrites holds addresses alone, so the values are read from the memory afterwards. This
  // shows what was written because no address occurs twice.
  for (std::uint16_t a : vm.eepromWrites) writes.emplace_back(a, vm.read(a));
  // The check word follows the serial and option bytes that it sums. The meters are not part of
  // the sum and come last.
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x0900, 0x23},
                                                                         {0x0901, 0x46},  // serial
                                                                         {0x0921, 0x20},  // option byte 1
                                                                         {0x0910, std::uint8_t(stored >> 8)},
                                                                         {0x0911, std::uint8_t(stored)},
                                                                         {0x0950, 0x00},
                                                                         {0x0951, 0x00},  // meter high word 515 >> 16
                                                                         {0x0952, 0x02},
                                                                         {0x0953, 0x03}}));  // low word
  EXPECT_EQ(setup.ComputeConfigCheck(), sum);
  EXPECT_FALSE(setup.HasChanges());
}

TEST_F(VmTruck, ClearMemoryAndFactoryDefaults) {
  Store(0x38 + 0x10 + 0xDF + 0x07 + 6 + 15 + 0x45 + 0x23 + 0x21);
  ASSERT_TRUE(Read());
  const std::uint16_t sum = setup.ComputeConfigCheck();
  // With the bit set beforehand nothing is added to the sum; with it clear, as in the second call,
  // the bit is set and the check word is made from sum + 1.
  vm.write(0x0912, 0x01);  // the bit is already set: the check word stays the sum
  setup.ClearPrimaryMemory(link.erg);
  EXPECT_EQ(vm.word(0x0910), static_cast<std::uint16_t>(~sum));
  vm.write(0x0912, 0x00);
  setup.ClearPrimaryMemory(link.erg);
  EXPECT_EQ(vm.read(0x0912), 0x01);
  EXPECT_EQ(vm.word(0x0910), static_cast<std::uint16_t>(~(sum + 1)));

  vm.write(0x0913, 0x55);
  EXPECT_TRUE(setup.ResetFactoryDefaults(link.erg));
  EXPECT_EQ(vm.read(0x0913), 0);
  // An address of 0 means that the block has no factory defaults. The byte at 0x0000 is given a
  // value to show that nothing is written there.
  setup.block.factoryDefaultsAddress = 0;
  vm.write(0x0000, 0x77);
  EXPECT_FALSE(setup.ResetFactoryDefaults(link.erg));
  EXPECT_EQ(vm.read(0x0000), 0x77);
  EXPECT_EQ(state.messages.back(), TruckSetup::kNoFactoryDefaults);
}

TEST_F(VmTruck, TwoWordSerialAndItsBlankForm) {
  b.version = 9;
  b.serialFormat = 2;
  b.altSerialAddress = 0x0980;
  // SetUp installed the block of the one-word serial, so the changed one has to replace it.
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  vm.setWord(0x0900, 0x0001);
  vm.setWord(0x0902, 0x2345);
  ASSERT_TRUE(Read());
  EXPECT_EQ(setup.truckSerial, 0x12345u);
  // Blank words take the older serial from the alternate address.
  vm.setWord(0x0900, 0xFFFF);
  vm.setWord(0x0902, 0xFFFF);
  vm.setWord(0x0980, 777);
  // ReadSerial also writes here: it copies the older serial into the two blank words, as the next
  // two checks show.
  EXPECT_EQ(setup.ReadSerial(link.erg), 777u);
  EXPECT_EQ(vm.word(0x0900), 0);
  EXPECT_EQ(vm.word(0x0902), 777);
}

// The builder's blocks are the fuzz target's seeds (in the source tree):
// every data version, and malformed ones. TRUCKDATA_WRITE_SEEDS=1 writes
// them anew; otherwise they must be what the builder makes now.
std::vector<std::pair<std::string, Bytes>> SeedBlocks() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  // Drops the end address word as the fixture's Parse does, since the fuzz target takes its input
  // as the reader's buffer.
  auto add = [&](const std::string& name, const TruckDataBuilder& b) {
    const Bytes all = b.bytes(kBlock);
    seeds.emplace_back(name, Bytes(all.begin() + 2, all.end()));
  };
  for (std::uint8_t v = 0; v <= 10; ++v) add("version" + std::to_string(v) + ".bin", Full(v));
  TruckDataBuilder b = Full(11);
  add("version11.bin", b);
  b = Full(10);
  b.models.assign(10, trucksim::BlockModel{});
  add("tenmodels.bin", b);
  b = Full(10);
  b.checkCount = 97;
  add("toomanyoptions.bin", b);
  b = Full(10);
  b.meters.assign(11, trucksim::BlockMeter{0x0950, "1|a|"});
  add("toomanymeters.bin", b);
  b = Full(7);
  b.choices[0].values = "4|";
  add("fewervalues.bin", b);
  // Half the fields with a 'Z' and one byte after them, so the seed has the usual ending but stops
  // within a section.
  Bytes cut = Full(10).fields();
  cut.resize(cut.size() / 2);
  cut.push_back('Z');
  cut.push_back(0);
  seeds.emplace_back("cut.bin", cut);
  return seeds;
}

TEST(TruckDataSeeds, AreTheBuildersBlocks) {
  const std::string dir = TRUCKDATA_SEEDS;
  for (const auto& [name, bytes] : SeedBlocks()) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before it is read back below.
    if (std::getenv("TRUCKDATA_WRITE_SEEDS"))
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as no bytes and so fails the comparison, as none of the seeds is empty.
    const Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stored, bytes) << name;
  }
}

}  // namespace
