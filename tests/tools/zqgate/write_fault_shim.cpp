// A full disk on demand, for zqgate under LD_PRELOAD: while the file named
// by $ZQ_FAULT_FLAG exists, every write to a file whose path contains
// $ZQ_FAULT_MATCH fails with ENOSPC. Built without sanitizers, so that it
// can be loaded ahead of their runtime.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool Failing(int fd) {
  const char *flag = std::getenv("ZQ_FAULT_FLAG");
  const char *match = std::getenv("ZQ_FAULT_MATCH");
  if (flag == nullptr || match == nullptr) return false;
  struct stat st {};
  if (stat(flag, &st) != 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strstr(target, match) != nullptr;
}

template <class F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n) {
  static const auto real = Next<ssize_t (*)(int, const void *, size_t)>("write");
  if (Failing(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  static const auto real = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  if (Failing(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at) {
  static const auto real = Next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
  if (Failing(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n, at);
}

} // extern "C"
