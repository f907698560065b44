#pragma once
// What the shell serves under the application's own origin. The application
// supplies the lookup; the shell only carries its answers to the engine.

#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.h"

namespace shell {

struct Asset {
  std::string content_type;  // e.g. "text/html", "text/javascript"
  std::string body;          // the bytes as served
  // Sent as the Content-Security-Policy response header. An HTML asset must
  // carry one: the shell refuses to serve an HTML page without a policy.
  std::optional<std::string> content_security_policy;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `path` is the request path exactly as it appears in the address
  // ("/", "/pos/index.html", still percent-encoded). Called on the main
  // thread, once per request. An error answers the request with a failure.
  [[nodiscard]] virtual base::Result<Asset> fetch(std::string_view path) const = 0;
};

}  // namespace shell
