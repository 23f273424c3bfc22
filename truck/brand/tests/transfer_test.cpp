// The parameter transfer against the simulated truck: adaptation, the model
// check, reading the three modes, writing only the differences, defaults,
// flash restore, word merges, serial number and battery type.
#include <set>

#include <truck/tables/defs.h>

#include "brand_env.h"

using brandtest::OnTruck;

namespace {

// The reference points into the client's own table, so setting value or level through it changes
// what the client works with next. A name that is not in the table throws, which fails the test
// instead of letting it go on with a wrong entry.
TruckParam& entry(CDurnak& c, const char* name) {
  for (TruckParam& e : c.generalTable())
    if (e.name == name) return e;
  throw std::runtime_error(name);
}

// The span is passed by value but its elements are the client's, so edits through the result reach
// the table.
LphParam& mode(std::span<LphParam> t, const char* name) {
  for (LphParam& e : t)
    if (e.name == name) return e;
  throw std::runtime_error(name);
}

// Identification and a read of all tables, as the setup dialog makes them.
void connect(OnTruck& t, bool adopt = true) {
  // The order matters: adaptation picks levels and object addresses from what identification
  // found, and the read then goes through the adapted entries.
  t.identify();
  t.client->AdaptParameterTables();
  // ASSERT_EQ returns from this helper alone, so a failed read is recorded but the calling test
  // carries on. The first message, if there is one, explains the failure.
  ASSERT_EQ(t.client->ReadTruckParameters(adopt), 1) << (t.hooks.messages.empty() ? "" : t.hooks.messages[0]);
}

}  // namespace

TEST(Transfer, ReadsTheThreeModesAndTheWords) {
  for (int type : {1, 9}) {
    SCOPED_TRACE(type);
    OnTruck t({.truckType = type});
    ASSERT_TRUE(t.opened);
    connect(t);
    // The streamed text is evaluated on failure only, so messages[0] is not touched while the list
    // is empty.
    EXPECT_TRUE(t.hooks.messages.empty()) << t.hooks.messages[0];
    EXPECT_EQ(t.client->truckType, type);
    EXPECT_EQ(t.client->serialNumber, 4711);
    // The banks of the simulated truck hold the factory value plus the mode.
    LphParam& fwd = mode(t.client->tractionTable(), "Max Forward Speed");
    // Modes L, P and H count as 1, 2 and 4, so a factory value of 50 reads back as 51, 52 and 54.
    EXPECT_EQ(fwd.readL, 51);
    EXPECT_EQ(fwd.readP, 52);
    EXPECT_EQ(fwd.readH, 54);
    // With adopt set, the editable value follows the value read, so a write straight after this
    // finds no difference here.
    EXPECT_EQ(fwd.valueH, 54);
    LphParam& lift = mode(t.client->liftTable(), "Max Lift Speed");
    EXPECT_EQ(lift.readP, 62);
    EXPECT_EQ(t.truck.mode(), 1);  // back to L at the end
    EXPECT_EQ(t.client->lightsWord, 3);
    EXPECT_EQ(TruckYearOfManufacture, 2019);
    EXPECT_EQ(t.hooks.progress.captions.back(), "Reading...");
    // The bar has to reach the end of its range, and the window has to be closed again.
    EXPECT_EQ(t.hooks.progress.maxPos, t.hooks.progress.range);
    EXPECT_FALSE(t.hooks.progress.open);
  }
}

TEST(Transfer, ModelCheck) {
  struct Case {
    int type;
    const char* model;
    const char* message;  // null: accepted
    // The type the client holds after the read; a refusal leaves it at 0.
    int derived;
  };
  const Case cases[] = {
      {2, "8039", nullptr, 2},
      {2, "803A", nullptr, 2},  // a known variant needs no model match
      {13, "803A", nullptr, 13},
      {14, "803A", nullptr, 14},
      {13, "804F", "Model Connected is not 6650", 0},
      {15, "803A", "Model Connected is not 6600", 0},
      {16, "804F", nullptr, 16},
      {15, "8039", "Model Connected is not 6800", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.model);
    // Each case gets its own simulated truck, so no message or derived type carries over from the
    // row before.
    OnTruck t({.truckType = c.type}, c.model);
    ASSERT_TRUE(t.opened);
    t.identify();
    t.client->AdaptParameterTables();
    EXPECT_EQ(t.client->ReadTruckParameters(true), c.message ? 0 : 1);
    EXPECT_EQ(t.client->truckType, c.derived);
    if (c.message) {
      // The count is asserted first because the next line indexes the list; it also proves that a
      // refusal is reported once.
      ASSERT_EQ(t.hooks.messages.size(), 1u);
      EXPECT_EQ(t.hooks.messages[0], c.message);
      EXPECT_FALSE(t.hooks.progress.open);
    }
  }
}

