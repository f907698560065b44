#pragma once
// The messages between the web-process extension and the shell. Shared by
// both sides; no GTK or WebKit types here.
//
//   call   web process -> view   "(sss)"  top document address, command name as a JSON string,
//                                           arguments as JSON
//   reply  view -> web process   "(s)"    the JSON answer (named kReplyMessage), or the error text
//                                           (named kRefusalMessage)
//   hold   view -> web process   "(s)"    an address the view refused for its top document: if
//                                           the top document's own load of it starts, the web
//                                           process stops it before its request leaves
//   passed web process -> view   "(s)"    a held address was asked for by a frame (or as a
//                                           resource) and went ahead
//   stopped web process -> view  "(s)"    a held address was the top document's own load; its
//                                           request was turned into kStoppedAddress

#include <glib.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell::gtk::protocol {

inline constexpr const char* kCallMessage = "tavrenhold.call";
inline constexpr const char* kCallFormat = "(sss)";
inline constexpr const char* kReplyMessage = "tavrenhold.reply";
inline constexpr const char* kRefusalMessage = "tavrenhold.refusal";
// A text and its closing NUL are all of a "(s)" value's data, so an answer of
// megabytes becomes the message as it is, without a copy.
inline constexpr const char* kReplyFormat = "(s)";
// A call's "(sss)" value as GVariant lays it out: the three texts, each with
// its NUL, then where the first two end (the second's end first), each in
// the least width that holds the whole value's size. Built and read here
// because glib's own building copies the arguments of megabytes twice and
// checks them, and its reading checks them again before the strict JSON
// reader does.
inline std::size_t offset_width(std::size_t size) {
  if (size <= 0xff) return 1;
  if (size <= 0xffff) return 2;
  return size <= 0xffffffff ? 4 : 8;
}

inline std::string lay_out_call(std::string_view address, std::string_view command,
                                std::string_view args) {
  const std::size_t body = address.size() + command.size() + args.size() + 3;
  std::size_t width = 1;
  while (width < 8 && offset_width(body + 2 * width) > width) width *= 2;
  std::string data;
  data.reserve(body + 2 * width);
  for (const std::string_view text : {address, command, args}) {
    data.append(text);
    data.push_back('\0');
  }
  for (const std::size_t end : {address.size() + command.size() + 2, address.size() + 1}) {
    for (std::size_t byte = 0; byte < width; ++byte) {
      data.push_back(static_cast<char>((end >> (8 * byte)) & 0xff));
    }
  }
  return data;
}

// The three texts of a laid-out call, each without its NUL; nullopt when the
// data is not such a value in normal form (a text holding a NUL, or not ended
// by one; ends out of order). The texts' UTF-8 is left to the caller.
inline std::optional<std::array<std::string_view, 3>> read_call(std::string_view data) {
  const std::size_t width = offset_width(data.size());
  if (data.size() < 2 * width + 3) return std::nullopt;
  const auto end_at = [&](std::size_t at) {
    std::size_t end = 0;
    for (std::size_t byte = 0; byte < width; ++byte) {
      end |= std::size_t{static_cast<unsigned char>(data[at + byte])} << (8 * byte);
    }
    return end;
  };
  const std::size_t texts_end = data.size() - 2 * width;
  const std::size_t ends[] = {end_at(data.size() - width), end_at(texts_end), texts_end};
  std::array<std::string_view, 3> texts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (ends[i] <= start || ends[i] > texts_end) return std::nullopt;
    texts[i] = data.substr(start, ends[i] - start - 1);
    if (data[ends[i] - 1] != '\0' || texts[i].find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    start = ends[i];
  }
  return texts;
}

// The text of a reply's "(s)" value, without its NUL; nullopt when the data
// is not that text and its NUL. The text's UTF-8 is left to the caller.
inline std::optional<std::string_view> read_reply(std::string_view data) {
  if (data.empty() || data.back() != '\0') return std::nullopt;
  data.remove_suffix(1);
  if (data.find('\0') != std::string_view::npos) return std::nullopt;
  return data;
}

// A value of `format` whose data is the first `size` bytes of `held` (its
// closing NUL may be the last of them), kept until GLib lets the value go:
// a call or an answer of megabytes becomes its message without a copy.
// `trusted`: GLib may take the data to be in normal form without a check.
inline GVariant* value_holding(std::string held, std::size_t size, const char* format,
                               bool trusted) {
  auto* kept = new std::string(std::move(held));
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->c_str(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, kept);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE(format), bytes, trusted);
  g_bytes_unref(bytes);
  return value;
}

inline constexpr const char* kHoldMessage = "tavrenhold.hold";
inline constexpr const char* kPassedMessage = "tavrenhold.passed";
inline constexpr const char* kStoppedMessage = "tavrenhold.stopped";
inline constexpr const char* kAddressFormat = "(s)";
// Where a stopped load is sent instead: a scheme nothing handles, so the load
// fails at once, before any request leaves the machine, and the page it was
// to replace stays (an emptied request would load a blank page instead).
inline constexpr const char* kStoppedAddress = "tavrenhold-stopped:";

// The folder that holds the extension module, and its name. A build tree has the
// folder next to the program; an installed program (bin/) has it in its own
// folder under lib/ beside bin/, so the package can be put under any prefix.
inline constexpr const char* kExtensionFolder = "tavrenhold-web-extension";
inline constexpr const char* kInstalledExtensionFolder = "../lib/tavrenhold-desktop/web-extension";
inline constexpr const char* kExtensionModule = "libtavrenhold_web_extension.so";

}  // namespace shell::gtk::protocol
