/*
 * Moves jobs from the window's thread through a mutex-guarded queue to one looping thread, which
 * runs each call and posts its follow-up back.
 */
#include "LibraryWorker.h"

namespace tagscope {

LibraryWorker::LibraryWorker(Post post) : post_(std::move(post)), thread_([this] { Loop(); }) {}

LibraryWorker::~LibraryWorker() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so Loop cannot miss it between testing its condition and going to sleep.
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void LibraryWorker::Enqueue(std::function<void()> call, std::function<void()> then) {
  ++issued_;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(call), std::move(then)});
  }
  wake_.notify_one();
}

void LibraryWorker::Loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The lock is released by now, so Enqueue can add jobs while a long call runs.
    job.call();
    // answered_ belongs to the window's thread, so it is counted there.
    post_([this, then = std::move(job.then)] {
      if (then) then();
      ++answered_;
    });
  }
}

} // namespace tagscope
