// The second pallet family's parameter object against the simulated
// traction amplifier (node 0x26) on the simulated bus: the tables by model
// and year, the serial number's two words, the hour meter's latch bit, the
// write gate and store, refused writes, the factory defaults, the version,
// and the error ring and fault counters with their CSV files.
#include <afxwin.h>

#include <filesystem>
#include <fstream>

#include <trucksim/pallet_families.h>
#include <truck/tables/globals.h>

#include "pallet_env.h"
#include "truck/pallet/Pallet3710.h"

namespace {

constexpr int kYes = IDYES;

class Model3710 : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    sleepDivisor = 1;  // the latch's 40 ms are real
    ASSERT_TRUE(amp.start(bus.port()));
    ASSERT_TRUE(open(link));
    // The amplifier answers at once; a loaded machine's thread may see the
    // answer after a request's own 50 ms. The parts where it stops
    // answering keep the requests' own time.
    link.minSdoWaitMs = pallettest::kPatientMs;
    g_ProgramFolder = dir.root().string();
  }
  void TearDown() override {
    CloseCanChannel();
    amp.stop();
    BusFixture::TearDown();
  }
  int row(const char* name) {
    for (int i = 0; i < model.paramCount; ++i)
      if (std::string(model.params[i].name) == name) return i;
    return -1;
  }
  void readAll() {
    bool reset = false;
    for (int i = 0; i < model.paramCount; ++i)
      if (!model.params[i].readOnly) {
        ASSERT_EQ(model.ReadParameter(i, reset), 0) << i;
      }
  }

  w32::testing::TempDir dir{"truckpallet-3710"};
  trucksim::Pallet3710Amp amp;
  CPalletLink link;
  CPallet3710FSeries model{&link};
};

TEST_F(Model3710, TablesByModelAndYear) {
  amp.setValue(0x4019, 0, 2022);
  model.InitModel906C();
  EXPECT_EQ(model.paramCount, 34);
  EXPECT_EQ(model.params[0].max, 99999);
  EXPECT_EQ(model.modelCode, "906C");
  EXPECT_EQ(model.softwarePattern, "9*6C");
  amp.setValue(0x4019, 0, 2023);
  model.InitModel906C();
  EXPECT_EQ(model.paramCount, 33);
  EXPECT_EQ(model.params[0].max, 9999999);
  model.InitModel916C();
  EXPECT_EQ(model.paramCount, 25);
  EXPECT_EQ(model.modelNumber, 0x916C);
  amp.abortObject(0x4019, 0, 0x06020000);
  model.InitModel906C();
  EXPECT_EQ(model.paramCount, 34);  // a failed year read counts as before 2023
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Read error -  Year of Manufacture"});
}

TEST_F(Model3710, SerialWordsMeterLatchAndStore) {
  amp.setValue(0x4019, 0, 2022);
  amp.setSerial(70000);
  model.InitModel906C();
  readAll();
  EXPECT_EQ(model.serial, 70000);
  EXPECT_EQ(model.readValues[0], 70000);
  EXPECT_FALSE(model.HasChanges());

  model.params[0].raw = 70001;
  const int activity = row(" Activity Meter");
  model.params[activity].raw = 12345;
  messages.answers = {kYes};
  EXPECT_TRUE(model.SendParameters());
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"Save changes to truck?",
                                      "Please re-key truck to activate new changes\nSelect OK after truck restarts"}));
  EXPECT_EQ(amp.value(0x4017, 0), 4465u);
  EXPECT_EQ(amp.value(0x4018, 0), 1u);
  EXPECT_EQ(amp.value(0x4538, 0), 12345u);
  EXPECT_EQ(amp.value(0x4567, 0), 12345u);  // latched by the user bit
  EXPECT_EQ(amp.stores(), 1);
  EXPECT_EQ(amp.value(0x2008, 0), 0u);  // the gate closed again
  // Bit 2 of 0x455A set, then set back at least 40 ms later.
  const auto bits = amp.userBitWrites();
  ASSERT_EQ(bits.size(), 2u);
  EXPECT_EQ(bits[0].object, 0x455A);
  EXPECT_EQ(bits[0].value, 2u);
  EXPECT_EQ(bits[1].value, 0u);
  EXPECT_GE(bits[1].at - bits[0].at, std::chrono::milliseconds(40));
  EXPECT_FALSE(model.HasChanges());

  // Read back, the meter included.
  readAll();
  EXPECT_EQ(model.params[activity].raw, 12345);
  EXPECT_EQ(model.serial, 70001);
}

