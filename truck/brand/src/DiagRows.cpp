/*
 * Turns the bytes of received CAN frames into the text of one diagnostics row. MonitorValueText
 * picks the frame, byte and bit for the requested routine, and the small helpers above it extract
 * the value and format it with its unit. It keeps no state and sends nothing: the frames, the
 * amplifier kind and the gear ratio come in as arguments.
 */
#include "truck/brand/DiagRows.h"

#include <cstdint>
#include <cstdio>
#include "support/ByteOrder.h"

namespace {

using R = truck::MonitorRoutine;

// Index of an identifier in CDurnak::kPdoIds.
enum Pdo { k202, k382, k282, k283, k3A2, k205, k385, k285, k209, k389, k289 };

// The enumerator is itself the array position, so the order of Pdo has to stay that of kPdoIds.
// Neither p nor i is checked.
std::uint8_t byteOf(const PdoFrames& f, Pdo p, int i) { return f[std::size_t(p)].msg[i]; }
// The cast to 16 bits restores the sign: bytes 9C FF load as 65436 and come out as -100.
int word(const PdoFrames& f, Pdo p, int i) { return std::int16_t(support::load_le16(f[std::size_t(p)].msg + i)); }
bool bit(const PdoFrames& f, Pdo p, int i, int n) { return (byteOf(f, p, i) >> n) & 1; }

template <class... A>
std::string format(const char* fmt, A... args) {
  // snprintf cuts longer text at 63 characters and still terminates it.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

// The raw value is in hundredths of a hertz. With v 5000 and gear ratio 220 the text is
// 50.00Hz(4.2mph), from 5000 * 0.3 * 0.621 / 220. A ratio of 0 shows 0.0 mph instead of dividing
// by zero.
std::string tractionSpeed(int v, int gearRatio) {
  const float hz = float(v) / 100.0f;
  const double mph = gearRatio ? double(v) * 0.3 * 0.621 / double(gearRatio) : 0.0;
  return format("%3.2fHz(%3.1fmph)", double(hz), mph);
}

// Here no gear ratio enters: 5000 gives 50.00Hz(1500.0rpm).
std::string liftSpeed(int v) { return format("%3.2fHz(%4.1frpm)", double(float(v) / 100.0f), double(float(v) * 0.3f)); }
std::string onOff(bool on) { return on ? "On" : "Off"; }
std::string hex2(std::uint8_t b) { return format("%2x", unsigned(b)); }
std::string temperature(int v) { return format("%3.0fc", double(v)); }

}  // namespace

std::string MonitorValueText(R r, const PdoFrames& f, int kind, int gearRatio) {
  switch (r) {
    case R::TractionSpeedRequest:
      return tractionSpeed(word(f, k202, 2), gearRatio);
    case R::TractionDirection: {
      // Mask 6 keeps bits 1 and 2. Neither bit, or both at once (6), names no direction and leaves
      // the row blank.
      const int d = byteOf(f, k202, 0) & 6;
      return d == 2 ? "Reverse" : d == 4 ? "Forward" : "";
    }
    case R::ServiceBrakeRequest:
      return onOff(bit(f, k202, 0, 0));
    case R::LiftSpeedRequest:
      return liftSpeed(word(f, k205, 2));
    case R::PumpRequest:
      // Bit 1 must be set and bit 0 clear; a value of 3 shows nothing.
      return (byteOf(f, k205, 0) & 3) == 2 ? "BW (Lift Direction)" : "";
    case R::LowerRequest:
      return onOff(bit(f, k209, 0, 1));
    case R::LiftRequest:
      return onOff(bit(f, k209, 0, 0));
    case R::TiltForwardRequest:
      return onOff(bit(f, k209, 0, 2));
    case R::TiltBackRequest:
      return onOff(bit(f, k209, 0, 3));
    case R::SideShiftRightRequest:
      return onOff(bit(f, k209, 0, 4));
    case R::SideShiftLeftRequest:
      return onOff(bit(f, k209, 0, 5));
    case R::Ev7Request:
      return onOff(bit(f, k209, 0, 6));
    case R::Ev8Request:
      return onOff(bit(f, k209, 0, 7));
    case R::TractionMotorSpeed:
      return tractionSpeed(word(f, k382, 2), gearRatio);
    case R::MainContactor:
      // A set bit means opened here, the reverse of the seat switch below.
      return bit(f, k382, 0, 0) ? "Opened" : "Closed";
    case R::LowBatterySpeedReduction:
      return bit(f, k382, 0, 6) ? "Yes" : "No";
    case R::SeatSwitch:
      return bit(f, k382, 0, 5) ? "Closed" : "Opened";
    case R::TractionInputs:
      return hex2(byteOf(f, k382, 0));
    case R::TractionTemperature:
      return temperature(word(f, k282, 4));
    case R::BatteryCharge:
      return format("%d%c", int(byteOf(f, k3A2, 2)), '%');
    case R::SteerConfiguration: {
      const int s = byteOf(f, k3A2, 3);
      return s == 1 ? "3 Wheel" : s == 2 ? "4 Wheel" : s == 4 ? "No Steer Sensor" : "";
    }
    case R::TractionAlarm:
      return hex2(byteOf(f, k282, 3));
    case R::SteerAngle:
      // The angle is a signed byte, so F6 shows as -10. Kinds 2 and 5 carry it in byte 4, the
      // others in byte 5.
      return format("%d", int(std::int8_t(byteOf(f, k382, kind == 2 || kind == 5 ? 4 : 5))));
    case R::SlaveTemperature:
      return temperature(word(f, k283, 4));
    case R::SlaveAlarm:
      return hex2(byteOf(f, k283, 3));
    case R::LiftMotorSpeed:
      return liftSpeed(word(f, k385, 2));
    case R::ContactorOpenRequest:
      return bit(f, k385, 0, 0) ? "Open Request" : "None";
    case R::SpeedReductionRequest:
      return bit(f, k385, 0, 4) ? "Speed Reduce" : "None";
    case R::LiftInputs:
      return hex2(byteOf(f, k385, 0));
    case R::LiftTemperature:
      return temperature(word(f, k285, 4));
    case R::LiftAlarm:
      return hex2(byteOf(f, k285, 3));
    case R::HydraulicAlarm:
      return hex2(byteOf(f, k289, 3));
  }
  // Reached by a routine that has no case above; its row stays blank.
  return {};
}
