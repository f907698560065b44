#include "src/updates/release_check.h"

#include <gtest/gtest.h>

namespace updates {
namespace {

TEST(ParseReleaseVersion, ThreeNumbersAndNothingElse) {
  struct Row {
    std::string text;
    std::optional<ReleaseVersion> expected;
  };
  const Row rows[] = {
      {"1.10.0", ReleaseVersion{1, 10, 0}},
      {"0.3.0", ReleaseVersion{0, 3, 0}},
      {"v0.4.0", ReleaseVersion{0, 4, 0}},
      {"vvv0.4.0", ReleaseVersion{0, 4, 0}},
      {"  v0.4.0\n", ReleaseVersion{0, 4, 0}},
      {"\xC2\xA0\xE3\x80\x80" "0.4.0\xE2\x80\xA8", ReleaseVersion{0, 4, 0}},  // Unicode white space
      {"+1.+2.+3", ReleaseVersion{1, 2, 3}},
      {"007.08.0009", ReleaseVersion{7, 8, 9}},
      {"18446744073709551615.0.18446744073709551615",
       ReleaseVersion{18446744073709551615ULL, 0, 18446744073709551615ULL}},
      {"V0.4.0", std::nullopt},
      {"0.4", std::nullopt},
      {"0.4.0.1", std::nullopt},
      {"0.4.0-beta", std::nullopt},
      {"0.4.0+build", std::nullopt},
      {"0.4..0", std::nullopt},
      {".4.0", std::nullopt},
      {"0.4.", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"0.99999999999999999999.0", std::nullopt},
      {"-1.0.0", std::nullopt},
      {"++1.0.0", std::nullopt},
      {"+.0.0", std::nullopt},
      {"0. 4.0", std::nullopt},
      {"v 0.4.0", std::nullopt},
      {"0.4.0v", std::nullopt},
      {"\xD9\xA1.0.0", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
      {"", std::nullopt},
      {"v", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_release_version(row.text), row.expected) << "text: '" << row.text << "'";
  }
  EXPECT_GT(*parse_release_version("1.10.0"), *parse_release_version("1.9.0"));
  EXPECT_GT(*parse_release_version("2.0.0"), *parse_release_version("1.99.99"));
  EXPECT_EQ(*parse_release_version("v1.02.3"), *parse_release_version("1.2.3"));
}

const base::url::Url& origin() {
  static const base::url::Url value = *base::url::parse("https://shop.example:8443/dashboard");
  return value;
}

std::string manifest(const std::string& version, const std::string& href,
                     const std::string& platform = "linux") {
  return R"({"version":)" + version + R"(,"platforms":{")" + platform + R"(":{"href":)" + href + "}}}";
}

TEST(EvaluateReleaseOffer, NewerVersionsWithAnInstallerOfTheBusiness) {
  struct Row {
    std::string body;
    std::optional<std::string> installer;  // none: no offer
  };
  const std::string setup = "https://shop.example:8443/download/setup.deb";
  const Row rows[] = {
      {manifest(R"("1.10.0")", R"("/download/setup.deb")"), setup},
      {manifest(R"("0.3.1")", R"("download/setup.deb")"), setup},
      {manifest(R"("0.4.0")", R"("https://shop.example:8443/download/setup.deb")"), setup},
      {manifest(R"("0.4.0")", R"("//shop.example:8443/download/setup.deb")"), setup},
      {manifest(R"("0.4.0")", R"("/download/")"), "https://shop.example:8443/download/"},
      {manifest(R"("0.4.0")", R"("/download/a/../setup.deb")"), setup},
      {manifest(R"("0.4.0")", R"("/download/setup.deb?channel=1#x")"),
       "https://shop.example:8443/download/setup.deb?channel=1#x"},
      // Not newer.
      {manifest(R"("0.3.0")", R"("/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.2.9")", R"("/download/setup.deb")"), std::nullopt},
      {manifest(R"("v0.3.0")", R"("/download/setup.deb")"), std::nullopt},
      // Outside "/download/" once the address is parsed as a browser would.
      {manifest(R"("0.4.0")", R"("/downloads/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/Download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download/../setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download/%2e%2e/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download/.%2E/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download\\..\\setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("\\download\\..\\..\\setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download/..%2fsetup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download/..%5Csetup.deb")"), std::nullopt},
      // Another origin, or credentials.
      {manifest(R"("0.4.0")", R"("https://shop.example/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("https://shop.example:9443/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("http://shop.example:8443/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("https://evil.example/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("//evil.example/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("https://user:pw@shop.example:8443/download/setup.deb")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("https://shop.example:8443@evil.example/download/x")"), std::nullopt},
      {manifest(R"("0.4.0")", R"("https://[::1/download/x")"), std::nullopt},
      // Platforms.
      {manifest(R"("0.4.0")", R"("/download/setup.exe")", "windows"), std::nullopt},
      {manifest(R"("0.4.0")", R"("/download/setup.deb")", "Linux"), std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a"},"windows":{}}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a"},"mac":{"href":7}}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a"},"mac":null}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a","size":3},"x":{"href":"/"}},"notes":1})",
       "https://shop.example:8443/download/a"},
      // The record itself.
      {R"({"version":null,"platforms":{"linux":{"href":"/download/a"}}})", std::nullopt},
      {R"({"platforms":{"linux":{"href":"/download/a"}}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":null})", std::nullopt},
      {R"({"version":"0.4.0"})", std::nullopt},
      {R"({"version":"0.4.0","platforms":[]})", std::nullopt},
      {R"({"version":0.4,"platforms":{"linux":{"href":"/download/a"}}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":null}}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":"/download/a"}})", std::nullopt},
      {R"({"version":"0.4.0","version":"9.0.0","platforms":{"linux":{"href":"/download/a"}}})", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a"}}} trailing)", std::nullopt},
      {R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a"}}}  )" "\n",
       "https://shop.example:8443/download/a"},
      {"\xEF\xBB\xBF" R"({"version":"0.4.0","platforms":{"linux":{"href":"/download/a"}}})", std::nullopt},
      {R"(["0.4.0",{"linux":{"href":"/download/a"}}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    auto offer = evaluate_release_offer(origin(), row.body, "0.3.0", "linux");
    if (!row.installer) {
      EXPECT_FALSE(offer) << row.body << " -> " << (offer ? offer->installer_address : "");
    } else {
      ASSERT_TRUE(offer) << row.body;
      EXPECT_EQ(offer->installer_address, *row.installer) << row.body;
    }
  }
}

TEST(EvaluateReleaseOffer, TheVersionTextStaysAsWritten) {
  auto offer = evaluate_release_offer(origin(), manifest(R"(" v0.4.0\n")", R"("/download/a")"), "0.3.0", "linux");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, " v0.4.0\n");
  EXPECT_FALSE(evaluate_release_offer(origin(), manifest(R"("9.0.0")", R"("/download/a")"), "0.3", "linux"))
      << "a running version that does not parse never gets an offer";
}

}  // namespace
}  // namespace updates
