// Which device a COM port number stands for, and pointing a port number at a
// device path for --device. The library applies the same naming rule at every
// open; zqctl needs it to name the device in messages and to diagnose it.
#pragma once

#include <string>

namespace zqctl {

// The device the library opens for COMn: on Linux ZQ83K_COM<n> when set,
// else /dev/ttyS<n-1>; on Windows \\.\COMn.
std::string SerialDevicePath(int port);

// "COM3 (/dev/ttyS2)" on Linux, "COM3" on Windows.
std::string SerialPortLabel(int port);

// Makes COMn open `device`. On Windows, where the library opens COMn by
// number, `device` must itself be a COM name; returns the port number to use,
// or 0 when the device cannot be reached this way.
int PointPortAtDevice(int port, const std::string &device);

} // namespace zqctl
