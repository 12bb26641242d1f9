// The far end of a pseudo-terminal, playing the reader's side of a serial
// line in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

class PtyPeer {
public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer &) = delete;
  PtyPeer &operator=(const PtyPeer &) = delete;

  // Device path of the terminal side, which the library opens.
  const std::string &path() const { return path_; }
  void write(const std::vector<std::uint8_t> &bytes) const;
  // Reads what arrives until `quiet` passes with nothing new, or `limit`.
  std::vector<std::uint8_t> read(std::chrono::milliseconds quiet = std::chrono::milliseconds(20),
                                 std::chrono::milliseconds limit = std::chrono::seconds(2)) const;
  // Reads until n bytes have arrived or limit passes.
  std::vector<std::uint8_t> readExactly(std::size_t n, std::chrono::milliseconds limit =
                                                           std::chrono::seconds(2)) const;
  int masterFd() const { return master_; }
  // Closes the reader's side for good, as a pulled USB adapter or an ended
  // simulator does: the kernel hangs up the terminal side.
  void hangUp();

private:
  int master_ = -1;
  int keepOpen_ = -1; // our own handle on the terminal side, so it never hangs up
  std::string path_;
};

// Points COM<n> at path for the library (ZQ83K_COM<n>) while it lives.
class ComOverride {
public:
  ComOverride(int n, const std::string &path);
  ~ComOverride();
  ComOverride(const ComOverride &) = delete;
  ComOverride &operator=(const ComOverride &) = delete;

private:
  std::string name_;
};

std::string Hex(const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> Bytes(const char *hex); // "02 00 06 ..."

} // namespace zqtest
