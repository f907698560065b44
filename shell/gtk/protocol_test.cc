/*
 * Checks the hand-written message layouts of protocol.h against GLib's own. The helpers let GLib
 * build a call value, or judge whether some bytes are one in normal form. The tests compare these
 * answers with lay_out_call and read_call, over sizes around the offset width limits and over
 * damaged values. Replies are built by GLib and read back with read_reply.
 */
#include "shell/gtk/protocol.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk::protocol {
namespace {

// The value comes floating from g_variant_new, so it is sunk to own it, and its bytes are copied
// out before the last reference goes.
std::string glib_layout(const std::string& address, const std::string& command,
                        const std::string& args) {
  GVariant* value = g_variant_ref_sink(
      g_variant_new(kCallFormat, address.c_str(), command.c_str(), args.c_str()));
  std::string data(static_cast<const char*>(g_variant_get_data(value)), g_variant_get_size(value));
  g_variant_unref(value);
  return data;
}

// Whether glib reads `data` as a call in normal form, as the view would get it from a web process.
bool glib_reads(std::string_view data) {
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GVariant* value =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(kCallFormat), bytes, FALSE));
  const bool normal = g_variant_is_normal_form(value);
  g_variant_unref(value);
  g_bytes_unref(bytes);
  return normal;
}

// Sizes on both sides of the widths' limits (the value's size goes past 255
// and 65535 at 219 and 65497 bytes of arguments), and a record of a megabyte.
TEST(CallLayout, IsGlibsOwnAndReadsBack) {
  const std::string address = "app://localhost/pos/";
  const std::string command = "\"store_save\"";
  std::vector<std::size_t> sizes = {0, 1, std::size_t{1} << 20};
  for (std::size_t size = 200; size < 240; ++size) sizes.push_back(size);
  for (std::size_t size = 65480; size < 65520; ++size) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    const std::string args(size, 'r');
    const std::string data = lay_out_call(address, command, args);
    ASSERT_EQ(data, glib_layout(address, command, args)) << size;
    // read_call answers views into `data`, which stays unchanged while they are compared. The
    // ASSERT that follows keeps an empty answer from being dereferenced.
    const auto texts = read_call(data);
    ASSERT_TRUE(texts) << size;
    EXPECT_EQ((*texts)[0], address);
    EXPECT_EQ((*texts)[1], command);
    EXPECT_EQ((*texts)[2], args);
  }
}

TEST(CallLayout, RefusesWhatIsNotACallInNormalForm) {
  const std::string good = lay_out_call("a", "\"c\"", "{}");  // a\0"c"\0{}\0 then ends 6, 2
  // The length 11 is given because the literal holds NULs: nine bytes of texts, then the two ends.
  ASSERT_EQ(good, std::string("a\0\"c\"\0{}\0\x06\x02", 11));
  struct Case {
    const char* what;
    std::string data;
  };
  // Each case breaks one thing in the good value. With the end bytes 0x0b and 0x02, for example,
  // the second text would end at 11, past the 9 bytes of texts.
  const Case cases[] = {
      {"empty", ""},
      {"too short for three texts", std::string("\0\0\x01\x01", 4)},
      {"a text holds a NUL", std::string("a\0\"\0\"\0{}\0\x06\x02", 11)},
      {"a text not ended by a NUL", std::string("a\0\"c\"x{}\0\x06\x02", 11)},
      {"the last text not ended by a NUL", std::string("a\0\"c\"\0{}x\x06\x02", 11)},
      {"ends out of order", std::string("a\0\"c\"\0{}\0\x02\x06", 11)},
      {"an end past the texts", std::string("a\0\"c\"\0{}\0\x0b\x02", 11)},
      {"an empty text", std::string("a\0\"c\"\0{}\0\x02\x02", 11)},
      {"a first end of zero", std::string("a\0\"c\"\0{}\0\x06\x00", 11)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_call(c.data)) << c.what;
    // GLib has to refuse the same bytes, so read_call is no stricter than GLib on these cases.
    EXPECT_FALSE(glib_reads(c.data)) << c.what;
  }
  EXPECT_TRUE(glib_reads(good));
}

TEST(ReplyLayout, IsTheTextAndItsNul) {
  GVariant* value = g_variant_ref_sink(g_variant_new(kReplyFormat, "\"answer\""));
  const std::string_view data(static_cast<const char*>(g_variant_get_data(value)),
                              g_variant_get_size(value));
  EXPECT_EQ(read_reply(data), "\"answer\"");
  g_variant_unref(value);
  // A lone NUL is a valid reply with an empty text, unlike no data at all, which is refused below.
  EXPECT_EQ(read_reply(std::string_view("\0", 1)), "");
  for (const std::string_view bad :
       {std::string_view(), std::string_view("null"), std::string_view("nu\0ll\0", 6)}) {
    EXPECT_FALSE(read_reply(bad)) << bad;
  }
}

}  // namespace
}  // namespace shell::gtk::protocol
