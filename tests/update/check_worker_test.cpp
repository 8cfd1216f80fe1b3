// The checks' worker threads run below the thread that starts them.
#include "update/check_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace qz3::test {
namespace {

int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(CheckWorker, AJobRunsBelowTheThreadThatStartsIt) {
  // The starting thread's nice, and the job's: kBackgroundNice more, never past 19. Each
  // starting thread is a new one, so the test's own priority stays as it was.
  const struct {
    int starter;
    int job;
  } cases[] = {{0, update::kBackgroundNice}, {5, 5 + update::kBackgroundNice}, {15, 19}, {19, 19}};
  for (const auto& c : cases) {
    int base = 0;
    int job = -1;
    std::thread starter([&] {
      // Raising one's own nice needs no privilege. A run already at a higher nice starts
      // there, and its job is expected kBackgroundNice above that.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::max(c.starter, OwnNice()));
      base = OwnNice();
      update::CheckWorker worker;
      std::promise<int> job_nice;
      auto got = job_nice.get_future();
      if (!worker.Start([&](std::stop_token) { job_nice.set_value(OwnNice()); })) return;
      if (got.wait_for(std::chrono::seconds(30)) == std::future_status::ready) job = got.get();
    });
    starter.join();
    const int expected = base == c.starter ? c.job : std::min(base + update::kBackgroundNice, 19);
    EXPECT_EQ(job, expected) << "started at nice " << base;
  }
}

}  // namespace
}  // namespace qz3::test
