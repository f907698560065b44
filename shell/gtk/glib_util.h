#pragma once
// Small helpers for GLib code in C++: signal callbacks without C casts, and
// owning pointers for GObjects.

#include <glib-object.h>

#include <memory>
#include <string>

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

// GLib and GTK take UTF-8 only; anything else is shown with U+FFFD.
inline std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  char* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(repaired);
  g_free(repaired);
  return result;
}

}  // namespace shell::gtk
