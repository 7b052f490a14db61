// Image readers and writers and the mip filters.
#include "core/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "core/vfs.h"
#include "platform/norl.h"

size_t img_chain_pixels(int width, int height) {
  size_t total = 0;
  size_t w = width, h = height;
  for (;;) {
    total += w * h;
    if (w == 1 && h == 1) break;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return total;
}

int img_size_ok(int width, int height) {
  if (width <= 0 || height <= 0 || width > CAP_IMAGE_SIDE || height > CAP_IMAGE_SIDE) return 0;
  return (size_t)width * (size_t)height <= (size_t)CAP_IMAGE_PIXELS;
}

static size_t pow2_at_least(int v) {
  size_t p = 1;
  while (p < (size_t)v) p <<= 1;
  return p;
}

size_t img_picture_cost(int width, int height) {
  return img_chain_pixels((int)pow2_at_least(width), (int)pow2_at_least(height)) * 4;
}

// Notes the header's sides in the limit, if there is one, and 1 when it
// lets them through.
static int img_limit_check(img_limit* limit, int width, int height) {
  if (!limit) return 1;
  limit->width = width;
  limit->height = height;
  limit->refused = width > limit->max_side || height > limit->max_side ||
                   (limit->want_width && width != limit->want_width) ||
                   (limit->want_height && height != limit->want_height) ||
                   img_picture_cost(width, height) > limit->max_bytes;
  return !limit->refused;
}

static void img_limit_reset(img_limit* limit) {
  if (limit) *limit = img_limit{limit->max_side, limit->max_bytes, 0, 0, 0, limit->want_width, limit->want_height};
}

static uint8_t* img_alloc_chain(int width, int height, int channels) {
  return (uint8_t*)mem_alloc(img_chain_pixels(width, height) * channels);
}

// ---- mip filters

// The common case of the level below, a 2 x 2 block per texel, in a
// loop of its own: every texture and ground image goes through it.
static void mip_level_2d(const uint8_t* src, uint8_t* dst, int width, int nw, int nh, int channels, int flags) {
  const size_t row = (size_t)width * channels;
  const bool max_alpha = (flags & MIP_MAX_ALPHA) != 0;
  for (int y = 0; y < nh; y++) {
    const uint8_t* a = src + 2 * (size_t)y * row;
    const uint8_t* b = a + row;
    uint8_t* out = dst + (size_t)y * nw * channels;
    if (channels == 3) {
      for (int x = 0; x < nw; x++, a += 6, b += 6, out += 3)
        for (int c = 0; c < 3; c++) out[c] = (uint8_t)((a[c] + a[3 + c] + b[c] + b[3 + c]) >> 2);
      continue;
    }
    for (int x = 0; x < nw; x++, a += 8, b += 8, out += 4) {
      const int a0 = a[3], a1 = a[7], a2 = b[3], a3 = b[7];
      const int alpha_sum = a0 + a1 + a2 + a3;
      int alpha_max = a0 > a1 ? a0 : a1;
      const int lower = a2 > a3 ? a2 : a3;
      if (lower > alpha_max) alpha_max = lower;
      out[3] = (uint8_t)(max_alpha ? alpha_max : alpha_sum >> 2);
      if (alpha_sum != 0 && alpha_sum != 255 * 4) {
        for (int c = 0; c < 3; c++)
          out[c] = (uint8_t)((a[c] * a0 + a[4 + c] * a1 + b[c] * a2 + b[4 + c] * a3) / alpha_sum);
      } else {
        for (int c = 0; c < 3; c++) out[c] = (uint8_t)((a[c] + a[4 + c] + b[c] + b[4 + c]) >> 2);
      }
    }
  }
}

void img_mip_level(uint8_t* pixels, int width, int height, int channels, int flags) {
  const int nw = width > 1 ? width / 2 : 1, nh = height > 1 ? height / 2 : 1;
  const uint8_t* src = pixels;
  uint8_t* dst = pixels + (size_t)width * height * channels;
  const bool line = width == 1 || height == 1;
  if (!line && (channels == 3 || channels == 4)) {
    mip_level_2d(src, dst, width, nw, nh, channels, flags);
    return;
  }
  const int count = line ? 2 : 4, shift = line ? 1 : 2;
  const uint8_t* at[4];
  for (int y = 0; y < nh; y++)
    for (int x = 0; x < nw; x++) {
      if (line) {
        // Pairs along the line: a single row or a single column.
        if (height == 1) {
          at[0] = src + (size_t)(2 * x) * channels;
          at[1] = src + (size_t)(2 * x + 1) * channels;
        } else {
          at[0] = src + (size_t)(2 * y) * width * channels;
          at[1] = src + (size_t)(2 * y + 1) * width * channels;
        }
      } else {
        at[0] = src + ((size_t)(2 * y) * width + 2 * x) * channels;
        at[1] = at[0] + channels;
        at[2] = at[0] + (size_t)width * channels;
        at[3] = at[2] + channels;
      }
      uint8_t* out = dst + ((size_t)y * nw + x) * channels;
      if (channels != 4) {
        for (int c = 0; c < channels; c++) {
          int sum = 0;
          for (int k = 0; k < count; k++) sum += at[k][c];
          out[c] = (uint8_t)(sum >> shift);
        }
        continue;
      }
      int alpha_sum = 0, alpha_max = 0;
      for (int k = 0; k < count; k++) {
        alpha_sum += at[k][3];
        if (at[k][3] > alpha_max) alpha_max = at[k][3];
      }
      out[3] = (uint8_t)((flags & MIP_MAX_ALPHA) ? alpha_max : alpha_sum >> shift);
      const bool weighted = alpha_sum != 0 && alpha_sum != 255 * count;
      for (int c = 0; c < 3; c++) {
        int sum = 0;
        if (weighted) {
          for (int k = 0; k < count; k++) sum += at[k][c] * at[k][3];
          out[c] = (uint8_t)(sum / alpha_sum);
        } else {
          for (int k = 0; k < count; k++) sum += at[k][c];
          out[c] = (uint8_t)(sum >> shift);
        }
      }
    }
}

void img_build_mips(uint8_t* pixels, int width, int height, int channels, int flags) {
  while (width > 1 || height > 1) {
    img_mip_level(pixels, width, height, channels, flags);
    pixels += (size_t)width * height * channels;
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
}

void img_build_mips_rgb(uint8_t* pixels, int width, int height) { img_build_mips(pixels, width, height, 3, 0); }
void img_build_mips_rgba(uint8_t* pixels, int width, int height) { img_build_mips(pixels, width, height, 4, 0); }

// ---- PNG through streams

struct img_png_error_state {
  jmp_buf jump;
};

void img_png_read_cb(png_structp png, png_bytep data, size_t length) {
  stream* s = (stream*)png_get_io_ptr(png);
  // A truncated file must end the read, not leave the rows half filled.
  if (length > 0x7fffffff || vfs_read(s, data, (int)length) != (int)length) png_error(png, "short read");
}

void img_png_write_cb(png_structp png, png_bytep data, size_t length) {
  stream* s = (stream*)png_get_io_ptr(png);
  if (length > 0x7fffffff || vfs_write(s, data, (int)length) != (int)length) png_error(png, "short write");
}

void img_png_flush_cb(png_structp png) {
  stream* s = (stream*)png_get_io_ptr(png);
  vfs_flush(s);
}

static void img_png_error(png_structp png, png_const_charp) {
  img_png_error_state* state = (img_png_error_state*)png_get_error_ptr(png);
  longjmp(state->jump, 1);
}

static void img_png_warning(png_structp, png_const_charp) {}

static int img_text_flags(png_structp png, png_infop info) {
  int flags = 0;
  png_textp text = nullptr;
  int count = 0;
  if (info && png_get_text(png, info, &text, &count) > 0)
    for (int i = 0; i < count; i++) {
      if (!text[i].text) continue;
      if (strstr(text[i].text, "[mip_max_alpha]")) flags |= MIP_MAX_ALPHA;
      if (strstr(text[i].text, "[mip_custom]")) flags |= MIP_CUSTOM;
    }
  return flags;
}

// Position of each level of a custom layout for a top level w x h: level 0
// at the top left, level 1 below it at column 0, level 2 beside that at
// column w / 2, every further level below the previous one.
struct img_custom_walk {
  int col, row, lw, lh, level;
};

static void img_custom_next(img_custom_walk* k, int w, int h) {
  if (k->level == 0) {
    k->col = 0;
    k->row = h;
  } else if (k->level == 1) {
    k->col = w / 2;
    k->row = h;
  } else {
    k->row += k->lh;
  }
  k->lw = k->lw > 1 ? k->lw / 2 : 1;
  k->lh = k->lh > 1 ? k->lh / 2 : 1;
  k->level++;
}

// 0 when a level of the layout would lie outside the image.
static int img_custom_fits(int w, int h, int image_width, int image_height) {
  img_custom_walk k = {0, 0, w, h, 0};
  for (;;) {
    if (k.col + k.lw > image_width || k.row + k.lh > image_height) return 0;
    if (k.lw == 1 && k.lh == 1) return 1;
    img_custom_next(&k, w, h);
  }
}

static uint8_t* img_copy_custom(const uint8_t* image, int image_width, int w, int h, int channels) {
  uint8_t* chain = img_alloc_chain(w, h, channels);
  uint8_t* out = chain;
  img_custom_walk k = {0, 0, w, h, 0};
  for (;;) {
    for (int y = 0; y < k.lh; y++)
      memcpy(out + (size_t)y * k.lw * channels, image + ((size_t)(k.row + y) * image_width + k.col) * channels,
             (size_t)k.lw * channels);
    out += (size_t)k.lw * k.lh * channels;
    if (k.lw == 1 && k.lh == 1) break;
    img_custom_next(&k, w, h);
  }
  return chain;
}

// Opens a PNG, read up to cap bytes (chunks of any kind may precede and
// follow the image data), and reads its signature; the stream and
// structures are left for the caller. 0 when the file is not a PNG.
static stream* img_png_open(const char* name, int64_t cap) {
  stream* s = vfs_cap_binary_bytes(vfs_open(name, "rb"), cap);
  if (!s) return nullptr;
  unsigned char sig[8];
  if (vfs_read(s, sig, 8) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    vfs_close(s);
    return nullptr;
  }
  return s;
}

// quiet: for a worker thread, which says nothing and fails instead where
// a warning would be said.
static int read_png(const char* name, uint8_t** pixels, int* width, int* height, int* channels, bool quiet,
                    img_limit* limit) {
  img_limit_reset(limit);
  stream* s = img_png_open(name, CAP_PICTURE_FILE_BYTES);
  if (!s) return 0;
  img_png_error_state err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, img_png_error, img_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_infop end_info = png ? png_create_info_struct(png) : nullptr;
  // volatile: these change between setjmp and a possible longjmp.
  uint8_t* volatile chain = nullptr;
  png_bytep* volatile rows = nullptr;
  if (!png || !info || !end_info) {
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, end_info ? &end_info : nullptr);
    vfs_close(s);
    return 0;
  }
  if (setjmp(err.jump)) {
    png_destroy_read_struct(&png, &info, &end_info);
    free(chain);
    free(rows);
    vfs_close(s);
    return 0;
  }
  png_set_read_fn(png, s, img_png_read_cb);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 w32, h32;
  int depth, colour, interlace;
  png_get_IHDR(png, info, &w32, &h32, &depth, &colour, &interlace, nullptr, nullptr);
  if (w32 > (png_uint_32)CAP_IMAGE_SIDE || h32 > (png_uint_32)CAP_IMAGE_SIDE || !img_size_ok((int)w32, (int)h32))
    png_error(png, "size");
  const int w = (int)w32, h = (int)h32;
  if (!img_limit_check(limit, w, h)) png_error(png, "picture too large");
  int ch = (colour & PNG_COLOR_MASK_ALPHA) ? 4 : 3;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    ch = 4;
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)w * ch) png_error(png, "row size");
  chain = img_alloc_chain(w, h, ch);
  rows = (png_bytep*)mem_alloc(sizeof(png_bytep) * h);
  for (int y = 0; y < h; y++) rows[y] = chain + (size_t)y * w * ch;
  png_read_image(png, rows);
  png_read_end(png, end_info);
  int flags = img_text_flags(png, info) | img_text_flags(png, end_info);
  png_destroy_read_struct(&png, &info, &end_info);
  free(rows);
  vfs_close(s);

  uint8_t* result = chain;
  int top_height = h;
  if ((flags & MIP_CUSTOM) && quiet && ((2 * h) % 3 != 0 || !img_custom_fits(w, 2 * h / 3, w, h))) {
    free(chain);
    return 0;
  }
  if (flags & MIP_CUSTOM) {
    if ((2 * h) % 3 != 0) {
      msg_printf("Warning: Invalid height for custom MIP map in '%.950s'", name);
    } else if (!img_custom_fits(w, 2 * h / 3, w, h)) {
      // A level that lies outside the picture cannot be copied; filtering
      // still gives a usable texture. Only the height has its own warning.
      norl_log("Warning: Custom MIP map levels run past the image in '%.950s'\n", name);
    } else {
      top_height = 2 * h / 3;
      result = img_copy_custom(chain, w, w, top_height, ch);
      free(chain);
    }
  }
  if (result == chain) img_build_mips(result, w, h, ch, flags);
  *pixels = result;
  *width = w;
  *height = top_height;
  *channels = ch;
  return 1;
}

