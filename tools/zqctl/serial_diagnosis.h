// Why a serial port could not be opened. The library only reports that the
// open failed, so zqctl looks at the device itself afterwards.
#pragma once

#include <string>

namespace zqctl {

// A short reason such as "no such device" or "device busy". `device` is the
// path the library tried (see SerialDevicePath).
std::string SerialOpenProblem(const std::string &device, int baud);

} // namespace zqctl
