/*
 * Measures how much processor time a benchmark got, and how much of the processors others took, so
 * that a missed goal on a busy machine need not count. The figures come from /proc, the affinity
 * mask and the process's CPU clock. A ProcessorShare reads them all when it is made, and stop()
 * reads them again and keeps the differences; describe() and JudgeGoal report those, so stop() has
 * to come first. GoalEnding is the simpler judge, which takes a ready-made text on why the machine
 * was busy.
 */
#include <w32/bench.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace w32::testing {

// The first field, the average over one minute. A file that cannot be read gives 0, which
// BusyMachine takes as an idle machine.
double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

int AllowedProcessors() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Busy begins at half the processors: with 8 of them a load of 3.9 gives "" and 4.0 gives the
// text. GoalEnding takes an empty text as no excuse for a miss.
std::string BusyMachine(double load, int processors) {
  if (load < 0.5 * double(processors)) return std::string();
  char text[96];
  std::snprintf(text, sizeof text, "the machine was busy, load %.1f on %d processors", load, processors);
  return text;
}

namespace {

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The sums of the run times and run-queue waits of a process's threads: the
// first two fields of /proc/<pid>/task/<tid>/schedstat, in nanoseconds.
struct ThreadTimes {
  double running = 0, queued = 0;
};

// Adds to total rather than replacing it, so that several processes can be summed. A process that
// has gone adds nothing, and neither does a thread that ends between the listing and the read. The
// kernel lists living threads only, so a later sum can be smaller than an earlier one.
void AddThreadTimes(const std::string& process, ThreadTimes& total) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + process + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long running = 0, waiting = 0;
    if (in >> running >> waiting) {
      total.running += double(running) / 1e9;
      total.queued += double(waiting) / 1e9;
    }
  }
}

ThreadTimes HelperTimes(const std::vector<int>& helpers) {
  ThreadTimes total;
  for (int pid : helpers) AddThreadTimes(std::to_string(pid), total);
  return total;
}

double QueuedSeconds(const std::vector<int>& helpers) {
  ThreadTimes total = HelperTimes(helpers);
  AddThreadTimes("self", total);
  return total.queued;
}

double ProcessorsBusySeconds(const std::vector<int>& processors) {
  std::ifstream in("/proc/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return BusySeconds(text, processors, sysconf(_SC_CLK_TCK));
}

}  // namespace

// Empty when the mask cannot be read; the busy time and the capacity worked out from it are then
// 0, and OthersShare answers 0.
std::vector<int> AllowedProcessorNumbers() {
  std::vector<int> out;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) out.push_back(cpu);
  return out;
}

// The result is a number of processors, not a fraction: 3 s of processor time counted over a
// stretch of 1.5 s gives 2.0. The call blocks for the given seconds.
double AllowedProcessorsBusy(double seconds) {
  const std::vector<int> processors = AllowedProcessorNumbers();
  // The stretch spans both reads of the counts: on a loaded machine a read
  // can wait, and the processors' time counted meanwhile belongs to it.
  const auto start = std::chrono::steady_clock::now();
  const double before = ProcessorsBusySeconds(processors);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double after = ProcessorsBusySeconds(processors);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return wall > 0 ? std::max(0.0, after - before) / wall : 0;
}

// With 6 s busy, 2 s of them our own, and a capacity of 8 s, the others had 0.5. The clamp is
// needed because busy is counted in whole ticks and own in nanoseconds, so that over a short
// stretch own can exceed busy.
double OthersShare(double busy, double own, double capacity) {
  if (capacity <= 0) return 0;
  return std::clamp((busy - own) / capacity, 0.0, 1.0);
}

double BusySeconds(const std::string& procStat, const std::vector<int>& allowed, long ticksPerSecond) {
  if (ticksPerSecond <= 0) return 0;
  std::istringstream lines(procStat);
  std::string line;
  unsigned long long ticks = 0;
  while (std::getline(lines, line)) {
    // "cpu3 user nice system idle iowait irq softirq steal guest guest_nice";
    // the line of all processors ("cpu  ...") is not one of them.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    int cpu = -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    // Four matches are the processor's number, user, nice and system; fields missing after these
    // stay 0.
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                    &iowait, &irq, &softirq, &steal) < 4)
      continue;
    if (std::find(allowed.begin(), allowed.end(), cpu) == allowed.end()) continue;
    // Idle, iowait and the interrupt times are left out. "cpu3 100 0 50 800 20 5 5 10" adds 100 +
    // 0 + 50 + 10 = 160 ticks, which is 1.6 s at 100 ticks per second.
    ticks += user + nice + system + steal;
  }
  return double(ticks) / double(ticksPerSecond);
}

// The start readings use others_ and processors_, and members are initialised in the order the
// class declares them, so these two must be declared before the readings. An empty processors
// means those this process may run on.
ProcessorShare::ProcessorShare(std::vector<int> otherProcesses, std::vector<int> processors)
    : others_(std::move(otherProcesses)),
      processors_(processors.empty() ? AllowedProcessorNumbers() : std::move(processors)),
      start_(std::chrono::steady_clock::now()),
      cpuStart_(ProcessCpuSeconds()),
      queuedStart_(QueuedSeconds(others_)),
      helpersStart_(HelperTimes(others_).running),
      busyStart_(ProcessorsBusySeconds(processors_)) {}

void ProcessorShare::stop() {
  wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  cpu_ = ProcessCpuSeconds() - cpuStart_;
  queued_ = std::max(0.0, QueuedSeconds(others_) - queuedStart_);  // below 0: a thread that had waited ended
  // Kept at 0 or above for the same reason as queued_: a helper's ended thread takes its time out
  // of the sum.
  const double helpers = std::max(0.0, HelperTimes(others_).running - helpersStart_);
  othersShare_ =
      OthersShare(ProcessorsBusySeconds(processors_) - busyStart_, cpu_ + helpers, wall_ * double(processors_.size()));
  // Threads also queue behind threads of their own process, so only the others' part of the
  // queueing counts as waiting: 2 s queued while others had 50 % of the processors gives 1 s.
  wait_ = queued_ * othersShare_;
}

std::string ProcessorShare::describe() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "processor time %.2f s, waited for a processor %.2f s (%.0f %% of %.2f s; queued %.2f s, others had "
                "%.0f %% of the processors)",
                cpu_, wait_, waitShare() * 100, wall_, queued_, othersShare_ * 100);
  return text;
}

// Starvation is tested first, so a goal that held is also reported as not judged. Only a judged
// miss returns 1.
int JudgeGoal(bool goalHolds, const ProcessorShare& share, double bound) {
  if (share.starved(bound)) {
    std::printf("not judged: the process waited for a processor beyond %.0f %% of the stretch (%s)\n", bound * 100,
                share.describe().c_str());
    return 0;
  }
  std::printf("%s (%s)\n", goalHolds ? "goal held" : "goal MISSED", share.describe().c_str());
  return goalHolds ? 0 : 1;
}

// Unlike in JudgeGoal, a goal that holds counts even on a busy machine; busy only excuses a miss.
int GoalEnding(bool goalHolds, const std::string& busy) {
  if (goalHolds) {
    std::printf("goal met\n");
    return 0;
  }
  if (!busy.empty()) {
    std::printf("goal missed, not judged (%s)\n", busy.c_str());
    return 0;
  }
  std::printf("goal missed\n");
  return 1;
}

double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Sorts its own copy, so the caller's order stays. 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5; no values
// give 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace w32::testing
