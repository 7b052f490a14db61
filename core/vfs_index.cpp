// Search folders, the data index over loose files and ".saf" archive
// members, and the helpers that turn data names into paths.
#include <dirent.h>
#include <strings.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/caps.h"
#include "core/ripemd160.h"
#include "core/util.h"
#include "core/vfs.h"
#include "core/vfs_internal.h"
#include "platform/norl.h"

extern char** environ;

growable_array vfs_index = {nullptr, 0, 0, (int32_t)sizeof(vfs_entry)};
const char** vfs_unique_names = nullptr;
static int vfs_unique_count = 0;

enum { VFS_MAX_FOLDERS = 2, VFS_LINE_MAX = 1023, VFS_NAME_MAX = 511 };

static char* vfs_folders[VFS_MAX_FOLDERS];
static int vfs_folder_count = 0;
static int vfs_folders_built = 0;
static int vfs_home_found = 0;  // 1 when vfs_folders[0] is the home folder
static int vfs_index_built = 0;

char* vfs_join(const char* a, const char* b) {
  if (!a || !b) return nullptr;
  size_t la = strlen(a), lb = strlen(b);
  char* out = (char*)mem_alloc(la + lb + 1);
  memcpy(out, a, la);
  memcpy(out + la, b, lb + 1);
  size_t w = 0;
  for (size_t r = 0; out[r]; r++) {
    char c = out[r] == '\\' ? '/' : out[r];
    if (c == '/' && w > 0 && out[w - 1] == '/') continue;
    out[w++] = c;
  }
  out[w] = 0;
  return out;
}

// The per-user data folder: $XDG_DATA_HOME when absolute, else
// $HOME/.local/share; none when neither gives one.
static char* vfs_home_folder() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return vfs_join(xdg, "/Gravelrun/");
  const char* home = getenv("HOME");
  if (!home || !home[0]) return nullptr;
  char* share = vfs_join(home, "/.local/share");
  char* folder = vfs_join(share, "/Gravelrun/");
  free(share);
  return folder;
}

static char* vfs_data_folder() {
  const char* kv = getenv("KV_HOME");
  // An empty KV_HOME would make the data folder "/" and scan the whole
  // file system; it counts as unset.
  if (kv && kv[0]) return vfs_join(kv, "/");
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n <= 0 || n >= (ssize_t)sizeof exe) return nullptr;
  exe[n] = 0;
  char* slash = strrchr(exe, '/');
  if (!slash) return nullptr;
  *slash = 0;
  return vfs_join(exe, "/");
}

static void vfs_build_folders() {
  if (vfs_folders_built) return;
  vfs_folders_built = 1;
  char* found[VFS_MAX_FOLDERS] = {vfs_home_folder(), vfs_data_folder()};
  vfs_home_found = found[0] != nullptr;
  for (char* folder : found)
    if (folder) vfs_folders[vfs_folder_count++] = folder;
}

const char* vfs_search_dir(int index) {
  vfs_build_folders();
  if (index < 0 || index >= vfs_folder_count) return nullptr;
  return vfs_folders[index];
}

const char* vfs_home_dir() {
  vfs_build_folders();
  return vfs_home_found ? vfs_folders[0] : nullptr;
}

int vfs_search_dir_count() {
  vfs_build_folders();
  return vfs_folder_count;
}

int vfs_safe_name(const char* name) {
  if (!name || !name[0] || name[0] == '/') return 0;
  if (strlen(name) > VFS_NAME_MAX) return 0;
  if (strchr(name, '\\') || strchr(name, ':')) return 0;
  for (const char* part = name; *part;) {
    const char* end = strchr(part, '/');
    size_t len = end ? (size_t)(end - part) : strlen(part);
    if (len == 2 && part[0] == '.' && part[1] == '.') return 0;
    if (!end) break;
    part = end + 1;
  }
  return 1;
}

void vfs_make_dirs(const char* path) {
  char text[VFS_LINE_MAX + 1];
  size_t len = strlen(path);
  // A longer path would create folders of a different, cut name.
  if (len > VFS_LINE_MAX) return;
  memcpy(text, path, len + 1);
  for (size_t i = 1; i < len; i++) {
    if (text[i] != '/' || text[i - 1] == '/') continue;
    text[i] = 0;
    mkdir(text, 0755);
    text[i] = '/';
  }
}

