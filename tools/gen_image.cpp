// PNG and netpbm encoders for generated data, into memory.
#include "tools/gen_image.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

static void gen_png_write(png_structp png, png_bytep data, size_t length) {
  std::string* out = (std::string*)png_get_io_ptr(png);
  out->append((const char*)data, length);
}

static void gen_png_flush(png_structp) {}

static std::string gen_png(int width, int height, int channels, const uint8_t* pixels) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    fprintf(stderr, "png encoding failed\n");
    exit(1);
  }
  png_set_write_fn(png, &out, gen_png_write, gen_png_flush);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(height);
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
  return std::string(head) + std::string((const char*)rgb, (size_t)width * height * 3);
}

std::string gen_pgm(int width, int height, const uint8_t* grey) {
  char head[64];
  snprintf(head, sizeof head, "P5\n%d %d\n255\n", width, height);
  return std::string(head) + std::string((const char*)grey, (size_t)width * height);
}
