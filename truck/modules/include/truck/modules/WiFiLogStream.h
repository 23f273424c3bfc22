// The log stream of the battery-state module's Wi-Fi part: the data bytes of
// its frames 0x3C2 form one character stream, framed into records by control
// characters. Plain C++, no window: the receive thread frames, the window
// takes the complete records from a queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pelvane3 {

inline constexpr std::uint32_t kLogFrameId = 0x3C2;

// The local time of day "HH<sep>MM<sep>SS", with "<msSep>mmm" when asked.
struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
TimeOfDay LocalTimeOfDay();
std::string FormatTimeOfDay(const TimeOfDay& t, const std::string& separator, const std::string& msSeparator,
                            bool withMilliseconds);

// False for a record whose type (between "<SOH>" and "<STX>") is RS, Rs, RP or Rp.
bool IsRecordShown(const std::string& record);

// Builds records from the stream's bytes; a record is kept across frames.
class LogFramer {
 public:
  // The clock of the time stamps (the local clock unless a test gives one).
  explicit LogFramer(std::function<TimeOfDay()> clock = LocalTimeOfDay);
  // Adds the bytes; each record completed by EOT goes to `complete`, shown
  // or not (the caller filters with IsRecordShown).
  void Add(const std::uint8_t* data, size_t size, const std::function<void(const std::string&)>& complete);
  const std::string& Pending() const { return record_; }

 private:
  std::function<TimeOfDay()> clock_;
  std::string record_;
};

// Complete records from the receive thread to the window's thread: Push never
// waits on the window, Take empties the queue.
class RecordQueue {
 public:
  void Push(std::string record);
  std::vector<std::string> Take();

 private:
  std::mutex lock_;
  std::deque<std::string> records_;
};

// The log folder below the library root, and the name of a session's file
// started at that moment ("%Y%m%d_%H%M%SLogFile.txt").
inline constexpr const char* kLogFolder = "\\Pelvane3Logs";
std::string LogFileName(int year, int month, int day, const TimeOfDay& t);

}  // namespace pelvane3
