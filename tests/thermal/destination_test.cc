// Printer destinations: the network-printer rule, installed-printer names,
// the destination record reader and the destination key.

#include "src/thermal/destination.h"
#include "base/text/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using thermal::check_network_printer;
using thermal::Destination;
using thermal::destination_key;
using thermal::NetworkDestination;
using thermal::SystemDestination;

const std::string kNumeric = "Enter the printer's numeric local-network IP address";
const std::string kPrivate = "Printer must have a private local-network address";
const std::string kPort = "Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)";
const std::string kName = "Select a valid installed printer.";

// Each row folds the outcome into one string, so a wrong message fails just as a wrong verdict
// does. The rows also fix the order of the rules: the host must parse as a bare numeric address,
// then lie in a private range, and then the port is looked at.
TEST(NetworkPrinterRule, Table) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string expected;  // "ok" or the message
  };
  const std::vector<Case> cases = {
      {"192.168.1.50", 9100, "ok"},
      {"10.0.0.1", 9199, "ok"},
      {"172.16.0.1", 515, "ok"},
      {"172.31.255.255", 9100, "ok"},
      {"fd12::1", 9100, "ok"},
      {"fc00::1", 9100, "ok"},
      {"FD12:0:0:0:0:0:0:1", 9100, "ok"},
      {"fd00::10.0.0.1", 9100, "ok"},  // an IPv4 tail is allowed in IPv6 text
      {"printer.local", 9100, kNumeric},
      {"192.168.1.50:9100", 9100, kNumeric},
      {" 192.168.1.50", 9100, kNumeric},
      {"192.168.1.50 ", 9100, kNumeric},
      {"192.168.01.50", 9100, kNumeric},
      {"[fd12::1]", 9100, kNumeric},
      {"fd12::1%lo", 9100, kNumeric},
      {"", 9100, kNumeric},
      {"10.1", 9100, kNumeric},
      {"0x0a.0.0.1", 9100, kNumeric},
      {"192.168.1.256", 9100, kNumeric},
      {std::string("10.0.0.1\0.evil", 14), 9100, kNumeric},
      {"172.32.0.1", 9100, kPrivate},
      {"172.15.255.255", 9100, kPrivate},
      {"127.0.0.1", 9100, kPrivate},
      {"169.254.1.1", 9100, kPrivate},
      {"8.8.8.8", 9100, kPrivate},
      {"224.0.0.1", 9100, kPrivate},
      {"0.0.0.0", 9100, kPrivate},
      {"fe80::1", 9100, kPrivate},
      {"::1", 9100, kPrivate},
      {"::", 9100, kPrivate},
      {"::ffff:192.168.1.50", 9100, kPrivate},
      {"ff02::1", 9100, kPrivate},
      {"8.8.8.8", 80, kPrivate},  // the address rule comes before the port rule
      {"192.168.1.50", 9099, kPort},
      {"192.168.1.50", 9200, kPort},
      {"192.168.1.50", 0, kPort},
      {"192.168.1.50", 514, kPort},
      {"fd12::1", 631, kPort},
  };
  for (const auto& c : cases) {
    const auto result = check_network_printer(c.host, c.port);
    const std::string got = result ? std::string("ok") : result.error();
    EXPECT_EQ(got, c.expected) << "host '" << c.host << "' port " << c.port;
  }
}

// The success value is the parsed address, not the typed text: "fd00:0::1" comes back as
// "fd00::1", with brackets to keep its colons apart from the port.
TEST(NetworkPrinterRule, GivesTheParsedSocketAddress) {
  auto v4 = check_network_printer("10.1.2.3", 9101);
  ASSERT_TRUE(v4);
  EXPECT_TRUE(v4->is_ipv4());
  EXPECT_EQ(v4->to_string(), "10.1.2.3:9101");
  auto v6 = check_network_printer("fd00:0::1", 515);
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->is_ipv4());
  EXPECT_EQ(v6->to_string(), "[fd00::1]:515");
}

TEST(InstalledPrinterName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The length limit is tested on both sides, at 256 and 257. A dash is refused only as the first
  // character. C2 85 and C2 9F are valid UTF-8 for control characters, so a check of single bytes
  // below 0x20 would miss them. C0 8A is an overlong spelling of a line feed, which a lenient
  // decoder would let through as a line break. The NUL row passes its length of 8 so that the text
  // after the NUL is kept.
  const std::vector<Case> cases = {
      {"Receipt", true},
      {"Kassendrucker Küche", true},
      {"طابعة", true},
      {std::string(256, 'p'), true},
      {std::string(257, 'p'), false},
      {"", false},
      {"-Receipt", false},
      {"Re-ceipt", true},
      {"Tab\tname", false},
      {"Line\nbreak", false},
      {"Del\x7f", false},
      {"Next\xc2\x85line", false},     // U+0085
      {"C1 \xc2\x9f end", false},      // U+009F
      {"Nbsp\xc2\xa0ok", true},        // U+00A0 is past the C1 range
      {"Bad\xff utf8", false},
      {"Overlong \xc0\x8a", false},
      {std::string("Nul\0name", 8), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thermal::is_installed_printer_name(c.name), c.valid) << "'" << c.name << "'";
  }
}

