// Reader health per gateway and reader.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"

#include <httplib.h>

namespace zqsite {

namespace {

void ListReaders(ApiContext &api, const httplib::Request &, httplib::Response &res,
                 const Principal &) {
  Send(res, api.site.Readers());
}

} // namespace

const std::vector<RouteEntry> &ReaderRoutes() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // concurrent first calls are safe because C++ initialises a function's static once.
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/readers", "/api/readers", Role::Viewer, ListReaders},
  };
  return routes;
}

} // namespace zqsite
