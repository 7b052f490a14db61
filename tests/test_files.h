// File helpers shared by the tests.
#pragma once
#include <cstdio>
#include <string>

// The whole file, or an empty text when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}
