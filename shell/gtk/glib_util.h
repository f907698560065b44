#pragma once
// Small helpers for GLib code in C++: signal callbacks without C casts, and
// owning pointers for GObjects.

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/text/text.h"

namespace shell::gtk {

template <class Function>
GCallback as_callback(Function* function) {
  return reinterpret_cast<GCallback>(function);
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A shared reference, for callables that std::function must be able to copy.
template <class T>
std::shared_ptr<T> share_ref(T* object) {
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T* held) { g_object_unref(held); });
}

// GLib and GTK take NUL-terminated UTF-8 only; anything else, a NUL byte
// included, is shown with U+FFFD.
inline bool is_glib_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && base::text::is_valid_utf8(text);
}
inline std::string valid_utf8(const std::string& text) {
  if (is_glib_text(text)) return text;
  const std::string valid = base::text::valid_utf8(text);
  std::string result;
  result.reserve(valid.size());
  for (const char c : valid) {
    if (c == '\0') {
      base::text::append_utf8(result, base::text::kReplacementCharacter);
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace shell::gtk
