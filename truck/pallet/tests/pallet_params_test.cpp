// The values of the setup dialog's lists against the simulated truck: what
// is read from where, exactly the changed values written, the access mode
// the combo box does not offer, and a failed write that stays changed.
#include <trucksim/pallet_info.h>

#include <cmath>
#include <limits>

#include "pallet_env.h"
#include "truck/pallet/PalletParams.h"

namespace {

inline const bool g_paramsReady = (pallettest::locations(), true);

using namespace pallet;

class Params : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      for (int d = 0; d < 10; ++d) {
        vm.eeParameters[std::size_t(1 + 10 * d)] = std::uint16_t(20 + d);  // Max Speed
        vm.eeParameters[std::size_t(2 + 10 * d)] = 7;                      // PIN
      }
      vm.eeParameters[129] = 7;  // an access mode the dialog does not offer
      vm.eeParameters[41 + 90] = 3;
      vm.eeParameters[48 + 90] = 1;
      vm.eeParameters[110] = 2;
      vm.timers[1] = {0x01, 0x90, 0, 0};  // 100 hours
      vm.timers[2] = {0x00, 0x28, 0, 1};  // 10010 hours
      vm.errorEntries[1] = {0, 10, 0, 50, 0, 5};
      vm.errorEntries[2] = {0, 0, 0x27, 0x0F, 0, 1};
      vm.errorEntries[41] = {0xFF, 0xF6, 0, 10, 0, 1};  // -10 to 10
      vm.errorEntries[48] = {0, 0, 0, 1, 0, 1};
    }
    ASSERT_TRUE(vm.start(bus.port()));
    ASSERT_TRUE(open(link));
    link.minAttemptWaitMs = pallettest::kPatientMs;
    info = trucksim::PalletInfoBlock::Typical();
    const auto c = info.content();
    InfoCursor cursor(c);
    TruckInfo parsed;
    ASSERT_TRUE(ParseInfoHeader(cursor, parsed) && ParseTruckInfo(cursor, parsed, false, false));
    descs = parsed.params;
  }
  void TearDown() override {
    CloseCanChannel();
    vm.stop();
    BusFixture::TearDown();
  }
  void load() {
    p.LoadDrivers(link, descs);
    p.LoadTruck(link, descs, feature);
    p.LoadMeters(link, descs);
  }
  // The writes (command 0x29 and the timer writes) the truck took: index, value.
  std::vector<std::pair<int, int>> writes() {
    std::vector<std::pair<int, int>> w;
    for (const auto& f : vm.requests()) {
      if (f.data[0] == 0x29) w.emplace_back(f.data[1], f.data[2] << 8 | f.data[3]);
      if (f.data[0] >= 0x15 && f.data[0] <= 0x19) w.emplace_back(1000 + f.data[0] - 0x14, 0);
    }
    return w;
  }
  trucksim::PalletVm vm;
  CPalletLink link;
  trucksim::PalletInfoBlock info;
  std::vector<PalletParamDesc> descs;
  PalletParams p;
  bool feature = false;
};

