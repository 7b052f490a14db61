// PNG and netpbm encoders for generated data, into memory.
#include "tools/gen_image.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Turns raw pixel arrays into complete image files held in strings, and reads PNG data back to
// RGB. Both PNG writers share one libpng encoder whose write callback appends to the result
// string, while the netpbm writers put a text header before the raw samples. The normal map is
// computed from heights and then passed to the RGB writer. A failed encode ends the process; a
// failed decode is returned as false.
static void gen_png_write(png_structp png, png_bytep data, size_t length) {
  std::string* out = (std::string*)png_get_io_ptr(png);
  out->append((const char*)data, length);
}

static void gen_png_flush(png_structp) {}

static std::string gen_png(int width, int height, int channels, const uint8_t* pixels) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failure in a later png call also ends in this
  // branch.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    fprintf(stderr, "png encoding failed\n");
    exit(1);
  }
  png_set_write_fn(png, &out, gen_png_write, gen_png_flush);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(height);
  // The rows point into the caller's pixels without copying; widening y first keeps the offset
  // from overflowing int.
  for (int y = 0; y < height; y++) rows[y] = (png_bytep)pixels + (size_t)y * width * channels;
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string gen_png_rgb(int width, int height, const uint8_t* pixels) { return gen_png(width, height, 3, pixels); }

std::string gen_png_rgba(int width, int height, const uint8_t* pixels) { return gen_png(width, height, 4, pixels); }

bool gen_png_read_rgb(const std::string& png, int* width, int* height, std::vector<uint8_t>* rgb) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = PNG_FORMAT_RGB;
  // The size depends on the format, so that must be set first: 4 x 2 RGB needs 24 bytes.
  rgb->resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = (int)image.width;
  *height = (int)image.height;
  return true;
}

std::string gen_ppm(int width, int height, const uint8_t* rgb) {
  char head[64];
  snprintf(head, sizeof head, "P6\n%d %d\n255\n", width, height);
  // The explicit length keeps zero samples, which would otherwise end the string.
  return std::string(head) + std::string((const char*)rgb, (size_t)width * height * 3);
}

std::string gen_pgm(int width, int height, const uint8_t* grey) {
  char head[64];
  snprintf(head, sizeof head, "P5\n%d %d\n255\n", width, height);
  return std::string(head) + std::string((const char*)grey, (size_t)width * height);
}

std::string gen_normal_map_png(int width, int height, const std::vector<float>& heights, bool wrap) {
  auto at = [&](int x, int y) {
    if (wrap) {
      // % keeps the sign, hence the second step: x = -1 at width 8 gives -1, then 7.
      x = (x % width + width) % width;
      y = (y % height + height) % height;
    } else {
      // At a border the sample stands in for its missing neighbour, which halves the slope there.
      x = x < 0 ? 0 : (x >= width ? width - 1 : x);
      y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    }
    return heights[(size_t)y * width + x];
  };
  std::vector<uint8_t> px((size_t)width * height * 3);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // Central differences; the picture's rows run down, its y axis up.
      const float dx = (at(x + 1, y) - at(x - 1, y)) * 0.5f, dy = (at(x, y - 1) - at(x, y + 1)) * 0.5f;
      float n[3] = {-dx, -dy, 1};
      const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      uint8_t* p = &px[((size_t)y * width + x) * 3];
      for (int k = 0; k < 3; k++) {
        // Maps -1..1 to 0..255; level ground comes out as (128, 128, 255).
        const float v = 127.5f + 127.5f * n[k] / l;
        p[k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5f));
      }
    }
  return gen_png_rgb(width, height, px.data());
}

std::string gen_still_seq(const std::string& png_name) {
  // One image, shown for good: sequence 1, images 1, a frame a tick, no loop.
  return "ANIM1\n1 1 1 0\n0\nPNG " + png_name + "\n";
}