TEST(Transfer, WritesOnlyTheDifferencesPerModeAndStoresTheTouchedNodes) {
  // The armrest puts node 8 on the bus, which the lift table edit below needs.
  OnTruck t({.truckType = 4, .armrest = true, .tractionKind = "AEM2"});
  ASSERT_TRUE(t.opened);
  connect(t);
  ASSERT_TRUE(t.client->armrestPresent.load());
  // Clearing after the connection leaves the log with just the writes that WriteTruckParameters
  // causes.
  t.truck.clearWrites();

  entry(*t.client, "Traction Brake Pedal Speed").value = 33;
  mode(t.client->tractionTable(), "Max Forward Speed").valueP = 70;
  mode(t.client->liftTable(), "Max Tilt Speed").valueH = 80;  // node 8, table B
  // With -1 the write is not limited to one node: changes for nodes 4 and 8 both go out.
  t.client->WriteTruckParameters(-1);
  EXPECT_TRUE(t.hooks.messages.empty());

  EXPECT_EQ(t.truck.ram(4, 0x2006, 13), 33u);
  EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 2), 70u);
  // Mode L keeps its 50 + 1, since valueP was the one column edited.
  EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 1), 51u);
  EXPECT_EQ(t.truck.ram(8, 0x2002, 5, 4), 80u);
  // ram is the working value and stored is what the node kept on its store signature, so both are
  // checked.
  EXPECT_EQ(t.truck.stored(4, 0x2008, 7, 2), 70u);
  EXPECT_EQ(t.truck.stored(8, 0x2002, 5, 4), 80u);
  // Nodes without a difference must not be told to store.
  EXPECT_EQ(t.truck.stores(12), 0);
  EXPECT_EQ(t.truck.stores(2), 0);
  EXPECT_EQ(t.truck.mode(), 1);

  // Node 4 got the one general value, the mode switches, its store
  // signature, and the one mode value, in mode P (a write may be tried
  // again on a slow machine: objects are counted, not writes).
  std::set<std::pair<int, int>> objects;
  for (const auto& w : t.truck.writes(4)) {
    if (w.index == 0x2006 || w.index == 0x2008) objects.insert({w.index, w.sub});
    if (w.index == 0x2008) {
      // The value of a mode lands in the bank that is active when it is written, so the truck must
      // already be in P (2) here.
      EXPECT_EQ(w.mode, 2);
    }
    EXPECT_TRUE(w.index == 0x2006 || w.index == 0x2008 || w.index == 0x2004 || w.index == 0x1010) << w.index;
  }
  EXPECT_EQ(objects, (std::set<std::pair<int, int>>{{0x2006, 13}, {0x2008, 7}}));
  for (const auto& w : t.truck.writes(8))
    EXPECT_TRUE((w.index == 0x2002 && w.mode == 4) || w.index == 0x1010) << w.index;
}

TEST(Transfer, WritingNodeTwelveSkipsTheModeTables) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  connect(t);
  t.truck.clearWrites();
  entry(*t.client, "Speed Display").value = 1;
  // This edit stays pending: a write limited to node 12 must leave node 4 at its old 50 + 2 = 52.
  mode(t.client->tractionTable(), "Max Forward Speed").valueP = 70;
  t.client->WriteTruckParameters(12);
  EXPECT_EQ(t.truck.ram(12, 0x2002, 4), 1u);
  EXPECT_EQ(t.truck.stores(12), 1);
  EXPECT_TRUE(t.truck.writes(4).empty());
  EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 2), 52u);
}

