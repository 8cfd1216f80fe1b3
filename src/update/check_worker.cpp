#include "update/check_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qz3::update {
namespace {

// A check is background work: on a busy machine the window's first frame and the device's
// bring-up, which run while the first check loads its HTTP library and asks the service, come
// first. On Linux the priority of a thread id is that thread's alone.
void RunInBackground() {
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(nice + kBackgroundNice, 19));
}

}  // namespace

CheckWorker::~CheckWorker() {
  for (auto& t : threads_) t.thread.request_stop();
  threads_.clear();  // each jthread joins
}

void CheckWorker::JoinFinished() {
  std::erase_if(threads_, [](const Thread& t) { return t.finished->load(); });
}

bool CheckWorker::Start(Job job) {
  JoinFinished();
  if (running_) return false;
  running_ = true;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(
      {finished, std::jthread([job = std::move(job), finished](std::stop_token stop) {
         RunInBackground();
         job(stop);
         finished->store(true);
       })});
  return true;
}

void CheckWorker::Reset() {
  running_ = false;
  for (auto& t : threads_) t.thread.request_stop();
  JoinFinished();
}

}  // namespace qz3::update
