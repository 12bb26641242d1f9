// One line per event on stderr, with its level; journald reads the "<N>"
// prefix as the priority when stderr is its stream.
#pragma once

#include <chrono>
#include <string>

namespace zqgate {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// "error", "warning", "info", "debug"; false for anything else.
bool ParseLogLevel(const std::string &text, LogLevel &out);
void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);
void Log(LogLevel level, const std::string &text);

inline void LogError(const std::string &t) { Log(LogLevel::Error, t); }
inline void LogWarning(const std::string &t) { Log(LogLevel::Warning, t); }
inline void LogInfo(const std::string &t) { Log(LogLevel::Info, t); }
inline void LogDebug(const std::string &t) { Log(LogLevel::Debug, t); }

// A fault that lasts (the broker away, the disk refusing writes, a reader
// failing) is told once, then this often while it lasts, with a count.
inline constexpr auto kStillFailingEvery = std::chrono::seconds(60);

} // namespace zqgate
