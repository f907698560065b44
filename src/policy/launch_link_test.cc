/*
 * Checks the launch link functions by tables: each row holds an input and the expected outcome as
 * a short text. The two describe overloads turn a parsed link or a decision into such a text, so
 * one string comparison covers both the kind and its content. The functions under test are pure,
 * so the rows need no windows and do not depend on one another.
 */
#include "src/policy/launch_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url/url.h"

namespace policy {
namespace {

// A text that does not parse is reported as a failure and replaced by about:invalid, so a mistyped
// row fails its test without dereferencing an empty result.
Url url(std::string_view text) {
  auto parsed = base::url::parse(text);
  if (!parsed) {
    ADD_FAILURE() << "test address does not parse: " << text;
    return base::url::parse("about:invalid").value();
  }
  return std::move(*parsed);
}

// "open <path>", "connect <address>" or "none".
std::string describe(const std::optional<LaunchLink>& link) {
  // The variant is looked into only after this check, and the final std::get is valid because
  // ConnectLink is the one alternative left.
  if (!link) {
    return "none";
  }
  if (const auto* open = std::get_if<OpenLink>(&*link)) {
    return "open " + open->path;
  }
  return "connect " + std::string(std::get<ConnectLink>(*link).address.href());
}

// The rows fall into accepted open links, accepted connect links, refused business addresses, and
// links that break the grammar itself. An accepted path is shown as decoded, not as checked:
// /pricing passes here and is refused only when it is applied.
TEST(ParseLaunchLink, TheGrammarOfOpenAndConnectLinks) {
  struct Row {
    std::string_view link, expected;
  };
  // Pairs are split before they are decoded, so %26 ends up inside the value as & and starts no
  // second pair, and only the first = separates name from value. Empty pieces between & signs do
  // not count, while a bare path is a pair with an empty value. The parser lower-cases the scheme
  // but keeps the case and escapes of this scheme's host, so Open and %6Fpen are both refused. A
  // connect address gets https and /dashboard, and loses port 443 and surrounding spaces.
  const Row rows[] = {
      {"tavrenhold://open?path=/dashboard/orders", "open /dashboard/orders"},
      {"TAVRENHOLD://open?path=/dashboard", "open /dashboard"},
      {"tavrenhold://open?path=", "open "},
      {"tavrenhold://open?path", "open "},
      {"tavrenhold://open?path=%2Fdashboard%2Fa+b", "open /dashboard/a b"},
      {"tavrenhold://open?path=/d%26x=1", "open /d&x=1"},
      {"tavrenhold://open?path=/a=b", "open /a=b"},
      {"tavrenhold://open?pa%74h=/dashboard", "open /dashboard"},
      {"tavrenhold://open?&&path=/dashboard&", "open /dashboard"},
      {"tavrenhold://open/ignored/path?path=/dashboard#ignored", "open /dashboard"},
      {"tavrenhold://open:7/?path=/dashboard", "open /dashboard"},
      {"tavrenhold://open?path=/pricing", "open /pricing"},
      {"tavrenhold://connect?address=shop.example", "connect https://shop.example/dashboard"},
      {"tavrenhold://connect?address=https%3A%2F%2FShop.Example%3A443%2Fdashboard%2Forders",
       "connect https://shop.example/dashboard"},
      {"tavrenhold://connect?address=shop.example:8443",
       "connect https://shop.example:8443/dashboard"},
      {"tavrenhold://connect?address=+shop.example+", "connect https://shop.example/dashboard"},
      {"tavrenhold://connect?address=http%3A%2F%2Fshop.example", "none"},
      {"tavrenhold://connect?address=shop.example%2Fdashboard%3Fx%3D1", "none"},
      {"tavrenhold://connect?address=shop.example/dashboard?x=1", "none"},
      {"tavrenhold://connect?address=user%40shop.example", "none"},
      {"tavrenhold://connect?address=", "none"},
      {"tavrenhold://connect?path=/dashboard", "none"},
      {"tavrenhold://open?address=shop.example", "none"},
      {"tavrenhold://Open?path=/dashboard", "none"},
      {"tavrenhold://OPEN?path=/dashboard", "none"},
      {"tavrenhold://%6Fpen?path=/dashboard", "none"},
      {"tavrenhold://open?Path=/dashboard", "none"},
      {"tavrenhold://open?path=/dashboard&x=1", "none"},
      {"tavrenhold://open?path=/a&path=/b", "none"},
      {"tavrenhold://open", "none"},
      {"tavrenhold://open?", "none"},
      {"tavrenhold://open?&", "none"},
      {"tavrenhold://user@open?path=/dashboard", "none"},
      {"tavrenhold://user:pw@open?path=/dashboard", "none"},
      {"tavrenhold://:pw@open?path=/dashboard", "none"},
      {"tavrenhold:open?path=/dashboard", "none"},
      {"tavrenhold:///?path=/dashboard", "none"},
      {"tavrenhold://other?path=/dashboard", "none"},
      {"https://open?path=/dashboard", "none"},
      {"tavrenhold-app://open?path=/dashboard", "none"},
  };
  for (const auto& row : rows) {
    // The row's link is added to the message because the loop would otherwise not show which row
    // failed.
    EXPECT_EQ(describe(parse_launch_link(url(row.link))), row.expected) << row.link;
  }
}

TEST(ParseLaunchLink, AtMost2048BytesSerialised) {
  const std::string head = "tavrenhold://open?path=/dashboard/";
  for (const std::size_t size : {std::size_t{2047}, std::size_t{2048}, std::size_t{2049}}) {
    // The filler makes up the difference to the wanted size: the head is 34 bytes long, so 2048
    // takes 2014 letters.
    const std::string link = head + std::string(size - head.size(), 'a');
    const auto parsed = url(link);
    // Makes sure the parser neither added nor dropped a byte; otherwise the limit would be tested
    // at another size than intended.
    ASSERT_EQ(parsed.href().size(), size);
    EXPECT_EQ(parse_launch_link(parsed).has_value(), size <= 2048) << size << " bytes";
  }
  // The limit is on what the parser wrote: escapes it adds count.
  const std::string spaced = head + " " + std::string(2048 - head.size() - 3, 'a');
  EXPECT_EQ(url(spaced).href().size(), 2048U);  // a space in a query becomes %20
  // Exactly at the limit and still accepted. One more letter makes a text of 2047 bytes, which is
  // below the limit as typed but 2049 once serialised, and so is refused.
  EXPECT_TRUE(parse_launch_link(url(spaced)).has_value());
  EXPECT_FALSE(parse_launch_link(url(spaced + "a")).has_value());
}

std::string_view action_name(LinkAction action) {
  // There is no default branch, so a compiler that warns about unhandled enumerators can point
  // here when LinkAction grows.
  switch (action) {
    case LinkAction::kIgnore:
      return "ignore";
    case LinkAction::kNavigateWorkspace:
      return "navigate";
    case LinkAction::kFocusMainWindow:
      return "focus";
    case LinkAction::kKeepPendingPath:
      return "pending";
    case LinkAction::kPrefillLauncher:
      return "prefill";
  }
  // Reached only by a value that is none of the enumerators; it also gives every path a return.
  return "?";
}

// "navigate <address>", "pending <path>", "prefill <address>", "focus" or "ignore".
std::string describe(const LinkDecision& decision) {
  std::string out(action_name(decision.action));
  // The address is shown whenever one is set, whatever the action, so a focus or ignore decision
  // that wrongly carried an address would fail its row.
  if (decision.address) {
    out += " " + std::string(decision.address->href());
  }
  // An empty pending path would still leave a trailing space, which keeps it apart from a bare
  // action name.
  if (decision.action == LinkAction::kKeepPendingPath) {
    out += " " + decision.path;
  }
  return out;
}

TEST(DecideLaunchLink, WhatEachLinkDoesInEachState) {
  // The launch states below hold pointers to these addresses, so they have to stay alive until the
  // last decision is made.
  const auto business = url("https://shop.example/dashboard");
  const auto on_orders = url("https://shop.example/ar/dashboard/orders?x#y");
  const auto on_other = url("https://other.example/dashboard");
  const auto on_provider = url("https://checkout.stripe.com/pay");
  const auto with_user = url("https://user@shop.example/dashboard");

  // The state's name serves only the failure message; the decision is made from launch.
  struct Row {
    std::string_view state;
    LaunchState launch;
    std::string_view link, expected;
  };
  const LaunchState connected{true, &business, &on_orders};
  const LaunchState nothing{};
  const LaunchState no_workspace{false, &business, nullptr};
  // A workspace is open but no business is connected. An open link has to wait, while a connect
  // link for other.example still only brings the window forward, because that choice looks at the
  // workspace's address alone.
  const LaunchState not_connected{true, nullptr, &on_other};
  // The workspace is open but its address cannot be read, so it cannot be matched to any business
  // and a connect link fills the launcher.
  const LaunchState unreadable{true, &business, nullptr};
  // The workspace has moved to another origin. An open link still resolves against the connected
  // business and brings it back, but a connect link for that same business fills the launcher.
  const LaunchState on_provider_page{true, &business, &on_provider};
  // A refused path such as /dashboard//x, an escaped climb out of the dashboard or a full address
  // still focuses the window when a business is connected, but nothing is loaded. With no
  // business, the same /pricing is kept as pending. Port 8443 makes another origin, so that
  // connect link fills the launcher although the host is the same. Links that do not parse are
  // ignored in either state.
  const Row rows[] = {
      {"connected", connected, "tavrenhold://open?path=/dashboard/orders",
       "navigate https://shop.example/dashboard/orders"},
      {"connected", connected, "tavrenhold://open?path=%2Far%2Fdashboard",
       "navigate https://shop.example/ar/dashboard"},
      {"on a provider page", on_provider_page, "tavrenhold://open?path=/dashboard",
       "navigate https://shop.example/dashboard"},
      {"connected", connected, "tavrenhold://open?path=/pricing", "focus"},
      {"connected", connected, "tavrenhold://open?path=/dashboard//x", "focus"},
      {"connected", connected, "tavrenhold://open?path=/dashboard/%2e%2e/auth/logout", "focus"},
      {"connected", connected, "tavrenhold://open?path=https://elsewhere.example/dashboard",
       "focus"},
      {"connected", connected, "tavrenhold://open?path=", "focus"},
      {"nothing", nothing, "tavrenhold://open?path=/dashboard/orders", "pending /dashboard/orders"},
      {"nothing", nothing, "tavrenhold://open?path=/pricing", "pending /pricing"},
      {"no workspace", no_workspace, "tavrenhold://open?path=/dashboard", "pending /dashboard"},
      {"not connected", not_connected, "tavrenhold://open?path=/dashboard", "pending /dashboard"},
      {"connected", connected, "tavrenhold://connect?address=shop.example", "focus"},
      {"connected", connected, "tavrenhold://connect?address=shop.example:8443",
       "prefill https://shop.example:8443/dashboard"},
      {"connected", connected, "tavrenhold://connect?address=other.example",
       "prefill https://other.example/dashboard"},
      {"not connected", not_connected, "tavrenhold://connect?address=other.example", "focus"},
      {"nothing", nothing, "tavrenhold://connect?address=shop.example",
       "prefill https://shop.example/dashboard"},
      {"no workspace", no_workspace, "tavrenhold://connect?address=shop.example",
       "prefill https://shop.example/dashboard"},
      {"unreadable", unreadable, "tavrenhold://connect?address=shop.example",
       "prefill https://shop.example/dashboard"},
      {"on a provider page", on_provider_page, "tavrenhold://connect?address=shop.example",
       "prefill https://shop.example/dashboard"},
      {"connected", connected, "tavrenhold://connect?address=http%3A%2F%2Fshop.example", "ignore"},
      {"nothing", nothing, "tavrenhold://connect?address=shop.example%3Fx", "ignore"},
      {"connected", connected, "tavrenhold://Open?path=/dashboard", "ignore"},
      {"nothing", nothing, "tavrenhold://open?path=/a&path=/b", "ignore"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(describe(decide_launch_link(url(row.link), row.launch)), row.expected)
        << row.link << " while " << row.state;
  }
  // A workspace on a page with credentials is not the business being open.
  const LaunchState credentials{true, &business, &with_user};
  // Only the user name sets this workspace address apart from the business, yet the link is not
  // treated as already open.
  EXPECT_EQ(
      describe(decide_launch_link(url("tavrenhold://connect?address=shop.example"), credentials)),
      "prefill https://shop.example/dashboard");
}

TEST(StartLinkFromArguments, OnlyAStartWhoseOneArgumentIsOurLink) {
  struct Row {
    std::vector<std::string> arguments;
    std::string_view expected;
  };
  // The link comes back in serialised form, so TAVRENHOLD turns into lower case. Open?Path=x is
  // returned although parse_launch_link would refuse it, since only the scheme is checked at this
  // stage. An empty list and a lone program path are both turned away by the count, before a
  // second argument is read.
  const Row rows[] = {
      {{"/usr/bin/tavrenhold-desktop", "tavrenhold://open?path=/dashboard"},
       "tavrenhold://open?path=/dashboard"},
      {{"tavrenhold-desktop", "TAVRENHOLD://connect?address=shop.example"},
       "tavrenhold://connect?address=shop.example"},
      {{"tavrenhold-desktop", "tavrenhold://Open?Path=x"}, "tavrenhold://Open?Path=x"},
      {{"tavrenhold-desktop"}, "none"},
      {{}, "none"},
      {{"tavrenhold-desktop", "tavrenhold://open?path=/a", "tavrenhold://open?path=/b"}, "none"},
      {{"tavrenhold-desktop", "--new-window", "tavrenhold://open?path=/a"}, "none"},
      {{"tavrenhold-desktop", "--flag"}, "none"},
      {{"tavrenhold-desktop", "https://shop.example/dashboard"}, "none"},
      {{"tavrenhold-desktop", "/dashboard"}, "none"},
      {{"tavrenhold-desktop", ""}, "none"},
  };
  for (const auto& row : rows) {
    const auto link = start_link_from_arguments(row.arguments);
    // Each argument is put in brackets, so an empty one shows up as [] in the failure message.
    std::string shown;
    for (const auto& argument : row.arguments) {
      shown += "[" + argument + "]";
    }
    EXPECT_EQ(link ? std::string(link->href()) : "none", row.expected) << shown;
  }
}

// The payload is taken whole or not at all: good links beside one bad element are dropped with it.
TEST(DeepLinkEventLinks, AJsonArrayOfAbsoluteAddressesOrNothing) {
  struct Row {
    std::string_view payload;
    std::vector<std::string_view> expected;  // empty with `valid` false: ignored
    // Needed because an empty expected list has two meanings: the payload [] is valid and holds no
    // links, whereas a refused payload has no list at all.
    bool valid;
  };
  // Spaces around the array are fine, but text after it or a byte order mark before it is not.
  // Elements have to be strings holding absolute addresses, so 1, null and /dashboard each spoil
  // the payload, and a lone string or an object is no array.
  const Row rows[] = {
      {R"(["tavrenhold://open?path=/dashboard","tavrenhold://connect?address=x"])",
       {"tavrenhold://open?path=/dashboard", "tavrenhold://connect?address=x"},
       true},
      {R"( [ "TAVRENHOLD://open?path=/d" ] )", {"tavrenhold://open?path=/d"}, true},
      {"[]", {}, true},
      {R"(["tavrenhold://open?path=/d","not an address"])", {}, false},
      {R"(["tavrenhold://open?path=/d",1])", {}, false},
      {R"(["/dashboard"])", {}, false},
      {R"(["tavrenhold://open?path=/d"] x)", {}, false},
      {R"("tavrenhold://open?path=/d")", {}, false},
      {R"({"url":"tavrenhold://open?path=/d"})", {}, false},
      {"[null]", {}, false},
      {"", {}, false},
      {"\xEF\xBB\xBF[]", {}, false},
  };
  for (const auto& row : rows) {
    const auto links = deep_link_event_links(row.payload);
    // A fatal check, because the code below would otherwise compare a list whose presence is
    // already wrong. A payload refused as expected has nothing more to compare.
    ASSERT_EQ(links.has_value(), row.valid) << row.payload;
    if (!links) {
      continue;
    }
    // These are views into the addresses in links, which stays alive and unchanged until the
    // comparison is done.
    std::vector<std::string_view> got;
    for (const auto& link : *links) {
      got.push_back(link.href());
    }
    EXPECT_EQ(got, row.expected) << row.payload;
  }
}

TEST(ConnectionPrefillScript, TheAddressGoesInAsAJsonString) {
  // The quotes around the address belong to the JSON string itself; the script text adds none of
  // its own.
  EXPECT_EQ(connection_prefill_script(url("https://shop.example:8443/dashboard")),
            "window.dispatchEvent(new CustomEvent('connection-prefill', { detail: "
            "\"https://shop.example:8443/dashboard\" }))");
  // An opaque path keeps quotes and backslashes as written: the encoder
  // escapes them, so the text cannot end the string or the call.
  EXPECT_EQ(connection_prefill_script(url("x:a\\b\"c'}))")),
            "window.dispatchEvent(new CustomEvent('connection-prefill', { detail: "
            "\"x:a\\\\b\\\"c'}))\" }))");
}

}  // namespace
}  // namespace policy
