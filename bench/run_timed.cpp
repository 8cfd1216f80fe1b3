// Runs a program a number of times and prints the median wall and CPU time of its runs.
//
//   run_timed [--until PREFIX] [--runs N] LABEL -- PROGRAM [ARG]...
//
// Without --until each run lasts until the program ends (wall from fork to its end, CPU as
// user + system time of the process and its children). With --until a run lasts until the
// program writes a line starting with PREFIX on its standard output; the program is then
// ended with SIGTERM, and the CPU its threads used up to that line is read from /proc. The
// program's standard error goes to /dev/null.
//
// Prints one line: LABEL, runs, median, lowest and highest wall time and the median CPU time.
// A figure to read: nothing passes or fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// CPU time of `pid` so far: the nanoseconds each of its threads has run
// (/proc/PID/task/TID/schedstat), or, where the kernel keeps no such figures, user + system
// time in clock ticks (/proc/PID/stat, fields 14 and 15). Threads that have already ended
// are not in the first figure.
double ProcCpuMs(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  double ns = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(base + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    if (schedstat >> on_cpu) {
      ns += on_cpu;
      any = true;
    }
  }
  if (any) return ns / 1e6;
  std::ifstream stat(base + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');  // the command's name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atoll(field.c_str());
  }
  return static_cast<double>(ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<Run> RunOnce(char** argv, const std::string& until) {
  int out[2];
  if (!until.empty() && pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    dup2(until.empty() ? null : out[1], STDOUT_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  Run run;
  if (!until.empty()) {
    close(out[1]);
    std::string pending;
    bool seen = false;
    char chunk[4096];
    while (!seen) {
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
      for (size_t at = 0, end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
        if (pending.compare(at, until.size(), until) == 0) {
          seen = true;
          break;
        }
      }
    }
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.cpu_ms = ProcCpuMs(pid);
    close(out[0]);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!seen) return std::nullopt;
    return run;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.cpu_ms = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return run;
}

int Usage() {
  std::fprintf(stderr, "Usage: run_timed [--until PREFIX] [--runs N] LABEL -- PROGRAM [ARG]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string until;
  int runs = 11;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--until") == 0 && i + 1 < argc) {
      until = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      break;
    }
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) return Usage();
  const std::string label = argv[i];
  char** program = argv + i + 2;

  std::vector<double> wall, cpu;
  int failed = 0;
  for (int r = 0; r < runs; ++r) {
    if (const auto run = RunOnce(program, until)) {
      wall.push_back(run->wall_ms);
      cpu.push_back(run->cpu_ms);
    } else {
      ++failed;
    }
  }
  if (wall.empty()) {
    std::printf("%-34s no run succeeded (%d failed)\n", label.c_str(), failed);
    return 1;
  }
  std::printf("%-34s %3zu runs  wall %7.1f ms (%6.1f-%6.1f)  cpu %7.1f ms%s\n", label.c_str(),
              wall.size(), Median(wall), *std::min_element(wall.begin(), wall.end()),
              *std::max_element(wall.begin(), wall.end()), Median(cpu),
              failed ? ("  (" + std::to_string(failed) + " failed)").c_str() : "");
  return 0;
}