int vfs_kernel_file_system(long type) {
  // configfs and fusectl keep their numbers to themselves.
  enum : long { CONFIGFS_MAGIC = 0x62656570, FUSECTL_MAGIC = 0x65735543, MQUEUE_MAGIC = 0x19800202 };
  switch (type) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: case SECURITYFS_MAGIC: case CONFIGFS_MAGIC: case BPF_FS_MAGIC: case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC: case SELINUX_MAGIC: case SMACK_MAGIC: case AAFS_MAGIC: case BINFMTFS_MAGIC:
    case RDTGROUP_SUPER_MAGIC: case NSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case BINDERFS_SUPER_MAGIC:
    case USBDEVICE_SUPER_MAGIC: case OPENPROM_SUPER_MAGIC: case FUSECTL_MAGIC: case MQUEUE_MAGIC:
      return 1;
    default:
      return 0;
  }
}

// The refused files told in the log since the last vfs_begin_load: each
// once. The caches' workers open files too, hence the lock.
static std::unordered_set<std::string> vfs_refusals_told;
static std::mutex vfs_refusals_lock;

void vfs_begin_load() {
  std::lock_guard<std::mutex> hold(vfs_refusals_lock);
  vfs_refusals_told.clear();
}

// 1 the first time path is refused since the load began. The set is bounded
// like the index: past that, refusals are no longer told.
static int vfs_first_refusal(const char* path) {
  std::lock_guard<std::mutex> hold(vfs_refusals_lock);
  return vfs_refusals_told.size() < (size_t)CAP_ARCHIVE_MEMBERS && vfs_refusals_told.insert(path).second;
}

int vfs_regular_descriptor(int fd, const char* path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The folder scan keeps the kernel's file systems out of the index; a
  // link to one of their files, as an unpacked track folder can carry, is
  // refused here. Their files report a size of 0 or a page whatever they
  // hold, and read the machine's and the process's own changing state.
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return 0;
  if (vfs_kernel_file_system((long)fs.f_type)) {
    if (vfs_first_refusal(path))
      norl_log("'%.900s' is a file of the kernel's /proc or /sys: not read\n", path);
    return 0;
  }
  return 1;
}

