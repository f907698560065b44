/*
 * Checks key lookup, path resolution, script hashes, policy merging and content types. Tests that
 * need stored files share one AssetSet through site(), the corrupt-data test builds a table of its
 * own, and the policy and content type tests use no table. Expected hashes are not written down:
 * openssl computes them from the files under TAV_ASSET_FIXTURE, so that directory has to hold the
 * same files the test table was packed from.
 */
#include "config/assets/asset_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace config::assets {

const GeneratedAssets& test_site_assets();

namespace {

// AssetSet keeps a reference to its table, so the table behind test_site_assets() has to live as
// long as this static.
const AssetSet& site() {
  static const AssetSet set(test_site_assets());
  return set;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The hash as the openssl command line computes it, for comparison.
std::string openssl_hash(const std::string& relative) {
  const std::string file = std::string(std::getenv("TAV_ASSET_FIXTURE")) + relative;
  const std::string command = "openssl dgst -sha256 -binary '" + file + "' | base64";
  FILE* pipe = ::popen(command.c_str(), "r");
  // A SHA-256 digest is 32 bytes, or 44 characters in base64, so 128 leaves ample room for it and
  // the newline.
  std::string out(128, '\0');
  const std::size_t n = std::fread(out.data(), 1, out.size(), pipe);
  ::pclose(pipe);
  // Cuts the zero padding first; otherwise the loop below would see '\0' at the end and leave the
  // newline in place.
  out.resize(n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return "'sha256-" + out + "'";
}

TEST(ResolveAssetKey, Cases) {
  // %63 decodes to 'c' and %2F to '/', so those two paths reach stored keys. A broken escape, a
  // different letter case or an unknown path names no asset and gets the launcher page.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/printers", "/printers.html"},
      {"/printers/", "/printers.html"},
      {"/pos/", "/pos/index.html"},
      {"/pos", "/pos/index.html"},
      {"/connection.js", "/connection.js"},
      {"/%63onnection.js", "/connection.js"},
      {"/pos%2Findex.html", "/pos/index.html"},
      {"/nothing/here", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/%2e%2e/etc/passwd", "/index.html"},
      {"/connection.js%", "/index.html"},
      {"/CONNECTION.JS", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    EXPECT_EQ(resolve_asset_key(site(), path), key) << "path: " << path;
  }
}

TEST(AssetSet, GetDecompressesEachAsset) {
  const auto page = site().get("/index.html");
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->has_value());
  EXPECT_EQ(text_of(**page), "<!doctype html><title>launcher</title>");
  // The outer Result reports decompression failures and the inner optional a missing key, so an
  // unknown key is a success that holds nothing.
  const auto missing = site().get("/missing.html");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(AssetSet, IdenticalFilesShareOneStoredCopy) {
  const AssetEntry* a = nullptr;
  const AssetEntry* b = nullptr;
  for (const auto& entry : site().list_all()) {
    if (entry.key == "/fonts/a.woff2") a = &entry;
    if (entry.key == "/pos/assets/a-copy.woff2") b = &entry;
  }
  ASSERT_TRUE(a && b);
  // Comparing addresses shows the sharing; the text comparison alone would also pass with two
  // separate copies.
  EXPECT_EQ(a->compressed.data(), b->compressed.data());
  EXPECT_EQ(text_of(**site().get("/fonts/a.woff2")), text_of(**site().get("/pos/assets/a-copy.woff2")));
}

TEST(AssetSet, ScriptHashesMatchOpensslAndAreSorted) {
  const auto hashes = site().policy_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2U);
  std::vector<std::string> expected = {openssl_hash("/connection.js"),
                                       openssl_hash("/pos/assets/index-AAAA.js")};
  // The table sorts hashes by their text, which has nothing to do with file name order, so the
  // expected list is sorted the same way.
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i].source, expected[i]);
    // Two quotes, the 7 characters of "sha256-" and 44 of base64 make 53.
    EXPECT_EQ(hashes[i].source.size(), 53U);
  }
}

TEST(AssetSet, CorruptStoredBytesAnswerAnError) {
  static constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0x00, 0x13};
  static constexpr AssetEntry kEntries[] = {{"/index.html", kGarbage, 100}};
  static const GeneratedAssets table{kEntries, {}, {}};
  const AssetSet broken(table);
  // The key does exist in this table, so the failure has to come from decompressing and not from
  // the lookup.
  EXPECT_FALSE(broken.get("/index.html"));
}

TEST(PagePolicy, AddsSelfAndHashesToScriptSrcOnly) {
  const std::vector<ScriptHash> hashes = {{ScriptHash::Kind::kScript, "'sha256-A'"},
                                          {ScriptHash::Kind::kScript, "'sha256-B'"}};
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'",
                        hashes),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; "
            "style-src 'self' 'unsafe-inline'");
  // With no script-src present, one is appended that starts from 'self'.
  EXPECT_EQ(page_policy("default-src 'none'", hashes),
            "default-src 'none'; script-src 'self' 'sha256-A' 'sha256-B'");
  // An existing script-src keeps its sources, and 'self' is added because it was absent.
  EXPECT_EQ(page_policy("script-src https:", hashes), "script-src https: 'self' 'sha256-A' 'sha256-B'");
  // With no hashes no script-src appears, while extra spaces and the empty last directive are
  // still dropped.
  EXPECT_EQ(page_policy("default-src 'self';  img-src  data: ;", {}), "default-src 'self'; img-src data:");
}

TEST(ContentType, ByKind) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/pos/assets/index-D9uZQAH3.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/logo.png"), "image/png");
  EXPECT_EQ(content_type("/fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(content_type("/fonts/LICENSE"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace config::assets
