// One line per event on stderr; under systemd the "<N>" prefix is the
// journal's priority.
#pragma once

#include <string>

namespace zqsite {

bool SetLogLevel(const std::string &level);      // error, warning, info, debug
void Log(int priority, const std::string &text); // 3 err, 4 warning, 6 info, 7 debug

inline void LogError(const std::string &t) { Log(3, t); }
inline void LogWarning(const std::string &t) { Log(4, t); }
inline void LogInfo(const std::string &t) { Log(6, t); }
inline void LogDebug(const std::string &t) { Log(7, t); }

} // namespace zqsite
