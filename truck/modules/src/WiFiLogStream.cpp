/*
 * Turns a raw log byte stream into readable, time-stamped records and queues them. LogFramer
 * collects bytes across calls and passes each finished record to a callback, RecordQueue holds
 * records under a lock until they are taken, and IsRecordShown filters by the text the framer
 * writes.
 */
#include "truck/modules/WiFiLogStream.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace pelvane3 {

TimeOfDay LocalTimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Taken from the same instant as the seconds, so the two cannot disagree at a second boundary.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {local.tm_hour, local.tm_min, local.tm_sec, int(ms)};
}

namespace {
std::string Two(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", v);
  return text;
}
}  // namespace

std::string FormatTimeOfDay(const TimeOfDay& t, const std::string& separator, const std::string& msSeparator,
                            bool withMilliseconds) {
  std::string text = Two(t.hour) + separator + Two(t.minute) + separator + Two(t.second);
  if (withMilliseconds) {
    char ms[16];
    std::snprintf(ms, sizeof ms, "%03d", t.millisecond);
    text += msSeparator + ms;
  }
  return text;
}

// The patterns match the framer's output: "H>" ends "<SOH>" and "<S" starts "<STX>", so a record
// of type RS, Rs, RP or Rp is hidden.
bool IsRecordShown(const std::string& record) {
  for (const char* type : {"H>RS<S", "H>Rs<S", "H>RP<S", "H>Rp<S"})
    if (record.find(type) != std::string::npos) return false;
  return true;
}

LogFramer::LogFramer(std::function<TimeOfDay()> clock) : clock_(std::move(clock)) {}

// Bytes 1, R, S, 2, x, 3, 4 give a time stamp, then "<SOH>RS<STX>x<ETX><EOT>" and a line break. An
// unfinished record waits for the next call.
void LogFramer::Add(const std::uint8_t* data, size_t size, const std::function<void(const std::string&)>& complete) {
  for (size_t i = 0; i < size; ++i) {
    switch (const std::uint8_t c = data[i]) {
      case 1:
        record_ += "<" + FormatTimeOfDay(clock_(), ":", ".", true) + "><SOH>";
        break;
      case 2:
        record_ += "<STX>";
        break;
      case 3:
        record_ += "<ETX>";
        break;
      case 31:
        record_ += ",";
        break;
      case 4:
        record_ += "<EOT>\r\n";
        // The callback must copy what it keeps, since the record is cleared right after.
        complete(record_);
        record_.clear();
        break;
      case 0:
      case 10:
      case 13:
        break;
      default:
        record_ += char(c);
    }
  }
}

void RecordQueue::Push(std::string record) {
  std::lock_guard<std::mutex> hold(lock_);
  records_.push_back(std::move(record));
}

std::vector<std::string> RecordQueue::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out(std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  // The strings were moved out, so the emptied ones left behind must be removed.
  records_.clear();
  return out;
}

std::string LogFileName(int year, int month, int day, const TimeOfDay& t) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d_", year, month, day);
  return date + FormatTimeOfDay(t, "", "", false) + "LogFile.txt";
}

}  // namespace pelvane3
