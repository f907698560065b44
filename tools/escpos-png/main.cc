// Draws an ESC/POS print job as the paper would come out of the printer:
//
//   escpos-png JOB PNG [--width DOTS]
//
// Raster images (GS v 0) are drawn dot for dot; text lines in a monospaced
// font at the printer's 12 × 24 dot cell, with alignment, emphasis and the
// character sizes (ESC !, GS !); feeds (LF, ESC d, ESC J) leave paper blank.
// Commands that do not mark the paper (cut, drawer kick, code page, margins,
// line spacing) are read past. The paper is DOTS wide (576, 80 mm paper, by
// default), or as wide as the widest image. Prints "WIDTH HEIGHT" on success.
// Exit status: 0 drawn, 1 the job could not be read, 2 usage.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr int kCellWidth = 12;
constexpr int kCellHeight = 24;
constexpr int kDefaultLineSpacing = 30;
constexpr int kDefaultPaperDots = 576;
constexpr int kMaxPaperDots = 4096;
constexpr int kMaxHeightDots = 200000;

struct TextLine {
  std::string text;
  int align = 0;  // 0 left, 1 centre, 2 right
  bool bold = false;
  int width_scale = 1;
  int height_scale = 1;
  int spacing = kDefaultLineSpacing;
};

struct Raster {
  int width_bytes = 0;
  int height = 0;
  int align = 0;
  std::vector<std::uint8_t> bits;  // rows of width_bytes, 1 = a dot
};

struct Feed {
  int dots = 0;
};

using Block = std::variant<TextLine, Raster, Feed>;

struct Mode {
  int align = 0;
  bool bold = false;
  int width_scale = 1;
  int height_scale = 1;
  int spacing = kDefaultLineSpacing;
};

// Reads a job into blocks, top to bottom. Fails on a command cut short.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& job) : job_(job) {}

  std::optional<std::vector<Block>> read(std::string& error) {
    while (at_ < job_.size()) {
      const std::uint8_t byte = job_[at_++];
      bool ok = true;
      if (byte == 0x1B) {
        ok = escape();
      } else if (byte == 0x1D) {
        ok = group();
      } else if (byte == '\n') {
        end_line();
      } else if (byte == '\r' || byte == 0x00) {
        // carriage return and padding mark nothing
      } else if (byte == 0x10 && at_ + 1 < job_.size() && job_[at_] == 0x14) {
        ok = skip(4);  // DLE DC4: real-time request (drawer pulse)
      } else {
        line_.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
      }
      if (!ok) {
        error = "a command is cut short at byte " + std::to_string(at_);
        return std::nullopt;
      }
    }
    if (!line_.empty()) end_line();
    return std::move(blocks_);
  }

 private:
  bool have(std::size_t count) const { return job_.size() - at_ >= count; }
  bool skip(std::size_t count) {
    if (!have(count)) return false;
    at_ += count;
    return true;
  }
  std::uint8_t next() { return job_[at_++]; }

  void end_line() {
    blocks_.emplace_back(TextLine{line_, mode_.align, mode_.bold, mode_.width_scale, mode_.height_scale,
                                  std::max(mode_.spacing, kCellHeight * mode_.height_scale)});
    line_.clear();
  }

  void flush_line() {
    if (!line_.empty()) end_line();
  }

  bool escape() {
    if (!have(1)) return false;
    const std::uint8_t command = next();
    switch (command) {
      case '@':
        flush_line();
        mode_ = Mode{};
        return true;
      case 'a':
        if (!have(1)) return false;
        mode_.align = std::min(next() % 48, 2);
        return true;
      case 'E':
        if (!have(1)) return false;
        mode_.bold = (next() & 1) != 0;
        return true;
      case '!': {
        if (!have(1)) return false;
        const std::uint8_t n = next();
        mode_.bold = (n & 0x08) != 0;
        mode_.height_scale = (n & 0x10) != 0 ? 2 : 1;
        mode_.width_scale = (n & 0x20) != 0 ? 2 : 1;
        return true;
      }
      case 'd':
        if (!have(1)) return false;
        flush_line();
        blocks_.emplace_back(Feed{next() * mode_.spacing});
        return true;
      case 'J':
        if (!have(1)) return false;
        flush_line();
        blocks_.emplace_back(Feed{next()});
        return true;
      case '2':
        mode_.spacing = kDefaultLineSpacing;
        return true;
      case '3':
        if (!have(1)) return false;
        mode_.spacing = next();
        return true;
      case 'p':
        return skip(3);  // drawer kick: pin, on time, off time
      case 'c':
        return skip(2);  // paper sensors
      default:
        return skip(1);  // ESC t, ESC M, ESC -, ESC G, ESC {, ESC V, ESC R: one argument
    }
  }

  bool group() {
    if (!have(1)) return false;
    const std::uint8_t command = next();
    switch (command) {
      case 'v':
        return raster();
      case 'V': {
        if (!have(1)) return false;
        const std::uint8_t m = next();
        flush_line();
        return m >= 65 ? skip(1) : true;  // the cut, with a feed for m 65 and 66
      }
      case '!': {
        if (!have(1)) return false;
        const std::uint8_t n = next();
        mode_.width_scale = std::min((n >> 4) + 1, 8);
        mode_.height_scale = std::min((n & 0x0F) + 1, 8);
        return true;
      }
      case 'L':
      case 'W':
        return skip(2);
      default:
        return skip(1);  // GS B, GS b, GS a, GS H, GS f, GS h, GS w: one argument
    }
  }

  bool raster() {
    if (!have(6) || job_[at_] != '0') return false;
    at_ += 2;  // '0' and the density mode
    const int width_bytes = job_[at_] | (job_[at_ + 1] << 8);
    const int height = job_[at_ + 2] | (job_[at_ + 3] << 8);
    at_ += 4;
    const std::size_t size = static_cast<std::size_t>(width_bytes) * static_cast<std::size_t>(height);
    if (!have(size)) return false;
    flush_line();
    Raster image{width_bytes, height, mode_.align, {}};
    image.bits.assign(job_.begin() + static_cast<std::ptrdiff_t>(at_),
                      job_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    at_ += size;
    blocks_.emplace_back(std::move(image));
    return true;
  }

  const std::vector<std::uint8_t>& job_;
  std::size_t at_ = 0;
  Mode mode_;
  std::string line_;
  std::vector<Block> blocks_;
};

