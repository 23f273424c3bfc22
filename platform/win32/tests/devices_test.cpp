// Device files against a device served by the layer's server side, in this
// process and in another one.
#include "support.hpp"
#include "test_device.hpp"

#include <chrono>
#include <cstring>
#include <thread>

using w32test::Peer;
using w32test::TestDevice;

namespace {

HANDLE openDevice(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// Waits (up to 10 s) until what() holds; the server side runs on its own threads.
template <typename F>
bool eventually(F what) {
  for (int i = 0; i < 1000 && !what(); ++i) Sleep(10);
  return what();
}

TEST(DeviceFiles, EachStatusClassMapsToItsWin32Result) {
  TestDevice device("classdev");
  ASSERT_TRUE(device.ok());
  HANDLE h = openDevice("\\\\.\\ClassDev");  // device names match case-insensitively
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  struct Case {
    DWORD code;
    BOOL result;
    int bytes;
    DWORD error;
    const char* output;  // what the output buffer holds afterwards
  } cases[] = {
      {w32test::kIoctlEcho, TRUE, 5, 0, "hello"},
      {w32test::kIoctlBusy, FALSE, 5, ERROR_BUSY, "BUSYo"},         // a warning still delivers its output
      {w32test::kIoctlDenied, FALSE, -31, ERROR_ACCESS_DENIED, ""},  // an error delivers none, but its count
      {w32test::kIoctlEmpty, FALSE, 0, ERROR_NO_DATA, ""},
      {99, FALSE, 0, ERROR_INVALID_FUNCTION, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    char in[] = "hello";
    char out[16] = {};
    if (c.code == w32test::kIoctlBusy) memcpy(out, "xxxxo", 5);
    DWORD bytes = 12345;
    SetLastError(0);
    EXPECT_EQ(DeviceIoControl(h, c.code, in, 5, out, sizeof out, &bytes, nullptr), c.result);
    EXPECT_EQ(int(bytes), c.bytes);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_STREQ(out, c.output);
  }
  // Reads carry the buffer's contents to the driver; failed writes keep their count.
  unsigned char record[76];
  record[0] = 7;
  DWORD bytes;
  ASSERT_TRUE(ReadFile(h, record, sizeof record, &bytes, nullptr));
  EXPECT_EQ(bytes, 76u);
  EXPECT_EQ(record[75], 8);
  EXPECT_TRUE(WriteFile(h, "\x01\x02\x03", 3, &bytes, nullptr));
  EXPECT_EQ(bytes, 3u);
  EXPECT_FALSE(WriteFile(h, "\xFF\x02", 2, &bytes, nullptr));
  EXPECT_EQ(int(bytes), -32);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
  EXPECT_TRUE(CloseHandle(h));
}

TEST(DeviceFiles, OpensAndClosesReachTheDriver) {
  HANDLE none = openDevice("\\\\.\\nodevice");
  EXPECT_EQ(none, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  TestDevice device("opendev");
  HANDLE h = openDevice("\\\\.\\opendev");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.lastClientPid(), GetCurrentProcessId());
  EXPECT_EQ(openDevice("\\\\.\\opendev"), INVALID_HANDLE_VALUE);  // the driver refuses a second user
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  EXPECT_TRUE(eventually([&] { return device.closes() == 1; }));
  // A client process that ends without closing is closed for it.
  Peer peer({});
  std::string answer = peer.ask("open-device opendev");
  ASSERT_EQ(answer.find("error"), std::string::npos) << answer;
  EXPECT_EQ(device.lastClientPid(), DWORD(peer.pid()));
  peer.kill9();
  EXPECT_TRUE(eventually([&] { return device.closes() == 2; }));
  HANDLE again = openDevice("\\\\.\\opendev");
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST(DeviceFiles, AHostThatGoesAwayMidCallGivesAnErrorNotAHang) {
  Peer host({});
  ASSERT_EQ(host.ask("serve middev"), "1");
  HANDLE h = openDevice("\\\\.\\middev");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BOOL result = TRUE;
  DWORD bytes = 99, error = 0;
  std::thread call([&] {
    char out[4];
    result = DeviceIoControl(h, w32test::kIoctlNeverAnswer, nullptr, 0, out, sizeof out, &bytes, nullptr);
    error = GetLastError();
  });
  Sleep(50);
  host.kill9();
  call.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(error, DWORD(ERROR_BAD_COMMAND));  // as for a removed device
  char buffer[8];
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(openDevice("\\\\.\\middev"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(DeviceFiles, ADeletedServerFailsItsOpenHandles) {
  auto device = std::make_unique<TestDevice>("deldev");
  HANDLE h = openDevice("\\\\.\\deldev");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A second host cannot take a name that is served.
  W32_DEVICE_SERVER* rival = W32CreateDeviceServer("deldev", [](void*, W32_DEVICE_REQUEST*) {}, nullptr);
  EXPECT_EQ(rival, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  device.reset();
  DWORD bytes;
  EXPECT_FALSE(WriteFile(h, "x", 1, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
  CloseHandle(h);
}

TEST(DeviceFiles, StatusTable) {
  struct Case {
    NTSTATUS status;
    DWORD error;
  } cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_DEVICE_BUSY, ERROR_BUSY},
      {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
      {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
      {STATUS_PIPE_EMPTY, ERROR_NO_DATA},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
      {NTSTATUS(0xC0FFEE00), ERROR_MR_MID_NOT_FOUND},
  };
  for (auto& c : cases) EXPECT_EQ(W32StatusToError(c.status), c.error) << std::hex << c.status;
}

}  // namespace
