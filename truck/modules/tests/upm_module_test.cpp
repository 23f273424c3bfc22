// The UPM's configuration through the adapter's long frames to the simulated
// module: the address table behind the lock command, the I/O block decoded
// into the tables and the flagged fields written back.
#include <gtest/gtest.h>

#include <truck/tables/defs.h>
#include <trucksim/upm.h>

#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/UpmSettings.h"

namespace {

TEST(UpmModule, ConfigurationRoundTripThroughTheAdapter) {
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, true};
  g_usbAdapterPort = true;
  api.port.attach(&adapter);
  CComm comm;
  g_pComm = &comm;
  CErgIf erg;
  erg.m_pUsbLink = new CUsbLink;
  g_commType = 4;
  g_usbTarget = 1;
  trucksim::UpmModule module(adapter);
  module.setByte(trucksim::UpmModule::kIoBlock + 5, 15);  // AIN2's function: not a code

  std::uint8_t marker[4];
  ASSERT_TRUE(erg.ReadMemory32(0x4004, marker, 4));
  EXPECT_NE(marker[0] | marker[1] << 8 | marker[2] << 16 | std::uint32_t(marker[3]) << 24, 0xFFFFFFFFu);
  const std::uint32_t table = erg.m_pUsbLink->SendLock();
  ASSERT_EQ(table, trucksim::UpmModule::kTable);
  std::uint8_t t[32];
  ASSERT_TRUE(erg.ReadMemory32(table, t, 32));
  const std::uint32_t c = t[28] | t[29] << 8 | t[30] << 16 | std::uint32_t(t[31]) << 24;
  ASSERT_EQ(c, trucksim::UpmModule::kConfig);

  std::uint8_t data[upm::kTruckDataSize];
  ASSERT_TRUE(erg.ReadMemory32(c + 0x04, data, int(sizeof data)));
  EXPECT_EQ(upm::DataTexts(data)[0], "Other");
  std::uint8_t block[upm::kIoBlockSize];
  ASSERT_TRUE(erg.ReadMemory32(c + 0x58, block, int(sizeof block)));
  auto rows = truck::defs::UpmChannels;
  upm::DecodeIoBlock(block, rows);
  EXPECT_EQ(rows[5].changed, truck::kUpmChangedFunction);
  EXPECT_EQ(upm::FunctionText(rows[0]), "Key on meter");

  rows[4].function = 3;
  rows[4].changed |= truck::kUpmChangedFunction;
  for (const auto& w : upm::FlaggedWrites(rows))
    ASSERT_TRUE(erg.WriteMemory32(c + 0x58 + std::uint32_t(w.offset), &w.value, 1));
  EXPECT_EQ(module.byte(trucksim::UpmModule::kIoBlock), 3);
  EXPECT_EQ(module.byte(trucksim::UpmModule::kIoBlock + 5), 9);  // written over with the table's value
  delete erg.m_pUsbLink;
  erg.m_pUsbLink = nullptr;
}

}  // namespace
