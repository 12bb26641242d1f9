// zqgate's command line and lifetime, with the reader side passed in: the
// real program gives it zqlink workers.
#pragma once

#include "reader_feed.h"

namespace zqgate {

int RunGate(int argc, char **argv, const WorkerFactory &workers);

} // namespace zqgate
