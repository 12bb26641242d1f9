/*
 * Runs a real mosquitto as a child process for tests and supplies what that takes: temporary
 * directories, a free loopback port, helper programs and certificates made with openssl. A Broker
 * picks its port once, writes its configuration into its own directory and launches; Restart
 * reuses both, so the url stays valid and saved sessions are found again. Launch returns only when
 * the port accepts connections. pid_ is what the process control methods share: above zero while
 * there is a child to signal and reap, -1 otherwise. Setup failures are thrown as runtime_error.
 */
#include "broker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zqtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zqgate-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code does not report failures by throwing, which in a destructor
  // would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string &name, const std::string &text) const {
  const std::string p = File(name);
  // The stream is a temporary that closes at the end of this statement, so the text is on file
  // before a caller hands the path to another program.
  std::ofstream(p) << text;
  return p;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0, which asks the kernel to choose a port; getsockname then tells which one
  // it took.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  // The port must be released for the broker to bind it. From here on nothing reserves it.
  close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

pid_t StartProgram(const std::vector<std::string> &args, const std::string &outputFile) {
  // The pointers borrow the strings in args, which outlive the spawn call. The cast is needed
  // because posix_spawnp takes char * entries; the closing null marks the end of the list.
  std::vector<char *> argv;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: stdout is opened on the file first and stderr then copied from it. The
  // other way round stderr would stay on the parent's. O_APPEND keeps the log of earlier launches
  // when the broker is restarted.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // Looks the program up in PATH and returns an error number instead of setting errno. On success
  // the caller owns the child and has to wait for it.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int RunProgram(const std::vector<std::string> &argv) {
  const pid_t pid = StartProgram(argv, "/dev/null");
  if (pid < 0) return -1;
  int status = 0;
  // A signal may interrupt the wait while the child still runs; giving up then would leave it
  // unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and gives -1, the same as one that did not start,
  // so callers need only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Broker::Broker(const BrokerTls *tls) : tls_(tls != nullptr) {
  port_ = FreePort();
  // Persistence with a short autosave: the test subscribers' sessions
  // outlive a SIGKILL of the broker, so what the gateway sends after the
  // restart is queued for them even before they are back.
  std::string conf = "listener " + std::to_string(port_) +
                     " 127.0.0.1\n"
                     "persistence true\n"
                     "persistence_location " +
                     dir_.path() +
                     "/\n"
                     "autosave_interval 1\n"
                     "max_queued_messages 0\n"
                     "log_type error\n"
                     "log_type warning\n";
  // Started as root, mosquitto would switch to its own user and lose access
  // to the test's files.
  if (geteuid() == 0) conf += "user root\n";
  if (tls != nullptr) {
    conf += "cafile " + tls->caFile + "\ncertfile " + tls->certFile + "\nkeyfile " + tls->keyFile +
            "\nallow_anonymous false\npassword_file " + tls->passwordFile + "\n";
  } else {
    conf += "allow_anonymous true\n";
  }
  // mosquitto reads this file when it starts, so it has to be complete before Launch.
  dir_.Write("mosquitto.conf", conf);
  Launch();
}

Broker::~Broker() { Kill(); }

std::string Broker::url() const {
  return std::string(tls_ ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
}

void Broker::Launch() {
  pid_ = StartProgram({"mosquitto", "-c", dir_.File("mosquitto.conf")}, dir_.File("mosquitto.log"));
  if (pid_ < 0) throw std::runtime_error("cannot start mosquitto");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    int status = 0;
    // Without this check a broker that refuses its configuration would be noticed only at the
    // deadline. The call also reaps the child, so pid_ must be cleared: the system may give that
    // number to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // When the constructor is what called Launch, the exception keeps ~Broker from running, so
      // the child has to be ended here.
      Kill();
      throw std::runtime_error("mosquitto did not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Broker::Kill() {
  // More than a shortcut: kill with a pid of -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  // SIGKILL also ends a process that Freeze has stopped.
  kill(pid_, SIGKILL);
  int status = 0;
  // Waits until the process is really gone, so its port and files are free for the next launch.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Waits for a save made after this call began, so that what the broker held by then survives a
// Kill. The file's modification time is wall-clock time, hence CLOCK_REALTIME. With an autosave
// every second, 200 polls of 50 ms allow about ten seconds.
bool Broker::AwaitSave() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Strictly later, with nanoseconds deciding inside the same second; a save from before the call
  // does not count.
  const auto later = [&now](const timespec &t) {
    return t.tv_sec > now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec > now.tv_nsec);
  };
  const std::string db = dir_.File("mosquitto.db");
  for (int i = 0; i < 200; ++i) {
    struct stat st {};
    if (stat(db.c_str(), &st) == 0 && later(st.st_mtim)) return true;
    usleep(50 * 1000);
  }
  return false;
}

void Broker::Freeze() {
  // A stopped broker keeps its connections open but answers nothing, so clients see silence and
  // not a disconnect. Restart brings it back as a new process.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Broker::Restart() {
  Kill();
  // The port was just ours; after SIGKILL it can be bound again at once
  // (mosquitto sets SO_REUSEADDR), but retry for a moment in case.
  for (int attempt = 0;; ++attempt) {
    try {
      Launch();
      return;
    } catch (const std::runtime_error &) {
      // Launches up to 21 times with 250 ms between attempts, about five seconds of pauses in all,
      // and then passes on the last error.
      if (attempt >= 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
}

TestPki MakeTestPki(const TempDir &dir, const std::string &san, const std::string &cn) {
  TestPki p{dir.File("ca.crt"), dir.File("ca.key"), dir.File("server.crt"), dir.File("server.key")};
  const std::string csr = dir.File("server.csr");
  // san is in openssl's own notation, such as IP:127.0.0.1. It goes into a file for the signing
  // step because x509 -req does not by itself copy extensions from the request.
  const std::string ext = dir.Write("san.cnf", "subjectAltName=" + san + "\n");
  // Each step needs files from the ones before: the CA and its key, then the server's key and
  // request, then the certificate signed by that CA.
  const std::vector<std::vector<std::string>> steps{
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p.caKeyFile, "-out",
       p.caFile, "-days", "2", "-subj", "/CN=zqgate test CA"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p.keyFile, "-out", csr,
       "-subj", "/CN=" + cn},
      {"openssl", "x509", "-req", "-in", csr, "-CA", p.caFile, "-CAkey", p.caKeyFile,
       "-CAcreateserial", "-out", p.certFile, "-days", "2", "-extfile", ext}};
  for (const auto &step : steps)
    if (RunProgram(step) != 0) throw std::runtime_error("openssl " + step[1] + " failed");
  return p;
}

// This CA has a key of its own and signed nothing from MakeTestPki, so a client that trusts only
// this one has to reject that server certificate.
std::string MakeStrangerCa(const TempDir &dir) {
  const std::string cert = dir.File("stranger.crt");
  if (RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                  dir.File("stranger.key"), "-out", cert, "-days", "2", "-subj",
                  "/CN=another CA"}) != 0)
    throw std::runtime_error("openssl req failed");
  return cert;
}

} // namespace zqtest
