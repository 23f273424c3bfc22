#pragma once
// Threads whose work is due at a moment: the task dispatcher and the
// channels' send threads.

#include <cstdint>

namespace tarnix::time {

// Makes the calling thread keep to its due times. Its timed sleeps end when
// asked, not up to the system's default slack (50 us) later to be batched with
// other timers; and it asks the scheduler for a short slice, so that when it
// wakes on a processor running another thread it takes the processor at once
// instead of waiting out that thread's slice (some 3 ms on a machine of eight
// processors), which made a periodic send's late runs. Both hold for the
// calling thread only, need no privilege, and are left as they were where the
// system has neither.
void keepToDueTimes();

// The calling thread's timer slack and scheduling slice in nanoseconds, 0 when
// the system does not say.
uint64_t timerSlackNanos();
uint64_t sliceNanos();

// The slice asked (0.1 ms, the shortest the scheduler takes).
constexpr uint64_t kDueTimeSliceNanos = 100000;

} // namespace tarnix::time
