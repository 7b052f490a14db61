// Shared set-up of the fuzz targets: a scratch home folder of their own,
// the starter data as the data folder, files written from the input, and
// inputs split into the files of a folder.
//
// A folder input holds its files one after another, each after a line
// "@@ NAME" (NAME a plain file name); bytes before the first such line are
// ignored. scripts/fuzz_seeds.py writes the seeds in this form.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

// The scratch folder's path; removed with all it holds when the process
// exits (scripts/fuzz.sh removes what a crash leaves).
inline std::string& scratch_path() {
  static std::string dir;
  return dir;
}

inline void remove_scratch() {
  std::error_code ignored;
  if (!scratch_path().empty()) std::filesystem::remove_all(scratch_path(), ignored);
}

// The scratch folder (GRAVELRUN_FUZZ_SCRATCH, which must not exist yet,
// or a new one in GRAVELRUN_FUZZ_TMP, else in TMPDIR or /tmp); the
// process's HOME, XDG_DATA_HOME and log point into it, and KV_HOME at the
// starter data (GRAVELRUN_FUZZ_DATA overrides it) or, with own_data, at an
// empty folder of its own.
inline const std::string& scratch(bool own_data = false) {
  std::string& dir = scratch_path();
  if (!dir.empty()) return dir;
  // A fixed run names an empty folder of its own: the folder's name shows
  // in the paths the code compares, which the fuzzer learns from, so a
  // random name would make two runs from one seed try different inputs.
  const char* fixed = getenv("GRAVELRUN_FUZZ_SCRATCH");
  const char* tmp = getenv("GRAVELRUN_FUZZ_TMP");
  if (!tmp || tmp[0] != '/') tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/gravelrun-fuzz.XXXXXX";
  const char* made =
      fixed && fixed[0] == '/' ? (mkdir(fixed, 0755) == 0 ? fixed : nullptr) : mkdtemp(pattern.data());
  if (!made) abort();
  dir = made;
  atexit(remove_scratch);
  mkdir((dir + "/home").c_str(), 0755);
  mkdir((dir + "/xdg").c_str(), 0755);
  mkdir((dir + "/xdg/Gravelrun").c_str(), 0755);
  mkdir((dir + "/data").c_str(), 0755);
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
  // The log of millions of runs would fill the disk.
  setenv("NORL_LOGFILE", "/dev/null", 1);
  const char* data = getenv("GRAVELRUN_FUZZ_DATA");
  if (own_data) setenv("KV_HOME", (dir + "/data").c_str(), 1);
  else setenv("KV_HOME", data && *data ? data : GRAVELRUN_GAME_DIR, 1);
  return dir;
}

// The home data folder, where "@" names are looked for first.
inline std::string home() { return scratch() + "/xdg/Gravelrun/"; }

inline void make_dirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

inline void write(const std::string& path, const uint8_t* data, size_t size) {
  make_dirs(path);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

inline void write(const std::string& path, const std::string& bytes) {
  write(path, (const uint8_t*)bytes.data(), bytes.size());
}

struct file {
  std::string name;
  std::string bytes;
};

// The files of a folder input; names that are not plain file names, or
// that are not in the allowed list (when one is given), are dropped.
inline std::vector<file> split(const uint8_t* data, size_t size, const std::vector<std::string>& allowed = {}) {
  std::vector<file> out;
  const std::string in((const char*)data, size);
  size_t at = in.compare(0, 3, "@@ ") == 0 ? 0 : in.find("\n@@ ");
  if (at != std::string::npos && at > 0) at++;
  while (at != std::string::npos && at < in.size()) {
    size_t name_end = in.find('\n', at);
    if (name_end == std::string::npos) break;
    std::string name = in.substr(at + 3, name_end - at - 3);
    size_t next = in.find("\n@@ ", name_end);
    size_t body_end = next == std::string::npos ? in.size() : next;
    bool plain = !name.empty() && name.size() < 64 && name.find('/') == std::string::npos && name != "." &&
                 name != ".." && name.find('\0') == std::string::npos;
    bool listed = allowed.empty();
    for (const std::string& a : allowed) listed = listed || a == name;
    // A header right after another gives an empty file.
    std::string body = body_end > name_end ? in.substr(name_end + 1, body_end - name_end - 1) : std::string();
    if (plain && listed) out.push_back({name, body});
    at = next == std::string::npos ? next : next + 1;
  }
  return out;
}

// Writes the files of a folder input into folder, emptied first.
inline void write_folder(const std::string& folder, const std::vector<file>& files) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  make_dirs(folder + "/");
  for (const file& f : files) write(folder + "/" + f.name, f.bytes);
}

}  // namespace fuzz
