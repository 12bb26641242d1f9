// The serial line of the simulated readers: a pseudo-terminal whose
// terminal side the host opens like a COM port.
#pragma once

#include <string>

namespace readersim {

class PtyLine {
public:
  // Throws std::runtime_error when no terminal or link can be had. A
  // symlink already at linkPath is replaced; anything else there is refused.
  explicit PtyLine(const std::string &linkPath);
  ~PtyLine();
  PtyLine(const PtyLine &) = delete;
  PtyLine &operator=(const PtyLine &) = delete;

  int MasterFd() const { return master_; }
  const std::string &Path() const { return path_; }
  // Readable when the terminal side was opened or closed; -1 when such
  // notices are not to be had.
  int WatchFd() const { return watch_; }
  // Takes the open/close notices. Returns true when the last user has just
  // closed the line.
  bool TakeNotices();
  // Someone besides the simulator holds the terminal side open. Without
  // notices it is taken to be always so.
  bool HasUser() const { return watch_ < 0 || users_ > 0; }

private:
  void MakeLink(const std::string &linkPath) const;
  bool LinkIsOurs() const;
  void ResetForNextUser() const;

  int master_ = -1;
  int keepOpen_ = -1;
  int watch_ = -1;
  int users_ = 0;
  std::string path_;
  std::string link_;
};

} // namespace readersim
