// The camera library stand-in against the simulated camera: the session and
// configuration calls, the password, the update's mode changes and firmware
// write, and every call bounded by its time limit when the camera stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include <ifm3d/camera.h>
#include <ifm3d/swupdater.h>
#include <simcam/camera.h>
#include "tkmd/daemon.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The password matches the one Running gives its client, and the 50 ms restart keeps the mode
// changes short.
simcam::Camera::Options Fast() {
  simcam::Camera::Options o;
  o.password = "s3cret-pw";
  o.reboot_ms = 50;
  return o;
}

// The simulator starts first because the client needs the port it reports after start(0).
struct Running {
  explicit Running(simcam::Camera::Options o = Fast()) : sim(std::move(o)) {
    EXPECT_TRUE(sim.start(0));
    camera = ifm3d::Camera::MakeShared("127.0.0.1", sim.port(), "s3cret-pw");
  }
  simcam::Camera sim;
  ifm3d::Camera::Ptr camera;
};

TEST(Ifm3dCamera, SessionAndConfiguration) {
  Running r;
  // An empty session ID is a valid answer, not an error.
  EXPECT_EQ(r.camera->SessionID(), "");
  r.sim.SetSession("0a1b");
  EXPECT_EQ(r.camera->SessionID(), "0a1b");
  r.sim.SetCancelRefused(true);
  EXPECT_FALSE(r.camera->CancelSession());
  r.sim.SetCancelRefused(false);
  EXPECT_TRUE(r.camera->CancelSession());
  EXPECT_EQ(r.camera->SessionID(), "");

  nlohmann::json doc = r.camera->ToJSON();
  EXPECT_EQ(doc["ifm3d"]["_"]["SWVersion"]["OEM_Software"], "1.8.2");
  doc["ifm3d"]["Device"]["CANopenNodeID"] = "33";
  r.camera->FromJSON(doc);
  EXPECT_EQ(r.camera->ToJSON()["ifm3d"]["Device"]["CANopenNodeID"], "33");
  // Read from the simulator itself, to show that writing the whole document back left a
  // neighbouring setting alone.
  EXPECT_EQ(r.sim.Document()["ifm3d"]["Device"]["CANopenBitRate"], "250K");
}

TEST(Ifm3dCamera, WrongPasswordIsRefusedWithoutShowingIt) {
  Running r;
  auto wrong = ifm3d::Camera::MakeShared("127.0.0.1", r.sim.port(), "guess-pw");
  try {
    wrong->ToJSON();
    FAIL() << "accepted";
  } catch (const ifm3d::Error& e) {
    // The error text may say that the password was refused but must not repeat it.
    EXPECT_EQ(std::string(e.what()).find("guess-pw"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("password refused"), std::string::npos);
  }
  EXPECT_THROW(ifm3d::Camera::MakeShared("not an address", 80, ""), ifm3d::Error);
}

TEST(Ifm3dUpdater, RecoveryFlashAndProductive) {
  // Declared before Running, so it is destroyed after the simulator that holds its address.
  tkmd::Daemon daemon;
  daemon.SetStoredExtrinsics(std::array<float, 6>{1, 2, 3, 4, 5, 6});
  auto o = Fast();
  o.daemon = &daemon;
  o.flash_steps = 4;
  Running r(o);
  std::vector<float> seen;
  ifm3d::SWUpdater up(r.camera, [&](float f, const std::string&) { seen.push_back(f); });
  up.SetPollInterval(10ms);
  // The camera is still in productive mode, so the single check fails without waiting.
  EXPECT_FALSE(up.WaitForRecovery(-1));  // checks once
  up.RebootToRecovery();
  EXPECT_TRUE(up.WaitForRecovery(5000));
  EXPECT_EQ(r.sim.CurrentMode(), simcam::Mode::Recovery);
  // The 0 and 255 bytes show that the image travels as raw bytes and is not cut at a zero.
  const std::vector<std::uint8_t> image{1, 2, 3, 0, 255};
  EXPECT_TRUE(up.FlashFirmware(image, 5000));
  // Four steps give quarters, which a float holds exactly, so comparing for equality works.
  EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(r.sim.FlashedImage(), image);
  // The extrinsics stored at the start of the test are gone once the firmware has been written.
  EXPECT_FALSE(daemon.StoredExtrinsics().has_value());
  EXPECT_FALSE(up.WaitForProductive(-1));
  up.RebootToProductive();
  EXPECT_TRUE(up.WaitForProductive(5000));
  EXPECT_EQ(r.camera->ToJSON()["ifm3d"]["_"]["SWVersion"]["OEM_Software"], "1.8.2");
}

TEST(Ifm3dUpdater, FlashOutsideRecoveryOrRefusedThrows) {
  Running r;
  ifm3d::SWUpdater up(r.camera);
  // Refused because the camera has not been put into recovery mode; a refusal throws, while a
  // time-out would return false.
  EXPECT_THROW(up.FlashFirmware({1}, 2000), ifm3d::Error);
  up.RebootToRecovery();
  ASSERT_TRUE(up.WaitForRecovery(5000));
  // The mode is right this time, so the injected fault is what makes the call throw.
  r.sim.SetFault("flash", {simcam::Fault::Kind::Error, 0});
  EXPECT_THROW(up.FlashFirmware({1}, 2000), ifm3d::Error);
}

// A silent camera: every call ends at its own limit, never later.
TEST(Ifm3dCamera, StalledCameraEndsEachCallWithinItsLimit) {
  Running r;
  // Bounds the plain calls; FlashFirmware is bounded by its own 700 ms argument instead.
  r.camera->SetCallTimeout(300ms);
  r.sim.SetFault("*", {simcam::Fault::Kind::Silence, 0});
  ifm3d::SWUpdater up(r.camera);
  up.SetPollInterval(20ms);
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases{
      {"json", [&] { EXPECT_THROW(r.camera->ToJSON(), ifm3d::Error); }},
      {"session", [&] { EXPECT_THROW(r.camera->SessionID(), ifm3d::Error); }},
      {"wait once", [&] { EXPECT_FALSE(up.WaitForRecovery(-1)); }},
      {"wait", [&] { EXPECT_FALSE(up.WaitForProductive(700)); }},
      {"flash",
       [&] {
         // Silence is a time-out, hence false and no exception.
         EXPECT_FALSE(up.FlashFirmware({1, 2}, 700));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = Clock::now();
    c.run();
    // The bound is well above the longest limit of 700 ms, which leaves room for a slow machine
    // yet still catches a call that hangs.
    EXPECT_LT(Clock::now() - t0, 3s);
  }
  r.sim.stop();  // a stopped camera refuses at once
  EXPECT_THROW(r.camera->ToJSON(), ifm3d::Error);
}

TEST(SimCamera, FaultWords) {
  std::string call;
  simcam::Fault f;
  EXPECT_TRUE(simcam::ParseFault("flash:error", call, f));
  EXPECT_EQ(call, "flash");
  EXPECT_EQ(f.kind, simcam::Fault::Kind::Error);
  EXPECT_TRUE(simcam::ParseFault("delay=250", call, f));
  // Without a call name before the colon the fault applies to every call, written "*".
  EXPECT_EQ(call, "*");
  EXPECT_EQ(f.ms, 250);
  EXPECT_TRUE(simcam::ParseFault("get:silence", call, f));
  EXPECT_FALSE(simcam::ParseFault("delay=x", call, f));
  EXPECT_FALSE(simcam::ParseFault("loud", call, f));
}

}  // namespace
