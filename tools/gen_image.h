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
