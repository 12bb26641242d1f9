// The OpenAPI document, kept in openapi.json beside this file and built in.
#include "http/http_api.h"

namespace zqsite {

const char *HttpApi::OpenApiText() {
  static const char *const text =
#include "openapi.json.inc"
      ;
  return text;
}

} // namespace zqsite