TEST_F(Model3710, RefusedWritesAreNotReportedAsSent) {
  amp.setValue(0x4019, 0, 2022);
  model.InitModel906C();
  readAll();
  amp.setReadOnly(0x4002, 0);
  model.params[row(" Forward (Tractor) Max Speed")].raw = 80;
  messages.answers = {kYes};
  EXPECT_FALSE(model.SendParameters());
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"Save changes to truck?", "Write error -  Forward (Tractor) Max Speed"}));
  EXPECT_TRUE(model.HasChanges());  // the row still counts as changed

  // A closed gate refuses the meter's write: no latch, no re-key message.
  amp.clearAborts();
  amp.setValue(0x4002, 0, 100);
  model.params[row(" Forward (Tractor) Max Speed")].raw = 100;
  model.params[row(" Drive Meter")].raw = 50;
  EXPECT_FALSE(model.WriteParameters(false));  // no SetWriteAccess first
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Write error -  Drive Meter"});
  EXPECT_TRUE(amp.userBitWrites().empty());

  // No answer at all stops the writes.
  amp.silent = true;
  link.minSdoWaitMs = 0;
  messages.answers = {kYes};
  EXPECT_FALSE(model.SendParameters());
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"Save changes to truck?", "Write Stopped, Check connection and retry Read"}));
  amp.silent = false;
  link.minSdoWaitMs = pallettest::kPatientMs;
  // Nothing changed: nothing is asked.
  model.params[row(" Drive Meter")].raw = model.readValues[row(" Drive Meter")];
  EXPECT_FALSE(model.SendParameters());
  EXPECT_TRUE(messages.take().empty());
}

// A row's value outside its own range (a dialog that missed its check) is
// refused at the write, naming the row, and never reaches the amplifier.
TEST_F(Model3710, ARowsValueOutsideItsRangeIsRefusedAndNotWritten) {
  amp.setValue(0x4019, 0, 2022);
  model.InitModel906C();
  readAll();
  const int speed = row(" Forward (Tractor) Max Speed");
  ASSERT_GE(speed, 0);
  const std::uint32_t stored = amp.value(0x4002, 0);
  for (const std::int32_t raw : {101, -1, 65536}) {
    model.params[speed].raw = raw;
    messages.answers = {kYes};
    EXPECT_FALSE(model.SendParameters()) << raw;
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Save changes to truck?",
                                                         " Forward (Tractor) Max Speed: " + std::to_string(raw) +
                                                             " is not within 0 to 100."}));
    EXPECT_EQ(amp.value(0x4002, 0), stored) << raw;
  }
}

TEST_F(Model3710, OutOfRangeSerialAndFactoryDefaults) {
  amp.setValue(0x4019, 0, 2022);
  amp.setSerial(100000);
  amp.setValue(0x4002, 0, 120);
  amp.setValue(0x400E, 0, 3);  // travel alarm: kept by the reset
  model.InitModel906C();
  bool reset = false;
  EXPECT_EQ(model.ReadParameter(0, reset), 0);
  EXPECT_TRUE(reset);
  EXPECT_EQ(model.serial, 0);
  EXPECT_EQ(model.params[0].raw, 0);
  EXPECT_EQ(model.readValues[0], 0);  // not written back
  reset = false;
  const int forward = row(" Forward (Tractor) Max Speed");
  EXPECT_EQ(model.ReadParameter(forward, reset), 0);
  EXPECT_TRUE(reset);
  EXPECT_EQ(model.readValues[forward], 120);
  EXPECT_EQ(model.params[forward].raw, 100);
  readAll();

  model.params[row(" Acceleration Rate")].raw = 5;
  messages.answers = {kYes};
  EXPECT_TRUE(model.ResetToFactoryDefaults());
  EXPECT_EQ(amp.value(0x400A, 0), 2u);
  EXPECT_EQ(amp.value(0x400E, 0), 3u);
  EXPECT_EQ(amp.serial(), 100000u);  // the serial read as 0 is not written back
  messages.take();
  messages.answers = {IDNO};
  EXPECT_FALSE(model.ResetToFactoryDefaults());
}

TEST_F(Model3710, SoftwareVersionAndItsFallback) {
  std::string text;
  EXPECT_TRUE(model.ReadSoftwareVersion(0x26, text));
  EXPECT_EQ(text, "1.2.3");
  amp.abortObject(0x2011, 3, 0x06020000);
  EXPECT_TRUE(model.ReadSoftwareVersion(0x26, text));
  EXPECT_EQ(text, "30.1");
}

