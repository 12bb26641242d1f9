/*
 * Writes trace and error lines to stderr, away from the announcement that main prints on stdout;
 * verbose_ is tested before the hex text is built, so a quiet run skips that work.
 */
#include "exchange_log.h"

#include "wire_units.h"

#include <cstdio>

namespace readersim {

namespace {
void Line(const std::string &where, const std::string &text) {
  // With an empty where the space goes too, so the line starts with its text.
  std::fprintf(stderr, "%s%s%s\n", where.c_str(), where.empty() ? "" : " ", text.c_str());
}
} // namespace

void ExchangeLog::Received(const std::string &where, const Bytes &wire) const {
  if (verbose_) Line(where, "<" + HexText(wire) + ">");
}

void ExchangeLog::Sent(const std::string &where, const Bytes &wire, const std::string &note) const {
  if (verbose_) Line(where, "[" + HexText(wire) + "]" + (note.empty() ? "" : "  " + note));
}

void ExchangeLog::Note(const std::string &where, const std::string &text) const {
  if (verbose_) Line(where, "-- " + text);
}

void Complain(const std::string &text) { std::fprintf(stderr, "readersim: %s\n", text.c_str()); }

} // namespace readersim
