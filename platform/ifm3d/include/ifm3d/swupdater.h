// The camera library's firmware update: recovery mode, the firmware write
// with its progress, and the way back to productive mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ifm3d/camera.h>

namespace ifm3d {

class SWUpdater {
 public:
  using Ptr = std::shared_ptr<SWUpdater>;
  using Progress = std::function<void(float, const std::string&)>;

  SWUpdater(Camera::Ptr camera, Progress onProgress = {});

  // True when the camera is in that mode within timeoutMillis; -1 checks once.
  bool WaitForRecovery(long timeoutMillis);
  bool WaitForProductive(long timeoutMillis);
  void RebootToRecovery();
  void RebootToProductive();
  // True when the image was written within timeoutMillis; the progress
  // callback sees the fraction done. Throws Error when the camera refuses it.
  bool FlashFirmware(const std::vector<std::uint8_t>& image, long timeoutMillis);

  // The pause between two mode checks (100 ms unless set).
  void SetPollInterval(std::chrono::milliseconds interval) { poll_ = interval; }

 private:
  bool WaitFor(const std::string& mode, long timeoutMillis);
  Camera::Ptr camera_;
  Progress progress_;
  std::chrono::milliseconds poll_{100};
};

}  // namespace ifm3d
