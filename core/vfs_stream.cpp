// Streams over plain files, archive members and gzip members, and the
// game's own scanf dialect that every text format is read with.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include <string>

#include "core/vfs.h"
#include "core/vfs_internal.h"
#include "platform/norl.h"

namespace {

const int64_t STREAM_UNLIMITED = INT64_MAX;

enum {
  PATH_CHARS = 1023,      // longest path the folder creation and ".gz" take
  DATA_PATH_CHARS = 511,  // longest folder + data name
  SCAN_DEFAULT_WIDTH = 1000000,
  GZ_HEADER_BYTES = 10,
};

// Writing is any mode without "r", or with "+".
bool mode_writes(const char* mode) { return !strchr(mode, 'r') || strchr(mode, '+'); }

// Opens a regular file only. A FIFO, device or folder in a data folder would
// hang or confuse the game thread, so the check is made on the open
// descriptor (no race with a rename), and the open itself never blocks.
FILE* open_regular(const char* path, const char* mode) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  bool truncate = false;
  if (!mode_writes(mode)) {
    flags |= O_RDONLY;
  } else if (mode[0] == 'r') {
    flags |= O_RDWR;
  } else if (mode[0] == 'a') {
    // Never through a link: a folder from outside may plant one at any name.
    flags |= (strchr(mode, '+') ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW;
  } else {
    // Truncated only once the target is known to be a regular file, and
    // never one a link points at.
    flags |= (strchr(mode, '+') ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW;
    truncate = true;
  }
  int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  if (!vfs_regular_descriptor(fd, path) || (truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

void stream_reset(stream* s, FILE* f, int compressed) {
  s->file = f;
  s->base = 0;
  s->limit = STREAM_UNLIMITED;
  s->pos = 0;
  s->pushback = -1;
  s->compressed = compressed;
  s->inflate_bound = 0;
  s->kind_cap = 0;
  s->cap_quiet = 0;
  s->cap_untold = 0;
  s->cap_told = 0;
}

// ---- gzip members

// What a member may inflate to: its kind's cap, else the gzip bound or what
// its reader expects.
int64_t gz_bound(const stream* s) {
  return s->kind_cap > 0 ? s->kind_cap : s->inflate_bound > CAP_GZ_BYTES ? s->inflate_bound : CAP_GZ_BYTES;
}

// Fills the input buffer with the next compressed block; 0 when none is left.
// No more compressed bytes are read than the member may inflate to: empty
// deflate blocks inflate to nothing, and would cost their reading alone.
int gz_fill(stream* s) {
  const int64_t bound = gz_bound(s);
  int64_t left = std::min(s->compressed_size, bound) - s->compressed_used;
  if (left <= 0) {
    struct stat st;
    if (s->compressed_used >= bound && !s->cap_told && !s->cap_quiet && fstat(fileno(s->file), &st) == 0 &&
        std::min(s->compressed_size, (int64_t)st.st_size - s->base) > bound) {
      norl_log("'%.900s' holds more than %lld compressed bytes: read up to them\n", s->name, (long long)bound);
      s->cap_told = 1;
    }
    return 0;
  }
  size_t want = left < VFS_IN_BUF ? (size_t)left : (size_t)VFS_IN_BUF;
  size_t got = fread(s->in, 1, want, s->file);
  // A member whose size says more than the file holds just ends early.
  s->compressed_used += (int64_t)got;
  s->inflater.next_in = s->in;
  s->inflater.avail_in = (uInt)got;
  return got > 0;
}

// Reads and checks the gzip header from the member's start and starts the
// inflater behind it; compressed_size says how many bytes may be read.
int gz_start(stream* s) {
  s->compressed_used = 0;
  s->at_end = 0;
  s->out_next = s->out;
  memset(&s->inflater, 0, sizeof s->inflater);
  s->inflater.next_out = s->out;
  s->inflater.avail_out = VFS_OUT_BUF;

  // The whole header must lie in the first block.
  gz_fill(s);
  const unsigned char* h = s->in;
  uInt n = s->inflater.avail_in;
  if (n < GZ_HEADER_BYTES) return 0;
  if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || h[3] >= 32) return 0;
  unsigned flags = h[3];
  uInt p = GZ_HEADER_BYTES;
  if (flags & 4) {
    if (n - p < 2) return 0;
    uInt extra = h[p] | (uInt)h[p + 1] << 8;
    p += 2;
    if (n - p < extra) return 0;
    p += extra;
  }
  for (unsigned field = 8; field <= 16; field <<= 1) {
    if (!(flags & field)) continue;
    while (p < n && h[p]) p++;
    if (p < n) p++;  // the zero byte; a text that runs to the block's end ends the header there
  }
  if (flags & 2) {
    if (n - p < 2) return 0;
    p += 2;
  }
  s->inflater.next_in = s->in + p;
  s->inflater.avail_in = n - p;
  if (inflateInit2(&s->inflater, -15) != Z_OK) return 0;
  return 1;
}

int vfs_gz_begin(stream* s) {
  s->compressed_size = s->limit < 0 ? 0 : s->limit;
  s->limit = STREAM_UNLIMITED;
  return gz_start(s);
}

int vfs_gz_read(stream* s, unsigned char* destination, int n) {
  const uint64_t bound = (uint64_t)gz_bound(s);
  int copied = 0;
  for (;;) {
    int ready = (int)(s->inflater.next_out - s->out_next);
    int take = ready < n - copied ? ready : n - copied;
    if (take > 0) {
      memcpy(destination + copied, s->out_next, (size_t)take);
      s->out_next += take;
      copied += take;
    }
    if (copied == n || s->at_end) return copied;
    // Everything inflated so far is delivered: start the buffer over. The
    // inflater may go one byte past the bound, so that a member of exactly
    // the bound's size still ends on its own.
    const uint64_t room = bound + 1 - s->inflater.total_out;
    s->out_next = s->out;
    s->inflater.next_out = s->out;
    s->inflater.avail_out = room < VFS_OUT_BUF ? (uInt)room : (uInt)VFS_OUT_BUF;
    while (s->inflater.avail_out > 0) {
      if (s->inflater.avail_in == 0 && !gz_fill(s)) {
        // No input left before the deflate data ended: a truncated member.
        s->at_end = 1;
        break;
      }
      int r = inflate(&s->inflater, Z_NO_FLUSH);
      if (r == Z_STREAM_END || r != Z_OK) {
        s->at_end = 1;  // the end, or damage: either way nothing more comes
        break;
      }
    }
    if (s->inflater.total_out > bound) {
      s->inflater.next_out -= s->inflater.total_out - bound;
      s->at_end = 1;
      if (!s->cap_quiet && !s->cap_told)
        norl_log("'%.900s' inflates past %lld bytes: read as ending there\n", s->name, (long long)bound);
      s->cap_told = 1;
    }
  }
}

// ---- opening

int vfs_open_path(stream* s, const char* path, const char* mode) {
  size_t length = strlen(path);
  if (mode_writes(mode)) {
    if (length <= PATH_CHARS) vfs_make_dirs(path);
    FILE* f = open_regular(path, mode);
    if (!f) return 0;
    stream_reset(s, f, 0);
    return 1;
  }
  FILE* f = open_regular(path, mode);
  int compressed = 0;
  if (!f && length + 3 <= PATH_CHARS) {
    char gz[PATH_CHARS + 1];
    memcpy(gz, path, length);
    memcpy(gz + length, ".gz", 4);
    f = open_regular(gz, mode);
    compressed = 1;
  }
  if (!f) return 0;
  stream_reset(s, f, compressed);
  if (compressed && !vfs_gz_begin(s)) {
    fclose(f);
    s->file = nullptr;
    return 0;
  }
  return 1;
}

bool ends_with_gz_of(const char* entry, const char* want, size_t want_length) {
  return strlen(entry) == want_length + 3 && strncasecmp(entry, want, want_length) == 0 &&
         strcasecmp(entry + want_length, ".gz") == 0;
}

// The first entry in index order after position after that is the name or
// the name + ".gz", either ignoring case, and not under skip_prefix when one
// is given; -1 when none. compressed tells which form it is.
int index_entry_for(const char* want, const char* skip_prefix, int after, int* compressed) {
  if (!skip_prefix) {
    const std::string gz = std::string(want) + ".gz";
    int plain_at = vfs_index_find(want), gz_at = vfs_index_find(gz.c_str());
    while (plain_at >= 0 && plain_at <= after) plain_at = vfs_index_next(plain_at);
    while (gz_at >= 0 && gz_at <= after) gz_at = vfs_index_next(gz_at);
    const int at = plain_at < 0 ? gz_at : gz_at < 0 ? plain_at : std::min(plain_at, gz_at);
    *compressed = at >= 0 && at != plain_at;
    return at;
  }
  // Reading past the home folder's copy is rare (a damaged riding-lines
  // file): the walk over the index is taken only then.
  const size_t want_length = strlen(want), skip_length = strlen(skip_prefix);
  const vfs_entry* entries = (const vfs_entry*)vfs_index.data;
  for (int i = after + 1; i < vfs_index.count; i++) {
    const vfs_entry* e = &entries[i];
    if (strncmp(e->path, skip_prefix, skip_length) == 0) continue;
    if (strcasecmp(e->name, want) == 0) {
      *compressed = 0;
      return i;
    }
    if (ends_with_gz_of(e->name, want, want_length)) {
      *compressed = 1;
      return i;
    }
  }
  return -1;
}

// Opens the index entry at for reading; 0 when it cannot be opened.
int vfs_open_entry(stream* s, int at, int compressed) {
  const vfs_entry* e = (const vfs_entry*)vfs_index.data + at;
  if (e->offset < 0 || e->size < 0) return 0;
  FILE* f = open_regular(e->path, "rb");
  if (!f) return 0;
  if (fseek(f, e->offset, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  stream_reset(s, f, compressed);
  s->base = e->offset;
  s->limit = e->size;
  if (compressed && !vfs_gz_begin(s)) {
    fclose(f);
    s->file = nullptr;
    return 0;
  }
  return 1;
}

// beneath_home: a reading that passes over the home folder's copy (and
// whatever lies under the home folder), for the copy it shadows.
int vfs_open_into(stream* s, const char* name, const char* mode, bool beneath_home = false) {
  if (name[0] != '@') return vfs_open_path(s, name, mode);
  const char* want = name + 1;
  size_t want_length = strlen(want);
  // Writing goes to the home folder only: the data folder may be an
  // installed one, and whatever lands there joins the data index.
  const bool writing = mode_writes(mode);
  const char* home = beneath_home ? vfs_home_dir() : nullptr;
  int folders = writing ? 1 : vfs_search_dir_count();
  for (int i = home ? 1 : 0; i < folders; i++) {
    const char* dir = writing ? vfs_home_dir() : vfs_search_dir(i);
    if (!dir) continue;
    size_t dir_length = strlen(dir);
    // A path that does not fit is refused, never cut to a different name.
    if (dir_length + want_length > DATA_PATH_CHARS) continue;
    char path[DATA_PATH_CHARS + 1];
    memcpy(path, dir, dir_length);
    memcpy(path + dir_length, want, want_length + 1);
    if (vfs_open_path(s, path, mode)) return 1;
  }
  if (writing) return 0;

  // A source that cannot be opened (refused, or replaced since the scan) is
  // as absent: the next source of the name is tried.
  int compressed = 0;
  for (int at = -1; (at = index_entry_for(want, home, at, &compressed)) >= 0;)
    if (vfs_open_entry(s, at, compressed)) return 1;
  return 0;
}

// ---- reading

// The byte reader's path through the C library or a refill of the
// inflater; stream_next_byte below is the common case.
__attribute__((noinline)) int stream_next_byte_slow(stream* s) {
  int c;
  if (s->compressed) {
    unsigned char b;
    if (vfs_gz_read(s, &b, 1) != 1) return -1;
    c = b;
  } else {
    // A stream belongs to one thread at a time, so the file's lock is not
    // needed byte by byte.
    c = getc_unlocked(s->file);
    if (c == EOF) return -1;
  }
  s->pos++;
  return c;
}

// A plain file was capped at its kind's bytes though it reported fewer (a
// file that grew, or one whose reported size says nothing of what it
// holds): at the cap, one more byte tells whether the file was cut there.
// Nothing reads past the limit, so the byte taken is never missed. -1.
__attribute__((noinline)) int stream_at_limit(stream* s) {
  if (s->cap_untold != 1) return -1;
  s->cap_untold = 2;
  if (getc_unlocked(s->file) != EOF && !s->cap_quiet)
    norl_log("'%.900s' holds more than the %lld bytes a file of its kind may: read up to them\n", s->name,
             (long long)s->kind_cap);
  return -1;
}

// One byte from the file or the inflater, counted in pos; -1 at the end.
// The text readers take a byte at a time: an inflated one comes straight
// from the buffer while there is one.
inline int stream_next_byte(stream* s) {
  if (s->pos >= s->limit) return stream_at_limit(s);
  if (s->compressed && s->out_next < s->inflater.next_out) {
    s->pos++;
    return *s->out_next++;
  }
  return stream_next_byte_slow(s);
}

// ---- the scanf dialect

bool scan_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Input of one vfs_scanf call: look-ahead through the pushed-back byte, and
// the count of bytes consumed for "%n". While the stream has no pushed-back
// byte, the inflated bytes already in its buffer are read in place through
// [next, end): the stream's own position and buffer pointer catch up only
// when the run ends (scan_sync), so a byte costs a compare and a load.
struct scan_input {
  stream* s;
  int consumed;
  unsigned char* next;
  unsigned char* end;  // none while reading through the stream
};

// Starts a run over the inflated bytes that lie ready, when there are any.
void scan_begin_run(scan_input* in) {
  stream* s = in->s;
  in->next = in->end = nullptr;
  if (s->pushback >= 0 || !s->compressed) return;
  int64_t ready = s->inflater.next_out - s->out_next;
  if (ready > s->limit - s->pos) ready = s->limit - s->pos;
  if (ready <= 0) return;
  in->next = s->out_next;
  in->end = s->out_next + ready;
}

// Hands the bytes the run took back to the stream's count.
void scan_sync(scan_input* in) {
  if (!in->end) return;
  stream* s = in->s;
  s->pos += in->next - s->out_next;
  s->out_next = in->next;
  in->next = in->end = nullptr;
}

__attribute__((noinline)) int scan_peek_slow(scan_input* in) {
  scan_sync(in);
  if (in->s->pushback < 0) in->s->pushback = stream_next_byte(in->s);
  return in->s->pushback;
}

inline int scan_peek(scan_input* in) {
  if (in->next < in->end) return *in->next;
  return scan_peek_slow(in);
}

// Takes the byte the last scan_peek saw.
inline void scan_take(scan_input* in) {
  in->consumed++;
  if (in->next < in->end) {
    in->next++;
    return;
  }
  in->s->pushback = -1;
  scan_begin_run(in);
}

void scan_skip_space(scan_input* in) {
  while (in->next < in->end && scan_space(*in->next)) {
    in->next++;
    in->consumed++;
  }
  if (in->next < in->end) return;
  while (scan_space(scan_peek(in))) scan_take(in);
}

// The conversions below read through one of two inputs with the same
// calls: the stream (stream_input), or the run of bytes in the buffer alone
// (run_input). A conversion over a run that peeks past its end is thrown
// away and made again over the stream, so both give the same result.
struct stream_input {
  scan_input* in;
  int peek() { return scan_peek(in); }
  void take() { scan_take(in); }
};

struct run_input {
  const unsigned char* next;
  const unsigned char* end;
  bool ran_out;
  int peek() {
    if (next < end) return *next;
    ran_out = true;
    return -1;
  }
  void take() { next++; }
};

// Runs a conversion over the buffered run when there is one, else (or when
// the run ends inside it) over the stream.
template <typename Convert>
int scan_convert(scan_input* in, Convert convert) {
  if (in->next < in->end) {
    run_input run = {in->next, in->end, false};
    const int r = convert(run);
    if (!run.ran_out) {
      in->consumed += (int)(run.next - in->next);
      in->next = (unsigned char*)run.next;
      return r;
    }
  }
  stream_input through = {in};
  return convert(through);
}

int digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Integer conversions; base 0 chooses it from the input as "%i" does.
// Wraps in 32 bits, as the text formats expect. 0 on a matching failure.
template <typename Input>
int scan_int_from(Input& in, int base, int width, int32_t* value) {
  uint32_t v = 0;
  bool negative = false, any = false;
  int c = in.peek();
  if (width > 0 && (c == '-' || c == '+')) {
    negative = c == '-';
    in.take();
    width--;
  }
  if (base == 0) {
    base = 10;
    if (width > 0 && in.peek() == '0') {
      in.take();
      width--;
      any = true;  // the "0" is a digit already read
      base = 8;
      c = in.peek();
      if (width > 0 && (c == 'x' || c == 'X')) {
        in.take();
        width--;
        any = false;
        base = 16;
      }
    }
  }
  while (width > 0) {
    int d = digit_value(in.peek());
    if (d >= base) break;
    in.take();
    width--;
    v = v * (uint32_t)base + (uint32_t)d;
    any = true;
  }
  if (!any) return 0;
  if (negative) v = 0u - v;
  *value = (int32_t)v;
  return 1;
}

int vfs_scan_int(scan_input* in, int base, int width, int32_t* value) {
  return scan_convert(in, [&](auto& input) { return scan_int_from(input, base, width, value); });
}

// Powers of ten by the bits of the exponent's magnitude.
const long double TEN_POWERS[] = {1e1L,   1e2L,   1e4L,    1e8L,    1e16L,   1e32L,  1e64L,
                                  1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};
enum { TEN_POWER_COUNT = sizeof TEN_POWERS / sizeof TEN_POWERS[0], EXPONENT_CAP = 100000 };

// The powers a long double holds exactly (5^27 < 2^64): the products
// below give these same values.
const long double EXACT_TEN_POWERS[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                        1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                        1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

long double ten_power(int magnitude) {
  if (magnitude >= 0 && magnitude < (int)(sizeof EXACT_TEN_POWERS / sizeof EXACT_TEN_POWERS[0]))
    return EXACT_TEN_POWERS[magnitude];
  long double factor = 1;
  const int top = 1 << (TEN_POWER_COUNT - 1);
  while (magnitude >= 2 * top) {
    factor *= TEN_POWERS[TEN_POWER_COUNT - 1];
    magnitude -= top;
    if (!std::isfinite(factor)) return factor;
  }
  for (int bit = 0; magnitude; bit++, magnitude >>= 1)
    if (magnitude & 1) factor *= TEN_POWERS[bit];
  return factor;
}

// Below this, ten times the digits so far plus one more is exact in a long
// double as well as in 64 bits.
const uint64_t WHOLE_LIMIT = LDBL_MANT_DIG >= 64 ? (UINT64_MAX - 9) / 10 : ((1ull << LDBL_MANT_DIG) - 9) / 10;

// "%f": 0 on a matching failure.
template <typename Input>
int scan_float_from(Input& in, int width, long double* value) {
  bool negative = false, any = false, point = false;
  int c = in.peek();
  if (c == '-' || c == '+') {
    negative = c == '-';
    in.take();
  }
  // The digits gather in an integer while it holds them exactly: the same
  // value the long double would reach, without its slow steps.
  uint64_t whole = 0;
  bool in_whole = true;
  long double mantissa = 0;
  int fraction_digits = 0;
  while (width > 0) {
    c = in.peek();
    if (c >= '0' && c <= '9') {
      if (in_whole && whole < WHOLE_LIMIT) {
        whole = whole * 10 + (uint64_t)(c - '0');
      } else {
        if (in_whole) mantissa = (long double)whole;
        in_whole = false;
        mantissa = mantissa * 10 + (c - '0');
      }
      if (point && fraction_digits < INT_MAX / 2) fraction_digits++;
      any = true;
    } else if (c == '.' && !point) {
      point = any = true;
    } else {
      break;
    }
    in.take();
    width--;
  }
  if (!any) return 0;
  if (in_whole) mantissa = (long double)whole;
  int exponent = 0;
  c = in.peek();
  if (width > 0 && (c == 'e' || c == 'E')) {
    in.take();
    width--;
    bool exponent_negative = false;
    c = in.peek();
    if (width > 0 && (c == '-' || c == '+')) {
      exponent_negative = c == '-';
      in.take();
      width--;
    }
    while (width > 0 && (c = in.peek()) >= '0' && c <= '9') {
      // Saturates: far past any representable value either way.
      if (exponent < EXPONENT_CAP) exponent = exponent * 10 + (c - '0');
      in.take();
      width--;
    }
    if (exponent_negative) exponent = -exponent;
  }
  long double v = 0;
  if (mantissa != 0) {
    int power = exponent - fraction_digits;
    v = power < 0 ? mantissa / ten_power(-power) : mantissa * ten_power(power);
  }
  *value = negative ? -v : v;
  return 1;
}

int scan_float(scan_input* in, int width, long double* value) {
  return scan_convert(in, [&](auto& input) { return scan_float_from(input, width, value); });
}

struct scan_set {
  bool member[256];
};

// Parses the set after "%[" and returns the format position behind it.
const char* parse_set(const char* f, scan_set* set) {
  memset(set->member, 0, sizeof set->member);
  bool invert = false;
  if (*f == '^') {
    invert = true;
    f++;
  }
  if (*f == ']') set->member[(unsigned char)*f++] = true;
  while (*f && *f != ']') {
    unsigned char a = (unsigned char)*f;
    if (f[1] == '-' && f[2] && f[2] != ']') {
      unsigned char b = (unsigned char)f[2];
      unsigned char lo = a < b ? a : b, hi = a < b ? b : a;
      for (int c = lo; c <= hi; c++) set->member[c] = true;
      f += 3;
    } else {
      set->member[a] = true;
      f++;
    }
  }
  if (*f == ']') f++;
  if (invert)
    for (bool& m : set->member) m = !m;
  return f;
}

enum size_class { SIZE_CHAR, SIZE_SHORT, SIZE_INT, SIZE_LONG, SIZE_LONG_LONG };

void store_int(va_list* args, size_class size, int32_t v) {
  switch (size) {
    case SIZE_CHAR: *va_arg(*args, signed char*) = (signed char)v; break;
    case SIZE_SHORT: *va_arg(*args, short*) = (short)v; break;
    case SIZE_INT: *va_arg(*args, int*) = v; break;
    case SIZE_LONG: *va_arg(*args, long*) = v; break;
    case SIZE_LONG_LONG: *va_arg(*args, long long*) = v; break;
  }
}

}  // namespace

namespace {

// Deflate gives at most 258 bytes for two bits of input: a member of this
// many compressed bytes cannot inflate to more than this.
int64_t most_inflated(int64_t compressed) { return compressed > INT64_MAX / 1032 ? INT64_MAX : compressed * 1032; }

// Where a file that runs on past its cap is read as ending: behind the last
// line feed among its first cap bytes (or at the cap, when the byte behind
// it ends that line), so that a line the cap cuts is dropped whole rather
// than read as a shorter record. Read backwards from the cap, so a file
// costs no more than its cap; 0 when no line ends before it.
int64_t plain_line_end(stream* s, int64_t cap) {
  const int fd = fileno(s->file);
  for (int64_t high = cap + 1; high > 0;) {
    const int64_t low = std::max<int64_t>(0, high - VFS_IN_BUF);
    const ssize_t got = pread(fd, s->in, (size_t)(high - low), (off_t)(s->base + low));
    if (got <= 0) return 0;
    if (const void* feed = memrchr(s->in, '\n', (size_t)got))
      return std::min(low + ((const unsigned char*)feed - s->in) + 1, cap);
    high = low;
  }
  return 0;
}

// The same for a gzip member, whose length shows only as it inflates: when
// it can inflate past the cap at all, it is inflated once up to a byte past
// the cap to see whether it does and where its last line before the cap
// ends, then started over. -1 when it ends within the cap. available: the
// compressed bytes it may read. Only a stream nothing has been read from yet
// can start over unseen.
int64_t gz_line_end(stream* s, int64_t cap, int64_t available) {
  if (most_inflated(available) <= cap || s->pos != 0 || s->pushback >= 0) return -1;
  const int64_t kind_cap = s->kind_cap;
  const int32_t quiet = s->cap_quiet;
  s->kind_cap = cap + 1;
  s->cap_quiet = 1;
  int64_t total = 0, end = 0;
  unsigned char piece[VFS_OUT_BUF];
  for (int got; (got = vfs_gz_read(s, piece, (int)sizeof piece)) > 0; total += got)
    if (const void* feed = memrchr(piece, '\n', (size_t)got)) end = total + ((const unsigned char*)feed - piece) + 1;
  s->kind_cap = kind_cap;
  s->cap_quiet = quiet;
  inflateEnd(&s->inflater);
  // Started over as it was opened; a file that cannot be read again reads
  // as ending at once.
  if (fseeko(s->file, (off_t)s->base, SEEK_SET) != 0 || !gz_start(s)) {
    s->at_end = 1;
    return 0;
  }
  return total > cap ? std::min(end, cap) : -1;
}

// A gzip member is read up to the cap in its compressed bytes too: empty
// deflate blocks inflate to nothing, so a bound on the output alone leaves
// the time of reading gigabytes of them. What gz_start read already is cut
// back to the cap. Returns the compressed bytes the member may still take.
int64_t gz_cap_input(stream* s, int64_t cap, bool tell) {
  int64_t available = s->compressed_size;
  struct stat st;
  if (available == STREAM_UNLIMITED && fstat(fileno(s->file), &st) == 0) available = (int64_t)st.st_size - s->base;
  if (available <= cap) return available;
  if (tell)
    norl_log("'%.900s' holds %lld bytes, more than the %lld a file of its kind may: read up to them\n", s->name,
             (long long)available, (long long)cap);
  s->cap_told = 1;
  s->compressed_size = cap;
  if (s->compressed_used > cap) {
    const int64_t over = std::min<int64_t>(s->compressed_used - cap, s->inflater.avail_in);
    s->inflater.avail_in -= (uInt)over;
    s->compressed_used = cap;
  }
  return cap;
}

stream* cap_bytes(stream* s, int64_t cap, bool tell, bool lines) {
  if (!s || cap <= 0) return s;
  s->kind_cap = cap;
  s->cap_quiet = !tell;
  if (s->compressed) {
    const int64_t available = gz_cap_input(s, cap, tell);
    const int64_t end = lines ? gz_line_end(s, cap, available) : -1;
    if (end < 0) return s;
    // Past the cap: vfs_gz_read would stop at it; the stream ends at the
    // last whole line instead.
    s->limit = end;
    if (tell && !s->cap_told)
      norl_log("'%.900s' inflates past %lld bytes: read as ending there%s\n", s->name, (long long)cap,
               end < cap ? ", without the line cut there" : "");
    s->cap_told = 1;
    return s;
  }
  if (s->limit <= cap) return s;
  // Asked of the file, not read: a sparse file of gigabytes costs nothing.
  // The cap holds whatever the file says of its size; only the log line
  // waits for the reader to reach it when the file said less.
  const int64_t length = vfs_length(s);
  if (length > cap) {
    s->limit = lines ? plain_line_end(s, cap) : cap;
    if (tell)
      norl_log("'%.900s' holds %lld bytes, more than the %lld a file of its kind may: read up to them%s\n", s->name,
               (long long)length, (long long)cap, s->limit < cap ? ", without the line cut there" : "");
    s->cap_told = 1;
  } else {
    s->cap_untold = 1;
    s->limit = cap;
  }
  return s;
}

}  // namespace

stream* vfs_cap_bytes(stream* s, int64_t cap) { return cap_bytes(s, cap, true, true); }

stream* vfs_cap_bytes_quietly(stream* s, int64_t cap) { return cap_bytes(s, cap, false, true); }

stream* vfs_cap_binary_bytes(stream* s, int64_t cap) { return cap_bytes(s, cap, true, false); }

stream* vfs_cap_binary_bytes_quietly(stream* s, int64_t cap) { return cap_bytes(s, cap, false, false); }

void vfs_expect_bytes(stream* s, int64_t bytes) {
  if (s && bytes > CAP_GZ_BYTES && bytes > s->inflate_bound) s->inflate_bound = bytes;
}

stream* vfs_open(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  stream* s = (stream*)mem_alloc(sizeof(stream));
  memset(s, 0, sizeof *s);
  vfs_build_index();
  snprintf(s->name, sizeof s->name, "%s", name);
  if (!vfs_open_into(s, name, mode)) {
    free(s);
    return nullptr;
  }
  s->writing = mode_writes(mode);
  return s;
}

stream* vfs_open_beneath_home(const char* name) {
  if (!name || name[0] != '@') return nullptr;
  stream* s = (stream*)mem_alloc(sizeof(stream));
  memset(s, 0, sizeof *s);
  vfs_build_index();
  snprintf(s->name, sizeof s->name, "%s", name);
  if (vfs_open_into(s, name, "rb", true) != 1) {
    free(s);
    return nullptr;
  }
  return s;
}

void vfs_close(stream* s) {
  if (!s) return;
  if (s->compressed) inflateEnd(&s->inflater);
  fclose(s->file);
  free(s);
}

int vfs_close_checked(stream* s) {
  if (!s) return 0;
  int ok = !s->write_failed;
  if (s->writing && fflush(s->file) != 0) ok = 0;
  if (s->compressed) inflateEnd(&s->inflater);
  if (fclose(s->file) != 0) ok = 0;
  free(s);
  return ok;
}

// ---- saves that replace a file

namespace {

// ".XXXXXX.tmp": the part a temporary adds to its target's name. It ends in
// ".tmp" so that a left-over one matches no file kind the game looks for.
enum { TEMP_TAG_CHARS = 6, TEMP_SUFFIX_CHARS = TEMP_TAG_CHARS + 5, TEMP_ATTEMPTS = 64 };

// Letters and digits that no other save picks in practice; a name taken
// already is simply passed over by the exclusive create.
void temp_tag(char* out, unsigned attempt) {
  static const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[TEMP_TAG_CHARS];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
    // No random bytes yet: the clock, the process and the attempt differ.
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t v = (uint64_t)now.tv_nsec * 0x9e3779b97f4a7c15u ^ (uint64_t)getpid() << 24 ^ attempt;
    for (int i = 0; i < TEMP_TAG_CHARS; i++) bytes[i] = (unsigned char)(v >> (8 * i));
  }
  for (int i = 0; i < TEMP_TAG_CHARS; i++) out[i] = symbols[bytes[i] % (sizeof symbols - 1)];
  out[TEMP_TAG_CHARS] = 0;
}

// When this process began (wall clock, as file times are): a temporary of
// ours from before then was left by a process that was killed, and one
// from after may be another running instance's save in progress.
const struct timespec process_start = [] {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}();

bool is_temp_tag_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "<target>.XXXXXX.tmp" as temp_tag makes them, and nothing else.
bool is_temp_name(const char* name) {
  const size_t n = strlen(name);
  if (n <= (size_t)TEMP_SUFFIX_CHARS || strcmp(name + n - 4, ".tmp") != 0) return false;
  const char* tag = name + n - TEMP_SUFFIX_CHARS;
  if (tag[0] != '.') return false;
  for (int i = 1; i <= TEMP_TAG_CHARS; i++)
    if (!is_temp_tag_char(tag[i])) return false;
  return true;
}

// A save killed between its open and its rename leaves its temporary; the
// next save into the same folder removes every such file older than this
// process, so they never pile up. Only plain files of that naming go.
void remove_stale_temps(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string folder = slash ? std::string(path, (size_t)(slash - path) + 1) : std::string("./");
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    const std::string stale = folder + e->d_name;
    struct stat st;
    if (lstat(stale.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    const bool older = st.st_mtim.tv_sec < process_start.tv_sec ||
                       (st.st_mtim.tv_sec == process_start.tv_sec && st.st_mtim.tv_nsec < process_start.tv_nsec);
    if (older && unlink(stale.c_str()) == 0) norl_log("Removed the stale temporary \"%s\"\n", stale.c_str());
  }
  closedir(d);
}

// The path a save's target stands for: a data name in the home folder, where
// "wb" puts it, anything else as given. 0 when there is none or the
// temporary beside it would not fit (a cut name is a different file).
int save_target_path(const char* target, char* out, size_t size) {
  const char* folder = "";
  const char* rest = target;
  if (target[0] == '@') {
    folder = vfs_home_dir();
    if (!folder) return 0;
    rest = target + 1;
  }
  int n = snprintf(out, size, "%s%s", folder, rest);
  return n > 0 && (size_t)n < size && n + TEMP_SUFFIX_CHARS <= DATA_PATH_CHARS;
}

}  // namespace

stream* vfs_open_temp(const char* target, char* temp, int size) {
  if (!temp || size <= 0) return nullptr;
  temp[0] = 0;
  char path[DATA_PATH_CHARS + 1];
  if (!target || !save_target_path(target, path, sizeof path)) return nullptr;
  const size_t length = strlen(path);
  if (length + TEMP_SUFFIX_CHARS >= (size_t)size) return nullptr;
  vfs_make_dirs(path);
  // A folder at the target would refuse the rename only once the new file
  // is written; a set of files saved together must know before any of them
  // is renamed, so the save fails here, at its open.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    norl_log("Can't save \"%s\": a folder stands there\n", path);
    return nullptr;
  }
  remove_stale_temps(path);
  for (unsigned attempt = 0; attempt < TEMP_ATTEMPTS; attempt++) {
    char tag[TEMP_TAG_CHARS + 1];
    temp_tag(tag, attempt);
    snprintf(temp, (size_t)size, "%s.%s.tmp", path, tag);
    // Exclusive: whatever stands at the name (a link, a FIFO, a folder, a
    // file) is never opened, only passed over. The mode is the one "wb"
    // gives, so the saved file's permissions stay what they were.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
      close(fd);
      unlink(temp);
      break;
    }
    stream* s = (stream*)mem_alloc(sizeof(stream));
    memset(s, 0, sizeof *s);
    stream_reset(s, f, 0);
    s->writing = 1;
    return s;
  }
  temp[0] = 0;
  return nullptr;
}

int vfs_commit_temp(stream* s, const char* temp, const char* target, int ok) {
  if (!s) return 0;
  ok = vfs_close_checked(s) && ok;
  if (ok) ok = vfs_rename_replace(temp, target);
  if (!ok) unlink(temp);
  return ok;
}

stream* vfs_open_replacing(const char* target) {
  char temp[DATA_PATH_CHARS + 1];
  stream* s = vfs_open_temp(target, temp, sizeof temp);
  if (!s) return nullptr;
  if (!vfs_rename_replace(temp, target)) {
    vfs_close(s);
    unlink(temp);
    return nullptr;
  }
  return s;
}

int vfs_getc(stream* s) {
  if (s->pushback >= 0) {
    int c = s->pushback;
    s->pushback = -1;
    return c;
  }
  return stream_next_byte(s);
}

char* vfs_gets(stream* s, char* buffer, int size) {
  // No room for a byte: an empty text, whatever the stream holds.
  if (size <= 1) {
    buffer[0] = 0;
    return buffer;
  }
  int n = 0;
  bool ended = false;
  while (n < size - 1) {
    int c = vfs_getc(s);
    if (c < 0) {
      ended = true;
      break;
    }
    buffer[n++] = (char)c;
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return n == 0 && ended ? nullptr : buffer;
}

int vfs_read(stream* s, void* buffer, int n) {
  if (n <= 0) return 0;
  unsigned char* out = (unsigned char*)buffer;
  int count = 0;
  if (s->pushback >= 0) {
    out[count++] = (unsigned char)s->pushback;
    s->pushback = -1;
  }
  int64_t left = s->limit - s->pos;
  if (left <= 0) {
    stream_at_limit(s);
    return count;
  }
  int want = n - count < left ? n - count : (int)left;
  if (want <= 0) return count;
  int got = s->compressed ? vfs_gz_read(s, out + count, want) : (int)fread(out + count, 1, (size_t)want, s->file);
  s->pos += got;
  return count + got;
}

int vfs_putc(stream* s, int byte) {
  if (fputc(byte, s->file) == EOF) {
    s->write_failed = 1;
    return 0;
  }
  return 1;
}

int vfs_puts(stream* s, const char* text) {
  int r = fputs(text, s->file);
  if (r == EOF) s->write_failed = 1;
  return r;
}

int vfs_write(stream* s, const void* bytes, int n) {
  if (n <= 0) return 0;
  size_t written = fwrite(bytes, 1, (size_t)n, s->file);
  if (written < (size_t)n) s->write_failed = 1;
  return (int)written;
}

int vfs_printf(stream* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = vfprintf(s->file, format, args);
  va_end(args);
  if (r < 0) s->write_failed = 1;
  return r;
}

int vfs_flush(stream* s) {
  int r = fflush(s->file);
  if (r != 0) s->write_failed = 1;
  return r;
}

int vfs_seek(stream* s, int64_t offset) {
  if (s->compressed || offset < 0 || offset >= s->limit) return 0;
  s->pushback = -1;
  if (fseeko(s->file, (off_t)(s->base + offset), SEEK_SET) != 0) return 0;
  s->pos = offset;
  return 1;
}

int64_t vfs_length(stream* s) {
  if (s->compressed) return -1;
  // A member's length is its limit; a plain file's is what it reports,
  // up to a cap set on it.
  if (s->limit != STREAM_UNLIMITED && !s->cap_untold) return s->limit;
  struct stat st;
  if (fstat(fileno(s->file), &st) != 0 || st.st_size < s->base) return -1;
  return std::min((int64_t)st.st_size - s->base, s->limit);
}

int vfs_identify(stream* s, vfs_file_id* id) {
  struct stat st;
  if (fstat(fileno(s->file), &st) != 0) return 0;
  *id = vfs_file_id{(uint64_t)st.st_dev, (uint64_t)st.st_ino, s->base, s->compressed};
  return 1;
}

int64_t vfs_tell(stream* s) { return s->pos - (s->pushback >= 0 ? 1 : 0); }

int vfs_scanf(stream* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  scan_input in = {s, 0, nullptr, nullptr};
  scan_begin_run(&in);
  int stored = 0;
  const char* f = format;
  int result;
  for (;;) {
    unsigned char fc = (unsigned char)*f;
    if (!fc) {
      result = stored;
      break;
    }
    if (scan_space(fc)) {
      f++;
      scan_skip_space(&in);
      continue;
    }
    if (fc != '%') {
      f++;
      // A literal that does not match ends the call with -1, even after
      // stores: the text formats test for the exact number of items.
      if (scan_peek(&in) != fc) {
        result = -1;
        break;
      }
      scan_take(&in);
      continue;
    }
    f++;
    int width = 0, h_count = 0, l_count = 0;
    bool suppress = false, long_double = false;
    for (;; f++) {
      if (*f >= '0' && *f <= '9') {
        if (width < SCAN_DEFAULT_WIDTH) width = width * 10 + (*f - '0');
      } else if (*f == '*') {
        suppress = true;
      } else if (*f == 'h') {
        h_count++;
      } else if (*f == 'l') {
        l_count++;
      } else if (*f == 'L' || *f == 'q') {
        long_double = true;
      } else {
        break;
      }
    }
    bool width_given = width > 0;
    if (!width_given) width = SCAN_DEFAULT_WIDTH;
    char conversion = *f;
    if (conversion) f++;
    // The size a pointer argument has: every store stays inside it.
    size_class int_size = h_count >= 2   ? SIZE_CHAR
                          : h_count == 1 ? SIZE_SHORT
                          : long_double || l_count >= 2 ? SIZE_LONG_LONG
                          : l_count == 1 ? SIZE_LONG
                                         : SIZE_INT;

    if (conversion == '%') {
      if (scan_peek(&in) != '%') {
        result = -1;
        break;
      }
      scan_take(&in);
      continue;
    }
    if (conversion == 'd' || conversion == 'i' || conversion == 'o' || conversion == 'x' || conversion == 'X' ||
        conversion == 'f' || conversion == 's') {
      scan_skip_space(&in);
      if (scan_peek(&in) < 0) {
        result = stored ? stored : -1;
        break;
      }
    }
    if (conversion == 'd' || conversion == 'i' || conversion == 'o' || conversion == 'x' || conversion == 'X') {
      int base = conversion == 'd' ? 10 : conversion == 'i' ? 0 : conversion == 'o' ? 8 : 16;
      int32_t v;
      if (!vfs_scan_int(&in, base, width, &v)) {
        result = stored;
        break;
      }
      if (!suppress) {
        store_int(&args, int_size, v);
        stored++;
      }
    } else if (conversion == 'f') {
      long double v;
      if (!scan_float(&in, width, &v)) {
        result = stored;
        break;
      }
      // A value that is not finite in the caller's type is not stored. A
      // value a little past the type's maximum that rounds down to it is
      // finite there: the limit is halfway from the maximum to the next
      // power of two, where rounding to nearest goes to infinity.
      bool as_long_double = long_double || l_count >= 2;
      long double limit = l_count == 1 ? ldexpl(1, 1024) - ldexpl(1, 970) : ldexpl(1, 128) - ldexpl(1, 103);
      if (!std::isfinite(v) || (!as_long_double && !(fabsl(v) < limit))) {
        result = stored;
        break;
      }
      if (!suppress) {
        if (as_long_double)
          *va_arg(args, long double*) = v;
        else if (l_count == 1)
          *va_arg(args, double*) = (double)v;
        else
          *va_arg(args, float*) = (float)v;
        stored++;
      }
    } else if (conversion == 's') {
      char* out = suppress ? nullptr : va_arg(args, char*);
      int n = 0;
      for (int c; n < width && (c = scan_peek(&in)) >= 0 && !scan_space(c); n++) {
        scan_take(&in);
        if (out) out[n] = (char)c;
      }
      if (out) {
        out[n] = 0;
        stored++;
      }
    } else if (conversion == 'c') {
      if (!width_given) width = 1;
      char* out = suppress ? nullptr : va_arg(args, char*);
      int n = 0;
      for (int c; n < width && (c = scan_peek(&in)) >= 0; n++) {
        scan_take(&in);
        if (out) out[n] = (char)c;
      }
      if (n < width) {
        result = stored ? stored : -1;
        break;
      }
      if (out) stored++;
    } else if (conversion == '[') {
      scan_set set;
      f = parse_set(f, &set);
      if (scan_peek(&in) < 0) {
        result = stored ? stored : -1;
        break;
      }
      char* out = suppress ? nullptr : va_arg(args, char*);
      int n = 0;
      for (int c; n < width && (c = scan_peek(&in)) >= 0 && set.member[c]; n++) {
        scan_take(&in);
        if (out) out[n] = (char)c;
      }
      if (n == 0) {
        result = stored;
        break;
      }
      if (out) {
        out[n] = 0;
        stored++;
      }
    } else if (conversion == 'n') {
      if (!suppress) store_int(&args, int_size, in.consumed);
    } else {
      result = stored;
      break;
    }
  }
  scan_sync(&in);
  va_end(args);
  return result;
}
