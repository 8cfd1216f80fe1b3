// The worker threads of the update checks, with their running mark.
//
// A check runs on a thread of its own. The running mark stops a second start until Reset. Reset
// (a device removed or connected) asks the running check to stop and returns at once; the
// thread is joined later, by a following Start or Reset once it has finished, and at the
// latest by the destructor, which asks every check to stop and waits for it. So a check never
// outlives the object that runs it, and the window never waits for the network.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace qz3::update {

// How much lower than the thread that starts it a check runs (nice, at most 19).
inline constexpr int kBackgroundNice = 10;

class CheckWorker {
 public:
  using Job = std::function<void(std::stop_token stop)>;

  CheckWorker() = default;
  ~CheckWorker();
  CheckWorker(const CheckWorker&) = delete;
  CheckWorker& operator=(const CheckWorker&) = delete;

  // Starts `job` on a new thread, kBackgroundNice below the caller, and sets the running mark; does
  // nothing and returns false when the mark is set. The job stops early, where it can, once `stop`
  // is requested.
  bool Start(Job job);
  // Clears the running mark and asks the running job, if any, to stop.
  void Reset();
  bool running() const { return running_; }

 private:
  struct Thread {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  void JoinFinished();

  bool running_ = false;
  std::vector<Thread> threads_;  // started and not yet joined; the newest last
};

}  // namespace qz3::update
