#include "time/TimingThread.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnix::time {

namespace {

// The scheduler's attributes of a thread, in the layout of the system call's
// first version (48 bytes); the size field tells the kernel which one it is.
struct SchedulingAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime; // the slice asked, for the ordinary policy
    uint64_t deadline;
    uint64_t period;
};

constexpr uint32_t kOrdinaryPolicy = 0;

bool readAttributes(SchedulingAttributes& attributes)
{
#ifdef SYS_sched_getattr
    attributes = SchedulingAttributes{};
    return syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
#else
    (void)attributes;
    return false;
#endif
}

} // namespace

void keepToDueTimes()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#ifdef SYS_sched_setattr
    // Only a thread of the ordinary policy: its nice value is kept as read.
    SchedulingAttributes attributes;
    if (readAttributes(attributes) && attributes.policy == kOrdinaryPolicy) {
        attributes.size = sizeof attributes;
        attributes.flags = 0;
        attributes.runtime = kDueTimeSliceNanos;
        syscall(SYS_sched_setattr, 0, &attributes, 0);
    }
#endif
}

uint64_t timerSlackNanos()
{
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    return slack > 0 ? static_cast<uint64_t>(slack) : 0;
}

uint64_t sliceNanos()
{
    SchedulingAttributes attributes;
    return readAttributes(attributes) ? attributes.runtime : 0;
}

} // namespace tarnix::time