FILE* vfs_fopen_regular(const char* path) {
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!vfs_regular_descriptor(fd, path)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

int vfs_digest_head(const char* path, unsigned char digest[20]) {
  FILE* file = vfs_fopen_regular(path);
  if (!file) return 0;
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  unsigned char piece[256];
  size_t taken = 0;
  while (taken < 1048576) {
    size_t n = fread(piece, 1, sizeof piece, file);
    if (n == 0) break;
    ripemd160_update(&ctx, piece, n);
    taken += n;
  }
  int ok = !ferror(file);
  fclose(file);
  ripemd160_final(&ctx);
  memcpy(digest, ctx.digest, 20);
  return ok;
}

// ---- the folder scan

// Room for one more entry of the index: loose files and archive members
// together stay within CAP_ARCHIVE_MEMBERS. The first refusal is logged.
static int vfs_index_full_logged = 0;
static int vfs_index_room(const char* what) {
  if (vfs_index.count < CAP_ARCHIVE_MEMBERS) return 1;
  if (!vfs_index_full_logged)
    norl_log("Data index full at %d entries: \"%.900s\" and what follows are not indexed\n",
             (int)CAP_ARCHIVE_MEMBERS, what);
  vfs_index_full_logged = 1;
  return 0;
}

static void vfs_add_loose(char* path, int prefix_length, off_t size, int source) {
  vfs_entry e;
  e.path = path;
  e.name = path + prefix_length;
  e.offset = 0;
  e.size = (int32_t)size;
  e.source = source;
  e.owns_name = 0;
  array_append(&vfs_index, &e);
}

// One scan of a search folder: the folders it has entered, by device and
// inode (links are followed, into folders too, and a folder reached again
// through a link, or a link cycle, is not scanned twice), and what it has
// taken so far. A link to the root would otherwise index the whole file
// system: the kernel's own trees stay out, and a scan stops at caps far
// above any data set (the starter data is some hundred files in a few
// folders): the folders it enters, the entries it lists, and the room of
// the index.

struct vfs_scan {
  const char* folder;  // the search folder, for the log
  std::set<std::pair<dev_t, ino_t>> entered;
  std::set<std::pair<dev_t, ino_t>> kernel;  // /proc, /sys and /dev
  int folders = 0, entries = 0;
  int stopped = 0;

  explicit vfs_scan(const char* search_folder) : folder(search_folder) {
    for (const char* k : {"/proc", "/sys", "/dev"}) {
      struct stat st;
      if (stat(k, &st) == 0) kernel.insert({st.st_dev, st.st_ino});
    }
  }
  int enter(const struct stat& st, const char* path, dev_t parent_device) {
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (stopped || kernel.count(id) || on_kernel_file_system(st, path, parent_device)) return 0;
    if (!entered.insert(id).second) return 0;
    if (++folders > CAP_SCAN_FOLDERS) return stop();
    return 1;
  }
  // A file or folder on another device than its folder's (a link, a
  // mount point) may lie on one of the kernel's file systems: asked then.
  static bool on_kernel_file_system(const struct stat& st, const char* path, dev_t parent_device) {
    struct statfs fs;
    return st.st_dev != parent_device && (statfs(path, &fs) != 0 || vfs_kernel_file_system((long)fs.f_type));
  }
  // One more entry listed; 0 once a cap is reached. The entries listed
  // so far are still taken, but no further folder.
  int take() { return ++entries > CAP_ARCHIVE_MEMBERS ? stop() : !stopped; }
  int stop() {
    if (!stopped)
      norl_log("Data folder \"%.900s\": scan stopped at %d folders and %d entries; the rest is not indexed\n", folder,
               (int)CAP_SCAN_FOLDERS, (int)CAP_ARCHIVE_MEMBERS);
    stopped = 1;
    return 0;
  }
};

// Breadth first: the folders of the data set itself, near the search
// folder, are all taken before a link into a large tree can use up the
// caps. In name order within each folder, so that a folder reached under
// two names is always indexed under the same one.
static void vfs_scan_search_folder(const char* folder, int source) {
  vfs_scan scan(folder);
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The search folder itself is asked as well (no device is its parent's).
  if (!scan.enter(st, folder, ~st.st_dev)) return;
  const int prefix_length = (int)strlen(folder);
  std::deque<std::pair<std::string, dev_t>> queue{{folder, st.st_dev}};
  std::vector<std::string> entries;
  while (!queue.empty() && !scan.stopped) {
    const std::string dir_path = std::move(queue.front().first);
    const dev_t dir_device = queue.front().second;
    queue.pop_front();
    DIR* dir = opendir(dir_path.c_str());
    if (!dir) continue;
    size_t base = dir_path.size();
    while (base > 0 && dir_path[base - 1] == '/') base--;
    entries.clear();
    while (struct dirent* d = readdir(dir))
      if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) {
        if (!scan.take()) break;
        entries.push_back(d->d_name);
      }
    closedir(dir);
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
      size_t nlen = entry.size();
      char* path = (char*)mem_alloc(base + 1 + nlen + 1);
      memcpy(path, dir_path.data(), base);
      path[base] = '/';
      memcpy(path + base + 1, entry.c_str(), nlen + 1);
      // Only regular files: reading a FIFO or a device would hang the
      // game. Sizes must fit the index's 32-bit fields.
      const int found = stat(path, &st) == 0;
      if (found && S_ISREG(st.st_mode) && st.st_size <= INT32_MAX) {
        // A kernel's file is no data: the next source of its name is used.
        if (vfs_scan::on_kernel_file_system(st, path, dir_device)) {
          free(path);
          continue;
        }
        if (!vfs_index_room(path)) {
          free(path);
          scan.stopped = 1;
          break;
        }
        vfs_add_loose(path, prefix_length, st.st_size, source);
        continue;
      }
      if (found && S_ISDIR(st.st_mode) && scan.enter(st, path, dir_device)) queue.emplace_back(path, st.st_dev);
      free(path);
    }
  }
}

// ---- ".saf" archives

static vfs_entry* vfs_entry_at(int i) { return (vfs_entry*)vfs_index.data + i; }

// One header line of at most 1023 bytes with its line feed; the line
// feed is cut. 0 for a line that is too long, unended or holds a NUL
// (the name could not be told apart from what follows it).
static int vfs_read_header_line(FILE* file, char* line, int* length) {
  int n = 0;
  for (;;) {
    int c = getc_unlocked(file);
    if (c == EOF || c == 0) return 0;
    if (n == VFS_LINE_MAX) return 0;
    if (c == '\n') break;
    line[n++] = (char)c;
  }
  line[n] = 0;
  *length = n + 1;
  return 1;
}