class ErrorLog3710 : public Model3710 {
 protected:
  void SetUp() override {
    Model3710::SetUp();
    std::ofstream(dir.root() / "json_log.json")
        << R"([{"FlashCode":"3,2","CorlundErrorCode":"Type1=E101 Type2=E102","CorlundFaultText":"Overcurrent","ObjectIndex":"0x4601"},
               {"FlashCode":"1,1","CorlundErrorCode":"E11","CorlundFaultText":"Never","ObjectIndex":"4602"},
               {"FlashCode":"2,1","CorlundErrorCode":"E21","CorlundFaultText":"Refused","ObjectIndex":"0x4603"}])";
    model.InitModel916C();
    model.serial = 1234;
  }
  std::vector<std::filesystem::path> logs() {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(dir.root() / "ErrorLogs"))
      for (const auto& e : std::filesystem::directory_iterator(dir.root() / "ErrorLogs")) files.push_back(e.path());
    return files;
  }
};

TEST_F(ErrorLog3710, RingFromItsPositionWithWrap) {
  amp.setRingPosition(5);
  amp.setRingEntry(4, 0x3202, 466560);  // read first: slot 8 (objects 0x4408/0x4409)
  amp.setRingEntry(63, 0x1100, 36000);  // 0x447E/0x447F, read 60th
  amp.setRingEntry(0, 0x1101, 72000);   // 0x4400/0x4401 after the wrap
  amp.setRingEntry(10, 0x9900, 1);      // a key the table does not have
  std::filesystem::create_directories(dir.root() / "ErrorLogs");
  const auto entries = model.PullErrorLog(true);
  ASSERT_EQ(entries.size(), 64u);
  EXPECT_EQ(entries[0].errorCode, "E102");
  EXPECT_EQ(entries[0].time, 466560);
  EXPECT_EQ(entries[59].errorCode, "E11");
  EXPECT_EQ(entries[60].errorCode, "E11");
  EXPECT_EQ(entries[60].time, 72000);
  EXPECT_EQ(entries[6].errorCode, "");
  const auto texts = messages.take();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Error log sucessfullly created in:\n", 0), 0u);
  const auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("ErrorLog_916C_01234_", 0), 0u);
  std::ifstream in(files[0], std::ios::binary);
  std::string csv((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(csv, "Error Number,Error Code,Activity Hour\r\n1,E102,12.9\r\n2,E11,1.0\r\n3,E11,2.0\r\n");
}

TEST_F(ErrorLog3710, UnansweredOrOutOfRingPositionFailsThePull) {
  amp.abortObject(0x44F9, 0, 0x06020000);
  EXPECT_TRUE(model.PullErrorLog(false).empty());
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Failed to pull log"});
  amp.clearAborts();
  amp.setRingPosition(200);
  EXPECT_TRUE(model.PullErrorLog(false).empty());
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Failed to pull log"});
  amp.setRingPosition(1);
  std::filesystem::remove(dir.root() / "json_log.json");
  EXPECT_TRUE(model.PullErrorLog(false).empty());
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Failed to pull log"});
}

TEST_F(ErrorLog3710, ExtendedLogMarksRefusedFaultsUnavailable) {
  amp.setFault(0x4601, 3, 466560, 36000, 2);
  amp.setFault(0x4602, 0, 0, 0, 0);
  amp.abortObject(0x4603, 3, 0x06020000);
  // Without the folder the file cannot be written.
  EXPECT_TRUE(model.SaveExtendedLog());
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Could not write logs. Could not find expected directory path."});
  std::filesystem::create_directories(dir.root() / "ErrorLogs");
  EXPECT_TRUE(model.SaveExtendedLog());
  messages.take();
  const auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  std::string csv((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(
      csv,
      "Error Code,Fault Name,TPA Flash Code,Occurrence Count,Most Recent Occurrence,First Occurrence,Fault Type\r\n"
      "E102,Overcurrent,\"3,2\",3,13.0,1.0,2,\r\n"
      "E21,Refused,\"2,1\",unavailable,,,,\r\n");
  amp.silent = true;
  link.minSdoWaitMs = 0;
  EXPECT_FALSE(model.SaveExtendedLog());
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Error while reading error log. Read failed."});
}

}  // namespace
