/*
 * Runs the simulator on one thread around poll. Each pass moves the tags on, queues the reports
 * that are due, writes what can go out, removes ended connections and then sleeps until an event
 * or the next due time. Requests go through ReadFrom, Answer and Deliver, reports through PushDue
 * and Deliver; both end in the connection's outbox, so neither path writes to a descriptor itself.
 * A connection that is to end is merely marked closing, and DropClosed erases it before the poll
 * list is built, which keeps references and list positions valid during a pass.
 */
#include "sim_loop.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace readersim {

namespace {

// A host that does not read gets what a UART driver would have buffered for
// it, not an ever-growing pile of old reports or replies.
constexpr std::size_t kMaxBacklog = 4096;
constexpr Millis kQuietAfterReply{100};
constexpr Millis kLongestSleep{1000};

std::uint64_t SeedFrom(const SimOptions &o) {
  if (o.seed) return *o.seed;
  return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
}

// The tags named, as read at start, or the default ones.
std::vector<Uid> FixedTags(const SimOptions &o) { return o.tagsNamed ? o.tags : DefaultTags(); }

// Cuts wire into pieces of equal size, rounded up, with the rest in the last one: 10 bytes in 4
// give 3, 3, 3 and 1. Rounding can yield fewer pieces than asked, as 5 bytes in 4 give 2, 2 and 1,
// so callers must go by the size of the result.
std::vector<Bytes> Pieces(const Bytes &wire, std::size_t count) {
  // At least 1, as count is divided by below; the inner max keeps the clamp's bounds in order when
  // wire is empty, which then gives no pieces.
  count = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(wire.size(), 1));
  std::vector<Bytes> pieces;
  const std::size_t size = (wire.size() + count - 1) / count;
  for (std::size_t at = 0; at < wire.size(); at += size) {
    const auto end = std::min(wire.size(), at + size);
    pieces.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at),
                        wire.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pieces;
}

// Each part brings its own leading space, so the prefix can be joined straight on: "fault: refused
// delayed 90ms". No fault gives an empty note.
std::string FaultNote(const FaultChoice &f) {
  std::string note;
  if (f.badCheck) note += " bad-check";
  if (f.refuse) note += " refused";
  if (f.delay.count() > 0) note += " delayed " + std::to_string(f.delay.count()) + "ms";
  if (!f.gaps.empty()) note += " split in " + std::to_string(f.gaps.size() + 1);
  return note.empty() ? note : "fault:" + note;
}

} // namespace

// The options are held by reference and must outlive the loop. Members are set up in the order the
// class declares them, so random_ is seeded before faults_ is given it.
SimLoop::SimLoop(const SimOptions &options, PtyLine *pty, int listener, int stopFd,
                 PushLog &pushLog)
    : options_(options), pty_(pty), listener_(listener), stopFd_(stopFd), log_(options.verbose),
      random_(SeedFrom(options)), tagsFiles_(options.tagSources, FixedTags(options), Clock::now()),
      faults_(options.faults, random_), pushLog_(pushLog) {
  // The readers come before the tags, because SetFixedTags deals the list out by the number of
  // readers.
  for (const std::uint16_t id : options.ids)
    readers_.emplace_back(id, options.settings);
  if (options.randomNamed) {
    const std::size_t populations = options.ownTags ? readers_.size() : 1;
    for (std::size_t i = 0; i < populations; ++i)
      tags_.emplace_back(options.randomTags, options.churnPerSecond, random_, Clock::now());
  } else {
    SetFixedTags(tagsFiles_.Current());
  }
  // Due at once, so active readers report in the first pass.
  nextPush_.assign(readers_.size(), Clock::now());
  nextCount_ = options.countFrom.value_or(0);
  // The terminal goes in first and DropClosed leaves it alone, so it stays at the front of the
  // list; Run relies on that when the line is released.
  if (pty_ != nullptr) {
    Connection c;
    c.fd = pty_->MasterFd();
    c.name = "pty";
    connections_.push_back(std::move(c));
  }
}

// The terminal's descriptor belongs to PtyLine, which closes it itself.
SimLoop::~SimLoop() {
  for (const Connection &c : connections_) {
    if (c.isTcp) close(c.fd);
  }
}

