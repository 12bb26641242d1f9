// Times as the API shows them and takes them (zqtool's, shared with zqgate).
#pragma once

#include <zqtool/time_text.h>

namespace zqsite {

using zqtool::IsoMillis;
using zqtool::NowMs;
using zqtool::ParseTime;

} // namespace zqsite
