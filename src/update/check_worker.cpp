#include "update/check_worker.h"

#include <algorithm>

namespace qz3::update {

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
