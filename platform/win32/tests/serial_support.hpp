// What the tests of the serial ports share: time-outs set, reads, and the
// COMMTIMEOUTS read rules checked on a port whose other side the test holds.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace serialtest {

inline void setTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant) {
  COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &t));
}

inline std::string readPort(HANDLE port, DWORD size) {
  std::string buffer(size, 0);
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(port, buffer.data(), size, &got, nullptr));
  return buffer.substr(0, got);
}

// peerWrites sends bytes from the other side.
// Waits up to about 5 s until `count` bytes wait to be read (the line passes
// them on asynchronously); the number that waits at the end.
inline DWORD waitInQueue(HANDLE port, DWORD count) {
  COMSTAT stat{};
  for (int i = 0; i < 500 && stat.cbInQue < count; ++i) {
    Sleep(10);
    if (!ClearCommError(port, nullptr, &stat)) return 0;
  }
  return stat.cbInQue;
}

inline void checkReadTimeOuts(HANDLE port, const std::function<void(const std::string&)>& peerWrites) {
  // The total time-out ends a read with what has come.
  setTimeouts(port, 0, 0, 40);
  EXPECT_EQ(readPort(port, 8), "");
  setTimeouts(port, 0, 0, 300);
  peerWrites("xyz");
  EXPECT_EQ(readPort(port, 8), "xyz");
  // MAXDWORD, 0, 0: at once, with what is there.
  setTimeouts(port, MAXDWORD, 0, 0);
  EXPECT_EQ(readPort(port, 8), "");
  // MAXDWORD, MAXDWORD, c: back as soon as a byte comes.
  setTimeouts(port, MAXDWORD, MAXDWORD, 10000);
  std::thread later([&] {
    Sleep(30);
    peerWrites("q");
  });
  EXPECT_EQ(readPort(port, 8), "q");
  later.join();
  // No time-outs: until every byte asked for has come.
  setTimeouts(port, 0, 0, 0);
  std::thread parts([&] {
    peerWrites("ab");
    Sleep(30);
    peerWrites("cd");
  });
  EXPECT_EQ(readPort(port, 4), "abcd");
  parts.join();
  // The interval time-out ends a read at the first gap after a byte.
  setTimeouts(port, 20, 0, 0);
  peerWrites("gap");
  EXPECT_EQ(readPort(port, 16), "gap");
}

}  // namespace serialtest
