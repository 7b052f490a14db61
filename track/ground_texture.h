// The ground-texture clipmap: six rings of 4 x 4 ring tiles around the eye
// and the base tiles under the whole field, each composed from the tile
// textures, the decals and the baked light, in software or on the card.
#pragma once
#include <cstdint>

#include "core/texture.h"

struct terrain;

extern int mmx_available;
// Sets mmx_available from the processor; 1 when MMX is there.
int ground_detect_mmx();

// -1 until the first ground_update_textures, then 1 on an "ATI Radeon
// X1270" renderer, else 0.
extern int radeon_x1270_workaround;
// Quads per side of a decal drawn size_pixels across on the card: 1, or
// with the work-around the smallest power of two from 2 that leaves each
// quad at most 256 pixels, at most 64.
int ground_decal_split(float size_pixels, int workaround);

// Composes the texture over map tiles x .. x + size - 1 by z .. z + size - 1
// with the terrain's method.
void ground_render_tile(terrain* t, texture_id texture, int x, int z, int size);
// The software composition of that block into staging: level 0 and its box
// mips, RGB, rows along z.
void ground_compose_software(terrain* t, int x, int z, int size);

// Rasterises the convex quad of four corners (pixels, in order around it)
// into the RGB dst_side x dst_side image, sampling the RGBA level src with
// texel coordinates (u, v) = (p - origin) . (grad_x, grad_z) and blending
// by the texel's alpha.
void ground_raster_quad(uint8_t* dst, int dst_side, const uint8_t* src, int src_width, int src_height,
                        const float corners[4][2], const float origin[2], const float grad_x[2], const float grad_z[2]);

// Spans: count RGB pixels at dst. Texel coordinates u, v are 16.16 fixed
// point, advanced by du, dv per pixel; src is an RGBA level of w x h.
void ground_blend_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                          int32_t du, int32_t dv);
// Bilinear; w and h at least 2.
void ground_blend_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                           int32_t du, int32_t dv);
// Multiplies by the light of the side x side vertex grid sampled bilinearly
// at vertex coordinates lu (16.16, advancing by dlu) and lv (16.16, fixed
// along the span); light is stored at half range, so 128 leaves a pixel.
void ground_light_span(uint8_t* dst, int count, const uint8_t* light, int side, int32_t lu, int32_t lv, int32_t dlu);
// The MMX twins. The blend can differ from the plain one by 1 per channel,
// and so can bilinear sampling (16-bit weights, rounded where the plain
// path truncates); the light can exceed the plain light by about 1 %
// (light * 257 in 16 bits), never falling below it by more than 1.
// Without MMX in the build they run the plain spans.
void ground_mmx_blend_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                              int32_t du, int32_t dv);
void ground_mmx_blend_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                               int32_t du, int32_t dv);
void ground_mmx_light_span(uint8_t* dst, int count, const uint8_t* light, int side, int32_t lu, int32_t lv,
                           int32_t dlu);
