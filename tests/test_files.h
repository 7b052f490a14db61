// File helpers shared by the tests.
#pragma once
#include <cstdio>
#include <cstdlib>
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

// The tests' scratch folder: the one the tests' main or the wrapper made,
// "/tmp" when neither did.
inline std::string test_scratch_dir() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t && *t ? t : "/tmp";
}
