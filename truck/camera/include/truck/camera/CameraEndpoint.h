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
// The camera pose's gate for extrinsics (X, Y, Z, Roll, Pitch, Yaw): why
// they may not go to the camera ("Camera Pose X: nan is not a finite
// number."), or "".
std::string ExtrinsicsRefusal(const std::array<float, 6>& values);
// Six numbers, one a line, written to a new file moved into place.
bool SaveExtrinsics(const std::string& path, const std::array<float, 6>& values);
// The six numbers of such a file; none for a file that holds anything else,
// or a value the gate refuses ("nan", "inf").
std::optional<std::array<float, 6>> LoadExtrinsics(const std::string& path);
}  // namespace camerafiles
