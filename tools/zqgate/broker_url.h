// mqtt://HOST[:PORT] and mqtts://HOST[:PORT]: shared with zqsite.
#pragma once

#include <zqtool/broker_urls.h>

namespace zqgate {

using zqtool::BrokerAddress;
using zqtool::ParseBrokerUrl;

} // namespace zqgate
