// zqsite's command line and its life as a service.
#pragma once

namespace zqsite {

int RunSite(int argc, char **argv);

} // namespace zqsite
