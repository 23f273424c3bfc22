// Events, mutexes and shared areas between real processes.
#include <w32/device_server.h>

#include "support.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using w32test::handleText;
using w32test::Peer;

namespace {

// Owns one event handle for a scope. Nothing runs after CreateEventA in the constructor, so a test
// can read GetLastError() right after it to learn whether the name was new.
struct Event {
  HANDLE h;
  explicit Event(const char* name, BOOL manual = TRUE, BOOL initial = FALSE)
      : h(CreateEventA(nullptr, manual, initial, name)) {}
  ~Event() { CloseHandle(h); }
};

TEST(Events, HandleValueFitsIn32BitsAndWorksInAnotherProcessThatNeverOpenedIt) {
  Event e(nullptr);
  ASSERT_NE(e.h, nullptr);
  uintptr_t value = reinterpret_cast<uintptr_t>(e.h);
  EXPECT_LE(value, 0xFFFFFFFFu);
  // As a driver host does with the handles of request 103.
  DWORD carried = DWORD(value);
  // The peer gets only the number, as decimal text, and never opens the event by name. The wait
  // below then shows that its set reached this process's event.
  Peer peer({});
  EXPECT_EQ(peer.ask("set " + std::to_string(carried)), "1");
  EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
}

TEST(Events, SetInOneProcessWakesAWaitInAnother) {
  Event e("Global\\t_wake");
  Peer peer({});
  std::string h = peer.ask("open-event Global\\t_wake");
  ASSERT_NE(h.rfind("error", 0), 0u) << h;
  // The delay gives the peer time to be waiting already when the event is set. The event is
  // manual-reset, so a set that came before the wait would still be seen.
  std::thread setter([&] {
    Sleep(50);
    SetEvent(e.h);
  });
  EXPECT_EQ(peer.ask("wait " + h + " 10000"), "0");
  setter.join();
}

TEST(Events, TwoProcessesOpeningOneNameShareItsState) {
  Event mine("Global\\t_shared", TRUE, FALSE);
  ASSERT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  Peer peer({});
  // The second creator gets the existing event; its initial state is ignored.
  std::string answer = peer.ask("create-event Global\\t_shared 1 1");
  // The answer is the peer's handle and its last error, parted by a space. The handle is used in
  // the peer's later commands.
  auto space = answer.find(' ');
  std::string h = answer.substr(0, space);
  EXPECT_EQ(answer.substr(space + 1), std::to_string(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(peer.ask("wait " + h + " 0"), std::to_string(WAIT_TIMEOUT));
  SetEvent(mine.h);
  EXPECT_EQ(peer.ask("wait " + h + " 0"), "0");
  EXPECT_EQ(peer.ask("reset " + h), "1");
  // The peer's reset is seen here too: there is one state, not a copy in each process.
  EXPECT_EQ(WaitForSingleObject(mine.h, 0), DWORD(WAIT_TIMEOUT));
}

TEST(Events, ANameNobodyHoldsAnyMoreStartsAfresh) {
  {
    Peer peer({});
    EXPECT_NE(peer.ask("create-event Global\\t_orphan 1 1"), "0 0");
    peer.kill9();  // ends without closing
    peer.wait();
  }
  // The dead peer created the event set, this one is created unset. The time-out below therefore
  // proves that no old state came through, and ERROR_SUCCESS that the name counted as new.
  Event again("Global\\t_orphan", TRUE, FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(again.h, 0), DWORD(WAIT_TIMEOUT));
}

// A holder killed and not yet reaped by its parent (a zombie, as a process
// whose starter never waits for it stays) holds nothing either.
TEST(Events, ANameOfAKilledHolderNotYetReapedStartsAfresh) {
  Peer peer({});
  EXPECT_NE(peer.ask("create-event Global\\t_zombie 1 1"), "0 0");
  peer.kill9();
  // The third field of /proc/<pid>/stat is the state, "Z" for a zombie. Splitting at blanks works
  // as the program name, the second field, has none.
  auto zombie = [&] {
    std::ifstream stat("/proc/" + std::to_string(peer.pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "Z";
  };
  // The kill takes effect a little later, so the state is polled. Calling peer.wait() here would
  // reap the process and with it the case under test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!zombie() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(zombie());
  {
    Event again("Global\\t_zombie", TRUE, FALSE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(again.h, 0), DWORD(WAIT_TIMEOUT));
  }
  peer.wait();
}

TEST(Events, WaitAnyReturnsTheFirstSignalled) {
  Event a(nullptr), b(nullptr), c(nullptr);
  HANDLE all[3] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), DWORD(WAIT_TIMEOUT));
  SetEvent(c.h);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  // The events are manual-reset, so c is still set from before. With b and c both set the answer
  // is index 1, not 2.
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);  // lowest index first
  // Signalled from another process while waiting.
  Event x("Global\\t_any_x"), y("Global\\t_any_y");
  Peer peer({});
  std::string hy = peer.ask("open-event Global\\t_any_y");
  HANDLE pair[2] = {x.h, y.h};
  // Only this thread talks to the peer until the join, as Peer has no lock around its buffer. Only
  // y is set, so the wait must give index 1.
  std::thread t([&] {
    Sleep(30);
    peer.ask("set " + hy);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10000), WAIT_OBJECT_0 + 1);
  t.join();
}

TEST(Events, AutoResetReleasesOneWaitAndWaitAllTakesAllAtOnce) {
  Event autoEvent(nullptr, FALSE, FALSE);
  std::atomic<int> woken{0};
  std::thread w1([&] { woken += WaitForSingleObject(autoEvent.h, 30000) == WAIT_OBJECT_0; });
  std::thread w2([&] { woken += WaitForSingleObject(autoEvent.h, 30000) == WAIT_OBJECT_0; });
  Sleep(50);
  // One set wakes one of the two; the other goes on waiting until the next.
  SetEvent(autoEvent.h);
  // Waits up to 10 s for the first wake, then 100 ms more, in which a second thread woken by the
  // same set would show up in the count. The 30 s waits keep the other thread waiting meanwhile.
  for (int i = 0; i < 1000 && woken.load() < 1; ++i) Sleep(10);
  Sleep(100);
  EXPECT_EQ(woken.load(), 1);
  SetEvent(autoEvent.h);
  w1.join();
  w2.join();
  EXPECT_EQ(woken.load(), 2);

  // One manual-reset event that is set, one auto-reset that is set and one auto-reset that is not:
  // the last keeps the wait for all three from being met.
  Event m(nullptr, TRUE, TRUE), a(nullptr, FALSE, TRUE), unset(nullptr, FALSE, FALSE);
  HANDLE three[3] = {m.h, a.h, unset.h};
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 20), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0) << "a failed wait-all must not take an event";
  // The single wait above took this event, so it has to be set again before all three can be had.
  SetEvent(a.h);
  SetEvent(unset.h);
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);  // manual stays set
  // The wait for all took both auto-reset events as it returned, so neither is left set.
  EXPECT_EQ(WaitForSingleObject(a.h, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(unset.h, 0), DWORD(WAIT_TIMEOUT));
}

