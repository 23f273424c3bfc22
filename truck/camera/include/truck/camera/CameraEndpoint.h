// Where the camera dialogs reach the pallet-detection daemon on the camera,
// and where an update keeps the camera's extrinsics while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct CameraEndpoint {
  std::string address;
  std::uint16_t port = 55555;
};
// A setting: CAMERA_DAEMON_ADDRESS, default 192.168.0.69; port 55555.
extern CameraEndpoint CameraDaemonEndpoint;

namespace camerafiles {
// The extrinsics kept by an update: program folder + "\\CameraExtrinsics.txt".
std::string ExtrinsicsPath();
// Six numbers, one a line, written to a new file moved into place.
bool SaveExtrinsics(const std::string& path, const std::array<float, 6>& values);
std::optional<std::array<float, 6>> LoadExtrinsics(const std::string& path);
}  // namespace camerafiles
