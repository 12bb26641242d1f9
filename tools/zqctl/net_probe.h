// Why a networked reader cannot be reached. The library's network searches
// report every failure alike, so after one fails zqctl tries a connection of
// its own to tell "nobody listens there" from "the reader answered badly".
#pragma once

#include <chrono>
#include <string>

namespace zqctl {

// Empty when a TCP connection to ip:port could be made within `limit` (it is
// closed again at once); otherwise the reason, e.g. "connection refused".
std::string TcpConnectProblem(const std::string &ip, int port, std::chrono::milliseconds limit);

} // namespace zqctl
