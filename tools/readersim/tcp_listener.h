// The listening socket of a networked reader.
#pragma once

#include <cstdint>
#include <string>

namespace readersim {

// A non-blocking IPv4 listener on host:port (port 0: any free port). Throws
// std::runtime_error on failure. boundPort receives the port in use.
int OpenTcpListener(const std::string &host, std::uint16_t port, std::uint16_t &boundPort);

// Accepts one pending connection as a non-blocking socket, or -1.
int AcceptClient(int listener);

} // namespace readersim
