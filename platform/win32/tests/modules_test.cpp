// LoadLibrary's name rule and search order; tick, sleep, counter, process id.
#include "support.hpp"

#include <w32/clock.h>

#include <chrono>
#include <unistd.h>

using w32test::Peer;

namespace {

using Answer = int (*)();

// The library exists twice, and its answer tells which copy was loaded: 1 for the one in the
// program's folder, 2 for the one in W32_OTHER_DIR.
TEST(Modules, OneNameRuleForEverySpelling) {
  for (const char* name : {"w32_testmod", "w32_testmod.dll", "W32_TestMod.DLL", "libw32_testmod.so"}) {
    SCOPED_TRACE(name);
    HMODULE m = LoadLibraryA(name);
    ASSERT_NE(m, nullptr);
    auto f = reinterpret_cast<Answer>(GetProcAddress(m, "w32_testmod_answer"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 1);
    EXPECT_EQ(GetProcAddress(m, "no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    char path[4096];
    DWORD n = GetModuleFileNameA(m, path, sizeof path);
    EXPECT_EQ(std::string(path, n), std::string(W32ProgramDir()) + "/libw32_testmod.so");
    EXPECT_TRUE(FreeLibrary(m));
  }
  // A name with a folder is taken from that folder, although a library of the same name was found
  // beside the program just before.
  std::string windowsPath = std::string(W32_OTHER_DIR) + "\\w32_testmod.dll";
  HMODULE other = LoadLibraryA(windowsPath.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(reinterpret_cast<Answer>(GetProcAddress(other, "w32_testmod_answer"))(), 2);
  FreeLibrary(other);
  EXPECT_EQ(LoadLibraryA("w32_no_such_library"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, TheProgramsFolderComesBeforeTheSystemSearch) {
  // The dynamic linker reads LD_LIBRARY_PATH when a program starts, so this needs a new process;
  // setting it here would come too late.
  Peer first({}, {"LD_LIBRARY_PATH=" W32_OTHER_DIR});
  EXPECT_EQ(first.ask("load w32_testmod.dll w32_testmod_answer"), "1");
}

TEST(Modules, ProgramFileName) {
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_EQ(std::string(path, n), std::string(W32ProgramDir()) + "/w32_module_test");
  char small[4];
  // When the path does not fit, the result is the buffer size, not the length needed; the buffer
  // holds three characters and the NUL.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], 0);
}

// Outside the test because fakeSource takes no argument through which it could reach a local
// variable.
ULONGLONG fakeTick = 0;
ULONGLONG fakeSource() { return fakeTick; }

TEST(Time, TickWrapsAt32BitsAndCanBeReplaced) {
  W32SetTickSource(fakeSource);
  // 0xFFFFFFFF + 5 is 0x100000004; its low 32 bits are 4.
  fakeTick = 0xFFFFFFFFull + 5;
  EXPECT_EQ(GetTickCount(), 4u);
  EXPECT_EQ(GetTickCount64(), 0xFFFFFFFFull + 5);
  // Brings back the real clock; with the fake one the tick would stand still during the Sleep
  // below.
  W32SetTickSource(nullptr);
  DWORD before = GetTickCount();
  Sleep(20);
  // Unsigned subtraction stays right if the tick wraps in between; 19 allows for rounding to whole
  // milliseconds.
  EXPECT_GE(DWORD(GetTickCount() - before), 19u);
}

TEST(Time, CounterProcessAndThreadIds) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  Sleep(10);
  QueryPerformanceCounter(&b);
  // A hundredth of the frequency is 10 ms: 100000 counts at 10 MHz.
  EXPECT_GE(b.QuadPart - a.QuadPart, f.QuadPart / 100);
  EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), DWORD(gettid()));
}

}  // namespace
