// The one thread on which Tagscope calls the library. The library keeps its
// connection state process-wide and unguarded, so every call goes through
// here, one at a time and in the order issued; the window's thread only
// issues calls and takes their results, and never waits for a reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tagscope {

class LibraryWorker {
public:
  // Runs a function on the window's thread, later, in the order posted.
  using Post = std::function<void(std::function<void()>)>;

  explicit LibraryWorker(Post post);
  // Calls not yet started are dropped; a call in flight is waited for.
  ~LibraryWorker();
  LibraryWorker(const LibraryWorker &) = delete;
  LibraryWorker &operator=(const LibraryWorker &) = delete;

  // Runs call after every call issued before it, then hands its result to
  // then on the window's thread. Issue from the window's thread only.
  template <typename R> void Run(std::function<R()> call, std::function<void(R &)> then) {
    auto result = std::make_shared<R>();
    Enqueue([call = std::move(call), result] { *result = call(); },
            [then = std::move(then), result] { then(*result); });
  }
  void Run(std::function<void()> call) { Enqueue(std::move(call), {}); }

  // Calls issued, and calls whose result the window has taken (or dropped).
  std::uint64_t issued() const { return issued_; }
  std::uint64_t answered() const { return answered_; }

private:
  struct Job {
    std::function<void()> call;
    std::function<void()> then;
  };
  void Enqueue(std::function<void()> call, std::function<void()> then);
  void Loop();

  Post post_;
  std::uint64_t issued_ = 0;
  std::uint64_t answered_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_; // last: starts when everything above is ready
};

} // namespace tagscope