void SimLoop::SetFixedTags(const std::vector<Uid> &tags) {
  tags_.clear();
  if (!options_.ownTags) {
    tags_.emplace_back(tags);
    return;
  }
  // Tag k goes to reader k modulo the number of readers: of 5 tags, reader 0 of 2 gets tags 0, 2
  // and 4. A reader left without tags still gets an empty population, so that positions in tags_
  // match those in readers_.
  std::vector<std::vector<Uid>> dealt(readers_.size());
  for (std::size_t k = 0; k < tags.size(); ++k)
    dealt[k % dealt.size()].push_back(tags[k]);
  for (auto &share : dealt)
    tags_.emplace_back(std::move(share));
}

// The reference leads into tags_, which a reread of the tags files rebuilds, so it must not be
// kept across AdvanceTags.
const std::vector<Uid> &SimLoop::TagsOf(std::size_t i) const {
  return tags_[tags_.size() == 1 ? 0 : i].Uids();
}

void SimLoop::AdvanceTags(Clock::time_point now) {
  for (TagPopulation &p : tags_)
    p.Advance(now);
  if (const auto reread = tagsFiles_.Check(now)) SetFixedTags(*reread);
}

Reader *SimLoop::Addressed(const Connection &c, std::uint16_t address) {
  // A networked reader is the only one at its end of the connection; the
  // host's requests carry ADDR 1 whatever the reader's ID.
  if (c.isTcp || address == 0) return &readers_.front();
  // With a repeated ID the first reader answers. The pointer stays good because readers_ does not
  // grow after construction.
  const auto it = std::find_if(readers_.begin(), readers_.end(),
                               [address](const Reader &r) { return r.Id() == address; });
  return it == readers_.end() ? nullptr : &*it;
}

void SimLoop::Answer(Connection &c, const Request &request) {
  Reader *reader = Addressed(c, request.address);
  if (reader == nullptr) {
    log_.Note(c.name, "no reader at address " + std::to_string(request.address));
    return;
  }
  // Tested before Handle, so a set command dropped here leaves the reader unchanged too. The new
  // reply's size is not counted: with exactly 4096 bytes waiting, one more reply is still queued.
  if (c.outbox.PendingBytes() > kMaxBacklog) {
    // The host keeps asking but does not read: like a reader's full UART,
    // the line takes no more until it drains.
    log_.Note(c.name, "reply dropped: " + std::to_string(c.outbox.PendingBytes()) +
                          " bytes already wait for the host");
    return;
  }
  const Clock::time_point now = Clock::now();
  AdvanceTags(now);
  OutgoingUnit unit;
  // The pointer's distance from the start of readers_ is the reader's index, which picks its tags.
  unit.frame = reader->Handle(request, TagsOf(static_cast<std::size_t>(reader - readers_.data())));
  Deliver(c, unit, true, now);
}

// Queues one reply or report with the faults drawn for it. The reader has already carried out the
// request by then, so a reply dropped here still leaves its command in force.
void SimLoop::Deliver(Connection &c, const OutgoingUnit &unit, bool isReply,
                      Clock::time_point now) {
  const FaultChoice f = faults_.Draw();
  if (f.drop) {
    log_.Note(c.name, std::string("fault: ") + (isReply ? "reply" : "report") + " dropped");
    return;
  }
  if (isReply && f.close && c.isTcp) {
    log_.Note(c.name, "fault: connection closed instead of replying");
    // Marked, not closed, as callers still hold the reference. FlushAll skips a closing
    // connection, so what it had queued is not sent.
    c.closing = true;
    return;
  }
  const Bytes wire = Render(unit, f);
  // Runs on from piece to piece: a delay of 100 ms and gaps of 5 and 10 ms put the pieces at 100,
  // 105 and 115 ms. Garbage takes the first of these times and is queued ahead of the frame.
  Clock::time_point at = now + f.delay;
  if (!f.garbage.empty()) {
    log_.Sent(c.name, f.garbage, "fault: garbage");
    c.outbox.Add(at, f.garbage);
  }
  log_.Sent(c.name, wire, FaultNote(f));
  const std::vector<Bytes> pieces = Pieces(wire, f.gaps.size() + 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) at += f.gaps[i - 1];
    c.outbox.Add(at, pieces[i]);
  }
  // Counted from the last piece, so a split or delayed reply is not followed too closely by a
  // report; max keeps a later end set before.
  if (isReply) c.quietUntil = std::max(c.quietUntil, at + kQuietAfterReply);
}

