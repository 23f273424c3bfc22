// A device served over the layer's server side, for the tests of device
// files. What it does with each request:
//   CREATE  refuses a second open while one is open (STATUS_ACCESS_DENIED)
//   READ    fills the buffer with its first byte + 1, information = length
//   WRITE   information = length; data starting with 0xFF fails with
//           STATUS_UNSUCCESSFUL and information -32
//   IOCTL   by code: see kIoctl* below
//   CLOSE   counts the closes
#pragma once

#include <w32/device_server.h>

#include <atomic>
#include <string>

namespace w32test {

enum : DWORD {
  kIoctlEcho = 1,         // success: output = input, information = input length
  kIoctlBusy = 2,         // warning STATUS_DEVICE_BUSY, information 5, 4 output bytes
  kIoctlDenied = 3,       // error STATUS_ACCESS_DENIED, information -31, 4 output bytes (not delivered)
  kIoctlEmpty = 4,        // error STATUS_PIPE_EMPTY, information 0
  kIoctlNeverAnswer = 5,  // never completed
};

class TestDevice {
 public:
  explicit TestDevice(const std::string& name);
  ~TestDevice();
  bool ok() const { return server_ != nullptr; }
  int closes() const { return closes_; }
  DWORD lastClientPid() const { return lastPid_; }

 private:
  static void dispatch(void* self, W32_DEVICE_REQUEST* r);
  std::atomic<int> opens_{0}, closes_{0};
  std::atomic<DWORD> lastPid_{0};
  W32_DEVICE_SERVER* server_;  // last: it serves from the moment it is made
};

}  // namespace w32test
