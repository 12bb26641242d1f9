// JSON as the payloads carry it (zqtool's, shared with zqsite): a string
// that is not UTF-8 becomes U+FFFD instead of stopping a batch.
#pragma once

#include <zqtool/json_text.h>

namespace zqgate {

using zqtool::JsonText;

} // namespace zqgate
