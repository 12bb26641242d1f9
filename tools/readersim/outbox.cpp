/*
 * Keeps one connection's outgoing bytes as timed chunks. Add keeps the due times in rising order,
 * so NextDue and Flush need to look only at the front.
 */
#include "outbox.h"

#include <cerrno>
#include <unistd.h>

namespace readersim {

void Outbox::Add(Clock::time_point due, Bytes bytes) {
  if (bytes.empty()) return;
  // After a chunk due at 150 ms, one asked for at 100 ms also waits until 150.
  if (!chunks_.empty() && chunks_.back().due > due) due = chunks_.back().due;
  pendingBytes_ += bytes.size();
  chunks_.push_back(Chunk{due, std::move(bytes)});
}

std::optional<Clock::time_point> Outbox::NextDue() const {
  if (chunks_.empty()) return std::nullopt;
  return chunks_.front().due;
}

bool Outbox::Flush(int fd, Clock::time_point now) {
  blocked_ = false;
  while (!chunks_.empty() && chunks_.front().due <= now) {
    Chunk &c = chunks_.front();
    const ssize_t n = ::write(fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A full fd is no failure: the chunk stays in front with its progress kept.
        blocked_ = true;
        return true;
      }
      return false;
    }
    // If 4 of 10 bytes were taken, the next write starts at byte 4.
    c.sent += static_cast<std::size_t>(n);
    pendingBytes_ -= static_cast<std::size_t>(n);
    if (c.sent == c.bytes.size()) chunks_.pop_front();
  }
  return true;
}

void Outbox::Clear() {
  chunks_.clear();
  pendingBytes_ = 0;
  blocked_ = false;
}

} // namespace readersim
