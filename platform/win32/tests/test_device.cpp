/*
 * Answers device requests inside the test process. The constructor gives the server a callback and
 * the object's own address; each request comes back through dispatch, which finds the object again
 * and completes the request with a status, an information value and an output length. Atomic
 * counters carry the open state from one request to the next.
 */
#include "test_device.hpp"

#include <cstring>

namespace w32test {

TestDevice::TestDevice(const std::string& name) : server_(W32CreateDeviceServer(name.c_str(), dispatch, this)) {}

TestDevice::~TestDevice() { W32DeleteDeviceServer(server_); }

void TestDevice::dispatch(void* context, W32_DEVICE_REQUEST* r) {
  auto self = static_cast<TestDevice*>(context);
  auto buffer = static_cast<unsigned char*>(r->Buffer);
  self->lastPid_ = r->ClientProcessId;
  switch (r->MajorFunction) {
    case W32_DEVICE_CREATE:
      // A refused open is not counted, so one close frees the device: 1 - 0 refuses, 1 - 1 accepts
      // again.
      if (self->opens_ - self->closes_ > 0) return W32CompleteDeviceRequest(r, STATUS_ACCESS_DENIED, 0, 0);
      ++self->opens_;
      return W32CompleteDeviceRequest(r, STATUS_SUCCESS, 0, 0);
    case W32_DEVICE_CLOSE:
      ++self->closes_;
      return W32CompleteDeviceRequest(r, STATUS_SUCCESS, 0, 0);
    case W32_DEVICE_READ:
      // Input and output share the buffer, so the first byte is read before the fill overwrites
      // it: 0x41 gives 0x42s, 0xFF wraps to 0.
      memset(buffer, r->InputLength ? buffer[0] + 1 : 0, r->OutputLength);
      return W32CompleteDeviceRequest(r, STATUS_SUCCESS, r->OutputLength, r->OutputLength);
    case W32_DEVICE_WRITE:
      // The length is tested first, so an empty write never looks at the buffer.
      if (r->InputLength && buffer[0] == 0xFF)
        return W32CompleteDeviceRequest(r, STATUS_UNSUCCESSFUL, ULONG_PTR(LONG_PTR(-32)), 0);
      return W32CompleteDeviceRequest(r, STATUS_SUCCESS, r->InputLength, 0);
    case W32_DEVICE_IOCTL:
      switch (r->IoControlCode) {
        case kIoctlEcho:
          return W32CompleteDeviceRequest(r, STATUS_SUCCESS, r->InputLength, r->InputLength);
        case kIoctlBusy:
          memcpy(buffer, "BUSY", 4);
          return W32CompleteDeviceRequest(r, STATUS_DEVICE_BUSY, 5, 4);
        case kIoctlDenied:
          memcpy(buffer, "NOPE", 4);
          return W32CompleteDeviceRequest(r, STATUS_ACCESS_DENIED, ULONG_PTR(LONG_PTR(-31)), 4);
        case kIoctlEmpty:
          return W32CompleteDeviceRequest(r, STATUS_PIPE_EMPTY, 0, 0);
        case kIoctlNeverAnswer:
          return;  // stays pending until the host ends
        default:
          return W32CompleteDeviceRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
      }
    default:
      return W32CompleteDeviceRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
  }
}

}  // namespace w32test
