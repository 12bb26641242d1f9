// Why a serial port could not be opened. The library only reports that the
// open failed, so zqctl looks at the device itself afterwards.
#pragma once

#include <string>

namespace zqctl {

// A short reason such as "no such device" or "device busy". `device` is the
// path the library tried (see SerialDevicePath).
std::string SerialOpenProblem(const std::string &device, int baud);

// Empty while the device of an open port is still there; else why the line
// is lost for good. A hung-up line looks like silence through the library,
// but the kernel removes the device of a pulled USB adapter and of a
// pseudo-terminal whose other side has closed (and a link to it dangles).
std::string SerialLineLost(const std::string &device);

} // namespace zqctl
