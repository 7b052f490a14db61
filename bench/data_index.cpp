// Building the data index over a data folder that holds, beside a file, a
// link to the root of the file system and a link cycle: what a careless
// link in the home or data folder brings.
// Prints the seconds the index takes and how many entries it holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "core/vfs.h"
#include "core/vfs_internal.h"

int main() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/gravelrun-bench-index.XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  const std::string root = pattern, data = root + "/data";
  mkdir(data.c_str(), 0755);
  mkdir((root + "/xdg").c_str(), 0755);
  FILE* f = fopen((data + "/desc").c_str(), "w");
  if (f) fclose(f);
  int linked = symlink("/", (data + "/everything").c_str()) == 0 && symlink(".", (data + "/loop").c_str()) == 0;
  setenv("KV_HOME", data.c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
  setenv("NORL_LOGFILE", (root + "/log.txt").c_str(), 1);
  double t0 = bench_seconds();
  int built = vfs_build_index();
  double t = bench_seconds() - t0;
  int beneath_proc = 0;
  for (int i = 0; i < vfs_index.count; i++) {
    const char* name = ((const vfs_entry*)vfs_index.data)[i].name;
    beneath_proc += strncmp(name, "everything/proc/", 16) == 0 || strncmp(name, "everything/sys/", 15) == 0;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (!linked || !built) return 1;
  printf("# %d entries, %d of them under /proc or /sys\n", vfs_index.count, beneath_proc);
  printf("figure: index_seconds[link_to_root] %.3f s\n", t);
  printf("figure: index_entries[link_to_root] %d entries\n", vfs_index.count);
  return 0;
}
