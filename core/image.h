// Image readers and writers (PNG, PPM, PGM, Q6/Q7) and mip chains.
//
// A mip chain is one heap block (mem_alloc, freed with free) holding an
// image's levels back to back from full size down to 1 x 1; each level is
// max(1, w / 2) x max(1, h / 2) of the one before, rows top to bottom,
// 3 (RGB) or 4 (RGBA) bytes per pixel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/caps.h"

struct stream;

enum { MIP_MAX_ALPHA = 1, MIP_CUSTOM = 2 };

// Sides above CAP_IMAGE_SIDE, or images of more pixels than
// CAP_IMAGE_PIXELS (core/caps.h), are refused: they could only come from a
// damaged or hostile file.

// Pixels of all levels of a chain whose level 0 is width x height.
size_t img_chain_pixels(int width, int height);
// 1 when a side pair is one the readers accept.
int img_size_ok(int width, int height);

// A tighter bound for pictures (textures, tiles, glyph sheets) than the
// readers' own, which must let the terrain's files through. Checked on the
// header, before anything is decoded or allocated. A picture's cost is its
// chain at sides rounded up to powers of two, 4 bytes a pixel: the size it
// is kept or uploaded at, and drivers hold RGB in 4 bytes too.
struct img_limit {
  int max_side;
  size_t max_bytes;
  // Set by the reader: the sides of the file's header, and whether the
  // limit refused them.
  int width, height;
  int refused;
  // The sides the caller takes, when it takes no other (0: any): a header
  // that gives other sides is refused before anything is sized.
  int want_width = 0, want_height = 0;
};
size_t img_picture_cost(int width, int height);

// Without a limit a reader keeps to its own bounds alone (the terrain's
// heights and shading take none).
int img_read_png(const char* name, uint8_t** pixels, int* width, int* height, int* channels,
                 img_limit* limit = nullptr);
int img_read_rgb(stream* s, uint8_t** pixels, int* width, int* height, img_limit* limit = nullptr);
int img_read_rgba(const char* name, uint8_t** pixels, int* width, int* height, img_limit* limit = nullptr);
// img_read_rgba for a worker thread: PNG files only, and it says nothing,
// failing where img_read_rgba would have warned.
int img_read_rgba_quiet(const char* name, uint8_t** pixels, int* width, int* height, img_limit* limit = nullptr);
int img_read_ppm(const char* magic, stream* s, uint8_t** pixels, int* width, int* height,
                 img_limit* limit = nullptr);
int img_read_q(const char* magic, stream* s, uint8_t** pixels, int* width, int* height, int channels,
               img_limit* limit = nullptr);
int img_read_pgm(stream* s, uint8_t** pixels, int* width, int* height);
// With keep_side above 0 only the first keep_side rows and columns are
// decoded and returned, whatever the picture's size (the rest is never
// inflated); its header's sides go to file_width and file_height.
int img_read_png_grey16(const char* name, uint16_t** samples, int* width, int* height, int keep_side = 0,
                        int* file_width = nullptr, int* file_height = nullptr);

int img_write_png_grey16(const char* name, const uint16_t* samples, int width, int height);
// The same into a stream open for writing, which the caller closes (and
// checks); 0 when the image could not be written.
int img_write_png_grey16_to(stream* s, const uint16_t* samples, int width, int height);
// pixels: 8-bit RGB whose first row in memory is the bottom row of the picture.
// Both writers by name replace the file only once the new one is whole.
int img_write_png_rgb(const char* name, const uint8_t* pixels, int width, int height);
int img_write_png_rgb_to(stream* s, const uint8_t* pixels, int width, int height);

void img_build_mips_rgb(uint8_t* pixels, int width, int height);
void img_build_mips_rgba(uint8_t* pixels, int width, int height);
// Builds the level after the given one directly behind it.
void img_mip_level(uint8_t* pixels, int width, int height, int channels, int flags);
// All lower levels of a chain whose level 0 is filled.
void img_build_mips(uint8_t* pixels, int width, int height, int channels, int flags);
