// Collects the outcome of each check; failures are printed as they happen,
// passes only counted, so a green run stays short.
#pragma once

#include <string>

class Report {
public:
  // Returns ok, so that a failed precondition can end its scenario early.
  bool Check(bool ok, const std::string &what, const std::string &detail = {});
  // Records a failure that stops the current scenario.
  void Fail(const std::string &what, const std::string &detail) { Check(false, what, detail); }
  int Passed() const { return passed_; }
  int Failed() const { return failed_; }

private:
  int passed_ = 0;
  int failed_ = 0;
};

// Milliseconds since some fixed point, for the timing checks.
unsigned long NowMs();
// "01 02 ff" for diagnostics.
std::string Hex(const unsigned char *bytes, int count);
