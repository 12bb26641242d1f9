/*
 * Writes one text line per push to a file kept open for the object's life; with an empty path the
 * file stays null and every call returns at once.
 */
#include "push_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace readersim {

PushLog::PushLog(const std::string &path) {
  if (path.empty()) return;
  // An existing file is emptied; "e" sets close-on-exec.
  file_ = std::fopen(path.c_str(), "we");
  if (file_ == nullptr)
    throw std::runtime_error("cannot write push log " + path + ": " + std::strerror(errno));
}

PushLog::~PushLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void PushLog::Pushed(Clock::time_point when, std::size_t reads) {
  if (file_ == nullptr) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  std::fprintf(file_, "%lld %zu\n", static_cast<long long>(ns.count()), reads);
}

} // namespace readersim