static char* vfs_collapse_slashes(const char* text) {
  char* out = mem_strdup(text);
  size_t w = 0;
  for (size_t r = 0; out[r]; r++) {
    if (out[r] == '/' && w > 0 && out[w - 1] == '/') continue;
    out[w++] = out[r];
  }
  out[w] = 0;
  return out;
}

static void vfs_drop_entries_from(int first) {
  for (int i = first; i < vfs_index.count; i++)
    if (vfs_entry_at(i)->owns_name) free(vfs_entry_at(i)->name);
  vfs_index.count = first;
}

// Appends the members of one archive, or nothing when its header is
// malformed or a member would lie outside the file.
static void vfs_read_archive(char* path, int source) {
  FILE* file = vfs_fopen_regular(path);
  if (!file) return;
  struct stat st;
  int64_t file_size = fstat(fileno(file), &st) == 0 ? (int64_t)st.st_size : -1;
  int first = vfs_index.count;
  int64_t header_length = 0;
  int ended = 0;
  char line[VFS_LINE_MAX + 1];
  int length = 0;
  int64_t dropped = 0, dropped_bytes = 0;  // members past the index's room
  while (vfs_read_header_line(file, line, &length)) {
    header_length += length;
    // Lines of members past the index's room are still read, so a header
    // of nothing but them would be read to the file's end.
    if (header_length > CAP_ARCHIVE_HEADER_BYTES) {
      norl_log("\"%.900s\": its header runs past %lld bytes: the archive is left out\n", path,
               (long long)CAP_ARCHIVE_HEADER_BYTES);
      break;
    }
    if (strcmp(line, "-") == 0) {
      ended = 1;
      break;
    }
    char* end = nullptr;
    errno = 0;
    long size = strtol(line, &end, 10);
    // No digits, no separator byte, or a size no member can have.
    if (end == line || *end == 0 || errno == ERANGE || size < 0 || size > INT32_MAX) break;
    // Past the index's room the header is still read to its end, for
    // where the members kept start, but no entry is made: what a header
    // costs is its bytes, not its count.
    if (dropped || !vfs_index_room(path)) {
      dropped++;
      dropped_bytes += size;
      continue;
    }
    vfs_entry e;
    e.path = path;
    e.name = vfs_collapse_slashes(end + 1);
    e.offset = 0;
    e.size = (int32_t)size;
    e.source = source;
    e.owns_name = 1;
    array_append(&vfs_index, &e);
  }
  fclose(file);
  if (ended) {
    int64_t offset = header_length;
    for (int i = first; i < vfs_index.count; i++) {
      vfs_entry* e = vfs_entry_at(i);
      // Members past the end of the file would read whatever follows.
      if (offset + e->size > file_size) {
        ended = 0;
        break;
      }
      e->offset = (int32_t)offset;
      offset += e->size;
    }
    if (ended && offset + dropped_bytes > file_size) ended = 0;
  }
  if (!ended) vfs_drop_entries_from(first);
  if (ended && dropped)
    norl_log("\"%.900s\": %lld members left out of the full data index\n", path, (long long)dropped);
}

static int vfs_entry_compare(const void* a, const void* b) {
  const vfs_entry* x = (const vfs_entry*)a;
  const vfs_entry* y = (const vfs_entry*)b;
  int c = strcmp(x->name, y->name);
  if (c) return c;
  return (x->source > y->source) - (x->source < y->source);
}

static void vfs_sort_index() {
  sort_heap(vfs_index.data, (size_t)vfs_index.count, sizeof(vfs_entry), vfs_entry_compare);
}

// Case-folded lookup of the sorted index: an open-addressed table of
// entry positions, each name's first position in index order, so that an
// open finds its entry (or that there is none) without walking the index.
static int32_t* vfs_lookup = nullptr;  // -1 = empty slot
static uint32_t vfs_lookup_slots = 0;  // a power of two, at least twice the entries
// For each entry, the next position of the same name ignoring case, or -1:
// an open whose first source is refused goes on to the next one.
static int32_t* vfs_next_same = nullptr;

