// libFuzzer target: whatever the address rules accept keeps their promises.
// A business address normalises to itself; an accepted dashboard path is on
// the business origin, unchanged, and a dashboard caller's page; a parsed
// link yields only a normalised business address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "base/url/url.h"
#include "src/policy/launch_link.h"
#include "src/policy/navigation.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_business_address(const base::url::Url& business) {
  check(business.scheme() == "https" && business.pathname() == "/dashboard");
  check(!business.has_credentials() && !business.query() && !business.fragment());
  const auto again = policy::normalize_workspace_address(business.href());
  check(again && again->href() == business.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto business = policy::normalize_workspace_address(input)) {
    check_business_address(*business);
  }

  static const auto reference = base::url::parse("https://shop.example/dashboard");
  if (auto resolved = policy::resolve_dashboard_path(*reference, input)) {
    check(policy::same_origin(*reference, *resolved));
    check(resolved->pathname() == input && !resolved->query() && !resolved->fragment());
    check(policy::is_dashboard_caller(*reference, *resolved, "workspace"));
    check(!policy::marketing_login_redirect(*reference, *resolved));
  }

  if (auto address = base::url::parse(input)) {
    if (auto sign_in = policy::marketing_login_redirect(*reference, *address)) {
      check(policy::same_origin(*reference, *sign_in));
      check(!policy::marketing_login_redirect(*reference, *sign_in));
    }
    if (auto link = policy::parse_launch_link(*address)) {
      check(address->href().size() <= policy::kMaxLaunchLinkBytes);
      if (const auto* connect = std::get_if<policy::ConnectLink>(&*link)) {
        check_business_address(connect->address);
      }
    }
    const auto decision = policy::decide_dashboard_navigation(*reference, *address, nullptr);
    if (decision.outcome == policy::NavigationOutcome::kOpenExternally) {
      check(policy::is_external_openable(*decision.address));
    }
  }
  return 0;
}
