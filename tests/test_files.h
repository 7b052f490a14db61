// File helpers shared by the tests.
#pragma once
#include <dirent.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/norl.h"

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

// A file of size bytes: head at its start, tail at its very end, and a
// hole of zero bytes between them that costs nothing on disk (the file
// may be gigabytes long). False when it cannot be made so.
inline bool write_sparse_file(const std::string& path, const std::string& head, int64_t size,
                              const std::string& tail = "") {
  if ((int64_t)(head.size() + tail.size()) > size) return false;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() && ftruncate(fileno(f), (off_t)size) == 0 &&
            fseeko(f, (off_t)(size - (int64_t)tail.size()), SEEK_SET) == 0 &&
            fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  return fclose(f) == 0 && ok;
}

// n bytes (at least 2) of netpbm-style comment lines, "#" and letters to
// a line feed, each under a kilobyte: the readers skip them one by one.
inline std::string comment_lines(size_t n) {
  std::string out;
  out.reserve(n);
  while (n > 0) {
    size_t k = n < 1024 ? n : 1024;
    if (n - k == 1) k--;
    out += '#';
    out.append(k - 2, 'x');
    out += '\n';
    n -= k;
  }
  return out;
}

// While it lives, no file of this process grows past the given size: a
// write beyond it fails as on a full disk (the kernel's signal for it is
// ignored meanwhile). Both are put back as they were.
struct file_size_cap {
  struct rlimit before;
  void (*handler)(int);
  explicit file_size_cap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before);
    handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = before;
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~file_size_cap() {
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
  }
  file_size_cap(const file_size_cap&) = delete;
  file_size_cap& operator=(const file_size_cap&) = delete;
};

// The temporary files saves left in a folder (every save's temporary ends
// in ".tmp"); none after a save, whether it worked or failed.
inline std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) out.push_back(name);
  }
  closedir(d);
  return out;
}

// The tests' scratch folder: the one the tests' main or the wrapper made,
// "/tmp" when neither did.
inline std::string test_scratch_dir() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t && *t ? t : "/tmp";
}

// A fresh line written into the log (NORL_LOGFILE) now; log_file_after
// gives what was logged after it. A mark, not a byte offset: a game
// process a test starts opens the same log anew and may leave it longer
// than this process has written so far.
inline std::string log_file_mark() {
  static int marks = 0;
  const std::string mark = "-- test mark " + std::to_string(getpid()) + "." + std::to_string(++marks) + " --\n";
  norl_log("%s", mark.c_str());
  return mark;
}

// What the log holds after the last copy of mark; empty without one.
inline std::string log_file_after(const std::string& mark) {
  const char* path = getenv("NORL_LOGFILE");
  const std::string all = path ? read_file(path) : std::string();
  const size_t at = all.rfind(mark);
  return at == std::string::npos ? std::string() : all.substr(at + mark.size());
}
