/*
 * Holds the daemon's address and port and keeps a text copy of the six extrinsics on disk. The
 * file has one number per line in the order X, Y, Z, Roll, Pitch, Yaw; on reading, six lines must
 * each parse completely and pass the same pose limits that ExtrinsicsRefusal applies elsewhere.
 */
#include <truck/camera/CameraEndpoint.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <truck/tables/binding.h>
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

namespace {
// An empty variable counts as unset. It is read once, when the global below is initialised, so a
// later change has no effect.
std::string AddressSetting() {
  const char* v = std::getenv("CAMERA_DAEMON_ADDRESS");
  return v && *v ? v : "192.168.0.69";
}
}  // namespace

CameraEndpoint CameraDaemonEndpoint{AddressSetting(), 55555};

namespace camerafiles {

std::string ExtrinsicsPath() { return JoinFolder(g_ProgramFolder, "\\CameraExtrinsics.txt"); }

std::string ExtrinsicsRefusal(const std::array<float, 6>& values) {
  // The pose's bindings after its depth: X, Y, Z, Roll, Pitch, Yaw.
  const auto pose = truck::cameraPoseBindings();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (const truck::Checked c = truck::checkWrite(pose[i + 1], double(values[i])); !c) return c.refusal;
  return {};
}

bool SaveExtrinsics(const std::string& path, const std::array<float, 6>& values) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    for (float v : values) {
      char buf[32];
      // to_chars writes the shortest text that reads back as the same float, whatever the locale.
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.write(buf, r.ptr - buf);
      out.put('\n');
    }
    out.flush();
    // Tested after the flush, so that an error in writing out the buffer is caught too.
    if (!out) {
      std::remove(part.c_str());
      return false;
    }
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

std::optional<std::array<float, 6>> LoadExtrinsics(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<float, 6> values{};
  std::string line;
  for (float& v : values) {
    if (!std::getline(in, line)) return std::nullopt;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), v);
    // The number must fill the line: "1.5" passes, "1.5 " does not.
    if (r.ec != std::errc() || r.ptr != line.data() + line.size()) return std::nullopt;
  }
  if (!ExtrinsicsRefusal(values).empty()) return std::nullopt;
  return values;
}

}  // namespace camerafiles