TEST_F(Params, LoadReadsEveryValueAndLimit) {
  load();
  ASSERT_EQ(p.drivers.size(), 2u);
  EXPECT_EQ(p.drivers[0].values[9], 29);
  EXPECT_EQ(p.drivers[0].minimum, 10);
  EXPECT_EQ(p.drivers[0].step, 5);
  EXPECT_EQ(p.DriverCell(1, 0), "0007");
  EXPECT_EQ(p.DriverCell(0, 3), "23");
  ASSERT_EQ(p.truck.size(), 2u);
  EXPECT_EQ(p.truck[0].minimum, -10);
  EXPECT_EQ(p.TruckCell(0), "3");
  EXPECT_TRUE(feature);
  ASSERT_EQ(p.meters.size(), 2u);
  EXPECT_EQ(p.meters[1].number, 2);
  EXPECT_EQ(p.meters[1].hours, 10010);
  EXPECT_EQ(p.MeterShownText(), "Drive Hours");
  EXPECT_EQ(MeterNames("A|B|rest"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(MeterNames("1|2|3|4|5|6|").size(), 5u);
  EXPECT_TRUE(messages.take().empty());
}

TEST_F(Params, AccessModeSevenShowsTheFirstAndWritesOne) {
  load();
  EXPECT_EQ(p.AccessEntry(), 0);
  EXPECT_EQ(p.AccessText(), "1. Key,Open");
  EXPECT_EQ(p.driverColumns, 1);
  EXPECT_TRUE(p.DriversChanged());
  vm.clearRequests();
  EXPECT_TRUE(p.WriteDrivers(link));
  EXPECT_EQ(writes(), (std::vector<std::pair<int, int>>{{129, 1}}));
  EXPECT_FALSE(p.DriversChanged());
  p.SetAccess(3);
  EXPECT_EQ(p.driverColumns, 10);
  p.SetAccess(2);
  EXPECT_EQ(p.driverColumns, 1);
}

TEST_F(Params, SendWritesExactlyTheChangedValues) {
  load();
  p.SetAccess(1);
  p.accessWritten = 1;
  EXPECT_FALSE(p.Changed());
  p.drivers[0].values[3] = 40;
  p.drivers[1].values[0] = 1234;
  p.truck[0].value = -2;
  p.meters[0].hours = 150;
  p.meterShown = 1;
  EXPECT_TRUE(p.DriversChanged() && p.TruckChanged() && p.MetersChanged());
  vm.clearRequests();
  EXPECT_TRUE(p.WriteDrivers(link) && p.WriteTruck(link) && p.WriteMeters(link));
  EXPECT_EQ(writes(), (std::vector<std::pair<int, int>>{{31, 40}, {2, 1234}, {131, 0xFFFE}, {110, 1}, {1001, 0}}));
  EXPECT_FALSE(p.Changed());
  std::lock_guard<std::mutex> lock(vm.lock());
  EXPECT_EQ(vm.eeParameters[31], 40);
  EXPECT_EQ(vm.timers[1][1], std::uint8_t(600 & 0xFF));  // 150 hours in quarters
}

// Every binding of the lists (each driver and truck row with the truck's own
// limits, the access mode, the meter shown, each hour meter), walked through
// the link's write: what the field cannot hold (not finite, a fraction, one
// past either end, 65536 beyond the field) is refused with one message naming
// the field, and no write reaches the truck.
TEST_F(Params, EveryBindingRefusesWhatItsFieldCannotHoldAndNothingReachesTheTruck) {
  load();
  std::vector<std::pair<std::uint8_t, truck::Binding>> bound;
  for (const auto& r : p.drivers)
    for (int d : {0, 9}) bound.emplace_back(std::uint8_t(r.number + 10 * d), DriverBinding(r));
  for (const auto& r : p.truck) bound.emplace_back(std::uint8_t(r.number + 90), TruckBinding(r));
  bound.emplace_back(kAccessEe, AccessBinding());
  bound.emplace_back(kMeterShownEe, MeterShownBinding(p.meters.size()));
  ASSERT_GE(bound.size(), 8u);
  messages.take();
  vm.clearRequests();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [index, b] : bound) {
    const double lo = std::max(b.min, truck::wordMin(b.word)), hi = std::min(b.max, truck::wordMax(b.word));
    for (double v : {std::nan(""), inf, -inf, lo - 1, hi + 1, lo + 0.5, 65536.0}) {
      if (v >= lo && v <= hi && v == std::trunc(v)) continue;
      SCOPED_TRACE(b.field + " " + std::to_string(v));
      EXPECT_FALSE(link.WriteEeParameter(index, v, b));
      const auto said = messages.take();
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].rfind(b.field + ": ", 0), 0u) << said[0];
    }
  }
  p.meters[0].hours = 100000;
  EXPECT_FALSE(p.WriteMeters(link));
  EXPECT_EQ(messages.take(), std::vector<std::string>{p.meters[0].name + ": 100000 is not within 0 to 99999."});
  EXPECT_TRUE(writes().empty());
}

TEST_F(Params, AFailedWriteStaysChanged) {
  load();
  p.truck[0].value = 5;
  p.truck[1].value = 0;
  vm.editReply = [](canbus::Frame& r) {
    if (r.data[0] == 0x29 && r.data[1] == 131) r.data[3] ^= 0xFF;  // a wrong echo
  };
  EXPECT_FALSE(p.WriteTruck(link));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to write EE parameter"});
  EXPECT_TRUE(p.TruckChanged());
  EXPECT_EQ(p.truck[1].written, 0);  // the other write went through
  vm.editReply = nullptr;
  vm.clearRequests();
  EXPECT_TRUE(p.WriteTruck(link));
  EXPECT_EQ(writes(), (std::vector<std::pair<int, int>>{{131, 5}}));
}

TEST_F(Params, UnreadableLimitsEndTheDriverList) {
  vm.editReply = [](canbus::Frame& r) {
    if (r.data[0] == 0xAB && (r.data[1] == 2 || r.data[1] == 41)) r.data[1] = 0;
  };
  load();
  EXPECT_EQ(p.drivers.size(), 1u);
  EXPECT_EQ(messages.take(), std::vector<std::string>{" Unable to read PIN"});
  ASSERT_EQ(p.truck.size(), 2u);  // the truck list goes on
  EXPECT_EQ(p.truck[0].minimum, 3);
  EXPECT_EQ(p.truck[0].maximum, 3);
}

}  // namespace