static uint32_t vfs_fold_hash(const char* name) {
  uint32_t h = 2166136261u;  // FNV-1a over the lower-cased bytes
  for (const unsigned char* p = (const unsigned char*)name; *p; p++)
    h = (h ^ (uint32_t)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p)) * 16777619u;
  return h;
}

static void vfs_build_lookup() {
  vfs_lookup_slots = 16;
  while (vfs_lookup_slots < 2 * (uint32_t)vfs_index.count) vfs_lookup_slots *= 2;
  vfs_lookup = (int32_t*)mem_alloc(sizeof(int32_t) * vfs_lookup_slots);
  for (uint32_t i = 0; i < vfs_lookup_slots; i++) vfs_lookup[i] = -1;
  vfs_next_same = (int32_t*)mem_alloc(sizeof(int32_t) * ((size_t)vfs_index.count + 1));
  std::vector<int32_t> last(vfs_lookup_slots, -1);  // each slot's last entry so far
  const uint32_t mask = vfs_lookup_slots - 1;
  for (int k = 0; k < vfs_index.count; k++) {
    const char* name = vfs_entry_at(k)->name;
    vfs_next_same[k] = -1;
    for (uint32_t i = vfs_fold_hash(name) & mask;; i = (i + 1) & mask) {
      if (vfs_lookup[i] < 0) {
        vfs_lookup[i] = last[i] = k;
        break;
      }
      if (strcasecmp(vfs_entry_at(vfs_lookup[i])->name, name) == 0) {  // an earlier spelling is first
        vfs_next_same[last[i]] = k;
        last[i] = k;
        break;
      }
    }
  }
}

int vfs_index_next(int at) { return vfs_next_same && at >= 0 && at < vfs_index.count ? vfs_next_same[at] : -1; }

int vfs_index_find(const char* name) {
  if (!vfs_lookup) return -1;
  const uint32_t mask = vfs_lookup_slots - 1;
  for (uint32_t i = vfs_fold_hash(name) & mask; vfs_lookup[i] >= 0; i = (i + 1) & mask)
    if (strcasecmp(vfs_entry_at(vfs_lookup[i])->name, name) == 0) return vfs_lookup[i];
  return -1;
}

// The loose ".saf" entries of the index from first on, in index order.
static std::vector<vfs_entry> vfs_archives_among(int first) {
  std::vector<vfs_entry> archives;
  for (int i = first; i < vfs_index.count; i++) {
    const vfs_entry* e = vfs_entry_at(i);
    const size_t len = strlen(e->name);
    if (e->source < vfs_search_dir_count() && len > 4 && strcmp(e->name + len - 4, ".saf") == 0)
      archives.push_back(*e);
  }
  std::sort(archives.begin(), archives.end(),
            [](const vfs_entry& a, const vfs_entry& b) { return vfs_entry_compare(&a, &b) < 0; });
  return archives;
}

// Reads the archives among the loose entries from first on, in name order.
// Their members take the source of their archive's ordinal once every
// folder is scanned (vfs_number_archives); until then they hold the first
// archive source.
static void vfs_read_archives_from(int first) {
  for (const vfs_entry& a : vfs_archives_among(first)) vfs_read_archive(a.path, vfs_search_dir_count());
}

// An archive's members take the number of search folders plus its ordinal
// among the ".saf" names of the index, in index order (the sorted index:
// equal names of several archives are told apart by the source).
static void vfs_number_archives() {
  const int folders = vfs_search_dir_count();
  std::unordered_map<const char*, int32_t> ordinal;  // by the archive's own path
  for (const vfs_entry& a : vfs_archives_among(0)) ordinal.emplace(a.path, folders + (int32_t)ordinal.size());
  for (int i = 0; i < vfs_index.count; i++) {
    vfs_entry* e = vfs_entry_at(i);
    if (e->source >= folders) e->source = ordinal[e->path];
  }
}

