#pragma once
// Owning pointers for GLib and GObject values, so every one is released on
// every path, and a GError turned into text in one place.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct StrvFree {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct KeyFileFree {
  void operator()(GKeyFile* key_file) const { g_key_file_free(key_file); }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, Free>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// Collects a GError from a C call: `call(..., error.out())`, then test `error`.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  [[nodiscard]] std::string message() const {
    return raw_ != nullptr ? raw_->message : "unknown error";
  }
  [[nodiscard]] const GError* get() const { return raw_; }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&raw_); }

 private:
  GError* raw_ = nullptr;
};

}  // namespace platform::glib
