// The registry's list of serial ports (HARDWARE\DEVICEMAP\SERIALCOMM) built
// from a fake sysfs tree and the runtime folder's port links, and the ports'
// default configuration.
#include "support.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using w32test::root;
using w32test::writeFile;

// Makes missing parents too and accepts a folder that exists. The path stands in single quotes for
// the shell, so it may hold spaces but no single quote. A failed ASSERT leaves only this helper;
// the caller goes on.
void mkdirs(const std::string& path) {
  std::string cmd = "mkdir -p '" + path + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// Each test gets a fresh sysfs tree, device folder and set of COMn links, and read() turns the
// registry key built from them into text to compare.
class SerialComm : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_ = root() + "/sys";
    dev_ = root() + "/dev";
    ports_ = std::string(W32RuntimeDir()) + "/ports";
    mkdirs(sys_ + "/class/tty");
    mkdirs(dev_);
    mkdirs(ports_);
    uart("ttyS0", "4");
    uart("ttyS1", "0");  // a UART place without a chip
    uart("ttyS2", "4");  // replaced by the (dangling) link COM3
    usbTerminal("ttyUSB0", "1-1", "1A2B", "3C4D");
    usbTerminal("ttyACM0", "1-2", "0001", "0002");
    writeFile(dev_ + "/ttyFake", "");
    link("COM3", dev_ + "/gone");
    link("COM5", dev_ + "/ttyUSB0");
    link("COM6", dev_ + "/ttyACM0");
    link("COM7", dev_ + "/ttyFake");
    sysfs_ = std::make_unique<w32::testing::ScopedEnv>("W32_SYSFS_ROOT", sys_);
    // Lower case here against "1A2B" and "3C4D" in the tree: the ids must match whatever their
    // case. Only ttyUSB0 has them, which is why it is listed as Usblabser0 and ttyACM0 as
    // USBSER000.
    adapter_ = std::make_unique<w32::testing::ScopedEnv>("W32_USB_ADAPTER_ID", "1a2b:3c4d");
  }
  void TearDown() override {
    // The links must go as well, since symlink() in the next SetUp fails on a name that exists.
    std::string cmd = "rm -rf '" + sys_ + "' '" + dev_ + "' '" + ports_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    adapter_.reset();
    sysfs_.reset();
  }
  std::unique_ptr<w32::testing::ScopedEnv> sysfs_, adapter_;
  void uart(const std::string& name, const std::string& type) {
    mkdirs(sys_ + "/class/tty/" + name);
    writeFile(sys_ + "/class/tty/" + name + "/type", type + "\n");
  }
  // Builds the sysfs shape of a USB terminal: class/tty/ttyUSB0/device links to the interface
  // folder devices/usb1/1-1/1-1:1.0, and the ids lie one level above that, in 1-1.
  void usbTerminal(const std::string& name, const std::string& usbPort, const std::string& vid,
                   const std::string& pid) {
    std::string device = sys_ + "/devices/usb1/" + usbPort;
    mkdirs(device + "/" + usbPort + ":1.0");
    writeFile(device + "/idVendor", vid + "\n");
    writeFile(device + "/idProduct", pid + "\n");
    mkdirs(sys_ + "/class/tty/" + name);
    ASSERT_EQ(symlink((device + "/" + usbPort + ":1.0").c_str(), (sys_ + "/class/tty/" + name + "/device").c_str()), 0);
    writeFile(dev_ + "/" + name, "");
  }
  void link(const std::string& port, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (ports_ + "/" + port).c_str()), 0);
  }
  // The map as the service program reads it: name=data, one a line.
  std::wstring read() {
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Hardware\\DeviceMap\\SerialComm", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::wstring all;
    // The first failing call ends the list. Both sizes are set anew on each pass because the call
    // overwrites them with the lengths it found.
    for (DWORD i = 0; i < 256; ++i) {
      wchar_t name[80];
      BYTE data[80 * sizeof(wchar_t)];
      DWORD nameCount = 80, size = sizeof data, type = 0;
      if (RegEnumValueW(key, i, name, &nameCount, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      EXPECT_EQ(type, DWORD(REG_SZ));
      all += std::wstring(name) + L"=" + reinterpret_cast<wchar_t*>(data) + L"\n";
    }
    RegCloseKey(key);
    return all;
  }
  std::string sys_, dev_, ports_;
};

// COM1 comes from ttyS0 without a link. COM2 is missing as ttyS1 has type 0, and COM3 as its link
// dangles although ttyS2 has a chip. The serial names count from 0, so COM7 is Serial6.
TEST_F(SerialComm, ListsThePortsPresentInPortOrder) {
  EXPECT_EQ(read(),
            L"\\Device\\Serial0=COM1\n"
            L"\\Device\\Usblabser0=COM5\n"
            L"\\Device\\USBSER000=COM6\n"
            L"\\Device\\Serial6=COM7\n");
}

// The first read has the list built once, so the second shows that it is not kept. COM2 appears
// through its link although ttyS1 has no chip.
TEST_F(SerialComm, FollowsPortsThatComeAndGo) {
  read();
  unlink((ports_ + "/COM7").c_str());
  unlink((dev_ + "/ttyUSB0").c_str());  // the adapter unplugged: its link dangles
  link("COM2", dev_ + "/ttyFake");
  EXPECT_EQ(read(),
            L"\\Device\\Serial0=COM1\n"
            L"\\Device\\Serial1=COM2\n"
            L"\\Device\\USBSER000=COM6\n");
}

TEST_F(SerialComm, DefaultConfigurationOfAPortThatIsThere) {
  BYTE buffer[52] = {};
  auto* cc = reinterpret_cast<COMMCONFIG*>(buffer);
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetDefaultCommConfigW(L"COM7", cc, &size)) << GetLastError();
  EXPECT_EQ(size, 52u);
  EXPECT_EQ(cc->dwSize, 52u);
  EXPECT_EQ(cc->dcb.BaudRate, DWORD(CBR_9600));
  EXPECT_EQ(cc->dcb.ByteSize, 8);
  EXPECT_EQ(cc->dcb.Parity, NOPARITY);
  EXPECT_EQ(cc->dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(cc->dwProviderSubType, DWORD(PST_RS232));

  // Too small a size fails and comes back as the size needed, 52.
  size = 8;
  EXPECT_FALSE(GetDefaultCommConfigA("COM7", cc, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 52u);

  size = sizeof buffer;
  EXPECT_FALSE(GetDefaultCommConfigW(L"COM3", cc, &size));  // its terminal is gone
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(GetDefaultCommConfigW(L"LPT1", cc, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

}  // namespace
