#include "w32/bench.h"

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace w32::testing {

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

// The sum of the run-queue waits of a process's threads: the second field
// of /proc/<pid>/task/<tid>/schedstat, in nanoseconds.
double ThreadWaitSeconds(const std::string& process) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + process + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long running = 0, waiting = 0;
    if (in >> running >> waiting) total += double(waiting) / 1e9;
  }
  return total;
}

double ThreadWaitSeconds(const std::vector<int>& others) {
  double total = ThreadWaitSeconds("self");
  for (int pid : others) total += ThreadWaitSeconds(std::to_string(pid));
  return total;
}

}  // namespace

ProcessorShare::ProcessorShare(std::vector<int> otherProcesses)
    : others_(std::move(otherProcesses)),
      start_(std::chrono::steady_clock::now()),
      cpuStart_(ProcessCpuSeconds()),
      waitStart_(ThreadWaitSeconds(others_)) {}

void ProcessorShare::stop() {
  wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  cpu_ = ProcessCpuSeconds() - cpuStart_;
  wait_ = ThreadWaitSeconds(others_) - waitStart_;
  if (wait_ < 0) wait_ = 0;  // a thread that waited at the start has ended
}

std::string ProcessorShare::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "processor time %.2f s, waited for a processor %.2f s (%.0f %% of %.2f s)", cpu_,
                wait_, waitShare() * 100, wall_);
  return text;
}

int JudgeGoal(bool goalHolds, const ProcessorShare& share, double bound) {
  if (share.starved(bound)) {
    std::printf("not judged: the process waited for a processor beyond %.0f %% of the stretch (%s)\n", bound * 100,
                share.describe().c_str());
    return 0;
  }
  std::printf("%s (%s)\n", goalHolds ? "goal held" : "goal MISSED", share.describe().c_str());
  return goalHolds ? 0 : 1;
}

}  // namespace w32::testing
