// One connection attempt of a page run off the GUI thread: the attempt runs
// on a thread of its own while the GUI thread keeps dispatching (painting,
// Cancel), and the caller gets its result only once the thread has ended, so
// nothing the attempt uses can be destroyed under it.
#pragma once

#include <functional>

class ConnectionWorker {
public:
    // Runs attempt on a worker thread, dispatches the GUI thread's messages
    // until it has ended, joins it and returns its result.
    static int Run(const std::function<int()>& attempt);
    // True while an attempt runs (on any page).
    static bool Busy();
};