int img_read_png(const char* name, uint8_t** pixels, int* width, int* height, int* channels, img_limit* limit) {
  return read_png(name, pixels, width, height, channels, false, limit);
}

int img_read_png_grey16(const char* name, uint16_t** samples, int* width, int* height, int keep_side,
                        int* file_width, int* file_height) {
  // A field's heights: read as far as the largest field's may reach, as the
  // track digest reads them.
  stream* s = img_png_open(name, CAP_HEIGHTS_FILE_BYTES);
  if (!s) return 0;
  img_png_error_state err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, img_png_error, img_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  uint16_t* volatile out = nullptr;
  png_bytep* volatile rows = nullptr;
  png_bytep volatile line = nullptr;
  if (!png || !info) {
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    vfs_close(s);
    return 0;
  }
  if (setjmp(err.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(out);
    free(rows);
    free(line);
    vfs_close(s);
    return 0;
  }
  png_set_read_fn(png, s, img_png_read_cb);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 w32, h32;
  int depth, colour, interlace;
  png_get_IHDR(png, info, &w32, &h32, &depth, &colour, &interlace, nullptr, nullptr);
  if (w32 > (png_uint_32)CAP_IMAGE_SIDE || h32 > (png_uint_32)CAP_IMAGE_SIDE || !img_size_ok((int)w32, (int)h32))
    png_error(png, "size");
  const int w = (int)w32, h = (int)h32;
  if (file_width) *file_width = w;
  if (file_height) *file_height = h;
  // Rows and columns past what the caller keeps are not decoded: rows are
  // read one by one, and the reading stops after the last row kept.
  const int kw = keep_side > 0 && w > keep_side ? keep_side : w;
  const int kh = keep_side > 0 && h > keep_side ? keep_side : h;
  const bool cropped = kw < w || kh < h;
  // An interlaced picture would have to be decoded whole.
  if (cropped && interlace != PNG_INTERLACE_NONE) png_error(png, "interlaced and larger than wanted");
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_swap(png);
  // Always: expanding a palette or low-bit grey turns a transparency
  // chunk into an alpha channel too.
  png_set_strip_alpha(png);
  if (colour & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int bytes = depth == 16 ? 2 : 1;
  if (png_get_rowbytes(png, info) != (size_t)w * bytes) png_error(png, "row size");
  out = (uint16_t*)mem_alloc(sizeof(uint16_t) * (size_t)kw * kh);
  if (cropped) {
    // One row of the file at a time, of which the first kw samples stay.
    line = (png_bytep)mem_alloc((size_t)w * bytes);
    for (int y = 0; y < kh; y++) {
      png_read_row(png, line, nullptr);
      memcpy(out + (size_t)y * kw, line, (size_t)kw * bytes);
    }
  } else {
    rows = (png_bytep*)mem_alloc(sizeof(png_bytep) * h);
    for (int y = 0; y < h; y++) rows[y] = (png_bytep)(out + (size_t)y * w);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  free(rows);
  free(line);
  vfs_close(s);
  if (bytes == 1)
    for (int y = 0; y < kh; y++) {
      uint8_t* row8 = (uint8_t*)(out + (size_t)y * kw);
      uint16_t* row16 = out + (size_t)y * kw;
      for (int x = kw - 1; x >= 0; x--) row16[x] = (uint16_t)(row8[x] * 257);
    }
  *samples = out;
  *width = kw;
  *height = kh;
  return 1;
}

// Writes the image into s, leaving the stream open.
static int img_write_png_stream(stream* s, const void* data, int width, int height, int grey16) {
  if (!img_size_ok(width, height)) return 0;
  img_png_error_state err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, img_png_error, img_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_bytep* volatile rows = nullptr;
  if (!png || !info) {
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return 0;
  }
  if (setjmp(err.jump)) {
    png_destroy_write_struct(&png, &info);
    free(rows);
    return 0;
  }
  png_set_write_fn(png, s, img_png_write_cb, img_png_flush_cb);
  png_set_IHDR(png, info, width, height, grey16 ? 16 : 8, grey16 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  rows = (png_bytep*)mem_alloc(sizeof(png_bytep) * height);
  const size_t row_bytes = (size_t)width * (grey16 ? 2 : 3);
  for (int y = 0; y < height; y++) {
    int from = grey16 ? y : height - 1 - y;
    rows[y] = (png_bytep)data + (size_t)from * row_bytes;
  }
  png_set_rows(png, info, rows);
  png_write_png(png, info, grey16 ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  free(rows);
  return 1;
}

// Through a temporary of its own, renamed into place once whole: a write
// that fails leaves the file that stood there as it was.
static int img_write_png(const char* name, const void* data, int width, int height, int grey16) {
  if (!img_size_ok(width, height)) return 0;
  char temp[1024];
  stream* s = vfs_open_temp(name, temp, sizeof temp);
  if (!s) return 0;
  int ok = img_write_png_stream(s, data, width, height, grey16);
  return vfs_commit_temp(s, temp, name, ok);
}

int img_write_png_grey16(const char* name, const uint16_t* samples, int width, int height) {
  return img_write_png(name, samples, width, height, 1);
}

int img_write_png_grey16_to(stream* s, const uint16_t* samples, int width, int height) {
  return img_write_png_stream(s, samples, width, height, 1);
}

int img_write_png_rgb(const char* name, const uint8_t* pixels, int width, int height) {
  return img_write_png(name, pixels, width, height, 0);
}

int img_write_png_rgb_to(stream* s, const uint8_t* pixels, int width, int height) {
  return img_write_png_stream(s, pixels, width, height, 0);
}

// ---- PPM, PGM, Q6/Q7

static void img_skip_comments(stream* s) {
  char hash[2];
  while (vfs_scanf(s, " %1[#]%*[^\n]", hash) == 1) {
  }
}

static int img_read_header_number(stream* s) {
  img_skip_comments(s);
  int v;
  if (vfs_scanf(s, "%d", &v) != 1) return -1;
  return v;
}

// Reads width, height and the maximum of a netpbm header.
static int img_read_pnm_header(stream* s, int* width, int* height, int* maximum) {
  int w = img_read_header_number(s);
  int h = img_read_header_number(s);
  int m = img_read_header_number(s);
  if (!img_size_ok(w, h) || m <= 0 || m > 65535) return 0;
  *width = w;
  *height = h;
  *maximum = m;
  return 1;
}

// 0 when a stream whose length is known holds fewer bytes than count
// samples take (raw: one or two bytes each; text: a digit and a separator
// each): a header of a few bytes may claim the largest picture, which is
// sized before its samples are read. A compressed stream's length is not
// known; it fails where its bytes end, having cost what they inflate to.
static int img_pnm_samples_fit(stream* s, bool raw, int maximum, size_t count) {
  // Stored compressed, a raw picture as large as its header (and the
  // limits before this) allow may inflate past the bound of other files: a
  // large terrain's shading is 200 MB. Text pictures that large are none a
  // writer makes, and keep the bound.
  if (raw) vfs_expect_bytes(s, vfs_tell(s) + 1 + (int64_t)count * (maximum > 255 ? 2 : 1));
  const int64_t length = vfs_length(s);
  if (length < 0) return 1;
  const int64_t left = length - vfs_tell(s);
  const int64_t least = raw ? (int64_t)count * (maximum > 255 ? 2 : 1) : 2 * (int64_t)count - 1;
  if (left >= least) return 1;
  norl_log("Image data of %lld bytes is too short for %zu samples\n", (long long)left, count);
  return 0;
}

// Reads count samples into out as 0..255; raw samples are one byte, or
// two big-endian bytes when the maximum is above 255.
static int img_read_pnm_samples(stream* s, bool raw, int maximum, uint8_t* out, size_t count) {
  if (raw) {
    if (vfs_getc(s) < 0) return 0;
    if (maximum <= 255) {
      // Read in chunks: a sample count can exceed an int.
      size_t done = 0;
      while (done < count) {
        int part = count - done > (1u << 30) ? (1 << 30) : (int)(count - done);
        if (vfs_read(s, out + done, part) != part) return 0;
        done += part;
      }
      for (size_t k = 0; k < count; k++) {
        if (out[k] > maximum) return 0;
        if (maximum != 255) out[k] = (uint8_t)(out[k] * 255 / maximum);
      }
      return 1;
    }
    for (size_t k = 0; k < count; k++) {
      int hi = vfs_getc(s), lo = vfs_getc(s);
      if (hi < 0 || lo < 0) return 0;
      int v = hi << 8 | lo;
      if (v > maximum) return 0;
      out[k] = (uint8_t)(v * 255 / maximum);
    }
    return 1;
  }
  for (size_t k = 0; k < count; k++) {
    img_skip_comments(s);
    int v;
    if (vfs_scanf(s, "%d", &v) != 1 || v < 0 || v > maximum) return 0;
    out[k] = (uint8_t)((long)v * 255 / maximum);
  }
  return 1;
}

int img_read_ppm(const char* magic, stream* s, uint8_t** pixels, int* width, int* height, img_limit* limit) {
  img_limit_reset(limit);
  bool raw = strcmp(magic, "P6") == 0;
  if (!raw && strcmp(magic, "P3") != 0) return 0;
  int w, h, m;
  if (!img_read_pnm_header(s, &w, &h, &m) || !img_limit_check(limit, w, h) ||
      !img_pnm_samples_fit(s, raw, m, (size_t)w * h * 3))
    return 0;
  uint8_t* chain = img_alloc_chain(w, h, 3);
  if (!img_read_pnm_samples(s, raw, m, chain, (size_t)w * h * 3)) {
    free(chain);
    return 0;
  }
  img_build_mips(chain, w, h, 3, 0);
  *pixels = chain;
  *width = w;
  *height = h;
  return 1;
}

int img_read_pgm(stream* s, uint8_t** pixels, int* width, int* height) {
  char magic[16];
  if (vfs_scanf(s, "%15s", magic) != 1) return 0;
  bool raw = strcmp(magic, "P5") == 0;
  if (!raw && strcmp(magic, "P2") != 0) return 0;
  int w, h, m;
  if (!img_read_pnm_header(s, &w, &h, &m) || !img_pnm_samples_fit(s, raw, m, (size_t)w * h)) return 0;
  uint8_t* out = (uint8_t*)mem_alloc((size_t)w * h);
  if (!img_read_pnm_samples(s, raw, m, out, (size_t)w * h)) {
    free(out);
    return 0;
  }
  *pixels = out;
  *width = w;
  *height = h;
  return 1;
}

// The next n bytes of a stream in one heap block, or none (with a line in
// the log) when the stream ends first. The block grows with the bytes that
// arrive, never with the count asked for.
static uint8_t* img_read_all(stream* s, size_t n) {
  size_t capacity = n < 65536 ? n : 65536, have = 0;
  uint8_t* block = (uint8_t*)mem_alloc(capacity ? capacity : 1);
  while (have < n) {
    if (have == capacity) {
      capacity = capacity * 2 < n ? capacity * 2 : n;
      block = (uint8_t*)mem_realloc(block, capacity);
    }
    int got = vfs_read(s, block + have, (int)(capacity - have < (1u << 30) ? capacity - have : (1u << 30)));
    if (got <= 0) break;
    have += (size_t)got;
  }
  if (have < n) {
    norl_log("Q image data ends after %zu of %zu bytes\n", have, n);
    free(block);
    return nullptr;
  }
  return block;
}

int img_read_q(const char* magic, stream* s, uint8_t** pixels, int* width, int* height, int channels,
               img_limit* limit) {
  img_limit_reset(limit);
  if (magic[0] != 'Q' || (magic[1] != '6' && magic[1] != '7') || magic[2]) return 0;
  if (channels != 3 && channels != 4) return 0;
  const int stored = magic[1] == '7' ? 4 : 3;
  int w = img_read_header_number(s);
  int h = img_read_header_number(s);
  if (!img_size_ok(w, h) || !img_limit_check(limit, w, h)) return 0;
  vfs_getc(s);
  // Every residual is read before anything is sized by the header, so a
  // few bytes claiming a huge picture cost no more than the bytes they hold.
  const size_t need = (size_t)w * (size_t)h * (size_t)stored;
  vfs_expect_bytes(s, vfs_tell(s) + (int64_t)need);
  uint8_t* residuals = img_read_all(s, need);
  if (!residuals) return 0;
  uint8_t* chain = img_alloc_chain(w, h, channels);
  // The decoded previous row and the current one, all stored channels.
  uint8_t* prev = (uint8_t*)mem_alloc((size_t)w * 4);
  uint8_t* cur = (uint8_t*)mem_alloc((size_t)w * 4);
  const uint8_t* next = residuals;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      for (int c = 0; c < stored; c++) {
        int p;
        if (x == 0 && y == 0)
          p = 0;
        else if (y == 0)
          p = cur[(x - 1) * 4 + c];
        else if (x == 0)
          p = prev[c];
        else {
          p = prev[x * 4 + c] + cur[(x - 1) * 4 + c] - prev[(x - 1) * 4 + c];
          if (p < 0) p = 0;
          if (p > 255) p = 255;
        }
        cur[x * 4 + c] = (uint8_t)(p + *next++);
      }
      uint8_t* out = chain + ((size_t)y * w + x) * channels;
      for (int c = 0; c < channels; c++) out[c] = c < stored ? cur[x * 4 + c] : 255;
    }
    uint8_t* t = prev;
    prev = cur;
    cur = t;
  }
  free(prev);
  free(cur);
  free(residuals);
  img_build_mips(chain, w, h, channels, 0);
  *pixels = chain;
  *width = w;
  *height = h;
  return 1;
}

int img_read_rgb(stream* s, uint8_t** pixels, int* width, int* height, img_limit* limit) {
  img_limit_reset(limit);
  char magic[16];
  if (vfs_scanf(s, "%15s", magic) != 1) return 0;
  if (!strcmp(magic, "P3") || !strcmp(magic, "P6")) return img_read_ppm(magic, s, pixels, width, height, limit);
  if (!strcmp(magic, "Q6") || !strcmp(magic, "Q7")) return img_read_q(magic, s, pixels, width, height, 3, limit);
  return 0;
}

static int read_rgba(const char* name, uint8_t** pixels, int* width, int* height, bool quiet, img_limit* limit) {
  uint8_t* chain;
  int w, h, ch;
  if (read_png(name, &chain, &w, &h, &ch, quiet, limit)) {
    if (ch == 4) {
      *pixels = chain;
    } else {
      // Widen every level of the chain, not only the first.
      const size_t n = img_chain_pixels(w, h);
      uint8_t* out = (uint8_t*)mem_alloc(n * 4);
      for (size_t k = 0; k < n; k++) {
        memcpy(out + k * 4, chain + k * 3, 3);
        out[k * 4 + 3] = 255;
      }
      free(chain);
      *pixels = out;
    }
    *width = w;
    *height = h;
    return 1;
  }
  // A short Q image is logged: a worker leaves it to the game thread.
  if (quiet || (limit && limit->refused)) return 0;
  stream* s = vfs_cap_bytes(vfs_open(name, "rb"), CAP_PICTURE_FILE_BYTES);
  if (!s) return 0;
  char magic[16];
  int ok = 0;
  if (vfs_scanf(s, "%15s", magic) == 1 && (!strcmp(magic, "Q6") || !strcmp(magic, "Q7")))
    ok = img_read_q(magic, s, pixels, width, height, 4, limit);
  vfs_close(s);
  return ok;
}

int img_read_rgba(const char* name, uint8_t** pixels, int* width, int* height, img_limit* limit) {
  return read_rgba(name, pixels, width, height, false, limit);
}

int img_read_rgba_quiet(const char* name, uint8_t** pixels, int* width, int* height, img_limit* limit) {
  return read_rgba(name, pixels, width, height, true, limit);
}