TEST(Transfer, AnAbortedReadIsNotReportedAsDone) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  t.identify();
  t.client->AdaptParameterTables();
  // The steps of connect are made by hand because connect expects the read to succeed. The truck
  // sits in mode P and cannot leave it, so the read has to give up with 0 and still close its
  // progress window.
  t.truck.stuckMode = true;
  t.truck.setRam(4, 0x2004, 7, 2);
  EXPECT_EQ(t.client->ReadTruckParameters(true), 0);
  EXPECT_FALSE(t.hooks.progress.open);
}

TEST(Transfer, FactoryDefaultsOfTheTruckType) {
  OnTruck t({.truckType = 4});
  ASSERT_TRUE(t.opened);
  connect(t);
  // False is expected here and also for the unknown type in the next test, so the outcome is
  // judged by the messages and the truck's values, not by this result.
  EXPECT_FALSE(t.client->SetFactoryDefaults());
  EXPECT_TRUE(t.hooks.messages.empty()) << t.hooks.messages[0];
  EXPECT_EQ(TruckGearRatio, 259);
  // Sub-index 23 is the 0x17 of "Gear Ratio", so the global ratio and the truck's object must
  // agree.
  EXPECT_EQ(t.truck.ram(4, 0x2006, 23), 259u);
  EXPECT_EQ(t.truck.ram(4, 0x2006, 17), 2u);  // "Traction Throttle 0 Zone"
  // "Max Forward Speed" of types 4 to 6: 94, 117, 123.
  EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 1), 94u);
  EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 2), 117u);
  EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 4), 123u);
  // "Max Lift Speed" of table A for type 4: 125.
  EXPECT_EQ(t.truck.ram(4, 0x2007, 1, 4), 125u);
  // A column holding "no default" keeps the value: "Max Reverse Speed" of
  // type 15 is tested below; here the acceleration of type 4 is 105/85/65.
  EXPECT_EQ(t.truck.ram(4, 0x2008, 1, 2), 85u);
}

TEST(Transfer, DefaultsLeaveNoDefaultColumnsAndUnknownTypes) {
  {
    OnTruck t({.truckType = 15}, "804F");
    ASSERT_TRUE(t.opened);
    connect(t);
    t.truck.clearWrites();
    t.client->SetFactoryDefaults();
    // Types 15 and 16 have no mode defaults: nothing of the mode tables is written.
    for (const auto& w : t.truck.writes(4)) EXPECT_NE(w.index, 0x2008);
    // The P bank still holds 50 + 2, the value from before the call.
    EXPECT_EQ(t.truck.ram(4, 0x2008, 7, 2), 52u);
  }
  {
    brandtest::Hooks hooks;
    // A client that never identified a truck has no known type, so the defaults are refused with a
    // message.
    CDurnak c;
    EXPECT_FALSE(c.SetFactoryDefaults());
    EXPECT_EQ(hooks.messages, (std::vector<std::string>{"Unknown Truck Type, Unable to set Corlund Defaults"}));
  }
}

TEST(Transfer, RestoreDefaultsFromFlash) {
  for (bool armrest : {false, true}) {
    SCOPED_TRACE(armrest);
    OnTruck t({.armrest = armrest});
    ASSERT_TRUE(t.opened);
    connect(t);
    // 99 differs from the 51, 52 and 54 expected later, so a bank that was not restored shows up.
    for (int m : {1, 2, 4}) t.truck.setRam(4, 0x2008, 7, 99, m);
    t.truck.clearWrites();
    t.client->RestoreDefaultParameters();
    EXPECT_TRUE(t.hooks.messages.empty()) << t.hooks.messages[0];
    for (int m : {1, 2, 4}) EXPECT_EQ(t.truck.ram(4, 0x2008, 7, m), 50u + unsigned(m)) << m;
    // One restart for each of the three modes; node 12 likewise stores three times.
    EXPECT_EQ(t.truck.restarts(4), 3);
    EXPECT_EQ(t.truck.stores(12), 3);
    EXPECT_EQ(t.truck.mode(), 1);
    // Node 8 exists only with an armrest, so its resets can be counted only then.
    if (armrest)
      EXPECT_EQ(t.truck.node(8).resets(), 3);
    else
      EXPECT_FALSE(t.truck.has(8));
    EXPECT_EQ(t.hooks.progress.statuses.front(), "Restoring L parameters...");
  }
}

