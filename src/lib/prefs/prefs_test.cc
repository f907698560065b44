/*
 * Checks the text conversion on its own first, then the store against real files in temporary
 * directories. The parsing tests compare whole records, so a field that changes unexpectedly fails
 * them too. The store tests pass in a resolver lambda that picks the path, which lets them
 * simulate a missing file, an unusable directory or no path at all, and then compare the in-memory
 * snapshot with what reached the disk.
 */
#include "src/lib/prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace prefs {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory and deletes it with its contents on destruction. Tests declare it before
// the store, so it is destroyed after it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string.
    std::string pattern = (fs::temp_directory_path() / "prefs-test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened yields an empty string, not an error.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view text) {
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // next line reads it.
  std::ofstream(path, std::ios::binary) << text;
}

struct ReadCase {
  std::string_view text;
  std::optional<Prefs> expected;  // nullopt: the read fails
};

// Starts from the defaults, so each expected record spells out only the fields that differ.
Prefs with(auto edit) {
  Prefs p;
  edit(p);
  return p;
}

// Separates three outcomes: values repaired to a default ("AR", zoom 1.3), documents refused
// outright (wrong types, duplicate keys, trailing commas, comments, a byte order mark), and input
// that is tolerated (unknown keys, trailing whitespace). Number spelling matters for posPending,
// where 3.0 and 3e0 are refused, but not for zoom, where 2 reads as 2.0.
TEST(ReadPrefsText, Cases) {
  const std::vector<ReadCase> cases = {
      {R"({"language":"ar"})", with([](Prefs& p) { p.language = "ar"; })},
      {R"({"language":"AR"})", Prefs{}},
      {R"({"language":"en-US","posPending":4})", with([](Prefs& p) { p.pos_pending = 4; })},
      {R"({"language":""})", Prefs{}},
      {R"({"zoom":1.3})", Prefs{}},
      {R"({"zoom":2})", with([](Prefs& p) { p.zoom = 2.0; })},
      {R"({"zoom":0.670})", with([](Prefs& p) { p.zoom = 0.67; })},
      {R"({"zoom":0.66})", Prefs{}},
      {R"({"zoom":0.675})", Prefs{}},
      {R"({"zoom":"1.0"})", std::nullopt},
      {R"({"zoom":null})", std::nullopt},
      {R"({"posPending":250000})", with([](Prefs& p) { p.pos_pending = 250000; })},
      {R"({"posPending":4294967295})", with([](Prefs& p) { p.pos_pending = 4294967295U; })},
      {R"({"posPending":4294967296})", std::nullopt},
      {R"({"posPending":-1})", std::nullopt},
      {R"({"posPending":1.5})", std::nullopt},
      {R"({"posPending":3.0})", std::nullopt},
      {R"({"posPending":3e0})", std::nullopt},
      {R"({"lastPage":"https://shop.example/dashboard/x","announcedUpdate":null})",
       with([](Prefs& p) { p.last_page = "https://shop.example/dashboard/x"; })},
      {R"({"announcedUpdate":"1.2.0"})", with([](Prefs& p) { p.announced_update = "1.2.0"; })},
      {R"({"lastPage":5})", std::nullopt},
      {R"({"language":"ar","language":"en"})", std::nullopt},
      {R"({"language":"ar",})", std::nullopt},
      {"{\"language\":\"ar\"} // note", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"\xEF\xBB\xBF{\"language\":\"ar\"}", std::nullopt},
      {"{\"language\":\"ar\"}\n  \r\t", with([](Prefs& p) { p.language = "ar"; })},
      {R"({"other":{"deep":[1,2]},"language":"ar"})", with([](Prefs& p) { p.language = "ar"; })},
      {R"({"Language":"ar"})", Prefs{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_prefs_text(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(PrefsText, SevenLinesWithoutFinalLineBreak) {
  Prefs p;
  p.zoom = 1.25;
  p.announced_update = "0.4.0";
  p.pos_pending = 3;
  EXPECT_EQ(prefs_text(p),
            "{\n"
            "  \"language\": \"en\",\n"
            "  \"zoom\": 1.25,\n"
            "  \"lastPage\": null,\n"
            "  \"announcedUpdate\": \"0.4.0\",\n"
            "  \"posPending\": 3\n"
            "}");
}

// 1.0 and 2.0 are the cases that need the added ".0"; the others already carry a point in their
// shortest form.
TEST(PrefsText, ZoomInShortestFormWithDecimalPoint) {
  const std::vector<std::pair<double, std::string_view>> cases = {
      {1.0, "1.0"}, {0.67, "0.67"}, {2.0, "2.0"}, {0.5, "0.5"}, {1.75, "1.75"}};
  for (const auto& [zoom, text] : cases) {
    Prefs p;
    p.zoom = zoom;
    EXPECT_NE(prefs_text(p).find(std::string("\"zoom\": ") + std::string(text) + ",\n"),
              std::string::npos)
        << zoom;
  }
}

TEST(PrefsText, StringsEscapedOnlyWhereJsonNeedsIt) {
  Prefs p;
  // The quote, backslash, newline and control byte 1 must come out escaped, whereas the slashes
  // and the two-byte UTF-8 character must pass through unchanged.
  p.last_page = "https://x.example/dashboard/\"q\"\\\n\x01/\xD8\xB9";
  EXPECT_NE(prefs_text(p).find(R"("lastPage": "https://x.example/dashboard/\"q\"\\\n\u0001/)"
                               "\xD8\xB9\","),
            std::string::npos)
      << prefs_text(p);
}

// announced_update stays unset, so the trip through null is covered along with the set fields.
TEST(PrefsText, RoundTrips) {
  Prefs p;
  p.language = "ar";
  p.zoom = 0.67;
  p.last_page = "https://shop.example/dashboard";
  p.pos_pending = 100000;
  EXPECT_EQ(read_prefs_text(prefs_text(p)), p);
}

TEST(Store, NoFileGivesDefaultsAndFirstUpdateWritesAllKeys) {
  TempDir dir;
  // The "config" directory does not exist yet, so the first save has to create it; the mode check
  // below expects access for the owner alone.
  const fs::path file = dir.path() / "config" / "preferences.json";
  auto store = Store::load([&] { return std::optional(file); });
  EXPECT_EQ(store->snapshot(), Prefs{});
  EXPECT_FALSE(fs::exists(file));
  store->save_pos_pending(7);
  EXPECT_EQ(read(file), prefs_text(with([](Prefs& p) { p.pos_pending = 7; })));
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
}

TEST(Store, LoadDoesNotRewriteTheFile) {
  TempDir dir;
  const fs::path file = dir.path() / "preferences.json";
  write(file, R"({"language":"ar","unknown":true})");
  auto store = Store::load([&] { return std::optional(file); });
  EXPECT_EQ(store->snapshot().language, "ar");
  // Loading must leave the file byte for byte as it was. The unknown key disappears only with the
  // first save, which writes nothing but the record's own fields.
  EXPECT_EQ(read(file), R"({"language":"ar","unknown":true})");
  store->save_last_page("https://shop.example/dashboard/orders");
  EXPECT_EQ(read(file).find("unknown"), std::string::npos);
  EXPECT_EQ(read_prefs_text(read(file))->last_page, "https://shop.example/dashboard/orders");
}

TEST(Store, FailedSaveKeepsTheChangeInMemoryAndTheOldFile) {
  TempDir dir;
  // A regular file stands where the parent directory should be, so no directory can be made there
  // and the save fails.
  const fs::path blocker = dir.path() / "not-a-dir";
  write(blocker, "x");
  const fs::path file = blocker / "preferences.json";
  bool usable_path = false;
  const fs::path good = dir.path() / "preferences.json";
  // The lambda captures usable_path by reference and is called again at each save, so flipping the
  // flag later redirects the same store to the good path.
  auto store = Store::load([&] { return std::optional(usable_path ? good : file); });
  store->save_language("ar");
  EXPECT_EQ(store->snapshot().language, "ar");
  EXPECT_EQ(read(blocker), "x");
  usable_path = true;
  store->save_pos_pending(2);
  const auto saved = read_prefs_text(read(good));
  ASSERT_TRUE(saved);
  // The language was set while saving failed; finding it here shows that the later save wrote the
  // whole record and not just the new count.
  EXPECT_EQ(saved->language, "ar");
  EXPECT_EQ(saved->pos_pending, 2U);
}

TEST(Store, NoPathMeansNoSave) {
  auto store = Store::load([] { return std::optional<fs::path>(); });
  EXPECT_EQ(store->update([](Prefs& p) { p.zoom = 1.5; }).zoom, 1.5);
  EXPECT_EQ(store->snapshot().zoom, 1.5);
}

TEST(Store, PoisonedStoreAnswersDefaultsAndTouchesNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "preferences.json";
  Store store([&] { return std::optional(file); });
  store.save_language("ar");
  const std::string before = read(file);
  EXPECT_THROW(store.update([](Prefs& p) {
    // The field is changed before the throw, so the snapshot check below would see 9 if the
    // partial edit were still visible.
    p.pos_pending = 9;
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(store.snapshot(), Prefs{});
  // This callback must not take effect: a poisoned store returns the defaults, not a record with
  // "ar".
  EXPECT_EQ(store.update([](Prefs& p) { p.language = "ar"; }), Prefs{});
  EXPECT_EQ(read(file), before);
}

// Each thread writes its own field, so the final values do not depend on how the two interleave:
// the count ends at 50, and the last language index, 49, is odd and gives "ar". An update lost
// between the threads would show up as a wrong value in one of them.
TEST(Store, ConcurrentUpdatesBothReachTheFile) {
  TempDir dir;
  const fs::path file = dir.path() / "preferences.json";
  Store store([&] { return std::optional(file); });
  std::thread a([&] {
    for (std::uint32_t i = 1; i <= 50; ++i) store.save_pos_pending(i);
  });
  std::thread b([&] {
    for (int i = 0; i < 50; ++i) store.save_language(i % 2 ? "ar" : "en");
  });
  a.join();
  b.join();
  // Runs after both joins, so the file and the snapshot compared below both come from this last
  // update.
  store.save_announced_update("9.9.9");
  const auto saved = read_prefs_text(read(file));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, store.snapshot());
  EXPECT_EQ(saved->pos_pending, 50U);
  EXPECT_EQ(saved->language, "ar");
}

}  // namespace
}  // namespace prefs
