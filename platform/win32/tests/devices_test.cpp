// Device files against a device served by the layer's server side, in this
// process and in another one.
#include "support.hpp"
#include "test_device.hpp"
#include "device_wire.hpp"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using w32test::Peer;
using w32test::TestDevice;

namespace {

HANDLE openDevice(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Waits (up to 10 s) until what() holds; the server side runs on its own threads.
template <typename F>
bool eventually(F what) {
  for (int i = 0; i < 1000 && !what(); ++i) Sleep(10);
  return what();
}

// A call that the host never answers, ended by `end` (the host goes away)
// while it waits: it fails as I/O on a removed device does.
template <typename F>
void expectCallEndsAsRemoved(HANDLE h, F end) {
  BOOL result = TRUE;
  DWORD bytes = 99, error = 0;
  std::thread call([&] {
    char out[4];
    result = DeviceIoControl(h, w32test::kIoctlNeverAnswer, nullptr, 0, out, sizeof out, &bytes, nullptr);
    error = GetLastError();
  });
  Sleep(50);
  end();
  call.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(error, DWORD(ERROR_BAD_COMMAND));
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
      {w32test::kIoctlBusy, FALSE, 5, ERROR_BUSY, "BUSYo"},          // a warning still delivers its output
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
  expectCallEndsAsRemoved(h, [&] { host.kill9(); });
  DWORD bytes;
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
  W32_DEVICE_SERVER* rival = W32CreateDeviceServer(
      "deldev", [](void*, W32_DEVICE_REQUEST*) {}, nullptr);
  EXPECT_EQ(rival, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  device.reset();
  DWORD bytes;
  EXPECT_FALSE(WriteFile(h, "x", 1, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
  CloseHandle(h);
}

TEST(DeviceFiles, RequestsTooLargeForTheAreaGoOverTheSocketInStep) {
  TestDevice device("bigdev");
  HANDLE h = openDevice("\\\\.\\bigdev");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (size_t size : {size_t(8), w32::wire::kAreaData, w32::wire::kAreaData + 1, size_t(100000), size_t(3)}) {
    SCOPED_TRACE(size);
    std::vector<char> in(size), out(size + 16, 0);
    for (size_t i = 0; i < size; ++i) in[i] = char(i * 7 + size);
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(h, w32test::kIoctlEcho, in.data(), DWORD(size), out.data(), DWORD(out.size()), &bytes,
                                nullptr));
    EXPECT_EQ(bytes, size);
    EXPECT_EQ(memcmp(in.data(), out.data(), size), 0);
  }
  CloseHandle(h);
}

TEST(DeviceFiles, ADeletedServerEndsACallWaitingInTheArea) {
  auto device = std::make_unique<TestDevice>("waitdev");
  HANDLE h = openDevice("\\\\.\\waitdev");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  expectCallEndsAsRemoved(h, [&] { device.reset(); });
  CloseHandle(h);
}

// A client of its own making: the host takes nothing in a request area on
// trust.
class RawClient {
 public:
  explicit RawClient(const char* name) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = w32::wire::socketPath(name);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (area_) munmap(area_, sizeof(w32::wire::Area));
    close(fd_);
  }
  // Opens with an area (sealed or not); true when the host took it.
  bool open(bool sealed) {
    int mfd = int(syscall(SYS_memfd_create, "raw-area", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(ftruncate(mfd, sizeof(w32::wire::Area)), 0);
    if (sealed) fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    area_ = static_cast<w32::wire::Area*>(
        mmap(nullptr, sizeof(w32::wire::Area), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0));
    area_->magic = w32::wire::kAreaMagic;
    w32::wire::Request rq{w32::wire::kRequestMagic, W32_DEVICE_CREATE, 0, GENERIC_READ, 0, 0, 0, 0};
    w32::wire::Reply rp{};
    bool ok =
        connected_ && w32::wire::sendWithFd(fd_, &rq, sizeof rq, mfd) && w32::wire::receiveAll(fd_, &rp, sizeof rp);
    close(mfd);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rp.status, STATUS_SUCCESS);
    return rp.reserved == w32::wire::kAreaTaken;
  }
  // Posts a request (data as the area holds it); waits (10 s at most) for its answer.
  bool post(uint32_t major, uint32_t code, uint32_t inLength, uint32_t outLength) {
    w32::wire::Area* a = area_;
    a->major = major;
    a->code = code;
    a->inLength = inLength;
    a->outLength = outLength;
    uint32_t number = a->request + 1;
    __atomic_store_n(&a->request, number, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&a->bell, 1, __ATOMIC_SEQ_CST);
    w32::wire::areaWake(&a->bell);
    for (int i = 0; i < 1000; ++i) {
      if (__atomic_load_n(&a->reply, __ATOMIC_ACQUIRE) == number) return true;
      Sleep(10);
    }
    return false;
  }
  w32::wire::Area* area() { return area_; }
  // A socket request (the host answers it over the socket).
  w32::wire::Reply socketIoctl(uint32_t code, const std::string& in, std::string* out) {
    w32::wire::Request rq{w32::wire::kRequestMagic, W32_DEVICE_IOCTL, code, 0, 0, uint32_t(in.size()), 64, 0};
    w32::wire::Reply rp{};
    EXPECT_TRUE(w32::wire::sendBoth(fd_, &rq, sizeof rq, in.data(), in.size()));
    EXPECT_TRUE(w32::wire::receiveAll(fd_, &rp, sizeof rp));
    out->resize(rp.outLength);
    if (rp.outLength) {
      EXPECT_TRUE(w32::wire::receiveAll(fd_, out->data(), rp.outLength));
    }
    return rp;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  w32::wire::Area* area_ = nullptr;
};

TEST(DeviceFiles, TheHostChecksWhatTheRequestAreaHolds) {
  TestDevice device("rawdev");
  {
    RawClient client("rawdev");
    ASSERT_TRUE(client.open(true));
    w32::wire::Area* a = client.area();
    // Lengths beyond the area are cut to it: the echo gives the area's data, no more.
    memset(a->data, 'e', sizeof a->data);
    ASSERT_TRUE(client.post(W32_DEVICE_IOCTL, w32test::kIoctlEcho, 0xFFFFFFFF, 0x7FFFFFFF));
    EXPECT_EQ(a->status, STATUS_SUCCESS);
    EXPECT_EQ(a->information, w32::wire::kAreaData);
    EXPECT_EQ(a->outBytes, w32::wire::kAreaData);
    // An open or a close cannot come through the area.
    for (uint32_t major : {uint32_t(W32_DEVICE_CREATE), uint32_t(W32_DEVICE_CLOSE)}) {
      SCOPED_TRACE(major);
      ASSERT_TRUE(client.post(major, 0, 0, 0));
      EXPECT_EQ(a->status, STATUS_INVALID_DEVICE_REQUEST);
    }
    EXPECT_EQ(device.closes(), 0);
  }
  ASSERT_TRUE(eventually([&] { return device.closes() == 1; }));
  // An area that the client could shrink under the host is not taken; the
  // open is served over the socket.
  RawClient unsealed("rawdev");
  EXPECT_FALSE(unsealed.open(false));
  std::string out;
  w32::wire::Reply rp = unsealed.socketIoctl(w32test::kIoctlEcho, "ping", &out);
  EXPECT_EQ(rp.status, STATUS_SUCCESS);
  EXPECT_EQ(out, "ping");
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
