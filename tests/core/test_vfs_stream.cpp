// Streams: plain files, gzip members made by the real gzip and by Python,
// archive members by data name, writing, and what must not be opened.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/vfs.h"
#include "tests/core/vfs_test_files.h"

namespace {

// Deterministic content: text lines (compressible, many output buffers)
// and a stretch of random bytes (so the compressed data spans several
// 16384-byte input blocks).
std::string sample_content() {
  std::string data;
  std::mt19937 rng(2024);
  for (int i = 0; i < 1500; i++) data += "line " + std::to_string(i) + " value " + std::to_string(rng() % 100000) + "\n";
  for (int i = 0; i < 40000; i++) data += (char)(rng() & 0xff);
  return data;
}

std::string read_all_chunks(stream* s, int chunk) {
  std::string out;
  std::string buf((size_t)chunk, '\0');
  for (int n; (n = vfs_read(s, &buf[0], chunk)) > 0;) out.append(buf, 0, (size_t)n);
  return out;
}

std::string read_all_bytes(stream* s) {
  std::string out;
  for (int c; (c = vfs_getc(s)) >= 0;) out += (char)c;
  return out;
}

std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

// A gzip member with every optional header field, written by Python.
const char* PYTHON_ALL_FIELDS =
    "import sys, zlib, struct\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "extra = b'AB' + struct.pack('<H', 3) + b'xyz' + bytes(range(256)) * 4\n"
    "h = b'\\x1f\\x8b\\x08' + bytes([2 | 4 | 8 | 16]) + struct.pack('<I', 0) + b'\\x00\\xff'\n"
    "h += struct.pack('<H', len(extra)) + extra + b'inner name.bin\\x00' + b'a comment\\x00'\n"
    "h += struct.pack('<H', zlib.crc32(h) & 0xffff)\n"
    "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
    "body = c.compress(data) + c.flush()\n"
    "tail = struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)\n"
    "open(sys.argv[2], 'wb').write(h + body + tail)\n";

TEST(VfsStreamGzip, MembersFromGzipAndPythonMatchZcat) {
  std::string dir = test_tmp_path("gz");
  ASSERT_EQ(system(("mkdir -p " + shell_quoted(dir)).c_str()), 0);
  std::string original = sample_content();
  std::string orig = dir + "/orig.bin";
  ASSERT_TRUE(write_file(orig, original));
  ASSERT_TRUE(write_file(dir + "/empty.bin", ""));
  ASSERT_TRUE(write_file(dir + "/all_fields.py", PYTHON_ALL_FIELDS));
  const struct {
    const char* name;
    std::string command;  // writes NAME.gz
  } cases[] = {
      {"named", "gzip -c orig.bin > named.gz"},
      {"no_name", "gzip -n -c orig.bin > no_name.gz"},
      {"fast", "gzip -1 -c orig.bin > fast.gz"},
      {"best", "gzip -9 -c orig.bin > best.gz"},
      {"from_stdin", "gzip -c < orig.bin > from_stdin.gz"},
      {"empty", "gzip -n -c empty.bin > empty.gz"},
      {"python_name", "python3 -c \"import gzip; d=open('orig.bin','rb').read(); "
                      "f=gzip.GzipFile(filename='inner.bin', mode='wb', fileobj=open('python_name.gz','wb'), mtime=0); "
                      "f.write(d); f.close()\""},
      {"python_fields", "python3 all_fields.py orig.bin python_fields.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system(("cd " + shell_quoted(dir) + " && " + c.command).c_str()), 0);
    std::string path = dir + "/" + c.name;
    std::string expected = run_output("zcat " + shell_quoted(path + ".gz"));
    ASSERT_EQ(expected.size(), std::string(c.name) == "empty" ? 0 : original.size());

    // Opened by the plain name, found as NAME.gz.
    stream* s = vfs_open(path.c_str(), "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(read_all_chunks(s, 5000), expected);
    EXPECT_EQ(vfs_getc(s), -1);
    vfs_close(s);

    s = vfs_open(path.c_str(), "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(read_all_bytes(s), expected);
    vfs_close(s);
  }
}

TEST(VfsStreamGzip, ReadOf5000BytesAcrossRefills) {
  std::string path = test_tmp_path("big");
  std::string original = sample_content();
  ASSERT_TRUE(write_file(path + ".src", original));
  ASSERT_EQ(system(("gzip -n -c " + shell_quoted(path + ".src") + " > " + shell_quoted(path + ".gz")).c_str()), 0);
  stream* s = vfs_open(path.c_str(), "rb");
  ASSERT_TRUE(s);
  // A byte looked ahead first, then one read of 5000.
  char head[3];
  EXPECT_EQ(vfs_scanf(s, "%2s", head), 1);
  char buf[5000];
  ASSERT_EQ(vfs_read(s, buf, 5000), 5000);
  EXPECT_EQ(std::string(buf, 5000), original.substr(2, 5000));
  ASSERT_EQ(vfs_read(s, buf, 5000), 5000);
  EXPECT_EQ(std::string(buf, 5000), original.substr(5002, 5000));
  EXPECT_EQ(vfs_seek(s, 0), 0);  // compressed streams cannot seek
  vfs_close(s);
}

TEST(VfsStreamGzip, TruncatedMemberEndsEarlyWithWhatInflated) {
  std::string path = test_tmp_path("cut");
  std::string original = sample_content();
  ASSERT_TRUE(write_file(path + ".src", original));
  ASSERT_EQ(system(("gzip -n -c " + shell_quoted(path + ".src") + " > " + shell_quoted(path + ".full")).c_str()), 0);
  std::string full = read_file(path + ".full");
  ASSERT_TRUE(write_file(path + ".gz", full.substr(0, full.size() / 2)));
  std::string from_zcat = run_output("zcat " + shell_quoted(path + ".gz") + " 2>/dev/null");

  stream* s = vfs_open(path.c_str(), "rb");
  ASSERT_TRUE(s);
  std::string got = read_all_chunks(s, 777);
  EXPECT_GT(got.size(), 1000u);
  EXPECT_LT(got.size(), original.size());
  EXPECT_EQ(got, original.substr(0, got.size()));
  EXPECT_EQ(got, from_zcat.substr(0, got.size()));
  // The end stays the end; nothing stalls.
  EXPECT_EQ(vfs_getc(s), -1);
  EXPECT_EQ(vfs_read(s, &got[0], 10), 0);
  vfs_close(s);

  // Damaged deflate data (a reserved block type) ends at once.
  std::string damaged = full;
  damaged[10] = (char)0xff;
  ASSERT_TRUE(write_file(path + "d.gz", damaged));
  s = vfs_open((path + "d").c_str(), "rb");
  ASSERT_TRUE(s);
  EXPECT_EQ(read_all_bytes(s), "");
  EXPECT_EQ(vfs_getc(s), -1);
  vfs_close(s);
}

// A member inflates to at most CAP_GZ_BYTES: one of exactly that size
// reads whole, one a byte longer or far longer (a small file of blanks,
// read by the text dialect as a model would be) ends at the bound as a
// damaged one does, and the log says why. A reader that expects a larger
// file (a large terrain's shading) raises the bound for its stream alone.
TEST(VfsStreamGzip, MemberEndsAtTheInflatedBound) {
  const int64_t bound = CAP_GZ_BYTES;
  const struct {
    const char* what;
    int64_t size, expected;  // expected: what the reader says the file holds, 0 for nothing
    int64_t ends;
  } cases[] = {{"at the bound", bound, 0, bound},
               {"a byte past", bound + 1, 0, bound},
               {"far past", bound + (16 << 20), 0, bound},
               {"a smaller expectation keeps the bound", bound + 1, 4096, bound},
               {"as large as the reader expects", bound + (8 << 20), bound + (8 << 20), bound + (8 << 20)},
               {"past what the reader expects", bound + (16 << 20), bound + (8 << 20), bound + (8 << 20)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = test_tmp_path("bound");
    // Lines of 7 letters, so that a cut in the wrong place shows.
    ASSERT_EQ(system(("yes abcdefg | head -c " + std::to_string(c.size) + " | gzip -n -c > " + shell_quoted(path + ".gz"))
                         .c_str()),
              0);
    const std::string mark = log_file_mark();
    stream* s = vfs_open(path.c_str(), "rb");
    ASSERT_TRUE(s);
    if (c.expected) vfs_expect_bytes(s, c.expected);
    const bool cut = c.ends < c.size;
    int64_t total = 0;
    bool pattern_kept = true;
    if (c.size > c.ends + 1) {
      // The dialect skips white space and letters through its fast path.
      char word[16];
      while (vfs_scanf(s, "%15s", word) == 1) pattern_kept = pattern_kept && !strcmp(word, "abcdefg");
      total = vfs_tell(s);
    } else {
      std::string buf(65536, '\0');
      for (int n; (n = vfs_read(s, &buf[0], (int)buf.size())) > 0; total += n)
        for (int i = 0; i < n; i++) pattern_kept = pattern_kept && buf[i] == "abcdefg\n"[(total + i) % 8];
    }
    EXPECT_TRUE(pattern_kept);
    EXPECT_EQ(total, c.ends);
    EXPECT_EQ(vfs_getc(s), -1);
    vfs_close(s);
    const std::string logged = log_file_after(mark);
    const std::string told = "'" + path + "' inflates past " + std::to_string(c.ends) + " bytes: read as ending there";
    EXPECT_EQ(logged.find(told) != std::string::npos, cut) << logged;
  }
}

TEST(VfsStreamGzip, BadHeadersFailTheOpen) {
  const std::string ok_header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::string body = run_output("printf 'hello' | gzip -n -c").substr(10);
  const struct {
    const char* what;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"three bytes", std::string("\x1f\x8b\x08", 3), false},
      {"nine bytes", ok_header.substr(0, 9), false},
      {"empty", "", false},
      {"bad magic", "\x1f\x8c" + ok_header.substr(2) + body, false},
      {"not deflate", ok_header.substr(0, 2) + "\x07" + ok_header.substr(3) + body, false},
      {"reserved flag", ok_header.substr(0, 3) + "\x20" + ok_header.substr(4) + body, false},
      {"extra past the block", ok_header.substr(0, 3) + "\x04" + ok_header.substr(4) + std::string("\xff\x7f", 2) + "ab", false},
      {"extra length cut", ok_header.substr(0, 3) + "\x04" + ok_header.substr(4) + "\x05", false},
      {"header crc cut", ok_header.substr(0, 3) + "\x02" + ok_header.substr(4) + "\x01", false},
      {"header only", ok_header, true},
      {"name runs to the end", ok_header.substr(0, 3) + "\x08" + ok_header.substr(4) + "no end", true},
      {"good", ok_header + body, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = test_tmp_path("hdr");
    ASSERT_TRUE(write_file(path + ".gz", c.bytes));
    stream* s = vfs_open(path.c_str(), "rb");
    EXPECT_EQ(s != nullptr, c.opens);
    if (!s) continue;
    EXPECT_EQ(read_all_bytes(s), std::string(c.what) == "good" ? "hello" : "");
    vfs_close(s);
  }
}

// A reader's kind bounds what a file delivers: a plain file of exactly the
// cap reads whole, one a byte longer or gigabytes longer (sparse, so cheap
// on disk) is read as ending at the cap with one line in the log that names
// it, and a gzip member inflates no further. The quiet form cuts the same
// bytes and says nothing; a cap above the gzip bound lets a member go to it.
// A file may also deliver more than it reported when the cap was set (it
// grew, or, like a kernel file, reports nothing of what it holds): the cap
// holds all the same, for the chunk reader and the byte reader alike.
TEST(VfsStream, AKindsCapBoundsWhatAFileDelivers) {
  const int64_t cap = 4096;
  const int64_t huge = (int64_t)3 << 30;
  const struct {
    const char* what;
    int64_t size, cap;
    bool gzip, quiet;
    int64_t grown;  // the file's bytes once the cap is set, else 0
    bool bytes;     // read a byte at a time, as the text readers do
    int64_t delivered;
    const char* told;  // none: nothing logged
  } cases[] = {
      {"plain at the cap", cap, cap, false, false, 0, false, cap, nullptr},
      {"plain a byte past", cap + 1, cap, false, false, 0, false, cap, "holds 4097 bytes, more than the 4096"},
      {"sparse, gigabytes past", huge, cap, false, false, 0, false, cap, "holds 3221225472 bytes, more than the 4096"},
      {"quietly, a byte past", cap + 1, cap, false, true, 0, false, cap, nullptr},
      {"grown to the cap", 100, cap, false, false, cap, false, cap, nullptr},
      {"grown a byte past, in chunks", 100, cap, false, false, cap + 1, false, cap,
       "holds more than the 4096 bytes a file of its kind may"},
      {"grown far past, byte by byte", 0, cap, false, false, 64 * cap, true, cap,
       "holds more than the 4096 bytes a file of its kind may"},
      {"quietly, grown past", 100, cap, false, true, 2 * cap, true, cap, nullptr},
      {"gzip at the cap", cap, cap, true, false, 0, false, cap, nullptr},
      {"gzip a byte past", cap + 1, cap, true, false, 0, false, cap, "inflates past 4096 bytes"},
      {"gzip quietly, far past", 1 << 20, cap, true, true, 0, false, cap, nullptr},
      {"gzip under a cap above the gzip bound", CAP_GZ_BYTES + (1 << 20), CAP_GZ_BYTES + (2 << 20), true, false, 0,
       false, CAP_GZ_BYTES + (1 << 20), nullptr},
  };
  auto letters = [](int64_t n) {
    std::string text;
    while ((int64_t)text.size() < n) text += "abcdefg\n";
    text.resize((size_t)n);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = test_tmp_path("capped");
    if (c.gzip) {
      ASSERT_EQ(system(("yes abcdefg | head -c " + std::to_string(c.size) + " | gzip -n -c > " + shell_quoted(path + ".gz"))
                           .c_str()),
                0);
    } else {
      // Lines of letters, then (past the first block) a hole of zeros.
      ASSERT_TRUE(write_file(path, letters(std::min<int64_t>(c.size, 8192))));
      ASSERT_EQ(truncate(path.c_str(), (off_t)c.size), 0);
    }
    const std::string mark = log_file_mark();
    stream* s = vfs_open(path.c_str(), "rb");
    ASSERT_TRUE(s);
    EXPECT_EQ(c.quiet ? vfs_cap_bytes_quietly(s, c.cap) : vfs_cap_bytes(s, c.cap), s);
    if (c.grown) {
      ASSERT_TRUE(write_file(path, letters(c.grown)));
    }
    const std::string got = c.bytes ? read_all_bytes(s) : read_all_chunks(s, 65536);
    EXPECT_EQ((int64_t)got.size(), c.delivered);
    EXPECT_EQ(got.substr(0, 16), "abcdefg\nabcdefg\n");
    EXPECT_EQ(vfs_getc(s), -1);
    vfs_close(s);
    const std::string logged = log_file_after(mark);
    if (c.told) {
      EXPECT_NE(logged.find("'" + path + "' " + c.told), std::string::npos) << logged;
      EXPECT_EQ(logged.find('\n'), logged.rfind('\n')) << "one line: " << logged;
    } else {
      EXPECT_EQ(logged, "") << logged;
    }
    unlink(path.c_str());
    unlink((path + ".gz").c_str());
  }
  EXPECT_EQ(vfs_cap_bytes(nullptr, cap), nullptr);
}

// A gzip member is read up to as many compressed bytes as it may inflate
// to (its kind's cap, else the gzip bound): a line, then empty deflate
// blocks past that bound (they inflate to nothing), then a line behind
// them, as zcat reads it whole. The reader gets the first line alone, with
// one line in the log, and reads no further into the file.
TEST(VfsStreamGzip, EmptyBlocksPastTheBoundAreNotRead) {
  const struct {
    const char* what;
    int64_t cap;  // 0: no kind's cap
    const char* told;
  } cases[] = {{"a kind's cap", 4096, "holds "}, {"the gzip bound", 0, "holds more than 16777216 compressed bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = test_tmp_path("empty_blocks");
    const int64_t bound = c.cap ? c.cap : CAP_GZ_BYTES;
    ASSERT_EQ(system(("python3 -c \"import sys, zlib; c = zlib.compressobj(9, zlib.DEFLATED, 31); "
                      "out = c.compress(b'first line\\n') + c.flush(zlib.Z_SYNC_FLUSH); "
                      "out += bytes([0, 0, 0, 255, 255]) * int(sys.argv[2]); "
                      "out += c.compress(b'hidden line\\n') + c.flush(); open(sys.argv[1], 'wb').write(out)\" " +
                      shell_quoted(path + ".gz") + " " + std::to_string(bound / 5 + 1000))
                         .c_str()),
              0);
    ASSERT_EQ(run_output("zcat " + shell_quoted(path + ".gz")), "first line\nhidden line\n");
    const std::string mark = log_file_mark();
    stream* s = vfs_open(path.c_str(), "rb");
    ASSERT_TRUE(s);
    if (c.cap) vfs_cap_bytes(s, c.cap);
    EXPECT_EQ(read_all_chunks(s, 4096), "first line\n");
    vfs_close(s);
    const std::string logged = log_file_after(mark);
    EXPECT_NE(logged.find("'" + path + "' " + c.told), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\n'), logged.rfind('\n')) << "one line: " << logged;
    unlink((path + ".gz").c_str());
  }
}

// The text dialect stops at the cap too: a word behind a run of blanks
// that reaches past the cap is never seen, nor any part of it (the line
// the cap cuts is dropped whole), while the lines before it are read.
TEST(VfsStream, TheDialectStopsAtTheCap) {
  const std::string path = test_tmp_path("blanks");
  for (int64_t at : {(int64_t)4091, (int64_t)4092}) {
    ASSERT_TRUE(write_file(path, "first\n" + std::string((size_t)at - 6, ' ') + "word"));
    stream* s = vfs_cap_bytes(vfs_open(path.c_str(), "rb"), 4095);
    ASSERT_TRUE(s);
    char word[16] = {};
    EXPECT_EQ(vfs_scanf(s, "%15s", word), 1) << at;
    EXPECT_STREQ(word, "first") << at;
    EXPECT_EQ(vfs_scanf(s, "%15s", word), at == 4091 ? 1 : -1) << at;
    EXPECT_STREQ(word, at == 4091 ? "word" : "first") << at;
    vfs_close(s);
  }
  unlink(path.c_str());
}

// A sparse file of 5 GiB: offsets past 2 and 4 GiB seek and read, and the
// length is the whole file.
TEST(VfsStream, SeeksPastFourGibibytes) {
  const std::string path = test_tmp_path("big.kvdemo");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  const int64_t far = (int64_t)9 << 29, end = (int64_t)5 << 30;  // 4.5 GiB, 5 GiB
  ASSERT_EQ(fseeko(f, (off_t)far, SEEK_SET), 0);
  fputs("far", f);
  ASSERT_EQ(fseeko(f, (off_t)(end - 1), SEEK_SET), 0);
  fputc('!', f);
  ASSERT_EQ(fclose(f), 0);
  stream* s = vfs_open(path.c_str(), "rb");
  ASSERT_TRUE(s);
  EXPECT_EQ(vfs_length(s), end);
  ASSERT_EQ(vfs_seek(s, far), 1);
  char text[4] = {};
  EXPECT_EQ(vfs_read(s, text, 3), 3);
  EXPECT_STREQ(text, "far");
  ASSERT_EQ(vfs_seek(s, end - 1), 1);
  EXPECT_EQ(vfs_getc(s), '!');
  EXPECT_EQ(vfs_getc(s), -1);
  ASSERT_EQ(vfs_seek(s, ((int64_t)1 << 31) + 5), 1);
  EXPECT_EQ(vfs_getc(s), 0);
  vfs_close(s);
  unlink(path.c_str());
}

TEST(VfsStream, PlainWriteReadGetsAndSeek) {
  std::string dir = test_tmp_path("plain");
  std::string path = dir + "/deeper//still/file.txt";
  stream* w = vfs_open(path.c_str(), "wb");
  ASSERT_TRUE(w);  // the folders along the path were created
  EXPECT_EQ(vfs_puts(w, "first line\n") >= 0, true);
  EXPECT_EQ(vfs_printf(w, "%d %s\n", 42, "second"), 10);
  EXPECT_EQ(vfs_putc(w, 'x'), 1);
  EXPECT_EQ(vfs_write(w, "yz", 2), 2);
  EXPECT_EQ(vfs_flush(w), 0);
  EXPECT_EQ(vfs_close_checked(w), 1);
  EXPECT_EQ(read_file(path), "first line\n42 second\nxyz");

  stream* s = vfs_open(path.c_str(), "rb");
  ASSERT_TRUE(s);
  char line[64];
  EXPECT_EQ(vfs_gets(s, line, 1), line);  // size 1: an empty text, nothing read
  EXPECT_STREQ(line, "");
  EXPECT_EQ(vfs_gets(s, line, 6), line);
  EXPECT_STREQ(line, "first");
  EXPECT_EQ(vfs_gets(s, line, sizeof line), line);
  EXPECT_STREQ(line, " line\n");
  int n = 0;
  EXPECT_EQ(vfs_scanf(s, "%d", &n), 1);  // leaves " second" with a byte looked ahead
  EXPECT_EQ(vfs_gets(s, line, sizeof line), line);
  EXPECT_STREQ(line, " second\n");
  EXPECT_STREQ(vfs_gets(s, line, sizeof line), "xyz");
  EXPECT_EQ(vfs_gets(s, line, sizeof line), nullptr);

  EXPECT_EQ(vfs_seek(s, 11), 1);
  EXPECT_EQ(vfs_getc(s), '4');
  EXPECT_EQ(vfs_scanf(s, "%d", &n), 1);  // looks ahead at the space
  EXPECT_EQ(vfs_seek(s, 0), 1);          // and the look-ahead is dropped
  EXPECT_EQ(vfs_getc(s), 'f');
  EXPECT_EQ(vfs_seek(s, -1), 0);
  EXPECT_EQ(vfs_seek(s, 0), 1);
  char buf[100];
  EXPECT_EQ(vfs_read(s, buf, sizeof buf), 24);
  EXPECT_EQ(vfs_read(s, buf, sizeof buf), 0);
  vfs_close(s);

  // Writing again replaces the old content.
  w = vfs_open(path.c_str(), "wb");
  ASSERT_TRUE(w);
  EXPECT_EQ(vfs_close_checked(w), 1);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(vfs_open((dir + "/missing").c_str(), "rb"), nullptr);
}

// A file size limit makes real writes fail part way (EFBIG).
void write_past_the_size_limit() {
  signal(SIGXFSZ, SIG_IGN);
  std::string path = test_tmp_path("limited");
  struct rlimit limit = {100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
  stream* w = vfs_open(path.c_str(), "wb");
  if (!w) exit(2);
  std::string text(300, 'a');
  vfs_write(w, text.data(), (int)text.size());
  exit(vfs_close_checked(w) == 0 ? 0 : 3);
}

// A size of 1 or less gives an empty text, before the end and at it alike,
// reads nothing and writes only the terminator.
TEST(VfsStream, GetsWithNoRoomForAByteGivesAnEmptyText) {
  std::string path = test_tmp_path("gets-small");
  ASSERT_TRUE(write_file(path, "ab\n"));
  stream* s = vfs_open(path.c_str(), "rb");
  ASSERT_TRUE(s);
  for (int at_end = 0; at_end < 2; at_end++) {
    for (int size : {1, 0, -1, -1000, INT_MIN}) {
      char line[4] = {'X', 'X', 'X', 'X'};
      EXPECT_EQ(vfs_gets(s, line, size), line) << "size " << size << (at_end ? " at the end" : "");
      EXPECT_EQ(line[0], 0) << "size " << size;
      EXPECT_EQ(line[1], 'X') << "size " << size;
    }
    char line[4];
    EXPECT_STREQ(vfs_gets(s, line, 2), at_end ? nullptr : "a");  // nothing was read before
    if (!at_end) {
      EXPECT_STREQ(vfs_gets(s, line, sizeof line), "b\n");
    }
  }
  vfs_close(s);
}

TEST(VfsStream, FailedWritesAreReportedAtTheCheckedClose) {
  EXPECT_EXIT(write_past_the_size_limit(), ::testing::ExitedWithCode(0), "");
  // A stream opened for reading cannot be written.
  std::string path = test_tmp_path("readonly");
  ASSERT_TRUE(write_file(path, "abc"));
  stream* s = vfs_open(path.c_str(), "rb");
  ASSERT_TRUE(s);
  EXPECT_EQ(vfs_putc(s, 'x'), 0);
  EXPECT_EQ(vfs_close_checked(s), 0);
  EXPECT_EQ(read_file(path), "abc");
}

// The search folders and the data index are built once per process, by the
// first open: each of these runs in a freshly started copy of this program.
void run_fresh(void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Fresh KV_HOME and home folders for one test; returns the root.
std::string fresh_folders(const char* name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  std::string root = std::string(t && *t ? t : "/tmp") + "/fresh-" + name + "-" + std::to_string(getpid());
  std::string cmd = "rm -rf " + shell_quoted(root) + " && mkdir -p " + shell_quoted(root + "/data") + " " +
                    shell_quoted(root + "/xdg/Gravelrun") + " " + shell_quoted(root + "/home");
  if (system(cmd.c_str()) != 0) return "";
  setenv("KV_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  return root;
}

// One ".saf" archive: header lines, the end line, the members back to back.
std::string saf(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string header, body;
  for (const auto& m : members) {
    header += std::to_string(m.second.size()) + " " + m.first + "\n";
    body += m.second;
  }
  return header + "-\n" + body;
}

void open_folders_then_members() {
  std::string root = fresh_folders("names");
  ASSERT_FALSE(root.empty());
  std::string lines;
  for (int i = 0; i < 3000; i++) lines += std::to_string(i) + " " + std::to_string(i * 0.5) + "\n";
  ASSERT_TRUE(write_file(root + "/lines", lines));
  std::string gz = run_output("gzip -n -c " + shell_quoted(root + "/lines"));
  ASSERT_TRUE(write_file(root + "/data/pack.saf",
                         saf({{"Config", "member config\n"},
                              {"tracks//hill/terrain.hf.gz", gz},
                              {"both", "plain"},
                              {"both.gz", gz},
                              {"short", "12345"},
                              {"after", "67890"},
                              {"Mixed.gz", gz},
                              {"mixed", "plain"}})));
  ASSERT_TRUE(write_file(root + "/data/loose.txt", "data folder\n"));
  ASSERT_TRUE(write_file(root + "/xdg/Gravelrun/loose.txt", "home folder\n"));
  ASSERT_TRUE(write_file(root + "/data/plain.gz", gz));

  stream* s = vfs_open("@loose.txt", "rb");  // the home folder comes first
  ASSERT_TRUE(s);
  EXPECT_EQ(read_all_bytes(s), "home folder\n");
  vfs_close(s);

  s = vfs_open("@config", "rb");  // an archive member in other letter case
  ASSERT_TRUE(s);
  EXPECT_EQ(read_all_bytes(s), "member config\n");
  vfs_close(s);

  s = vfs_open("@both", "rb");  // the plain member stands first and wins
  ASSERT_TRUE(s);
  EXPECT_EQ(read_all_bytes(s), "plain");
  vfs_close(s);

  // The first entry in index order, the compressed one here ("M" sorts
  // before "m").
  s = vfs_open("@mixed", "rb");
  ASSERT_TRUE(s);
  EXPECT_EQ(read_all_chunks(s, 4096), lines);
  vfs_close(s);

  s = vfs_open("@plain", "rb");  // a loose file stored as NAME.gz
  ASSERT_TRUE(s);
  EXPECT_EQ(read_all_chunks(s, 4096), lines);
  vfs_close(s);

  // A compressed member, parsed with the dialect across many refills.
  s = vfs_open("@TRACKS/hill/terrain.hf", "rb");
  ASSERT_TRUE(s);
  int count = 0, i;
  float half;
  while (vfs_scanf(s, "%d %f", &i, &half) == 2) {
    if (i != count || half != count * 0.5f) break;
    count++;
  }
  EXPECT_EQ(count, 3000);
  vfs_close(s);

  // A member ends at its size; seeks stay inside it.
  s = vfs_open("@short", "rb");
  ASSERT_TRUE(s);
  char buf[64];
  EXPECT_EQ(vfs_read(s, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "12345");
  EXPECT_EQ(vfs_getc(s), -1);
  EXPECT_EQ(vfs_seek(s, 5), 0);
  EXPECT_EQ(vfs_seek(s, 400), 0);
  EXPECT_EQ(vfs_seek(s, 3), 1);
  EXPECT_STREQ(vfs_gets(s, buf, sizeof buf), "45");
  vfs_close(s);

  EXPECT_EQ(vfs_open("@missing", "rb"), nullptr);

  // Written data names land in the home folder, folders created.
  stream* w = vfs_open("@demos/new.txt", "wb");
  ASSERT_TRUE(w);
  vfs_puts(w, "saved\n");
  EXPECT_EQ(vfs_close_checked(w), 1);
  EXPECT_EQ(read_file(root + "/xdg/Gravelrun/demos/new.txt"), "saved\n");
}
TEST(VfsStreamDataNames, FoldersThenArchiveMembers) { run_fresh(open_folders_then_members); }

// A relative name of exactly `length` characters, in folders short enough
// for any file system.
std::string long_name(size_t length) {
  std::string name;
  while (name.size() < length) name += name.size() % 100 == 99 ? '/' : 'n';
  if (name.back() == '/') name.back() = 'm';
  return name;
}

void refuse_long_names() {
  std::string root = fresh_folders("long");
  ASSERT_FALSE(root.empty());
  std::string home = root + "/xdg/Gravelrun/", data = root + "/data/";
  // A name at the home folder's limit is written there; one more character
  // is refused, where cutting it would have made the shorter file. The
  // data folder's path is the shorter one, but a write never goes there.
  std::string fits = long_name(511 - home.size());
  std::string longer = "@" + fits + "x";
  EXPECT_EQ(vfs_open(longer.c_str(), "wb"), nullptr);
  EXPECT_EQ(vfs_open(longer.c_str(), "rb"), nullptr);
  EXPECT_NE(access((home + fits).c_str(), F_OK), 0);
  EXPECT_NE(access((data + fits + "x").c_str(), F_OK), 0);

  stream* w = vfs_open(("@" + fits).c_str(), "wb");
  ASSERT_TRUE(w);
  EXPECT_EQ(vfs_close_checked(w), 1);
  EXPECT_EQ(access((home + fits).c_str(), F_OK), 0);
  EXPECT_NE(access((data + fits).c_str(), F_OK), 0);
}
TEST(VfsStreamDataNames, TooLongNamesAreRefusedNotCut) { run_fresh(refuse_long_names); }

void open_regular_files_only() {
  std::string root = fresh_folders("fifo");
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(mkfifo((root + "/data/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((root + "/data/zipped.gz").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((root + "/data/folder").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(root + "/data/pack.saf", saf({{"inside", "x"}})));
  // No writer ever comes: any blocking open would hang here.
  EXPECT_EQ(vfs_open("@pipe", "rb"), nullptr);
  EXPECT_EQ(vfs_open("@PIPE", "rb"), nullptr);  // through the index
  EXPECT_EQ(vfs_open("@zipped", "rb"), nullptr);
  EXPECT_EQ(vfs_open((root + "/data/pipe").c_str(), "rb"), nullptr);
  EXPECT_EQ(vfs_open((root + "/data/pipe").c_str(), "wb"), nullptr);
  EXPECT_EQ(vfs_open("@folder", "rb"), nullptr);
  EXPECT_EQ(vfs_open("/dev/null", "rb"), nullptr);
  EXPECT_EQ(vfs_open((root + "/data/folder").c_str(), "wb"), nullptr);
  // Nor is a file written through a link, which a folder from outside can
  // carry at any name.
  ASSERT_TRUE(write_file(root + "/outside", "own"));
  ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/data/link").c_str()), 0);
  EXPECT_EQ(vfs_open((root + "/data/link").c_str(), "wb"), nullptr);
  EXPECT_EQ(vfs_open((root + "/data/link").c_str(), "ab"), nullptr);
  EXPECT_EQ(read_file(root + "/outside"), "own");
  stream* s = vfs_open("@inside", "rb");
  ASSERT_TRUE(s);
  EXPECT_EQ(vfs_getc(s), 'x');
  vfs_close(s);
}
TEST(VfsStreamDataNames, OnlyRegularFilesOpen) { run_fresh(open_regular_files_only); }

// An archive member longer than its kind's cap reads up to the cap; the
// members behind it are no part of it.
void cap_archive_members() {
  std::string root = fresh_folders("capmember");
  ASSERT_FALSE(root.empty());
  // Ten lines of ten bytes: a cap that cuts the last line's feed alone
  // keeps the line.
  std::string lines;
  for (int i = 0; i < 10; i++) lines += "123456789\n";
  ASSERT_TRUE(write_file(root + "/data/pack.saf", saf({{"long", lines}, {"next", "bbbb"}})));
  const struct {
    int64_t cap, delivered;
    bool binary;
  } cases[] = {{100, 100, false}, {99, 99, false}, {98, 90, false}, {90, 90, false}, {98, 98, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    const std::string mark = log_file_mark();
    stream* s = vfs_open("@long", "rb");
    s = c.binary ? vfs_cap_binary_bytes(s, c.cap) : vfs_cap_bytes(s, c.cap);
    ASSERT_TRUE(s);
    EXPECT_EQ(read_all_chunks(s, 4096), lines.substr(0, (size_t)c.delivered));
    vfs_close(s);
    EXPECT_EQ(log_file_after(mark).find("'@long' holds 100 bytes, more than the " + std::to_string(c.cap)) !=
                  std::string::npos,
              c.cap < 100);
  }
}
TEST(VfsStreamDataNames, ArchiveMembersReadUpToTheirCap) { run_fresh(cap_archive_members); }

}  // namespace
