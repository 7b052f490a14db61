// Fields shared by the data index and the streams; nothing else reads them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <zlib.h>

#include "core/util.h"

struct vfs_entry {
  char* path;      // loose file, or the archive holding the member
  char* name;      // relative name (points into path for a loose file)
  int32_t offset;  // member offset inside its archive; 0 for a loose file
  int32_t size;
  int32_t source;  // search folder index, or folder count + archive ordinal
  int32_t owns_name;
};

// The data index (sorted by name, then source) and its distinct names.
extern growable_array vfs_index;  // of vfs_entry
extern const char** vfs_unique_names;
int vfs_search_dir_count();
// The first position in the index of an entry whose name equals name,
// ignoring ASCII case; -1 when there is none.
int vfs_index_find(const char* name);
// The next position after at of an entry of the same name ignoring case;
// -1 when there is none.
int vfs_index_next(int at);
// 1 when an open descriptor is a regular file the game may read: not a
// FIFO or a device (they would hang the reader), nor a file of one of the
// kernel's file systems (/proc, /sys, cgroups and the like), which reports
// a size of 0 (or one page) whatever it holds and reads the machine's or
// the process's own state. path is for the log, which names each refused
// file once a load.
int vfs_regular_descriptor(int fd, const char* path);
// 1 for the statfs type of one of the kernel's own file systems.
int vfs_kernel_file_system(long type);
// Opens a path for reading only when vfs_regular_descriptor takes it; none
// otherwise.
FILE* vfs_fopen_regular(const char* path);
// RIPEMD-160 of a regular file's first 1 MiB (the whole file when
// shorter); 0 when it cannot be opened or read.
int vfs_digest_head(const char* path, unsigned char digest[20]);

enum { VFS_IN_BUF = 16384, VFS_OUT_BUF = 1024 };

struct stream {
  FILE* file;
  // 64-bit so that files past 2 GiB read and seek to their end.
  int64_t base;
  int64_t limit;
  int64_t pos;
  int32_t pushback;
  int32_t compressed;
  int64_t compressed_size;
  int64_t compressed_used;
  int32_t at_end;
  z_stream inflater;
  unsigned char in[VFS_IN_BUF];
  unsigned char out[VFS_OUT_BUF];
  unsigned char* out_next;
  int64_t inflate_bound;  // past CAP_GZ_BYTES (vfs_expect_bytes), else 0
  int64_t kind_cap;       // bytes its reader's kind takes (vfs_cap_bytes), else 0
  int32_t cap_quiet;      // a cut at the bounds is not logged (the digest's reading)
  // limit is kind_cap, set though the file reported no more: 1 until the
  // reader reaches it and looks for more, 2 after
  int32_t cap_untold;
  int32_t cap_told;      // the cut at the cap is logged already (one line a file)
  char name[256];        // as opened, for the log
  int32_t writing;       // opened for writing
  int32_t write_failed;  // some write or flush failed; vfs_close_checked reports it
};
