#include "src/policy/navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/url/url.h"

namespace policy {
namespace {

constexpr std::string_view kBusiness = "https://shop.example/dashboard";

Url url(std::string_view text) {
  auto parsed = base::url::parse(text);
  if (!parsed) {
    ADD_FAILURE() << "test address does not parse: " << text;
    return base::url::parse("about:invalid").value();
  }
  return std::move(*parsed);
}

// The text of an optional address, or "none", for comparisons in tables.
std::string text_of(const std::optional<Url>& address) {
  return address ? std::string(address->href()) : "none";
}

TEST(SameOrigin, ComparesParsedOriginsAndTheSecondAddressesCredentials) {
  struct Row {
    std::string_view reference, address;
    bool same;
  };
  const Row rows[] = {
      {"https://shop.example", "https://shop.example:443/dashboard", true},
      {"https://shop.example/dashboard", "https://SHOP.Example/x?y#z", true},
      {"https://shop.example", "https://user@shop.example:443/dashboard", false},
      {"https://shop.example", "https://:secret@shop.example/", false},
      {"https://user:secret@shop.example/", "https://shop.example/", true},
      {"https://shop.example", "http://shop.example/", false},
      {"https://shop.example", "https://shop.example:8443/", false},
      {"https://shop.example:8443/dashboard", "https://shop.example:8443/x", true},
      {"https://shop.example", "https://other.example/", false},
      {"https://shop.example", "https://shop.example.other.example/", false},
      {"https://shop.example", "https://www.shop.example/", false},
      {"https://shop.example", "https://shop.example./", false},
      {"https://127.0.0.1/", "https://0x7f.0.0.1/", true},
      {"https://[::1]/", "https://[0:0::1]:443/", true},
      {"https://xn--bcher-kva.example/", "https://bücher.example/", true},
      {"https://shop.example", "blob:https://shop.example/uuid", true},
      {"https://shop.example", "blob:https://user@shop.example/uuid", false},
      {"https://shop.example", "blob:https://other.example/uuid", false},
      {"https://shop.example", "data:text/html,hi", false},
      {"data:text/html,hi", "data:text/html,hi", false},
      {"file:///x", "file:///x", false},
      {"https://shop.example", "about:blank", false},
      {"https://shop.example", "tavrenhold://shop.example", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(same_origin(url(row.reference), url(row.address)), row.same)
        << row.reference << " vs " << row.address;
  }
}

TEST(IsExternalOpenable, OnlyHttpsMailAndTelephoneWithoutCredentials) {
  struct Row {
    std::string_view address;
    bool openable;
  };
  const Row rows[] = {
      {"https://elsewhere.example/page?q#f", true},
      {"mailto:sales@shop.example", true},
      {"tel:+966500000000", true},
      {"HTTPS://elsewhere.example/", true},
      {"http://elsewhere.example/", false},
      {"https://user@elsewhere.example/", false},
      {"https://user:pw@elsewhere.example/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"blob:https://shop.example/uuid", false},
      {"ftp://elsewhere.example/", false},
      {"tavrenhold://open?path=/dashboard", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_external_openable(url(row.address)), row.openable) << row.address;
  }
}

TEST(IsProviderPage, ListedHostsAndTheirSubdomainsOverHttps) {
  struct Row {
    std::string_view address;
    bool provider;
  };
  const Row rows[] = {
      {"https://accounts.google.com/o/oauth2/auth", true},
      {"https://ACCOUNTS.Google.COM/", true},
      {"https://checkout.stripe.com/pay/x", true},
      {"https://stripe.com/", true},
      {"https://a.b.zoom.us/j/1", true},
      {"https://accounts.salla.sa/oauth2/auth", true},
      {"https://lemonsqueezy.com:8443/x", true},
      {"http://checkout.stripe.com/", false},
      {"https://user@checkout.stripe.com/", false},
      {"https://:pw@checkout.stripe.com/", false},
      {"https://notstripe.com/", false},
      {"https://stripe.com.elsewhere.example/", false},
      {"https://google.com/", false},
      {"https://mail.google.com/", false},
      {"https://stripe.com./", false},
      {"https://[::1]/", false},
      {"blob:https://checkout.stripe.com/uuid", false},
      {"wss://checkout.stripe.com/", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_provider_page(url(row.address)), row.provider) << row.address;
  }
}

TEST(MatchesProviderHost, WholeLabelsOnlyAndBytewise) {
  struct Row {
    std::string_view host;
    bool matches;
  };
  const Row rows[] = {
      {"tabby.ai", true},
      {"checkout.tabby.ai", true},
      {"xtabby.ai", false},
      {".tabby.ai", true},
      {"tabby.ai.", false},
      {"TABBY.AI", false},
      {"", false},
      {"ai", false},
      {"oauth.zid.sa", true},
      {"zid.sa", false},
      {"tap.company", true},
      {"tamara.co", true},
      {"tamara.com", false},
      {"paymob.com", true},
      {"moyasar.com", true},
      {"paddle.com", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(matches_provider_host(row.host), row.matches) << "'" << row.host << "'";
  }
}

TEST(LocalePrefix, EnglishOrArabicAsAWholeFirstSegment) {
  struct Row {
    std::string_view path, locale;
  };
  const Row rows[] = {
      {"/en", "/en"},
      {"/en/", "/en"},
      {"/en/dashboard", "/en"},
      {"/ar/dashboard", "/ar"},
      {"/ar", "/ar"},
      {"/EN/x", ""},
      {"/arabic", ""},
      {"/english", ""},
      {"/", ""},
      {"", ""},
      {"en/x", ""},
      {"//en/x", ""},
      {"/fr/dashboard", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(locale_prefix(row.path), row.locale) << "'" << row.path << "'";
  }
}

TEST(NormalizeWorkspaceAddress, TheBusinessAddressOrTheFirstFailingRule) {
  struct Row {
    std::string_view typed;
    std::string_view expected;  // the address, or the launcher's code
  };
  const Row rows[] = {
      {"shop.example", "https://shop.example/dashboard"},
      {"  shop.example\t\n", "https://shop.example/dashboard"},
      {"\xC2\xA0\xE3\x80\x80shop.example\xE2\x80\xA8", "https://shop.example/dashboard"},
      {"SHOP.Example", "https://shop.example/dashboard"},
      {"https://shop.example/", "https://shop.example/dashboard"},
      {"https://shop.example/dashboard", "https://shop.example/dashboard"},
      {"https://shop.example/dashboard/", "https://shop.example/dashboard"},
      {"shop.example/dashboard/orders/7", "https://shop.example/dashboard"},
      {"https://shop.example:443/dashboard", "https://shop.example/dashboard"},
      {"https://shop.example:8443", "https://shop.example:8443/dashboard"},
      {"https://[::1]:8443/", "https://[::1]:8443/dashboard"},
      {"https://127.1/", "https://127.0.0.1/dashboard"},
      {"bücher.example", "https://xn--bcher-kva.example/dashboard"},
      {"https://shop.exa\tmple/", "https://shop.example/dashboard"},
      {"https://shop.example\\dashboard", "https://shop.example/dashboard"},
      {"", "address-empty"},
      {"    ", "address-empty"},
      {"\xE2\x80\x83\r\n", "address-empty"},
      {"https://", "address-invalid"},
      {"shop example", "address-invalid"},
      {"https://shop.example:99999/", "address-invalid"},
      {"shop.example/x?y=://", "address-invalid"},
      {"http://shop.example", "address-https"},
      {"ftp://shop.example", "address-https"},
      {"javascript://shop.example", "address-https"},
      {"tavrenhold://shop.example", "address-https"},
      {"shop.example/dashboard?", "address-parameters"},
      {"shop.example/dashboard?x=1", "address-parameters"},
      {"shop.example/dashboard#", "address-parameters"},
      {"shop.example#top", "address-parameters"},
      {"user@shop.example", "address-parameters"},
      {"user:secret@shop.example", "address-parameters"},
      {"https://:secret@shop.example/", "address-parameters"},
      {"shop.example/Dashboard", "address-path"},
      {"shop.example/en/dashboard", "address-path"},
      {"shop.example/dashboards", "address-path"},
      {"shop.example/pricing", "address-path"},
      {"shop.example/dashboard/%2e%2e/pricing", "address-path"},
      {"shop.example/dashboard/../pricing", "address-path"},
  };
  for (const auto& row : rows) {
    const auto result = normalize_workspace_address(row.typed);
    const std::string got =
        result ? std::string(result->href()) : std::string(code(result.error()));
    EXPECT_EQ(got, row.expected) << "typed: '" << row.typed << "'";
  }
}

TEST(NormalizeWorkspaceAddress, IsStableOnItsOwnResult) {
  for (std::string_view typed : {"shop.example", "https://shop.example:8443/dashboard/x",
                                 "https://[::1]/", "bücher.example"}) {
    const auto once = normalize_workspace_address(typed);
    ASSERT_TRUE(once) << typed;
    const auto twice = normalize_workspace_address(once->href());
    ASSERT_TRUE(twice) << typed;
    EXPECT_EQ(twice->href(), once->href()) << typed;
  }
}

TEST(ResolveDashboardPath, AcceptsOnlyDashboardPathsTheParserKeepsAsWritten) {
  struct Row {
    std::string_view path;
    std::string_view expected;  // the address, or "none"
  };
  const std::string longest = "/dashboard/" + std::string(512 - 11, 'a');
  const std::string too_long = "/dashboard/" + std::string(513 - 11, 'a');
  const std::string longest_expected = "https://shop.example" + longest;
  const Row rows[] = {
      {"/dashboard", "https://shop.example/dashboard"},
      {"/dashboard/", "https://shop.example/dashboard/"},
      {"/ar/dashboard/orders/7", "https://shop.example/ar/dashboard/orders/7"},
      {"/en/dashboard", "https://shop.example/en/dashboard"},
      {"/dashboard/a%20b", "https://shop.example/dashboard/a%20b"},
      {"/dashboard/%41", "https://shop.example/dashboard/%41"},
      {"/dashboard/o'k;x=1,y", "https://shop.example/dashboard/o'k;x=1,y"},
      {longest, longest_expected},
      {too_long, "none"},
      {"", "none"},
      {"dashboard", "none"},
      {"/en", "none"},
      {"/", "none"},
      {"/dashboards", "none"},
      {"/Dashboard", "none"},
      {"/EN/dashboard", "none"},
      {"/fr/dashboard", "none"},
      {"/en/en/dashboard", "none"},
      {"/pricing", "none"},
      {"/dashboard/a b", "none"},
      {"/dashboard/\"x", "none"},
      {"/dashboard/<x>", "none"},
      {"/dashboard/`x", "none"},
      {"/dashboard/{x}", "none"},
      {"/dashboard/caf\xC3\xA9", "none"},
      {"/dashboard//x", "none"},
      {"//dashboard", "none"},
      {"/dashboard/../x", "none"},
      {"/dashboard/..", "none"},
      {"/dashboard/.", "none"},
      {"/dashboard/./x", "none"},
      {"/dashboard/%2e%2e/x", "none"},
      {"/dashboard/%2E%2E/x", "none"},
      {"/dashboard/.%2e/x", "none"},
      {"/dashboard/%2e", "none"},
      {"/dashboard/%2fsettings", "none"},
      {"/dashboard/%2F%2E%2E%2Fsettings", "none"},
      {"/dashboard/%5c%2e%2e%5cauth%5clogout", "none"},
      {"/dashboard/%5Cx", "none"},
      {"/dashboard\\x", "none"},
      {"/dashboard/\\..\\x", "none"},
      {"/dashboard?x=1", "none"},
      {"/dashboard#top", "none"},
      {"/dashboard/\x01", "none"},
      {"/dashboard/\x7f", "none"},
      {"/dashboard/\xC2\x85", "none"},
      {std::string_view("/dashboard/\0x", 13), "none"},
      {"/dashboard/\tx", "none"},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    EXPECT_EQ(text_of(resolve_dashboard_path(business, row.path)), row.expected)
        << "path: '" << row.path << "'";
  }
}

TEST(ResolveDashboardPath, KeepsTheReferencesPortAndRefusesOpaqueReferences) {
  EXPECT_EQ(text_of(resolve_dashboard_path(url("https://shop.example:8443/dashboard"),
                                           "/en/dashboard/x")),
            "https://shop.example:8443/en/dashboard/x");
  EXPECT_EQ(
      text_of(resolve_dashboard_path(url("https://shop.example/dashboard?q#f"), "/dashboard")),
      "https://shop.example/dashboard");
  EXPECT_EQ(text_of(resolve_dashboard_path(url("data:text/html,hi"), "/dashboard")), "none");
  EXPECT_EQ(text_of(resolve_dashboard_path(url("https://u:p@shop.example/"), "/dashboard")),
            "none");
}

TEST(MarketingLoginRedirect, MarketingPagesBecomeTheSignInPageOfTheirLocale) {
  struct Row {
    std::string_view address;
    std::string_view expected;  // the sign-in address, or "none"
  };
  const Row rows[] = {
      {"https://shop.example/", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example//", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/en", "https://shop.example/en/auth/login?redirect=%2Fen%2Fdashboard"},
      {"https://shop.example/en/", "https://shop.example/en/auth/login?redirect=%2Fen%2Fdashboard"},
      {"https://shop.example/ar/", "https://shop.example/ar/auth/login?redirect=%2Far%2Fdashboard"},
      {"https://shop.example/pricing/", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/ar/pricing/",
       "https://shop.example/ar/auth/login?redirect=%2Far%2Fdashboard"},
      {"https://shop.example/about?utm=x#team",
       "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://SHOP.example:443/contact", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/download", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/affiliate", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/features", "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/en/features/reports",
       "https://shop.example/en/auth/login?redirect=%2Fen%2Fdashboard"},
      {"https://shop.example/industries/retail/",
       "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/pricing/plans", "none"},
      {"https://shop.example/featuresx", "none"},
      {"https://shop.example/industriesx/retail", "none"},
      {"https://shop.example/dashboard", "none"},
      {"https://shop.example/auth/login", "none"},
      {"https://shop.example/EN/pricing", "none"},
      {"https://shop.example/fr/pricing", "none"},
      {"https://shop.example/Pricing", "none"},
      {"https://user@shop.example/pricing", "none"},
      {"http://shop.example/pricing", "none"},
      {"https://shop.example:8443/pricing", "none"},
      {"https://stripe.com/pricing", "none"},
      {"https://elsewhere.example/", "none"},
      {"about:blank", "none"},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    EXPECT_EQ(text_of(marketing_login_redirect(business, url(row.address))), row.expected)
        << row.address;
  }
}

TEST(MarketingLoginRedirect, BuildsOnTheReferencesOriginOnly) {
  EXPECT_EQ(text_of(marketing_login_redirect(url("https://shop.example:8443/dashboard?x#y"),
                                             url("https://shop.example:8443/ar"))),
            "https://shop.example:8443/ar/auth/login?redirect=%2Far%2Fdashboard");
}

TEST(IsForeignHttps, HttpsOffTheBusinessOrigin) {
  struct Row {
    std::optional<std::string_view> address;
    bool foreign = false;
  };
  const Row rows[] = {
      {std::nullopt, false},
      {"https://checkout.stripe.com/", true},
      {"https://shop.example/dashboard", false},
      {"https://user@shop.example/dashboard", true},
      {"https://shop.example:8443/", true},
      {"http://elsewhere.example/", false},
      {"about:blank", false},
      {"blob:https://elsewhere.example/uuid", false},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    std::optional<Url> address;
    if (row.address) {
      address = url(*row.address);
    }
    EXPECT_EQ(is_foreign_https(business, address ? &*address : nullptr), row.foreign)
        << row.address.value_or("(none)");
  }
}

TEST(IsDocumentUrlAllowed, BlankPagesBusinessPagesAndItsBlobs) {
  struct Row {
    std::string_view address;
    bool allowed;
  };
  const Row rows[] = {
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#x", false},
      {"about:blank?x", false},
      {"about:BLANK", false},
      {"ABOUT:blank", true},
      {"https://shop.example/dashboard/report", true},
      {"https://shop.example/anything", true},
      {"https://user@shop.example/dashboard", false},
      {"blob:https://shop.example/0b6f-uuid", true},
      {"blob:https://elsewhere.example/0b6f-uuid", false},
      {"blob:https://user:pw@shop.example/0b6f-uuid", false},
      {"blob:not-an-address", false},
      {"data:text/html,hi", false},
      {"https://checkout.stripe.com/", false},
      {"http://shop.example/dashboard", false},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    EXPECT_EQ(is_document_url_allowed(business, url(row.address)), row.allowed) << row.address;
  }
}

TEST(IsDashboardCaller, DashboardWindowsOnDashboardPagesOfTheBusiness) {
  struct Row {
    std::string_view label, page;
    bool caller;
  };
  const Row rows[] = {
      {"workspace", "https://shop.example/dashboard", true},
      {"workspace", "https://shop.example/dashboard/orders", true},
      {"workspace", "https://shop.example/en/dashboard", true},
      {"workspace", "https://shop.example/ar/dashboard/x", true},
      {"workspace", "https://shop.example///dashboard", true},
      {"workspace", "https://shop.example/dashboard?x=1#y", true},
      {"document-", "https://shop.example/dashboard", true},
      {"document-12", "https://shop.example/dashboard", true},
      {"workspace", "https://shop.example/en", false},
      {"workspace", "https://shop.example/en//dashboard", false},
      {"workspace", "https://shop.example/dashboards", false},
      {"workspace", "https://shop.example/fr/dashboard", false},
      {"workspace", "https://shop.example/", false},
      {"workspace", "https://shop.example/auth/login", false},
      {"workspace", "http://shop.example/dashboard", false},
      {"workspace", "https://user@shop.example/dashboard", false},
      {"workspace", "https://shop.example:8443/dashboard", false},
      {"workspace", "https://elsewhere.example/dashboard", false},
      {"pos", "https://shop.example/dashboard", false},
      {"connection", "https://shop.example/dashboard", false},
      {"document", "https://shop.example/dashboard", false},
      {"Workspace", "https://shop.example/dashboard", false},
      {"workspace2", "https://shop.example/dashboard", false},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    EXPECT_EQ(is_dashboard_caller(business, url(row.page), row.label), row.caller)
        << row.label << " on " << row.page;
  }
}

std::string_view outcome_name(NavigationOutcome outcome) {
  switch (outcome) {
    case NavigationOutcome::kAllow:
      return "allow";
    case NavigationOutcome::kRedirectToSignIn:
      return "sign-in";
    case NavigationOutcome::kOpenExternally:
      return "external";
    case NavigationOutcome::kRefuse:
      return "refuse";
  }
  return "?";
}

std::string_view outcome_name(NewWindowOutcome outcome) {
  switch (outcome) {
    case NewWindowOutcome::kOpenDocument:
      return "document";
    case NewWindowOutcome::kOpenExternally:
      return "external";
    case NewWindowOutcome::kRefuse:
      return "refuse";
  }
  return "?";
}

// A page the window may have been on when the request came.
struct Recorded {
  std::optional<Url> page;
  explicit Recorded(std::string_view text) {
    if (!text.empty()) {
      page = url(text);
    }
  }
  [[nodiscard]] const Url* get() const { return page ? &*page : nullptr; }
};

struct DecisionRow {
  std::string_view target, recorded;  // recorded "": none
  std::string_view outcome;
  std::string_view address;  // "none" when the decision carries none
};

TEST(DecideDashboardNavigation, TheFirstRuleThatAppliesDecides) {
  constexpr std::string_view kOnBusiness = "https://shop.example/dashboard";
  constexpr std::string_view kOnProvider = "https://checkout.stripe.com/pay";
  const DecisionRow rows[] = {
      {"https://shop.example/en/features/reports", kOnBusiness, "sign-in",
       "https://shop.example/en/auth/login?redirect=%2Fen%2Fdashboard"},
      {"https://shop.example/pricing", kOnProvider, "sign-in",
       "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/dashboard/orders", kOnBusiness, "allow", "none"},
      {"https://shop.example/auth/login", "", "allow", "none"},
      {"about:blank", kOnBusiness, "allow", "none"},
      {"blob:https://shop.example/uuid", kOnBusiness, "allow", "none"},
      {"https://accounts.google.com/o/oauth2/auth", kOnBusiness, "allow", "none"},
      {"https://elsewhere.example/3ds", kOnProvider, "allow", "none"},
      {"https://elsewhere.example/", kOnBusiness, "external", "https://elsewhere.example/"},
      {"https://elsewhere.example/", "", "external", "https://elsewhere.example/"},
      {"https://elsewhere.example/", "https://user@shop.example/x", "allow", "none"},
      {"mailto:sales@shop.example", kOnBusiness, "external", "mailto:sales@shop.example"},
      {"tel:+966500000000", kOnProvider, "external", "tel:+966500000000"},
      {"http://elsewhere.example/", kOnProvider, "refuse", "none"},
      {"http://shop.example/dashboard", kOnBusiness, "refuse", "none"},
      {"https://user:pw@elsewhere.example/", kOnProvider, "refuse", "none"},
      {"https://user@shop.example/dashboard", kOnBusiness, "refuse", "none"},
      {"javascript:alert(1)", kOnBusiness, "refuse", "none"},
      {"file:///etc/passwd", kOnBusiness, "refuse", "none"},
      {"data:text/html,hi", kOnProvider, "refuse", "none"},
      {"blob:https://elsewhere.example/uuid", kOnProvider, "refuse", "none"},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    const Recorded recorded(row.recorded);
    const auto decision = decide_dashboard_navigation(business, url(row.target), recorded.get());
    EXPECT_EQ(outcome_name(decision.outcome), row.outcome)
        << row.target << " from " << row.recorded;
    EXPECT_EQ(text_of(decision.address), row.address) << row.target << " from " << row.recorded;
  }
}

TEST(DecideDashboardNewWindow, DocumentsForTheBusinessAndProvidersElseTheSystem) {
  constexpr std::string_view kOnBusiness = "https://shop.example/dashboard";
  constexpr std::string_view kOnProvider = "https://checkout.stripe.com/pay";
  const DecisionRow rows[] = {
      {"https://shop.example/pricing", kOnBusiness, "document",
       "https://shop.example/auth/login?redirect=%2Fdashboard"},
      {"https://shop.example/ar/", kOnBusiness, "document",
       "https://shop.example/ar/auth/login?redirect=%2Far%2Fdashboard"},
      {"about:blank", kOnBusiness, "document", "about:blank"},
      {"https://shop.example/dashboard/invoice/7", kOnBusiness, "document",
       "https://shop.example/dashboard/invoice/7"},
      {"blob:https://shop.example/uuid", kOnBusiness, "document", "blob:https://shop.example/uuid"},
      {"https://checkout.stripe.com/c/pay", kOnBusiness, "document",
       "https://checkout.stripe.com/c/pay"},
      {"https://elsewhere.example/", kOnProvider, "document", "https://elsewhere.example/"},
      {"https://elsewhere.example/", kOnBusiness, "external", "https://elsewhere.example/"},
      {"https://elsewhere.example/", "", "external", "https://elsewhere.example/"},
      {"mailto:sales@shop.example", kOnBusiness, "external", "mailto:sales@shop.example"},
      {"http://elsewhere.example/", kOnProvider, "refuse", "none"},
      {"https://user@elsewhere.example/", kOnProvider, "refuse", "none"},
      {"javascript:alert(1)", kOnBusiness, "refuse", "none"},
      {"blob:https://elsewhere.example/uuid", kOnBusiness, "refuse", "none"},
      {"about:blank#x", kOnBusiness, "refuse", "none"},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    const Recorded recorded(row.recorded);
    const auto decision = decide_dashboard_new_window(business, url(row.target), recorded.get());
    EXPECT_EQ(outcome_name(decision.outcome), row.outcome)
        << row.target << " from " << row.recorded;
    EXPECT_EQ(text_of(decision.address), row.address) << row.target << " from " << row.recorded;
  }
}

TEST(ChooseInitialWorkspaceUrl, PendingPathThenLastPageThenTheDashboard) {
  struct Row {
    std::optional<std::string> pending, last_page;
    std::string_view expected;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, "https://shop.example/dashboard"},
      {"/dashboard/orders", "https://shop.example/ar/dashboard/sales",
       "https://shop.example/dashboard/orders"},
      {"/pricing", "https://shop.example/ar/dashboard/sales",
       "https://shop.example/ar/dashboard/sales"},
      {"/dashboard//x", std::nullopt, "https://shop.example/dashboard"},
      {std::nullopt, "https://shop.example/ar/dashboard/sales?day=1#top",
       "https://shop.example/ar/dashboard/sales"},
      {std::nullopt, "https://SHOP.example:443/en/dashboard", "https://shop.example/en/dashboard"},
      {std::nullopt, "https://elsewhere.example/dashboard", "https://shop.example/dashboard"},
      {std::nullopt, "https://user@shop.example/dashboard/x", "https://shop.example/dashboard"},
      {std::nullopt, "http://shop.example/dashboard/x", "https://shop.example/dashboard"},
      {std::nullopt, "https://shop.example/auth/login", "https://shop.example/dashboard"},
      {std::nullopt, "/dashboard/x", "https://shop.example/dashboard"},
      {std::nullopt, "not an address", "https://shop.example/dashboard"},
      {std::nullopt, "", "https://shop.example/dashboard"},
  };
  const auto business = url(kBusiness);
  for (const auto& row : rows) {
    EXPECT_EQ(choose_initial_workspace_url(business, row.pending, row.last_page).href(),
              row.expected)
        << "pending " << row.pending.value_or("(none)") << ", last page "
        << row.last_page.value_or("(none)");
  }
}

TEST(BuiltinTables, ParseOnceIntoTheShippedLists) {
  EXPECT_EQ(provider_hosts_text().size(), 256U);
  EXPECT_EQ(navigation_rules_text().size(), 126U);
  const auto& rules = navigation_rules();
  EXPECT_EQ(rules.pages, (std::vector<std::string>{"/", "/about", "/contact", "/pricing",
                                                   "/download", "/affiliate"}));
  EXPECT_EQ(rules.sections, (std::vector<std::string>{"/features", "/industries"}));
  EXPECT_EQ(&navigation_rules(), &rules);

  const auto& hosts = provider_hosts().hosts;
  ASSERT_EQ(hosts.size(), 12U);
  for (const auto& host : hosts) {
    // A bare lower-case host: the parser gives it back unchanged.
    const auto parsed = base::url::parse("https://" + host + "/");
    ASSERT_TRUE(parsed) << host;
    EXPECT_EQ(parsed->hostname(), host);
    EXPECT_EQ(parsed->href(), "https://" + host + "/");
  }
}

}  // namespace
}  // namespace policy