// A driver host reads an event's state without taking an auto-reset event.
TEST(Events, StateReadLeavesTheEventAsItIs) {
  Event a(nullptr, FALSE, TRUE), m(nullptr, TRUE, FALSE);
  // Read twice, as a read that took the event would give false the second time. The wait after it
  // still gets the event.
  EXPECT_TRUE(W32EventIsSet(a.h));
  EXPECT_TRUE(W32EventIsSet(a.h));
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(W32EventIsSet(a.h));
  EXPECT_FALSE(W32EventIsSet(m.h));
  SetEvent(m.h);
  EXPECT_TRUE(W32EventIsSet(m.h));
  // The mutex is free, so a wait on it would succeed, yet it must not be reported as a set event.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(W32EventIsSet(mutex));
  CloseHandle(mutex);
}

TEST(Events, BadHandlesAndTimeOuts) {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(h, 40), DWORD(WAIT_TIMEOUT));
  // Only the lower bound is checked; on a busy machine the wait may return much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\t_never"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Events and mutexes share one space of names, so the mutex must stay open while the event of
  // the same name is tried.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\t_kind");
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\t_kind"), nullptr);  // a name of another kind
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(mutex);
}

// The peer answers once it has the mutex and has written "held", so the checks here need no delay
// before them.
TEST(SharedArea, LockOfAKilledHolderPassesToTheNextProcess) {
  Peer peer({});
  EXPECT_EQ(peer.ask("lock Global\\t_area Global\\t_lock held"), "0 0");
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\t_area");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  auto area = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(area, nullptr);
  EXPECT_STREQ(area, "held");
  HANDLE lock = CreateMutexA(nullptr, FALSE, "Global\\t_lock");
  EXPECT_EQ(WaitForSingleObject(lock, 0), DWORD(WAIT_TIMEOUT));
  peer.kill9();
  // WAIT_ABANDONED also makes this thread the owner. The next wait raises the count to 2, so two
  // releases succeed and the third finds no owner.
  EXPECT_EQ(WaitForSingleObject(lock, 10000), DWORD(WAIT_ABANDONED));
  EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);  // recursive, as Win32 mutexes are
  EXPECT_TRUE(ReleaseMutex(lock));
  EXPECT_TRUE(ReleaseMutex(lock));
  EXPECT_FALSE(ReleaseMutex(lock));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  // The area outlives the killed process while this one holds it.
  EXPECT_STREQ(area, "held");
  UnmapViewOfFile(area);
  CloseHandle(map);
  CloseHandle(lock);
}