int block_height(const Block& block) {
  if (const auto* text = std::get_if<TextLine>(&block)) return text->spacing;
  if (const auto* image = std::get_if<Raster>(&block)) return image->height;
  return std::get<Feed>(block).dots;
}

int aligned_x(int align, int paper, int width) {
  if (align == 1) return std::max(0, (paper - width) / 2);
  if (align == 2) return std::max(0, paper - width);
  return 0;
}

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct LayoutFree {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontFree {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

void draw_raster(cairo_surface_t* surface, const Raster& image, int paper, int top) {
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int left = aligned_x(image.align, paper, image.width_bytes * 8);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(top + y) * stride);
    for (int x = 0; x < image.width_bytes * 8 && left + x < paper; ++x) {
      const std::uint8_t byte = image.bits[static_cast<std::size_t>(y * image.width_bytes + x / 8)];
      if ((byte & (0x80 >> (x % 8))) != 0) row[left + x] = 0xFF000000u;
    }
  }
  cairo_surface_mark_dirty(surface);
}

void draw_text(cairo_t* context, const TextLine& line, int paper, int top) {
  if (line.text.empty()) return;
  std::unique_ptr<PangoLayout, LayoutFree> layout(pango_cairo_create_layout(context));
  std::unique_ptr<PangoFontDescription, FontFree> font(pango_font_description_from_string("DejaVu Sans Mono"));
  // A 20-pixel monospaced face advances about 12 dots a character: the printer's cell.
  pango_font_description_set_absolute_size(font.get(), 20.0 * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), line.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), line.text.c_str(), static_cast<int>(line.text.size()));
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  const double scale_x = static_cast<double>(kCellWidth * line.width_scale * static_cast<int>(line.text.size())) /
                         std::max(width, 1);
  const double scale_y = static_cast<double>(kCellHeight * line.height_scale) / std::max(height, 1);
  const int drawn = kCellWidth * line.width_scale * static_cast<int>(line.text.size());
  cairo_save(context);
  cairo_translate(context, aligned_x(line.align, paper, drawn), top + line.spacing - kCellHeight * line.height_scale);
  cairo_scale(context, scale_x, scale_y);
  cairo_set_source_rgb(context, 0, 0, 0);
  pango_cairo_show_layout(context, layout.get());
  cairo_restore(context);
}

bool draw(const std::vector<Block>& blocks, int paper, const char* path, std::string& error) {
  int height = 0;
  for (const Block& block : blocks) {
    paper = std::max(paper, std::holds_alternative<Raster>(block) ? std::get<Raster>(block).width_bytes * 8 : 0);
    height += block_height(block);
  }
  if (paper > kMaxPaperDots || height > kMaxHeightDots) {
    error = "the job is larger than any paper roll";
    return false;
  }
  height = std::max(height, 1);
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, paper, height));
  std::unique_ptr<cairo_t, ContextFree> context(cairo_create(surface.get()));
  cairo_set_source_rgb(context.get(), 1, 1, 1);
  cairo_paint(context.get());
  int top = 0;
  for (const Block& block : blocks) {
    if (const auto* text = std::get_if<TextLine>(&block)) draw_text(context.get(), *text, paper, top);
    if (const auto* image = std::get_if<Raster>(&block)) draw_raster(surface.get(), *image, paper, top);
    top += block_height(block);
  }
  cairo_surface_flush(surface.get());
  if (cairo_surface_write_to_png(surface.get(), path) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot write ") + path;
    return false;
  }
  std::printf("%d %d\n", paper, height);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: escpos-png JOB PNG [--width DOTS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  int paper = kDefaultPaperDots;
  if (argc == 5) {
    if (std::string(argv[3]) != "--width") return usage();
    paper = std::atoi(argv[4]);
    if (paper < 8 || paper > kMaxPaperDots) return usage();
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "escpos-png: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  const auto blocks = Reader(job).read(error);
  if (!blocks || !draw(*blocks, paper, argv[2], error)) {
    std::fprintf(stderr, "escpos-png: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
