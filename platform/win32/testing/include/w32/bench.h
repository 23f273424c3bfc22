// A benchmark's figure is judged against its goal only when the process had
// the processor while it was measured. ProcessorShare takes, over the
// measured stretch, the wall time, the process's processor time and how long
// its threads waited, runnable, for a processor (the kernel's per-thread
// scheduler statistics). A figure taken while the threads waited for more
// than the benchmark's bound is printed and not judged: on a machine busy
// with other work it says nothing about the code measured.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace w32::testing {

class ProcessorShare {
 public:
  // Starts the stretch. otherProcesses: the ids of helper processes the
  // benchmark drives (a driver host, a peer), whose threads' waits count too.
  explicit ProcessorShare(std::vector<int> otherProcesses = {});
  // Ends it (a second call ends it again, later).
  void stop();

  double wallSeconds() const { return wall_; }
  double cpuSeconds() const { return cpu_; }
  // The time the process's threads (and those of the other processes),
  // together, waited for a processor; threads that ended within the stretch
  // are not counted.
  double waitSeconds() const { return wait_; }
  // waitSeconds / wallSeconds.
  double waitShare() const { return wall_ > 0 ? wait_ / wall_ : 0; }
  // True when the threads waited more than `bound` of the wall time.
  bool starved(double bound) const { return waitShare() > bound; }
  // "processor time 1.20 s, waited for a processor 0.05 s (1 %)".
  std::string describe() const;

 private:
  std::vector<int> others_;
  std::chrono::steady_clock::time_point start_;
  double cpuStart_ = 0, waitStart_ = 0;
  double wall_ = 0, cpu_ = 0, wait_ = 0;
};

// Prints the verdict line of a benchmark's goal and gives its exit code: 0
// when the goal holds, 1 when it is missed, 0 with "not judged" when the
// stretch was starved of the processor beyond `bound`.
int JudgeGoal(bool goalHolds, const ProcessorShare& share, double bound);

// The system's load average over the last minute (0 when unknown).
double LoadAverage();
// The processors this process may run on (its affinity).
int AllowedProcessors();
// Why figures taken on a machine with this load are not judged, "" when they
// are: runnable work for half the processors or more (other tests beside)
// leaves the benchmark and its peers waiting for a processor. Read the load
// before the benchmark's own work adds to it.
std::string BusyMachine(double load, int processors);

}  // namespace w32::testing