TEST(SharedArea, StartsAfreshWhenNoProcessHoldsItAnyMore) {
  {
    Peer peer({});
    EXPECT_EQ(peer.ask("area Global\\t_fresh first"), "0");
    Peer second({});
    EXPECT_EQ(second.ask("area Global\\t_fresh second"), std::to_string(ERROR_ALREADY_EXISTS));
    // Only the first peer is killed here; the second ends in its destructor. Both must be gone
    // before the area is made again, or its old text would still be there.
    peer.kill9();
  }  // both ended
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\t_fresh");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto area = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area[0], 0);
  // A view keeps the area alive after its handle is closed.
  CloseHandle(map);
  strcpy(area, "kept");
  Peer peer({});
  // With the handle closed, the view alone keeps the name in use. The peer's "x" then shows up
  // through this view, so both processes map the same memory.
  EXPECT_EQ(peer.ask("area Global\\t_fresh x"), std::to_string(ERROR_ALREADY_EXISTS));
  EXPECT_STREQ(area, "x");
  UnmapViewOfFile(area);
}

// Many threads on events and on a mutex-guarded shared area; built with
// -DTOOLS_TSAN=ON it is the layer's race check.
TEST(Stress, EventsAndSharedArea) {
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\t_stress");
  HANDLE lock = CreateMutexA(nullptr, FALSE, "Global\\t_stress_lock");
  // Auto-reset, and each side sets its event only after the other has answered, so no two sets
  // fall together and none is lost in the 2000 rounds.
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  constexpr int kRounds = 2000, kThreads = 4;
  std::thread ponger([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(WaitForSingleObject(ping, 10000), WAIT_OBJECT_0);
      SetEvent(pong);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      // Each worker has a view of its own, as another loader of the area would.
      auto counter = static_cast<long*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(WaitForSingleObject(lock, 10000), WAIT_OBJECT_0);
        // A plain increment, kept whole by the mutex alone: without it, two workers could read the
        // same value and one count would be lost.
        ++*counter;
        ReleaseMutex(lock);
      }
      UnmapViewOfFile(counter);
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping);
    ASSERT_EQ(WaitForSingleObject(pong, 10000), WAIT_OBJECT_0);
  }
  ponger.join();
  for (auto& w : workers) w.join();
  // Read without the lock, since every worker has been joined. 4 threads of 2000 rounds must give
  // 8000.
  auto counter = static_cast<long*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(*counter, long(kRounds) * kThreads);
  UnmapViewOfFile(counter);
  for (HANDLE h : {map, lock, ping, pong}) CloseHandle(h);
}

}  // namespace
