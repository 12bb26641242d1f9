// The tags the end-to-end tests give readersim (--tags), chosen so that
// their bytes need stuffing in a frame, and how they come back.
#pragma once

#include "reader_wire.h"

#include <set>
#include <string>

namespace readertest {

inline const char *const kSimTagList = "1234ABCD,00000010,02031003,FFFFFFFF";
// As a search reply or a framed report carries them.
inline const ByteVec kSimTagBytes = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x10,
                                     0x02, 0x03, 0x10, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};
// As ASCII records carry them.
inline const std::set<std::string> kSimTagTexts = {"1234ABCD", "00000010", "02031003", "FFFFFFFF"};

} // namespace readertest
