// PNG and netpbm encoders for generated data, into memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGB, rows top to bottom.
std::string gen_png_rgb(int width, int height, const uint8_t* pixels);
// 8-bit RGBA, rows top to bottom.
std::string gen_png_rgba(int width, int height, const uint8_t* pixels);
std::string gen_ppm(int width, int height, const uint8_t* rgb);
std::string gen_pgm(int width, int height, const uint8_t* grey);
// Decodes a PNG in memory to 8-bit RGB, rows top to bottom; false when it
// is not one.
bool gen_png_read_rgb(const std::string& png, int* width, int* height, std::vector<uint8_t>* rgb);

// A tangent-space normal map of a height image (width x height samples,
// rows top to bottom, heights in texels): x along the picture's width, y up
// it, z out of the surface. Neighbours wrap around the edges when wrap is
// set, else the edge samples repeat.
std::string gen_normal_map_png(int width, int height, const std::vector<float>& heights, bool wrap);
// A still picture as a one-frame ANIM1 animation naming that PNG: the form
// the game's normal and specular map lookups try first, so a map shipped
// this way is found at the first name asked for.
std::string gen_still_seq(const std::string& png_name);
