// A benchmark's figure is judged against its goal only when the process had
// the processor while it was measured. ProcessorShare takes, over the
// measured stretch, the wall time, the process's processor time and how long
// its threads waited for a processor because other work held it. A figure
// taken while the threads waited so beyond the benchmark's bound is printed
// and not judged: on a machine busy with other work it says nothing about the
// code measured.
//
// The kernel's per-thread scheduler statistics give a thread's run-queue time
// (from the moment it is runnable until it runs), but not who held the
// processor meanwhile: that time also holds the run's own threads waiting for
// each other and the wake-up of an idle processor, which on a virtual machine
// takes some tens of microseconds each time; a run whose threads wake tens of
// thousands of times a second sums that to a large share of its time on an
// idle machine. So the run-queue time is counted in the share of the time of
// the processors the process may use that others than this process and its
// helpers held them (the system's per-processor counts, the hypervisor's
// stolen time included): the run's threads wait behind other work about as
// often as a processor is busy with it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace w32::testing {

class ProcessorShare {
 public:
  // Starts the stretch. otherProcesses: the ids of helper processes the
  // benchmark drives (a driver host, a peer), whose threads' waits count too.
  // processors: the processors (numbers) whose time is shared out, by
  // default those the calling thread may run on; a benchmark that keeps its
  // helpers on processors of their own names all of them.
  explicit ProcessorShare(std::vector<int> otherProcesses = {}, std::vector<int> processors = {});
  // Ends it (a second call ends it again, later).
  void stop();

  double wallSeconds() const { return wall_; }
  double cpuSeconds() const { return cpu_; }
  // The time the process's threads (and those of the other processes),
  // together, spent runnable in a run queue; threads that ended within the
  // stretch are not counted.
  double queuedSeconds() const { return queued_; }
  // The share of the allowed processors' time that others than the process
  // and its helpers held them (0 to 1).
  double othersShare() const { return othersShare_; }
  // The time the threads waited for a processor because others held it:
  // queuedSeconds * othersShare.
  double waitSeconds() const { return wait_; }
  // waitSeconds / wallSeconds.
  double waitShare() const { return wall_ > 0 ? wait_ / wall_ : 0; }
  // True when the threads waited more than `bound` of the wall time.
  bool starved(double bound) const { return waitShare() > bound; }
  // "processor time 1.20 s, waited for a processor 0.05 s (1 % of 2.00 s;
  // queued 0.80 s, others had 6 % of the processors)".
  std::string describe() const;

 private:
  std::vector<int> others_;
  std::vector<int> processors_;
  std::chrono::steady_clock::time_point start_;
  double cpuStart_ = 0, queuedStart_ = 0, helpersStart_ = 0, busyStart_ = 0;
  double wall_ = 0, cpu_ = 0, queued_ = 0, othersShare_ = 0, wait_ = 0;
};

// The share of the allowed processors' time that others held: busy is all
// the time those processors ran anything (the stolen time included), own the
// time this run's threads ran, capacity the processors' whole time (wall time
// times their number); 0 when there was none, at most 1.
double OthersShare(double busy, double own, double capacity);

// The busy time, in seconds, of the processors in `allowed` (numbers), from
// the text of the system's per-processor counts (/proc/stat): user, nice,
// system and stolen time; interrupt time is left out, as it serves whoever
// the traffic is for.
double BusySeconds(const std::string& procStat, const std::vector<int>& allowed, long ticksPerSecond);

// Prints the verdict line of a benchmark's goal and gives its exit code: 0
// when the goal holds, 1 when it is missed, 0 with "not judged" when the
// stretch was starved of the processor beyond `bound`.
int JudgeGoal(bool goalHolds, const ProcessorShare& share, double bound);

// Prints the verdict line of a goal judged by the machine's state before the
// run and gives the exit code: "goal met" (0); "goal missed, not judged
// (busy)" (0) when busy says why figures are not judged (BusyMachine, a run in
// the test suite); else "goal missed" (1).
int GoalEnding(bool goalHolds, const std::string& busy);

// The seconds on the steady clock since `since`.
double SecondsSince(std::chrono::steady_clock::time_point since);
// The median of values (the mean of the middle two for an even count, 0 for
// none).
double Median(std::vector<double> values);

// The system's load average over the last minute (0 when unknown).
double LoadAverage();
// The processors this process may run on (its affinity).
int AllowedProcessors();
// Their numbers, in order.
std::vector<int> AllowedProcessorNumbers();
// How many of those processors other work kept busy, on average, over the
// next `seconds` (the system's per-processor counts): the load of the
// processors a benchmark runs on. A benchmark kept to some processors
// (taskset) beside other work on the rest is judged by this, where the load
// average would count that other work too.
double AllowedProcessorsBusy(double seconds);
// Why figures taken on a machine with this load are not judged, "" when they
// are: runnable work for half the processors or more (other tests beside)
// leaves the benchmark and its peers waiting for a processor. Read the load
// before the benchmark's own work adds to it.
std::string BusyMachine(double load, int processors);

}  // namespace w32::testing