bool SimLoop::TakesPush(Connection &c, Clock::time_point now) {
  // Neither this nor an unused line counts as a dropped push; only a full backlog does.
  if (c.closing || now < c.quietUntil) return false;
  // A serial line with nobody listening loses what is sent on it.
  if (!c.isTcp && !pty_->HasUser()) return false;
  if (c.outbox.PendingBytes() > kMaxBacklog) {
    // Like a reader's full UART: what the host does not read is lost. A
    // test that counts reads must be able to tell this from a loss of its
    // own, so it is said (at exit always, as it happens with --verbose).
    if (c.pushesDropped++ == 0) {
      log_.Note(c.name, "pushes dropped: " + std::to_string(c.outbox.PendingBytes()) +
                            " bytes already wait for the host");
    }
    ++pushesDropped_;
    return false;
  }
  // The first push taken again ends the stretch: its count is told and reset, while pushesDropped_
  // goes on adding up for the exit message.
  if (c.pushesDropped > 0) {
    log_.Note(c.name, "pushes resumed after " + std::to_string(c.pushesDropped) + " dropped");
    c.pushesDropped = 0;
  }
  return true;
}

void SimLoop::PushDue(Clock::time_point now) {
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    if (now < nextPush_[i]) continue;
    // Counted from now and not from the missed time, so a late pass is followed by one push and
    // not by a burst. It moves on even when no host takes the push.
    nextPush_[i] = now + PushPeriod(readers_[i], options_.intervalOverride);
    // Pointers into connections_ hold here, as nothing is erased from the list while pushing.
    std::vector<Connection *> hosts;
    for (Connection &c : connections_) {
      // A networked reader is alone on its connection.
      if (c.isTcp && i != 0) continue;
      if (TakesPush(c, now)) hosts.push_back(&c);
    }
    std::vector<Uid> counted;
    if (options_.countFrom) {
      // A number is used up only when someone is there to receive it.
      if (hosts.empty() ||
          readers_[i].WorkModeByte() == static_cast<std::uint8_t>(WorkMode::Passive))
        continue;
      // One number per push, shared by all hosts and drawn on by all readers in turn; after
      // FFFFFFFF it wraps to 0.
      const std::uint32_t n = nextCount_++;
      counted.push_back({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    const std::vector<Uid> &uids = options_.countFrom ? counted : TagsOf(i);
    const std::vector<OutgoingUnit> units = ReportsFor(readers_[i], uids);
    // One line per push however many hosts take it, written before faults are drawn, so a report
    // that Deliver drops is logged as well.
    if (!hosts.empty() && !units.empty()) pushLog_.Pushed(now, uids.size());
    for (Connection *c : hosts) {
      for (const OutgoingUnit &u : units)
        Deliver(*c, u, false, now);
    }
  }
}

// Reads until the descriptor has no more, which needs it to be non-blocking, and then handles each
// complete frame. A partial frame stays in the cutter for the next call.
void SimLoop::ReadFrom(Connection &c) {
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(c.fd, buf, sizeof buf);
    if (n > 0) {
      c.cutter.Feed(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The terminal outlives its hosts, so an end or error there just stops the reading.
    if (c.isTcp) {
      log_.Note(c.name, "client closed");
      c.closing = true;
    }
    break;
  }
  while (auto wire = c.cutter.Next()) {
    log_.Received(c.name, *wire);
    // The host waits for the reply; a report now would spoil it.
    c.quietUntil = std::max(c.quietUntil, Clock::now() + kQuietAfterReply);
    if (const auto request = ParseRequest(*wire)) {
      Answer(c, *request);
    } else {
      log_.Note(c.name, "ignored: bad LEN or check byte");
    }
  }
}

void SimLoop::FlushAll(Clock::time_point now) {
  for (Connection &c : connections_) {
    // A blocked outbox waits for POLLOUT, on which Run flushes it.
    if (c.closing || c.outbox.Blocked()) continue;
    if (!c.outbox.Flush(c.fd, now)) {
      if (c.isTcp)
        c.closing = true;
      else
        c.outbox.Clear();
    }
  }
}

void SimLoop::DropClosed() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->closing && it->isTcp) {
      log_.Note(it->name, "connection closed");
      close(it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

// New clients go to the end of the list, which keeps the earlier connections in step with the poll
// entries in Run.
void SimLoop::AcceptClients() {
  for (;;) {
    const int fd = AcceptClient(listener_);
    if (fd < 0) return;
    Connection c;
    c.isTcp = true;
    c.fd = fd;
    c.name = "tcp#" + std::to_string(++clientsAccepted_);
    log_.Note(c.name, "client connected");
    connections_.push_back(std::move(c));
  }
}

// Finds the earliest of the next tags-file check, the pushes of readers in an active mode and the
// queued pieces, at most a second ahead. With 1.2 ms to go it returns 2.
int SimLoop::PollTimeoutMs(Clock::time_point now) const {
  Clock::time_point wake = now + kLongestSleep;
  if (tagsFiles_.Watching()) wake = std::min(wake, tagsFiles_.NextCheck());
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    if (readers_[i].WorkModeByte() != static_cast<std::uint8_t>(WorkMode::Passive)) {
      wake = std::min(wake, nextPush_[i]);
    }
  }
  for (const Connection &c : connections_) {
    if (c.outbox.Blocked()) continue; // woken by POLLOUT instead
    if (const auto due = c.outbox.NextDue()) wake = std::min(wake, *due);
  }
  if (wake <= now) return 0;
  // Round up: waking a moment early would only spin.
  return static_cast<int>(std::chrono::ceil<Millis>(wake - now).count());
}

void SimLoop::Run() {
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    // Tags move first so that reports carry the current ones, and pushes come before the flush so
    // that undelayed ones leave in this pass.
    AdvanceTags(now);
    PushDue(now);
    FlushAll(now);
    DropClosed();

    std::vector<pollfd> fds;
    fds.push_back({stopFd_, POLLIN, 0});
    // Each optional entry's place is noted before it is added, so two equal places mean it is
    // absent: with a watch and a listener but no stdin, stdinAt and watchAt are both 1, listenAt
    // is 2 and connectionsAt is 3.
    const std::size_t stdinAt = fds.size();
    if (options_.exitOnStdinEof) fds.push_back({STDIN_FILENO, POLLIN, 0});
    const std::size_t watchAt = fds.size();
    if (pty_ != nullptr && pty_->WatchFd() >= 0) fds.push_back({pty_->WatchFd(), POLLIN, 0});
    const std::size_t listenAt = fds.size();
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    const std::size_t connectionsAt = fds.size();
    for (const Connection &c : connections_) {
      const short events = static_cast<short>(POLLIN | (c.outbox.Blocked() ? POLLOUT : 0));
      fds.push_back({c.fd, events, 0});
    }

    // The clock is read again, so time spent on this pass is not slept a second time.
    const int ready = poll(fds.data(), fds.size(), PollTimeoutMs(Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Complain("poll failed");
      return;
    }
    if (fds[0].revents != 0) stop_ = true;
    if (options_.exitOnStdinEof && fds[stdinAt].revents != 0) {
      char b[256];
      // Input is read and thrown away; end of file or an error ends the loop.
      if (read(STDIN_FILENO, b, sizeof b) <= 0) stop_ = true;
    }
    if (watchAt < listenAt && fds[watchAt].revents != 0 && pty_->TakeNotices()) {
      // What was queued for the host that left would go to the next one.
      connections_.front().outbox.Clear();
      log_.Note("pty", "line released");
    }
    if (listener_ >= 0 && fds[listenAt].revents != 0) AcceptClients();
    std::size_t k = connectionsAt;
    for (Connection &c : connections_) {
      if (k >= fds.size()) break; // accepted during this pass: polled next time
      const short revents = fds[k++].revents;
      // FlushAll passes over blocked outboxes, so they are written here.
      if ((revents & POLLOUT) != 0) c.outbox.Flush(c.fd, Clock::now());
      // Hang-up and error also lead to a read, whose result marks a client as closing.
      if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadFrom(c);
    }
  }
  if (pushesDropped_ > 0) {
    Complain(std::to_string(pushesDropped_) + " push(es) dropped: the host left more than " +
             std::to_string(kMaxBacklog) + " bytes unread");
  }
}

} // namespace readersim