TEST(Transfer, AlarmEntryMergesAndWritesTheLightsWordAtOnce) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  connect(t);
  TruckParam& alarm = entry(*t.client, "Travel Alarm");
  // Starting from zero makes the merged word depend on this entry alone.
  t.client->alarmWord = 0;
  alarm.value = 3;
  t.client->SetAlarmBits(alarm);
  EXPECT_EQ(t.client->alarmWord, 3);
  EXPECT_EQ(t.client->lightsWord & 4, 4);
  EXPECT_EQ(AlarmActive, 1);
  // The whole lights word is on the truck without a call to WriteTruckParameters.
  EXPECT_EQ(t.truck.ram(4, 0x2006, 3), unsigned(t.client->lightsWord));
  alarm.value = 0;
  t.client->SetAlarmBits(alarm);
  EXPECT_EQ(t.client->lightsWord & 4, 0);
  EXPECT_EQ(AlarmActive, 0);

  TruckParam& lights = entry(*t.client, "Working Lights");  // mask 48
  // Mask 48 covers bits 16 and 32, so a value of 32 must set the one and clear the other.
  lights.value = 32;
  t.client->SetLightsBits(lights);
  EXPECT_EQ(t.client->lightsWord & 48, 32);
  // After the merge the entry holds the full word, not its own bits: with bits 1 and 2 also set,
  // 32 becomes 35.
  EXPECT_EQ(lights.value, float(t.client->lightsWord));
}

TEST(Transfer, SerialNumberAndBatteryType) {
  OnTruck t({.truckType = 1, .armrest = true, .tractionKind = "AEM2"});
  ASSERT_TRUE(t.opened);
  connect(t);
  t.client->WriteSerialNumber(321);
  // The number goes to four nodes, each of which keeps it under a different object.
  EXPECT_EQ(t.truck.ram(4, 0x2004, 8), 321u);
  EXPECT_EQ(t.truck.ram(12, 0x2004, 1), 321u);
  EXPECT_EQ(t.truck.ram(8, 0x2009, 3), 321u);
  EXPECT_EQ(t.truck.ram(2, 0x2301, 2), 321u);

  // Here 0 means success and 1 failure, the reverse of ReadTruckParameters.
  EXPECT_EQ(t.client->SetBatteryType(2), 0);
  for (std::uint8_t n : {2, 3, 5}) {
    EXPECT_EQ(t.truck.stored(n, 0x2091, 1), 2u) << int(n);
    EXPECT_EQ(t.truck.stores(n), 1);
  }
  EXPECT_EQ(t.client->batteryType, 2);

  // One node that does not answer is enough to fail the whole call.
  t.truck.node(5).silent = true;
  EXPECT_EQ(t.client->SetBatteryType(1), 1);
  EXPECT_EQ(t.hooks.messages.back(), "Error setting Battery Type. Please try again");
}

