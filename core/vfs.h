// The data file system: search folders, the data index over loose files
// and ".saf" archive members, and streams (plain, member, gzip).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/caps.h"

#define BASE_ARCHIVE_NAME "zzzz.saf"
// 40 hexadecimal digits; generated at build time from the starter data.
extern const char BASE_ARCHIVE_DIGEST[];

// ---- search folders and the data index
const char* vfs_search_dir(int index);
// The home folder, where everything the game writes goes; none when the
// environment names none (then nothing is written: the data folder,
// perhaps an installed one, is never written to).
const char* vfs_home_dir();
char* vfs_join(const char* a, const char* b);  // heap text, or none
int vfs_build_index();
const char* const* vfs_file_names();  // null-terminated, sorted, distinct
int vfs_file_name_count();            // the names of vfs_file_names
// The index's own spelling of a name it holds, found without regard to
// letter case (the first of vfs_file_names that matches), or none.
const char* vfs_index_spelling(const char* name);
int vfs_find_game_data();
// Frees the folder list and the index; the next look-up reads the
// environment and scans the folders again.
void vfs_forget();
void vfs_open_home();
// A new load begins (a track's): a refused file (a link into the kernel's
// files) is named in the log again, once.
void vfs_begin_load();
// Fails (0) when the target exists, so nothing saved earlier is lost.
int vfs_rename(const char* from, const char* to);
// Like vfs_rename, but replaces an existing target: for moving a checked
// temporary file into place.
int vfs_rename_replace(const char* from, const char* to);
// Deletes the file a data name stands for in the home folder; 1 when gone.
int vfs_remove(const char* name);
// Creates every folder along a path, up to its last "/".
void vfs_make_dirs(const char* path);

// ---- streams
struct stream;
// A gzip member inflates to at most CAP_GZ_BYTES (core/caps.h); one that
// goes on past it ends there, as a damaged one does, with the reason in
// the log: a small file of blanks or numbers would otherwise cost its
// reader seconds for every gigabyte.
// A reader that knows from what it has read how large its file really is
// (a terrain's heights and shading for its side) lets this stream's member
// inflate to that many bytes in all, when that is more than the bound.
void vfs_expect_bytes(stream* s, int64_t bytes);
stream* vfs_open(const char* name, const char* mode);
// The kind of file a reader takes a stream for bounds what it delivers
// (core/caps.h), set before the first read: a plain file or archive member
// longer than cap bytes is read as ending there, told by one line in the
// log, and a gzip member is read up to cap compressed bytes and inflates to
// at most cap bytes (this replaces the gzip bound and what vfs_expect_bytes
// asked). A file of lines that runs past its cap ends behind its last whole
// line before it: the line the cap cuts is dropped whole, never read as a
// shorter record. Returns s (none stays none).
stream* vfs_cap_bytes(stream* s, int64_t cap);
// The same without the line: for a second reading of a file whose reader
// tells of it (the track digest), which so reads the same bytes.
stream* vfs_cap_bytes_quietly(stream* s, int64_t cap);
// For a file of bytes rather than lines (heights, a tile map, pictures):
// the same bounds, a file past its cap read up to the cap itself.
stream* vfs_cap_binary_bytes(stream* s, int64_t cap);
stream* vfs_cap_binary_bytes_quietly(stream* s, int64_t cap);
// A data name ("@...") read from where it lies beneath the home folder: the
// copy a home folder's file of that name shadows. None when there is none.
stream* vfs_open_beneath_home(const char* name);
void vfs_close(stream* s);
int vfs_getc(stream* s);
// Like fgets: at most size - 1 bytes, through a line feed; none when the
// end came first. A size of 1 or less gives an empty text (the buffer has
// room for the terminator) and reads nothing.
char* vfs_gets(stream* s, char* buffer, int size);
int vfs_read(stream* s, void* buffer, int n);
int vfs_putc(stream* s, int byte);
int vfs_puts(stream* s, const char* text);
int vfs_write(stream* s, const void* bytes, int n);
int vfs_printf(stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vfs_flush(stream* s);
// Offsets are 64-bit: a long replay passes 2 GiB. 0 on compressed streams
// and offsets outside the stream.
int vfs_seek(stream* s, int64_t offset);
// Bytes in the stream, or -1 when that is not known (compressed).
int64_t vfs_length(stream* s);
// Bytes read so far (a byte looked at and put back not counted).
int64_t vfs_tell(stream* s);
// The file a stream reads from and where in it: equal for every name that
// resolves to the same file or archive member (the data index finds names
// without regard to letter case), so a cache of file contents can be keyed
// by it. 0 when the file cannot be asked.
struct vfs_file_id {
  uint64_t device, inode;
  int64_t base;
  int32_t compressed;
};
int vfs_identify(stream* s, vfs_file_id* id);
// Hash and equality of vfs_file_id, for the caches keyed by file.
struct vfs_file_id_hash {
  size_t operator()(const vfs_file_id& f) const {
    uint64_t h = f.device * 0x9e3779b97f4a7c15ull ^ f.inode;
    h = h * 0x9e3779b97f4a7c15ull ^ (uint64_t)f.base;
    return (size_t)(h * 0x9e3779b97f4a7c15ull ^ (uint64_t)f.compressed);
  }
};
struct vfs_file_id_equal {
  bool operator()(const vfs_file_id& a, const vfs_file_id& b) const {
    return a.device == b.device && a.inode == b.inode && a.base == b.base && a.compressed == b.compressed;
  }
};
int vfs_scanf(stream* s, const char* format, ...) __attribute__((format(scanf, 2, 3)));
// Closes a stream opened for writing and reports whether every write and
// the close succeeded (1) or not (0).
int vfs_close_checked(stream* s);

// ---- saves that replace a file
// A save never writes through whatever stands beside its target: it opens
// a fresh regular file of its own in the target's folder (a data name's
// target is in the home folder, where "wb" puts it), under a name nothing
// else uses, created exclusively and never through a link; its path goes
// to temp (size bytes). None when no such file can be made.
stream* vfs_open_temp(const char* target, char* temp, int size);
// Ends a save from vfs_open_temp: closes the stream and, when ok and every
// write and the close succeeded, renames the temporary over the target (a
// link there is replaced, never followed). On any failure the temporary is
// removed and the old file stays whole. 1 when the new file is in place.
int vfs_commit_temp(stream* s, const char* temp, const char* target, int ok);
// A file written as it goes (a recording): a fresh file of its own
// replaces whatever stands at the target at once, and stays open for
// writing. None, with nothing changed, when that cannot be done.
stream* vfs_open_replacing(const char* target);

// A data name from a file or the network is a relative name of the data
// index: no "..", no leading "/", no "\\", no ":", bounded length.
int vfs_safe_name(const char* name);
