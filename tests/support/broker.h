// A real mosquitto for one test: its own configuration in a temporary
// directory, a free port on 127.0.0.1, killed and restarted on that same
// port when a test takes the broker away.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zqtest {

// A temporary directory, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  // Writes text to name and returns its path.
  std::string Write(const std::string &name, const std::string &text) const;

private:
  std::string path_;
};

struct BrokerTls {
  std::string caFile, certFile, keyFile; // the server's
  std::string passwordFile;              // mosquitto_passwd format
};

class Broker {
public:
  // Plain listener without authentication, or TLS with users when tls is
  // given. Throws std::runtime_error when mosquitto does not come up.
  explicit Broker(const BrokerTls *tls = nullptr);
  ~Broker();
  Broker(const Broker &) = delete;
  Broker &operator=(const Broker &) = delete;

  int port() const { return port_; }
  std::string url() const;
  void Kill(); // SIGKILL: no goodbye to any client
  // SIGSTOP: connections stay open and what clients send waits unanswered
  // (Kill or Restart ends it).
  void Freeze();
  // Same port and configuration; sessions and retained messages as last
  // saved (at most a second old).
  void Restart();
  // Waits (up to 10 s) until the broker has saved its sessions after this
  // call, so that a Kill keeps what they were now; false on time-out.
  bool AwaitSave();

private:
  void Launch();
  TempDir dir_;
  bool tls_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A test CA and a server certificate it signed, made with openssl in dir:
// subjectAltName san (e.g. "IP:127.0.0.1") and common name cn. Throws
// std::runtime_error when openssl fails.
struct TestPki {
  std::string caFile, caKeyFile, certFile, keyFile;
};
TestPki MakeTestPki(const TempDir &dir, const std::string &san, const std::string &cn);

// A CA of its own in dir that signed nothing: a client that trusts it alone
// refuses every test broker's certificate. Returns its certificate file;
// throws std::runtime_error when openssl fails.
std::string MakeStrangerCa(const TempDir &dir);

// A loopback port nobody listens on at the moment.
int FreePort();

// Whether something accepts connections on 127.0.0.1:port.
bool Accepts(int port);

// Starts a program (searched in PATH) with stdout and stderr appended to
// outputFile; -1 when it cannot.
pid_t StartProgram(const std::vector<std::string> &argv, const std::string &outputFile);

// Runs a program to completion, its output discarded; returns its exit status, or -1.
int RunProgram(const std::vector<std::string> &argv);

} // namespace zqtest