TEST(Transfer, AdaptationByTruck) {
  {
    // With an armrest: the node-8 entry shows, the 0x2006 sub 4 to 11 entries go.
    OnTruck t({.armrest = true, .tractionKind = "DA2M"});
    ASSERT_TRUE(t.opened);
    t.identify();
    t.client->AdaptParameterTables();
    EXPECT_EQ(entry(*t.client, "5th/Clamp").level, 2);
    // Level 0 takes an entry out of view; the entry itself stays in the table and can still be
    // looked up.
    EXPECT_EQ(entry(*t.client, "Lift Throttle 0 Zone").level, 0);
    EXPECT_EQ(entry(*t.client, "Max Angle").level, 1);
    EXPECT_EQ(entry(*t.client, "BSOC 100% Adjust").index, 0x20CB);
    EXPECT_FALSE(LegacyVmSoftware);
  }
  {
    // Legacy software of generation 0, no slave: legacy map, moved objects.
    OnTruck t({.vmVersion = "02.7", .generation = 0});
    ASSERT_TRUE(t.opened);
    t.identify();
    t.client->AdaptParameterTables();
    EXPECT_TRUE(LegacyVmSoftware);
    // Legacy software has the gear ratio at sub-index 27 instead of 23, so using the wrong map
    // would address another object.
    EXPECT_EQ(entry(*t.client, "Gear Ratio").subIndex, 27);
    EXPECT_EQ(entry(*t.client, "Lift Min Potentiometer").index, 0x2006);
    EXPECT_EQ(entry(*t.client, "5th/Clamp").level, 0);
    EXPECT_EQ(entry(*t.client, "Max Angle").level, 0);
    EXPECT_EQ(entry(*t.client, "BSOC 100% Adjust").index, 0x20DB);
    EXPECT_EQ(entry(*t.client, "Cornering Max Speed").level, 0);
    EXPECT_EQ(mode(t.client->tractionTable(), "10% BSOC Cutback Speed").level, 0);
  }
}

TEST(Transfer, EachConnectionStartsFromFreshTables) {
  brandtest::Hooks hooks;
  {
    CDurnak c;
    // The first client spoils its tables and is destroyed; if the tables were shared between
    // clients, the 99 would still be there for the second one.
    entry(c, "Gear Ratio").subIndex = 99;
    c.generalTable()[0].level = 0;
  }
  CDurnak c;
  EXPECT_EQ(entry(c, "Gear Ratio").subIndex, 0x17);
  EXPECT_EQ(c.generalTable()[0].level, 1);
}

TEST(Transfer, LearnedValues) {
  OnTruck t({.tractionKind = "DA2M"});
  ASSERT_TRUE(t.opened);
  connect(t);
  // Subs 9 and 10 are the lift minimum and maximum, here 30 and 200, so the pair rises as the
  // check demands.
  t.truck.setRam(4, 0x2003, 9, 30);
  t.truck.setRam(4, 0x2003, 10, 200);
  t.truck.setRam(4, 0x2003, 11, 100);
  t.truck.setRam(4, 0x2003, 12, 900);
  EXPECT_EQ(t.client->ReadLearnedValues(), 1);
  EXPECT_EQ(entry(*t.client, "Traction Max Potentiometer").value, 900);
  EXPECT_TRUE(t.client->CheckLearnedValues());  // steer left 60 < centre 128 < right 200

  t.truck.setRam(2, 0x2098, 2, 250);  // centre beyond right
  // The truck's values changed behind the client's back, so they are read again before each check.
  EXPECT_EQ(t.client->ReadLearnedValues(), 1);
  EXPECT_FALSE(t.client->CheckLearnedValues());
  // The centre goes back to 128 so that the lift pair is the only thing wrong. With 30 against 30
  // it also shows that equal values fail.
  t.truck.setRam(2, 0x2098, 2, 128);
  t.truck.setRam(4, 0x2003, 10, 30);  // lift maximum not above minimum
  EXPECT_EQ(t.client->ReadLearnedValues(), 1);
  EXPECT_FALSE(t.client->CheckLearnedValues());
}

TEST(SpeedRule, TravelSpeedMaximumByTruckType) {
  struct Case {
    int type, battery, ratio;
    // The factor depends on type and battery: type 3 takes 10.2 with battery 2 but 8.8 with
    // battery 1.
    float factor;
  };
  const Case cases[] = {
      {13, 1, 220, 8.0f}, {14, 2, 220, 9.0f}, {15, 1, 220, 8.6f}, {16, 2, 220, 9.5f},
      {3, 2, 220, 10.2f}, {3, 1, 220, 8.8f},  {1, 1, 259, 8.8f},  {12, 2, 259, 10.2f},
  };
  for (const Case& c : cases) {
    // For type 13 this gives 220 * 8.0 / 18.63 + 0.9, about 95.37. The result stays a fraction and
    // is not rounded to a whole speed.
    const float expected = float(c.ratio) * c.factor / 18.63f + 0.9f;
    EXPECT_FLOAT_EQ(TravelSpeedMaximum(c.type, c.battery, c.ratio), expected) << c.type;
  }
}
