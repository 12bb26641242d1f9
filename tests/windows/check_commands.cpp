// The reader command set over a real COM port, against the simulated
// reader's known identity and parameter block.
#include "scenarios.h"

#include <cstring>
#include <string>

namespace {

std::string Got(int32_t v) { return "got " + std::to_string(v); }

} // namespace

// Compares exactly four bytes, so uid must point at four readable bytes; an empty tag list knows
// nothing.
bool Setup::Known(const unsigned char *uid) const {
  for (const Uid &t : tags) {
    if (std::memcmp(t.data(), uid, 4) == 0) return true;
  }
  return false;
}

// Works through the commands on one open port and frees it at the end. Only a failed open stops
// early; later failures are recorded and the sequence goes on. The order matters, because the
// parameter block is compared with settings made just before it.
void CheckCommands(const ZqApi &api, const Setup &setup, Report &report) {
  // The two-digit name proves the \\.\COMnn form reaches the device.
  if (!report.Check(api.ComInitial(setup.comHigh, 19200) == 1,
                    "open COM" + std::to_string(setup.comHigh)))
    return;
  const int32_t id = setup.readerId;
  int32_t v = api.GetReaderID(id);
  report.Check(v == id, "ZQ_GetReaderID", Got(v));
  v = api.GetReaderID(0);
  report.Check(v == id, "ZQ_GetReaderID at address 0", Got(v));
  v = api.GetReaderVersion(id);
  report.Check(v == 0x0102, "ZQ_GetReaderVersion", Got(v));

  unsigned char block[ZQ_BLOCK_BUFFER_SIZE] = {};
  v = api.GetReaderSerial(id, block);
  // The last two bytes are the reader address, high byte first: address 258 (0x0102) ends the
  // serial in 01 02.
  const unsigned char serial[8] = {0x5A,
                                   0x51,
                                   0x83,
                                   0x20,
                                   0x24,
                                   0x00,
                                   static_cast<unsigned char>(id >> 8),
                                   static_cast<unsigned char>(id & 0xFF)};
  report.Check(v == 8 && std::memcmp(block, serial, 8) == 0, "ZQ_GetReaderSerial",
               Got(v) + ": " + Hex(block, 8));
  // Cleared so that bytes left by the serial number cannot pass for the model.
  std::memset(block, 0, sizeof block);
  v = api.GetReaderModel(id, block);
  report.Check(v == 9 && std::memcmp(block, "ZQ83k-R24", 9) == 0, "ZQ_GetReaderModel",
               Got(v) + ": " + Hex(block, 9));

  v = api.Buzzer(id, 1, 2, 3);
  report.Check(v == 1, "ZQ_Buzzer", Got(v));
  v = api.LED(id, 1, 0, 1, 0, 0x101);
  report.Check(v == 1, "ZQ_LED", Got(v));
  // Asks for the rate the port was opened at, so both ends still agree for the commands that
  // follow.
  v = api.ChangeBaud(id, 19200);
  report.Check(v == 0, "ZQ_ChangeBaud accepted (STATUS 0)", Got(v));

  v = api.SetIntervalofReadTag(id, 3);
  report.Check(v == 1, "ZQ_SetIntervalofReadTag", Got(v));
  v = api.SetReaderPower(id, 40);
  report.Check(v == 1, "ZQ_SetReaderPower", Got(v));
  // The refused 64 must leave the 40 set above in force; the parameter block read below has to
  // show 40 in byte 7.
  v = api.SetReaderPower(id, 64);
  report.Check(v == -1, "ZQ_SetReaderPower out of range is refused", Got(v));
  v = api.SetWorkMode(id, ZQ_MODE_PASSIVE);
  report.Check(v == 1, "ZQ_SetWorkMode", Got(v));
  std::memset(block, 0, sizeof block);
  v = api.QueryParam(id, block);
  // Bytes 2 and 3 are 0x10 and 0x03, which travel stuffed.
  report.Check(v == 12 && block[0] == ZQ_MODE_PASSIVE && block[5] == 3 && block[7] == 40 &&
                   block[2] == 0x10 && block[3] == 0x03,
               "ZQ_QueryParam reflects the settings", Got(v) + ": " + Hex(block, 12));

  // The reader is moved to another address and back, since the other checks address it by
  // setup.readerId. The old address is queried again only if the second change succeeded.
  const int32_t other = id + 100;
  v = api.SetReaderID(id, other);
  report.Check(v == 1, "ZQ_SetReaderID", Got(v));
  v = api.GetReaderID(other);
  report.Check(v == other, "ZQ_GetReaderID after the change", Got(v));
  v = api.SetReaderID(other, id);
  report.Check(v == 1 && api.GetReaderID(id) == id, "ZQ_SetReaderID back", Got(v));
  api.ComFree();
}
