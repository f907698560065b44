/*
 * Decodes image files into tightly packed RGBA rows that own their memory. load_resource() looks
 * up the bytes and passes them to decode(), which feeds a gdk-pixbuf loader and hands the result
 * to to_rgba(). The loader owns the decoded pixbuf, so the conversion has to finish while the
 * loader is still alive.
 */
#include "platform/icon/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/glib/glib_ptr.h"

namespace platform::icon {
namespace {

base::Result<RgbaImage> to_rgba(GdkPixbuf* decoded) {
  // Both branches yield a reference of our own, one taken and one newly created, so the owning
  // pointer can release either. FALSE means that no colour is turned transparent.
  const glib::ObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                                            : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return base::unexpected(std::string("the image is not 8-bit RGB"));
  }
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf.get());
  image.height = gdk_pixbuf_get_height(pixbuf.get());
  if (image.width <= 0 || image.height <= 0) return base::unexpected(std::string("the image is empty"));
  const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  image.pixels.resize(row_bytes * static_cast<std::size_t>(image.height));
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    // Source rows may be padded, so they are read at the stride and written without it. Copying
    // row_bytes also avoids reading past the last row, which may lack padding.
    std::memcpy(image.pixels.data() + row * row_bytes, pixels + row * stride, row_bytes);
  }
  return image;
}

}  // namespace

base::Result<RgbaImage> decode(std::span<const std::uint8_t> file) {
  const glib::ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  glib::ErrorSlot error;
  if (!gdk_pixbuf_loader_write(loader.get(), file.data(), file.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    // A loader must be closed before its last reference goes, and a failed write skips the close
    // above. This call's error is dropped so the first one is reported.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return base::unexpected("the image does not decode: " + error.message());
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return base::unexpected(std::string("the image does not decode"));
  return to_rgba(decoded);
}

base::Result<RgbaImage> load_resource(const std::string& path) {
  glib::ErrorSlot error;
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
  if (bytes == nullptr) return base::unexpected(path + ": " + error.message());
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  auto image = decode(std::span<const std::uint8_t>(data, size));
  // The span only borrows these bytes, so they are released after decoding. The image holds its
  // own copy of the pixels.
  g_bytes_unref(bytes);
  if (!image) return base::unexpected(path + ": " + image.error());
  return image;
}

}  // namespace platform::icon