int vfs_build_index() {
  if (vfs_index_built) return 1;
  vfs_index_built = 1;
  array_init(&vfs_index, sizeof(vfs_entry));
  const int folders = vfs_search_dir_count();
  // The game's own data folder and its archives take their room first, the
  // home folder's files and archives what is left: a full index cuts what
  // the player added, never the game's data.
  const int home = vfs_home_found ? 0 : -1;
  for (int home_pass = 0; home_pass < 2; home_pass++) {
    const int first = vfs_index.count;
    for (int i = 0; i < folders; i++)
      if ((i == home) == (home_pass == 1)) vfs_scan_search_folder(vfs_folders[i], i);
    vfs_read_archives_from(first);
  }
  vfs_number_archives();
  vfs_sort_index();
  vfs_unique_names = (const char**)mem_alloc(sizeof(char*) * ((size_t)vfs_index.count + 1));
  int kept = 0;
  for (int i = 0; i < vfs_index.count; i++) {
    const char* name = vfs_entry_at(i)->name;
    if (kept == 0 || strcmp(vfs_unique_names[kept - 1], name) != 0) vfs_unique_names[kept++] = name;
  }
  vfs_unique_names[kept] = nullptr;
  vfs_unique_count = kept;
  vfs_build_lookup();
  return 1;
}

void vfs_forget() {
  for (int i = 0; i < vfs_index.count; i++) {
    vfs_entry* e = vfs_entry_at(i);
    if (e->owns_name) free(e->name);
    // A member's path is its archive's, freed with the archive's own entry.
    if (e->source < vfs_folder_count) free(e->path);
  }
  array_free(&vfs_index);
  free(vfs_lookup);
  vfs_lookup = nullptr;
  free(vfs_next_same);
  vfs_next_same = nullptr;
  vfs_begin_load();
  vfs_lookup_slots = 0;
  vfs_index_full_logged = 0;
  free(vfs_unique_names);
  vfs_unique_names = nullptr;
  vfs_unique_count = 0;
  vfs_index_built = 0;
  for (int i = 0; i < vfs_folder_count; i++) free(vfs_folders[i]);
  vfs_folder_count = 0;
  vfs_folders_built = 0;
  vfs_home_found = 0;
}

const char* const* vfs_file_names() {
  vfs_build_index();
  return vfs_unique_names;
}

int vfs_file_name_count() {
  vfs_build_index();
  return vfs_unique_count;
}

const char* vfs_index_spelling(const char* name) {
  vfs_build_index();
  const int at = vfs_index_find(name);
  return at < 0 ? nullptr : vfs_entry_at(at)->name;
}

// ---- the home folder and renaming

void vfs_open_home() {
  const char* folder = vfs_home_dir();
  if (!folder) return;
  vfs_make_dirs(folder);
  char* path = mem_strdup(folder);
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') path[--len] = 0;
  // The path is one argument and no shell sees it; a missing desktop
  // opener is not an error worth telling. The opener is started by a
  // short-lived child that is waited for here, so it never lingers as a
  // zombie of the game's, however long the desktop takes.
  char opener[] = "xdg-open";
  char* argv[] = {opener, path, nullptr};
  pid_t child = fork();
  if (child == 0) {
    pid_t pid;
    _exit(posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) == 0 ? 0 : 1);
  }
  if (child > 0)
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  free(path);
}

// The path a rename name stands for, or 0 when it does not fit (a cut
// name would rename a different file).
static int vfs_rename_path(const char* name, char* out, size_t size) {
  if (name[0] != '@') {
    if (strlen(name) >= size) return 0;
    strcpy(out, name);
    return 1;
  }
  const char* folder = vfs_home_dir();
  if (!folder) {
    out[0] = 0;
    return 1;
  }
  int n = snprintf(out, size, "%s%s", folder, name + 1);
  return n >= 0 && (size_t)n < size;
}

int vfs_rename(const char* from, const char* to) {
  char a[VFS_NAME_MAX + 1], b[VFS_NAME_MAX + 1];
  if (!vfs_rename_path(from, a, sizeof a) || !vfs_rename_path(to, b, sizeof b)) return 0;
  // Renaming onto an existing file fails rather than replacing it, so a
  // replay saved under a name already taken never destroys the older one.
  if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return 0;
  // File systems without the flag: check first, then rename.
  struct stat st;
  if (lstat(b, &st) == 0) return 0;
  return rename(a, b) == 0;
}

int vfs_remove(const char* name) {
  char a[VFS_NAME_MAX + 1];
  if (!vfs_rename_path(name, a, sizeof a) || !a[0]) return 0;
  return unlink(a) == 0;
}

int vfs_rename_replace(const char* from, const char* to) {
  char a[VFS_NAME_MAX + 1], b[VFS_NAME_MAX + 1];
  if (!vfs_rename_path(from, a, sizeof a) || !vfs_rename_path(to, b, sizeof b)) return 0;
  return rename(a, b) == 0;
}
