// CTime, the framework's point in time (record sets and file status use it).
#ifndef MFC_AFXTIME_H
#define MFC_AFXTIME_H

#include <ctime>

// A point in time held as seconds since 1970 (local calendar fields).
class CTime {
 public:
  CTime() = default;
  CTime(std::time_t t) : m_time(t) {}  // NOLINT: implicit as in the framework
  CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
  std::time_t GetTime() const { return m_time; }
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  friend bool operator==(const CTime& a, const CTime& b) { return a.m_time == b.m_time; }

 private:
  std::tm Local() const;
  std::time_t m_time = 0;
};

#endif