// The key is compared as exact text, so member order, missing spaces and escaping are all part of
// its format. Changing any of them would give the same printer a different key.
TEST(DestinationKey, CompactJsonInFixedOrder) {
  auto network = destination_key(NetworkDestination{"192.168.1.50", 9100});
  ASSERT_TRUE(network) << network.error();
  EXPECT_EQ(*network, R"({"connectionType":"NETWORK","host":"192.168.1.50","port":9100})");
  auto system = destination_key(SystemDestination{"Front \"Desk\" \\ Küche"});
  ASSERT_TRUE(system) << system.error();
  EXPECT_EQ(*system, R"({"connectionType":"SYSTEM","systemName":"Front \"Desk\" \\ Küche"})");
}

// A destination that breaks a rule yields that rule's own message and no key, so the caller can
// show the error as it stands.
TEST(DestinationKey, ChecksBeforeItSerialises) {
  EXPECT_EQ(destination_key(SystemDestination{"-x"}).error(), kName);
  EXPECT_EQ(destination_key(SystemDestination{""}).error(), kName);
  EXPECT_EQ(destination_key(NetworkDestination{"8.8.8.8", 9100}).error(), kPrivate);
  EXPECT_EQ(destination_key(NetworkDestination{"10.0.0.1", 9000}).error(), kPort);
}

TEST(DestinationKey, EverySpellingOfOneAddressIsOnePrinter) {
  struct Case {
    std::string typed;
    std::string host;  // in the key
  };
  // The key holds the address as printed after parsing: lower case, no leading zeros, the longest
  // run of zero groups shortened to "::". In fd12:0:0:1:0:0:0:5 the runs are two and three groups
  // long, so only the second shrinks and the result is fd12:0:0:1::5.
  const Case cases[] = {
      {"fd00::1", "fd00::1"},
      {"FD00:0::1", "fd00::1"},
      {"fd00:0000:0000:0000:0000:0000:0000:0001", "fd00::1"},
      {"fd00:0:0:0:0:0:0:1", "fd00::1"},
      {"FDAB:CD::", "fdab:cd::"},
      {"fd12:0:0:1:0:0:0:5", "fd12:0:0:1::5"},
      {"192.168.1.50", "192.168.1.50"},
  };
  for (const Case& c : cases) {
    auto key = destination_key(NetworkDestination{c.typed, 9100});
    ASSERT_TRUE(key) << c.typed << ": " << key.error();
    EXPECT_EQ(*key, R"({"connectionType":"NETWORK","host":")" + c.host + R"(","port":9100})") << c.typed;
  }
}

TEST(DestinationKey, ReadsBackAsTheSameDestination) {
  // The host is given in the spelling the key uses. Another spelling of the address would be
  // rewritten in the key and could not be expected to come back as typed.
  const std::vector<Destination> destinations = {NetworkDestination{"fd12::1", 515},
                                                 SystemDestination{"Küche \"2\""}};
  for (const auto& destination : destinations) {
    auto key = destination_key(destination);
    ASSERT_TRUE(key) << key.error();
    auto back = thermal::read_destination_key(*key);
    ASSERT_TRUE(back) << *key << ": " << back.error();
    EXPECT_EQ(*back, destination) << *key;
  }
}

// The writer has one member order, but the reader must not depend on it.
TEST(DestinationReader, AcceptsBothVariantsInAnyOrder) {
  auto network = thermal::read_destination_key(
      R"({"port":9100,"host":"10.0.0.5","connectionType":"NETWORK"})");
  ASSERT_TRUE(network) << network.error();
  EXPECT_EQ(*network, Destination(NetworkDestination{"10.0.0.5", 9100}));
  auto system = thermal::read_destination_key(R"({"systemName":"Q","connectionType":"SYSTEM"})");
  ASSERT_TRUE(system) << system.error();
  EXPECT_EQ(*system, Destination(SystemDestination{"Q"}));
}

TEST(DestinationReader, RefusesMalformedRecords) {
  // Each record is a near miss of an accepted one: a member too many, missing, repeated, of the
  // wrong type or belonging to the other kind of destination. Port 65536 is one above the 16-bit
  // range and would turn into 0 if it were merely narrowed. A repeated port is refused because
  // otherwise the choice between 9100 and 9101 would be left to the parser.
  const std::vector<std::string> refused = {
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":9100,"extra":1})",
      R"({"host":"10.0.0.5","port":9100})",
      R"({"connectionType":"network","host":"10.0.0.5","port":9100})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":65536})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":9100.5})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":-1})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":"9100"})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5"})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":9100,"port":9101})",
      R"({"connectionType":"SYSTEM","systemName":"Q","host":"10.0.0.5"})",
      R"({"connectionType":"SYSTEM"})",
      R"({"connectionType":1,"systemName":"Q"})",
      R"(["SYSTEM","Q"])",
      R"("SYSTEM")",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(thermal::read_destination_key(text)) << text;
  }
}

}  // namespace

namespace {

// Queue names from the spooler become JSON text for pages.
TEST(SpoolerNames, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Every stray byte gets its own U+FFFD (EF BF BD), so the three bytes of a surrogate become
  // three marks and the cut sequence E2 82 becomes two. "K\xc3\xbc" is split from "che" because a
  // hex escape takes every hex digit that follows, and the c would be read as part of it.
  const std::vector<Case> cases = {
      {"Receipt", "Receipt"},
      {"K\xc3\xbc" "che", "K\xc3\xbc" "che"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"\xc0\x8a", "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong: two stray bytes
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf0\x9f\x96\xa8", "\xf0\x9f\x96\xa8"},          // U+1F5A8 printer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::text::valid_utf8(c.in), c.out) << c.in;
  }
}

}  // namespace
