// Small helpers for the stream tests: scratch files in the test's own
// temporary folder and shell commands that build fixtures.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/test_files.h"

inline std::string test_tmp_dir() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/streams-" + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) return "/tmp";
  return dir;
}

// A fresh path in the scratch folder.
inline std::string test_tmp_path(const std::string& name) {
  static int serial = 0;
  return test_tmp_dir() + "/" + std::to_string(++serial) + "-" + name;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Standard output of a shell command.
inline std::string run_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
