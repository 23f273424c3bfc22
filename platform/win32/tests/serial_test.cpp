// Serial ports over a pseudo-terminal: COM7 is linked to its terminal side,
// the test holds the other side and a descriptor of its own on the port to
// read the settings back.
#include "serial_support.hpp"
#include "support.hpp"

#include <asm/termbits.h>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    std::string slave = ptsname(master_);
    probe_ = open(slave.c_str(), O_RDWR | O_NOCTTY);  // before the port takes it exclusively
    ASSERT_GE(probe_, 0);
    std::string ports = std::string(W32RuntimeDir()) + "/ports";
    mkdir(ports.c_str(), 0700);
    link_ = ports + "/COM7";
    unlink(link_.c_str());
    ASSERT_EQ(symlink(slave.c_str(), link_.c_str()), 0);
    port_ = CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    close(probe_);
    close(master_);
    unlink(link_.c_str());
  }
  void setTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    serialtest::setTimeouts(port_, interval, multiplier, constant);
  }
  std::string readPort(DWORD size) { return serialtest::readPort(port_, size); }
  void peerWrites(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  std::string peerReads(size_t size) {
    std::string out;
    while (out.size() < size) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char chunk[256];
      ssize_t n = read(master_, chunk, std::min(sizeof chunk, size - out.size()));
      if (n <= 0) break;
      out.append(chunk, size_t(n));
    }
    return out;
  }
  termios2 settings() {
    termios2 t{};
    EXPECT_EQ(ioctl(probe_, TCGETS2, &t), 0);
    return t;
  }

  int master_ = -1, probe_ = -1;
  std::string link_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(Serial, OpenIsExclusive) {
  HANDLE second = CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(port_);
  port_ = CreateFileA("\\\\.\\com7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(port_, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("\\\\.\\COM200", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Serial, WritesRawBytesAndPurgeDropsWhatWaits) {
  DWORD sent;
  const char data[] = "a\nb\r\x11\x00z";
  ASSERT_TRUE(WriteFile(port_, data, sizeof data - 1, &sent, nullptr));
  EXPECT_EQ(sent, sizeof data - 1);
  EXPECT_EQ(peerReads(sizeof data - 1), std::string(data, sizeof data - 1));
  peerWrites("junk\n");
  EXPECT_EQ(serialtest::waitInQueue(port_, 5), 5u);
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR));
  setTimeouts(MAXDWORD, 0, 0);
  EXPECT_EQ(readPort(16), "");
}

TEST_F(Serial, ReadTimeOuts) {
  serialtest::checkReadTimeOuts(port_, [&](const std::string& s) { peerWrites(s); });
}

// A pseudo-terminal keeps the speed, CMSPAR, PARODD and CSTOPB but always
// clears PARENB and sets CS8, so parity enable and byte size are not read
// back from the terminal here; the parity set is still what the port
// reports, so that a change of speed (read, change, write) keeps it.
TEST_F(Serial, SettingsReachTheTerminal) {
  DCB dcb;
  ASSERT_TRUE(GetCommState(port_, &dcb));
  struct Case {
    DWORD baud;
    BYTE parity;
    BYTE stopBits;
    BYTE byteSize;
    tcflag_t flags;  // of PARODD, CMSPAR, CSTOPB
  } cases[] = {
      {7200, MARKPARITY, ONESTOPBIT, 8, PARODD | CMSPAR},
      {28800, SPACEPARITY, ONESTOPBIT, 8, CMSPAR},
      {19200, EVENPARITY, TWOSTOPBITS, 7, CSTOPB},
      {115200, ODDPARITY, ONESTOPBIT, 8, PARODD},
      {57600, NOPARITY, ONESTOPBIT, 8, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.baud);
    dcb.BaudRate = c.baud;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    dcb.ByteSize = c.byteSize;
    dcb.fParity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
    termios2 t = settings();
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), c.flags);
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(BOTHER));
    EXPECT_EQ(t.c_ospeed, c.baud);
    EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    DCB back;
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stopBits);
    back.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(port_, &back));
    EXPECT_EQ(settings().c_cflag & (PARODD | CMSPAR | CSTOPB), c.flags) << "the speed changed alone";
    EXPECT_EQ(back.fOutX, 0u);
  }
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(port_, &dcb));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// A terminal keeps no settings per byte: a byte written at 7200 baud and
// read by the other side after a change to 115200 reads as one of 115200
// (a socket's line carries the settings in order, see serial_socket_test).
TEST_F(Serial, ALateReaderSeesTheRateOfItsReadNotOfTheByte) {
  DCB dcb;
  ASSERT_TRUE(GetCommState(port_, &dcb));
  dcb.BaudRate = 7200;
  ASSERT_TRUE(SetCommState(port_, &dcb));
  DWORD sent;
  ASSERT_TRUE(WriteFile(port_, "\x80", 1, &sent, nullptr));
  dcb.BaudRate = 115200;
  ASSERT_TRUE(SetCommState(port_, &dcb));
  EXPECT_EQ(peerReads(1), "\x80");
  EXPECT_EQ(settings().c_ospeed, 115200u);
}

TEST_F(Serial, ModemLinesAndBreakOnAPortWithoutModemLines) {
  for (DWORD f : {SETRTS, CLRRTS, SETDTR, CLRDTR, SETBREAK, CLRBREAK}) EXPECT_TRUE(EscapeCommFunction(port_, f)) << f;
  DWORD status = 1234;
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(EscapeCommFunction(port_, 77));
  DWORD none;
  EXPECT_FALSE(GetCommModemStatus(reinterpret_cast<HANDLE>(uintptr_t(0x3FFFF0)), &none));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
