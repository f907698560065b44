/*
 * Checks the two message tables against each other and against fixed expectations, then runs the
 * template filler over edge cases. Two of the table tests walk the entry numbers from 0 to
 * kUiTextCount - 1, so a new message is covered once the count grows, while the expectations about
 * ellipses and exact wording name their entries. The last test joins both halves by filling a real
 * Arabic message.
 */
#include "src/lib/texts/ui_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace texts {
namespace {

// Written as UTF-8 bytes because the mark is invisible in source text, and the tables are searched
// byte by byte.
constexpr std::string_view kRlm = "\xE2\x80\x8F";       // U+200F
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kEmDash = "\xE2\x80\x94";    // U+2014

// A set drops order and repeats, so a translation may move a placeholder or use it twice; only a
// missing, extra or renamed one makes two sets differ.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> found;
  // The regex iterator walks over this copy, which therefore has to outlive the loop.
  const std::string s(text);
  const std::regex pattern(R"(\{[a-z]+\})");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(UiText, BothTablesHoldTheSamePlaceholdersPerEntry) {
  for (std::size_t i = 0; i < kUiTextCount; ++i) {
    const auto id = static_cast<Ui>(i);
    EXPECT_EQ(placeholders(english_text()[id]), placeholders(arabic_text()[id])) << "entry " << i;
    // A table given too few strings compiles and ends in empty views, which this catches.
    EXPECT_FALSE(english_text()[id].empty()) << "entry " << i;
    EXPECT_FALSE(arabic_text()[id].empty()) << "entry " << i;
  }
}

TEST(UiText, ProductNameStaysLatinInBothLanguages) {
  EXPECT_EQ(english_text()[Ui::kProductName], "Tavrenhold");
  EXPECT_EQ(arabic_text()[Ui::kProductName], "Tavrenhold");
  for (const Ui id : {Ui::kAbout, Ui::kQuit, Ui::kPosWindowTitle, Ui::kLatestVersion}) {
    EXPECT_TRUE(contains(arabic_text()[id], "Tavrenhold")) << static_cast<std::size_t>(id);
  }
}

TEST(UiText, TypographicCharactersWhereTheyBelong) {
  for (const Ui id : {Ui::kCheckForUpdates, Ui::kUpdateAvailable, Ui::kPrint,
                      Ui::kThermalPrinterApprovals, Ui::kConnectionSettings}) {
    EXPECT_TRUE(contains(english_text()[id], kEllipsis)) << static_cast<std::size_t>(id);
    EXPECT_TRUE(contains(arabic_text()[id], kEllipsis)) << static_cast<std::size_t>(id);
  }
  EXPECT_EQ(english_text()[Ui::kPosWindowTitle], "Tavrenhold \xE2\x80\x94 Point of Sale");
  EXPECT_TRUE(contains(arabic_text()[Ui::kPosWindowTitle], kEmDash));
  EXPECT_TRUE(contains(arabic_text()[Ui::kOfflineToast], "\xC2\xAB"));  // «
  EXPECT_TRUE(contains(arabic_text()[Ui::kOfflineToast], "\xC2\xBB"));  // »
}

TEST(UiText, RightToLeftMarksOnlyBeforeLatinValues) {
  for (std::size_t i = 0; i < kUiTextCount; ++i) {
    const auto id = static_cast<Ui>(i);
    EXPECT_FALSE(contains(english_text()[id], kRlm)) << "entry " << i;
    // Comparing with a computed flag works both ways: a mark missing from these three entries
    // fails, and so does a mark in another one, such as kNewVersionBody, which has placeholders
    // but no mark.
    const bool expected = id == Ui::kDownloadCompleteBody || id == Ui::kDownloadFailedBody ||
                          id == Ui::kLatestVersion;
    EXPECT_EQ(contains(arabic_text()[id], kRlm), expected) << "entry " << i;
  }
  // The loop sees only that a mark is present. Here it must stand directly before the placeholder,
  // or before the opening parenthesis in kLatestVersion.
  EXPECT_TRUE(contains(arabic_text()[Ui::kDownloadCompleteBody], std::string(kRlm) + "{file}"));
  EXPECT_TRUE(contains(arabic_text()[Ui::kDownloadFailedBody], std::string(kRlm) + "{file}"));
  EXPECT_TRUE(contains(arabic_text()[Ui::kLatestVersion], std::string(kRlm) + "({current})"));
}

TEST(UiText, ExactEnglishSentences) {
  EXPECT_EQ(english_text()[Ui::kDownloadCompleteBody], "{file} is in your Downloads folder.");
  EXPECT_EQ(english_text()[Ui::kNewVersionBody],
            "Version {version} is ready to download. You have {current}. Download it, then open "
            "the installer to replace this version.");
  EXPECT_EQ(english_text()[Ui::kOk], "OK");
  EXPECT_EQ(english_text()[Ui::kConnectFirst], "Connect to your business first.");
}

TEST(UiText, LanguageChoiceIsExact) {
  EXPECT_EQ(&ui_text_for("ar"), &arabic_text());
  for (const std::string_view other : {"en", "AR", "ar-SA", "", "ar "}) {
    EXPECT_EQ(&ui_text_for(other), &english_text()) << other;
  }
}

struct FillCase {
  std::string_view text;
  std::vector<TemplatePair> pairs;
  std::string_view expected;
};

// In "{ {file" the first brace is followed by a space and the second leaves 5 characters where 6
// are needed, so both stay. In "{a}{a}{a}" each placeholder gives "{a}{a}", six in all, because
// the search goes on behind the inserted text.
TEST(FillTemplate, Cases) {
  const std::vector<FillCase> cases = {
      {"{count} and {count}", {{"count", "3"}}, "3 and 3"},
      {"{file} {other}", {{"file", "a.pdf"}}, "a.pdf {other}"},
      {"no placeholder", {{"file", "x"}}, "no placeholder"},
      {"{file}", {}, "{file}"},
      {"", {{"file", "x"}}, ""},
      {"{ {file", {{"file", "x"}}, "{ {file"},
      {"} alone", {{"file", "x"}}, "} alone"},
      {"{{file}}", {{"file", "x"}}, "{x}"},
      {"{File} { file }", {{"file", "x"}}, "{File} { file }"},
      // Inserted values are never read again.
      {"{a}", {{"a", "{b}"}, {"b", "B"}}, "{b}"},
      {"{a} {b}", {{"a", "{b}"}, {"b", "B"}}, "{b} B"},
      {"{b} {a}", {{"a", "{b}"}, {"b", "B"}}, "B {b}"},
      {"{version} {current}", {{"version", "{current}"}, {"current", "0.3.0"}}, "{current} 0.3.0"},
      {"{file}", {{"file", "{file}.pdf"}}, "{file}.pdf"},
      {"{a}", {{"a", "x"}, {"a", "y"}}, "x"},
      {"{a", {{"a", "x"}}, "{a"},
      {"{", {{"a", "x"}}, "{"},
      {"{a}", {{"a", "{a}"}}, "{a}"},
      {"x{a}y", {{"a", ""}}, "xy"},
      {"{a}{a}{a}", {{"a", "{a}{a}"}}, "{a}{a}{a}{a}{a}{a}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_template(c.text, c.pairs), c.expected) << "template: " << c.text;
  }
}

TEST(FillTemplate, ArabicFileNoticeStartsWithTheMark) {
  const std::string filled =
      fill_template(arabic_text()[Ui::kDownloadCompleteBody], {{"file", "report.pdf"}});
  // With position 0, rfind can match only at the very start, so this is a starts-with test;
  // otherwise it gives npos.
  EXPECT_EQ(filled.rfind(std::string(kRlm) + "report.pdf", 0), 0U);
}

}  // namespace
}  // namespace texts
