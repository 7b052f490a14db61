// Image readers and writers against files made by netpbm, ImageMagick and
// pngcheck, and the mip filters against their stated rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/image.h"
#include "core/util.h"
#include "core/vfs.h"
#include "tests/test_files.h"

namespace {

std::string tmp_dir() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

std::string tmp_path(const std::string& name) { return tmp_dir() + "/" + name; }

int sh(const std::string& cmd) { return system(("cd '" + tmp_dir() + "' && " + cmd).c_str()); }

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A PAM from netpbm as 8-bit RGBA: 16-bit samples keep their high byte
// (what stripping to 8 bits does), smaller maxima scale exactly.
struct pam_image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

pam_image read_pam(const std::string& path) {
  pam_image img;
  std::string bytes = read_file(path);
  size_t end = bytes.find("ENDHDR\n");
  if (end == std::string::npos) return img;
  std::string head = bytes.substr(0, end);
  int depth = 0, maxval = 0;
  sscanf(strstr(head.c_str(), "WIDTH"), "WIDTH %d", &img.width);
  sscanf(strstr(head.c_str(), "HEIGHT"), "HEIGHT %d", &img.height);
  sscanf(strstr(head.c_str(), "DEPTH"), "DEPTH %d", &depth);
  sscanf(strstr(head.c_str(), "MAXVAL"), "MAXVAL %d", &maxval);
  const uint8_t* p = (const uint8_t*)bytes.data() + end + 7;
  const int bps = maxval > 255 ? 2 : 1;
  for (int k = 0; k < img.width * img.height; k++) {
    int s[4];
    for (int c = 0; c < depth; c++) {
      int v = bps == 2 ? (p[0] << 8 | p[1]) : p[0];
      p += bps;
      s[c] = maxval == 65535 ? v >> 8 : v * 255 / maxval;
    }
    int grey = depth <= 2;
    int alpha = depth == 2 || depth == 4 ? s[depth - 1] : 255;
    img.rgba.push_back((uint8_t)s[0]);
    img.rgba.push_back((uint8_t)(grey ? s[0] : s[1]));
    img.rgba.push_back((uint8_t)(grey ? s[0] : s[2]));
    img.rgba.push_back((uint8_t)alpha);
  }
  return img;
}

std::string raw(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += (char)b;
  return out;
}

// img_read_rgb without a limit, as a reader of the tables below.
int read_rgb(stream* s, uint8_t** pixels, int* width, int* height) { return img_read_rgb(s, pixels, width, height); }

stream* open_plain(const std::string& name) { return vfs_open(tmp_path(name).c_str(), "rb"); }

}  // namespace

// ---- mip filters

TEST(ImageMips, OddSidesDropLastRowAndColumn) {
  // 5 x 3 gives 5x3, 2x1, 1x1; level 1 averages the top-left 2x2 blocks.
  EXPECT_EQ(img_chain_pixels(5, 3), 15u + 2u + 1u);
  std::vector<uint8_t> chain(img_chain_pixels(5, 3) * 3, 0);
  for (int k = 0; k < 15; k++)
    for (int c = 0; c < 3; c++) chain[k * 3 + c] = (uint8_t)(k * 10 + c);
  img_build_mips_rgb(chain.data(), 5, 3);
  const uint8_t* l1 = chain.data() + 15 * 3;
  // Block (0,0),(1,0),(0,1),(1,1) = pixels 0,1,5,6: (0+10+50+60)/4 = 30.
  EXPECT_EQ(l1[0], 30);
  EXPECT_EQ(l1[1], (1 + 11 + 51 + 61) >> 2);
  EXPECT_EQ(l1[3], (20 + 30 + 70 + 80) >> 2);
  const uint8_t* l2 = l1 + 2 * 3;
  EXPECT_EQ(l2[0], (l1[0] + l1[3]) >> 1);  // a single row pairs along the line
}

TEST(ImageMips, AlphaWeightsColour) {
  struct Case {
    uint8_t alpha[4];
    int flags;
    uint8_t want_rgb[3];
    uint8_t want_alpha;
  } cases[] = {
      {{255, 0, 0, 0}, 0, {200, 10, 20}, 63},          // only the opaque texel's colour
      {{0, 0, 0, 0}, 0, {(200 + 0 + 100 + 50) / 4, (10 + 0 + 100 + 50) / 4, (20 + 0 + 100 + 51) / 4}, 0},
      {{255, 255, 255, 255}, 0, {(200 + 0 + 100 + 50) / 4, (10 + 0 + 100 + 50) / 4, (20 + 0 + 100 + 51) / 4}, 255},
      {{255, 0, 0, 0}, MIP_MAX_ALPHA, {200, 10, 20}, 255},
  };
  for (const Case& c : cases) {
    uint8_t chain[5 * 4] = {200, 10, 20, c.alpha[0], 0, 0, 0, c.alpha[1], 100, 100, 100, c.alpha[2], 50, 50, 51,
                            c.alpha[3]};
    img_build_mips(chain, 2, 2, 4, c.flags);
    EXPECT_EQ(chain[16], c.want_rgb[0]);
    EXPECT_EQ(chain[17], c.want_rgb[1]);
    EXPECT_EQ(chain[18], c.want_rgb[2]);
    EXPECT_EQ(chain[19], c.want_alpha);
  }
}

TEST(ImageMips, MaxAlphaKeepsThinLineOpaque) {
  const int w = 16, h = 16;
  std::vector<uint8_t> chain(img_chain_pixels(w, h) * 4, 0);
  for (int y = 0; y < h; y++) chain[(y * w + 5) * 4 + 3] = 255;  // column 5 opaque
  img_build_mips(chain.data(), w, h, 4, MIP_MAX_ALPHA);
  size_t at = 0;
  for (int lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
    int best = 0;
    for (int k = 0; k < lw * lh; k++) best = std::max<int>(best, chain[(at + k) * 4 + 3]);
    EXPECT_EQ(best, 255) << "level " << lw << "x" << lh;
    at += (size_t)lw * lh;
    if (lw == 1 && lh == 1) break;
  }
}

// ---- Q6 / Q7

TEST(ImageQ, DecodesPredictedResiduals) {
  write_file(tmp_path("a.q6"), std::string("Q6\n# made by hand\n2 1\n") + raw({10, 20, 30, 250, 0, 1}));
  stream* s = open_plain("a.q6");
  ASSERT_TRUE(s);
  uint8_t* px;
  int w, h;
  ASSERT_TRUE(img_read_rgb(s, &px, &w, &h));
  vfs_close(s);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  const uint8_t want[6] = {10, 20, 30, 4, 20, 31};
  EXPECT_EQ(0, memcmp(px, want, 6));
  free(px);

  // A Q7 read with 4 channels keeps its alpha; a Q6 gets 255.
  write_file(tmp_path("b.q7"), std::string("Q7 1 2\n") + raw({1, 2, 3, 4, 1, 1, 1, 1}));
  ASSERT_TRUE(img_read_rgba(tmp_path("b.q7").c_str(), &px, &w, &h));
  const uint8_t want7[8] = {1, 2, 3, 4, 2, 3, 4, 5};
  EXPECT_EQ(0, memcmp(px, want7, 8));
  free(px);
  ASSERT_TRUE(img_read_rgba(tmp_path("a.q6").c_str(), &px, &w, &h));
  EXPECT_EQ(px[3], 255);
  free(px);
}

// Whole files read as before; a file whose residuals end early is refused,
// whatever its header claims.
TEST(ImageQ, RefusesFilesThatEndBeforeTheirLastResidual) {
  struct q_case {
    const char* what;
    std::string bytes;
    int ok;
  } cases[] = {
      {"whole Q6", "Q6 2 2\n" + std::string(12, '\x01'), 1},
      {"whole Q7 with a trailing byte", "Q7 1 3\n" + std::string(13, '\x02'), 1},
      {"Q6 one byte short", "Q6 2 2\n" + std::string(11, '\x01'), 0},
      {"Q7 header only", "Q7 4 4\n", 0},
      {"no byte after the header", "Q6 1 1", 0},
      {"huge header, no data", "Q7 8193 8193\n", 0},
      {"huge header, some data", "Q6 8193 8193\n" + std::string(4096, 'x'), 0},
      {"header past the size cap", "Q6 16384 16384\n" + std::string(16, 'x'), 0},
  };
  for (const q_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(tmp_path("case.q"), c.bytes);
    uint8_t* px = nullptr;
    int w = 0, h = 0;
    int got = img_read_rgba(tmp_path("case.q").c_str(), &px, &w, &h);
    EXPECT_EQ(got, c.ok);
    if (got) free(px);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// body's exit code in a child limited to 64 MiB more address space than it
// has: 1 when it runs out of memory, 3 when the limit cannot be set.
static int exit_code_with_little_room(int (*body)()) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    long vm_kb = 0;
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    while (f && fgets(line, sizeof line, f))
      if (sscanf(line, "VmSize: %ld", &vm_kb) == 1) break;
    if (f) fclose(f);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)(vm_kb + 64 * 1024) * 1024;
    if (vm_kb <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The 13-byte file claiming 8193 x 8193 pixels is refused without sizing
// anything by its header, read through both dispatchers.
TEST(ImageQ, HugeHeaderCostsOnlyItsBytes) {
  write_file(tmp_path("huge.q7"), "Q7 8193 8193\n");
  EXPECT_EQ(0, exit_code_with_little_room([] {
              uint8_t* px;
              int w, h;
              if (img_read_rgba(tmp_path("huge.q7").c_str(), &px, &w, &h)) return 4;
              stream* s = open_plain("huge.q7");
              if (!s || img_read_rgb(s, &px, &w, &h)) return 5;
              vfs_close(s);
              return 0;
            }))
      << "1: out of memory, 4/5: the file was read as an image";
}
#endif

// ---- pictures at their byte cap

namespace {

std::string be32(uint32_t v) {
  return raw({(int)(v >> 24), (int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)});
}

// A PNG chunk with its length and CRC.
std::string png_chunk(const char* type, const std::string& data) {
  const std::string body = type + data;
  return be32((uint32_t)data.size()) + body + be32((uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

// The PNG with private ancillary chunks of zeros behind its header, so
// that it is size bytes long; libpng skips them, reading every byte.
std::string png_of_size(const std::string& png, int64_t size) {
  const size_t header = 8 + 25;  // signature and IHDR
  std::string out = png.substr(0, header);
  int64_t left = size - (int64_t)png.size();
  while (left > 0) {
    const int64_t data = std::min<int64_t>(left - 12, 4 << 20);
    out += png_chunk("prVt", std::string((size_t)data, '\0'));
    left -= data + 12;
  }
  return out + png.substr(header);
}

}  // namespace

// A picture as long as its cap and a byte longer: a PNG whose chunks run
// up to its IEND at the last byte, and a Q7 with comment lines in its
// header and its last residual at the last byte. At the cap each reads; a
// byte past it the end is cut, so the picture fails as a short one does,
// with one line in the log.
TEST(ImageBytes, PicturesAreReadUpToTheirByteCap) {
  ASSERT_EQ(0, sh("ppmmake rgb:40/80/c0 4 4 | pnmtopng > small.png"));
  const std::string png = read_file(tmp_path("small.png"));
  ASSERT_GT(png.size(), 33u);
  const std::string q_head = "Q7\n", q_tail = "2 2\n0123456789abcdef";
  for (const char* kind : {"png", "q7"})
    for (int64_t size : {(int64_t)CAP_PICTURE_FILE_BYTES, (int64_t)CAP_PICTURE_FILE_BYTES + 1}) {
      SCOPED_TRACE(std::string(kind) + " of " + std::to_string(size) + " bytes");
      const std::string path = tmp_path(std::string("capped.") + kind);
      if (kind == std::string("png"))
        write_file(path, png_of_size(png, size));
      else
        write_file(path, q_head + comment_lines((size_t)size - q_head.size() - q_tail.size()) + q_tail);
      ASSERT_EQ((int64_t)read_file(path).size(), size);
      const std::string mark = log_file_mark();
      uint8_t* px = nullptr;
      int w = 0, h = 0;
      const int ok = img_read_rgba(path.c_str(), &px, &w, &h);
      const bool past = size > CAP_PICTURE_FILE_BYTES;
      EXPECT_EQ(ok, past ? 0 : 1);
      if (ok) {
        EXPECT_EQ(w, kind == std::string("png") ? 4 : 2);
        free(px);
      }
      const std::string told = "'" + path + "' holds " + std::to_string(size) + " bytes, more than the";
      EXPECT_EQ(log_file_after(mark).find(told) != std::string::npos, past) << log_file_after(mark);
      unlink(path.c_str());
    }
}

// ---- PPM and PGM made by netpbm

TEST(ImagePnm, NetpbmFilesWithCommentsAndSmallMaximum) {
  // maxval 15 in raw and plain forms, with comment lines in the header.
  ASSERT_EQ(0, sh("ppmpat -gingham2 -randomseed=3 7 5 | pamdepth 15 > raw15.ppm"));
  ASSERT_EQ(0, sh("pnmtoplainpnm raw15.ppm > plain15.ppm"));
  ASSERT_EQ(0, sh("pgmramp -lr 7 5 | pamdepth 15 > raw15.pgm && pnmtoplainpnm raw15.pgm > plain15.pgm"));
  ASSERT_EQ(0, sh("pamtopam < raw15.ppm > ref_rgb.pam && pamtopam < raw15.pgm > ref_grey.pam"));
  for (const char* name : {"raw15.ppm", "plain15.ppm", "raw15.pgm", "plain15.pgm"}) {
    std::string bytes = read_file(tmp_path(name));
    // Put comments before each header number.
    size_t first = bytes.find('\n');
    bytes.insert(first + 1, "# a comment\n");
    size_t second = bytes.find(' ', first + 13);
    bytes.insert(second + 1, "\n# another\n");
    write_file(tmp_path(std::string("c_") + name), bytes);
  }
  pam_image rgb = read_pam(tmp_path("ref_rgb.pam")), grey = read_pam(tmp_path("ref_grey.pam"));
  ASSERT_EQ(rgb.width, 7);
  for (const char* name : {"c_raw15.ppm", "c_plain15.ppm"}) {
    stream* s = open_plain(name);
    ASSERT_TRUE(s);
    uint8_t* px;
    int w, h;
    ASSERT_TRUE(img_read_rgb(s, &px, &w, &h)) << name;
    vfs_close(s);
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 5);
    for (int k = 0; k < 35; k++)
      for (int c = 0; c < 3; c++) EXPECT_EQ(px[k * 3 + c], rgb.rgba[k * 4 + c]) << name << " " << k;
    free(px);
  }
  for (const char* name : {"c_raw15.pgm", "c_plain15.pgm"}) {
    stream* s = open_plain(name);
    ASSERT_TRUE(s);
    uint8_t* px;
    int w, h;
    ASSERT_TRUE(img_read_pgm(s, &px, &w, &h)) << name;
    vfs_close(s);
    for (int k = 0; k < 35; k++) EXPECT_EQ(px[k], grey.rgba[k * 4]) << name << " " << k;
    free(px);
  }
  // 15 maps to 255 and 7 to 119.
  write_file(tmp_path("p.pgm"), "P2 2 1 15 15 7\n");
  stream* s = open_plain("p.pgm");
  uint8_t* px;
  int w, h;
  ASSERT_TRUE(img_read_pgm(s, &px, &w, &h));
  vfs_close(s);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 119);
  free(px);
}

TEST(ImagePnm, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zero width", "P6 0 4 255\n"},
      {"oversized", "P6 100000 100000 255\n"},
      {"negative", "P3 -2 2 255\n"},
      {"maximum 0", "P3 1 1 0 0 0 0\n"},
      {"short raw", std::string("P6 2 2 255\n") + std::string(11, 'x')},
      {"sample above maximum", "P3 1 1 15 1 2 16\n"},
      {"short plain", "P3 2 1 255 1 2 3 4 5\n"},
      {"raw above maximum", std::string("P6 1 1 15\n") + "\x01\x02\x10"},
      {"not an image", "hello world\n"},
  };
  for (const Case& c : cases) {
    write_file(tmp_path("bad.ppm"), c.bytes);
    stream* s = open_plain("bad.ppm");
    ASSERT_TRUE(s);
    uint8_t* px = nullptr;
    int w, h;
    EXPECT_EQ(0, img_read_rgb(s, &px, &w, &h)) << c.name;
    vfs_close(s);
  }
  write_file(tmp_path("bad.pgm"), std::string("P5 3 3 255\n") + "abc");
  stream* s = open_plain("bad.pgm");
  uint8_t* px;
  int w, h;
  EXPECT_EQ(0, img_read_pgm(s, &px, &w, &h));
  vfs_close(s);
  // Sixteen-bit raw samples are two bytes each.
  write_file(tmp_path("wide.pgm"), std::string("P5 2 1 65535\n") + raw({255, 255, 128, 0}));
  s = open_plain("wide.pgm");
  ASSERT_TRUE(img_read_pgm(s, &px, &w, &h));
  vfs_close(s);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0x8000 * 255 / 65535);
  free(px);
}

// A netpbm header claiming the largest picture over a few bytes is refused
// before the picture is sized; a file holding just its samples still reads.
TEST(ImagePnm, HugeHeaderCostsOnlyItsBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    int (*read)(stream*, uint8_t**, int*, int*);
  } cases[] = {
      {"huge.ppm", "P6\n8193 8193\n255\n" + std::string(4096, 'x'), read_rgb},
      {"huge16.ppm", "P6 8193 8193 65535\n" + std::string(4096, 'x'), read_rgb},
      {"huge_plain.ppm", "P3 8193 8193 255\n1 2 3 4 5 6\n", read_rgb},
      {"huge.pgm", "P5 8193 8193 255\n" + std::string(4096, 'x'), img_read_pgm},
      {"huge_plain.pgm", "P2 8193 8193 255\n1 2 3\n", img_read_pgm},
  };
#if !defined(__SANITIZE_ADDRESS__)
  static const Case* each;
  for (const Case& c : cases) {
    write_file(tmp_path(c.name), c.bytes);
    each = &c;
    EXPECT_EQ(0, exit_code_with_little_room([] {
                stream* s = open_plain(each->name);
                uint8_t* px;
                int w, h;
                const int read = s && each->read(s, &px, &w, &h);
                if (s) vfs_close(s);
                return read ? 4 : 0;
              }))
        << c.name << ": 1: out of memory, 4: the file was read as an image";
  }
#endif
  // Samples to the last byte, with nothing after them.
  const Case whole[] = {
      {"raw rgb", "P6 2 1 255\n" + raw({1, 2, 3, 4, 5, 6}), read_rgb},
      {"raw rgb, 16 bits", "P6 1 1 65535\n" + raw({0, 1, 0, 2, 0, 3}), read_rgb},
      {"plain rgb", "P3 2 1 255\n1 2 3 4 5 6", read_rgb},
      {"raw grey", "P5 2 1 255\n" + raw({7, 8}), img_read_pgm},
      {"plain grey", "P2 2 1 255 7 8", img_read_pgm},
  };
  for (const Case& c : whole) {
    write_file(tmp_path("whole.pnm"), c.bytes);
    stream* s = open_plain("whole.pnm");
    ASSERT_TRUE(s);
    uint8_t* px = nullptr;
    int w, h;
    EXPECT_EQ(1, c.read(s, &px, &w, &h)) << c.name;
    vfs_close(s);
    free(px);
  }
}

// ---- PNG from ImageMagick and netpbm against pngtopam

TEST(ImagePng, DecodesLikePngtopam) {
  struct Case {
    const char* name;
    const char* make;
    int channels;
  } cases[] = {
      {"rgb8.png", "convert -size 13x7 plasma:fractal -seed 4 rgb8.png", 3},
      {"palette.png", "convert -size 9x6 gradient:red-blue -colors 7 PNG8:palette.png", 3},
      {"grey1.png", "pgmramp -lr 11 3 | pamdepth 1 | pnmtopng > grey1.png", 3},
      {"grey2.png", "pgmramp -lr 11 3 | pamdepth 3 | pnmtopng > grey2.png", 3},
      {"grey4.png", "pgmramp -lr 11 3 | pamdepth 15 | pnmtopng > grey4.png", 3},
      {"grey8.png", "pgmramp -lr 11 3 | pnmtopng > grey8.png", 3},
      {"grey16.png", "pgmramp -lr 11 3 | pamdepth 65535 | pnmtopng > grey16.png", 3},
      {"rgb16.png", "ppmpat -madras -randomseed=2 10 6 | pamdepth 65535 | pnmtopng > rgb16.png", 3},
      {"rgba.png", "convert -size 8x8 gradient:'rgba(255,0,0,1)-rgba(0,0,255,0.2)' PNG32:rgba.png", 4},
      {"trns.png", "ppmpat -gingham2 -randomseed=3 6 4 | pnmtopng -transparent=rgb:ff/ff/ff > trns.png", 4},
      {"interlaced.png", "ppmpat -poles -randomseed=5 17 11 | pnmtopng -interlace > interlaced.png", 3},
      {"greya.png", "convert -size 5x5 gradient:'graya(100%,1)-graya(0%,0.5)' -type GrayscaleAlpha greya.png", 4},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, sh(std::string(c.make) + " 2>/dev/null")) << c.name;
    ASSERT_EQ(0, sh(std::string("pngtopam -alphapam ") + c.name + " > ref.pam")) << c.name;
    pam_image ref = read_pam(tmp_path("ref.pam"));
    uint8_t* px;
    int w, h, ch;
    ASSERT_TRUE(img_read_png(tmp_path(c.name).c_str(), &px, &w, &h, &ch)) << c.name;
    EXPECT_EQ(ch, c.channels) << c.name;
    ASSERT_EQ(w, ref.width) << c.name;
    ASSERT_EQ(h, ref.height) << c.name;
    int wrong = 0;
    for (int k = 0; k < w * h; k++)
      for (int q = 0; q < ch; q++) wrong += px[k * ch + q] != ref.rgba[k * 4 + q];
    EXPECT_EQ(wrong, 0) << c.name;
    free(px);
  }
}

TEST(ImagePng, MipLevelMatchesPamscaleReduce) {
  ASSERT_EQ(0, sh("ppmpat -camo -randomseed=9 32 24 | pnmtopng > m.png"));
  ASSERT_EQ(0, sh("pngtopam m.png | pamscale -reduce 2 2>/dev/null | pamtopam > half.pam"));
  pam_image half = read_pam(tmp_path("half.pam"));
  uint8_t* px;
  int w, h, ch;
  ASSERT_TRUE(img_read_png(tmp_path("m.png").c_str(), &px, &w, &h, &ch));
  ASSERT_EQ(half.width, 16);
  ASSERT_EQ(half.height, 12);
  const uint8_t* l1 = px + w * h * 3;
  for (int k = 0; k < 16 * 12; k++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(l1[k * 3 + c], half.rgba[k * 4 + c], 1) << k;
  free(px);
}

TEST(ImagePng, CustomMipLayout) {
  // 64 x 96: the top level is 64 x 64, the levels below are copied as laid out.
  std::string make =
      "convert -size 64x64 xc:'rgb(10,20,30)' \\( -size 64x32 xc:'rgb(200,100,50)' \\) -append "
      "-fill 'rgb(1,2,3)' -draw 'rectangle 32,64 63,95' -set comment '[mip_custom]' PNG24:custom.png";
  ASSERT_EQ(0, sh(make));
  uint8_t* px;
  int w, h, ch;
  msg_log_clear();
  ASSERT_TRUE(img_read_png(tmp_path("custom.png").c_str(), &px, &w, &h, &ch));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  const uint8_t* l1 = px + 64 * 64 * 3;  // 32 x 32 from column 0, row 64
  EXPECT_EQ(l1[0], 200);
  EXPECT_EQ(l1[(32 * 32 - 1) * 3 + 2], 50);
  const uint8_t* l2 = l1 + 32 * 32 * 3;  // 16 x 16 from column 32, row 64
  EXPECT_EQ(l2[0], 1);
  EXPECT_EQ(l2[2], 3);
  free(px);

  // 64 x 100: a warning, then filtered at full height.
  ASSERT_EQ(0, sh("convert -size 64x100 xc:gray -set comment '[mip_custom]' PNG24:custom100.png"));
  ASSERT_TRUE(img_read_png(tmp_path("custom100.png").c_str(), &px, &w, &h, &ch));
  EXPECT_EQ(h, 100);
  EXPECT_NE(nullptr, strstr(msg_log.lines[(msg_log.next + MSG_LOG_LINES - 1) % MSG_LOG_LINES], "Invalid height"));
  free(px);

  // A layout whose small levels would lie below the picture is filtered
  // too; only the log says so, the height warning being the only one the
  // screen shows.
  ASSERT_EQ(0, sh("convert -size 1024x3 xc:gray -set comment '[mip_custom]' PNG24:wide.png"));
  const int shown = msg_log.next;
  ASSERT_TRUE(img_read_png(tmp_path("wide.png").c_str(), &px, &w, &h, &ch));
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(msg_log.next, shown);
  const char* log = getenv("NORL_LOGFILE");
  EXPECT_NE(read_file(log ? log : "").find("Custom MIP map levels run past the image in '" + tmp_path("wide.png") + "'"),
            std::string::npos);
  free(px);
}

TEST(ImagePng, RefusesTruncatedAndForeignFiles) {
  ASSERT_EQ(0, sh("ppmpat -camo -randomseed=1 64 64 | pnmtopng > whole.png"));
  std::string bytes = read_file(tmp_path("whole.png"));
  write_file(tmp_path("cut.png"), bytes.substr(0, bytes.size() / 2));
  uint8_t* px;
  int w, h, ch;
  EXPECT_EQ(0, img_read_png(tmp_path("cut.png").c_str(), &px, &w, &h, &ch));
  uint16_t* samples;
  EXPECT_EQ(0, img_read_png_grey16(tmp_path("cut.png").c_str(), &samples, &w, &h));
  write_file(tmp_path("fake.png"), "P6 1 1 255\nabc");
  EXPECT_EQ(0, img_read_png(tmp_path("fake.png").c_str(), &px, &w, &h, &ch));
  EXPECT_EQ(0, img_read_png(tmp_path("missing.png").c_str(), &px, &w, &h, &ch));
}

TEST(ImagePng, Grey16ReadsWhatNetpbmEncodes) {
  ASSERT_EQ(0, sh("pgmramp -diagonal 40 30 | pamdepth 65535 > ramp.pgm && pnmtopng ramp.pgm > ramp16.png"));
  std::string pgm = read_file(tmp_path("ramp.pgm"));
  const uint8_t* ramp = (const uint8_t*)pgm.data() + pgm.size() - 40 * 30 * 2;
  uint16_t* samples;
  int w, h;
  ASSERT_TRUE(img_read_png_grey16(tmp_path("ramp16.png").c_str(), &samples, &w, &h));
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 30);
  for (int k = 0; k < 40 * 30; k++) ASSERT_EQ(samples[k], ramp[2 * k] << 8 | ramp[2 * k + 1]) << k;
  free(samples);

  // 8-bit grey widens v to v * 257; colour converts to grey.
  write_file(tmp_path("g8.pgm"), std::string("P5 3 1 255\n") + raw({255, 1, 0}));
  ASSERT_EQ(0, sh("pnmtopng g8.pgm > g8.png && ppmmake rgb:80/80/80 2 2 | pnmtopng > c8.png"));
  ASSERT_TRUE(img_read_png_grey16(tmp_path("g8.png").c_str(), &samples, &w, &h));
  EXPECT_EQ(samples[0], 65535);
  EXPECT_EQ(samples[1], 257);
  EXPECT_EQ(samples[2], 0);
  free(samples);
  ASSERT_TRUE(img_read_png_grey16(tmp_path("c8.png").c_str(), &samples, &w, &h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(samples[0], 0x80 * 257);
  free(samples);

  // A palette with a transparent entry: expanded, its alpha stripped.
  write_file(tmp_path("pal.ppm"), "P3 3 1 255\n128 128 128  0 0 0  255 255 255\n");
  ASSERT_EQ(0, sh("pnmtopng -transparent rgb:00/00/00 pal.ppm > pal.png && pngcheck -v pal.png | grep -q tRNS && "
                  "pngcheck -v pal.png | grep -q palette"));
  ASSERT_TRUE(img_read_png_grey16(tmp_path("pal.png").c_str(), &samples, &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(samples[0], 128 * 257);
  EXPECT_EQ(samples[1], 0);
  EXPECT_EQ(samples[2], 65535);
  free(samples);
}

TEST(ImagePng, WritersPassPngcheckAndReadBack) {
  const int w = 37, h = 21;
  std::vector<uint16_t> grey(w * h);
  for (int k = 0; k < w * h; k++) grey[k] = (uint16_t)(k * 977 + 3);
  ASSERT_TRUE(img_write_png_grey16(tmp_path("h.png").c_str(), grey.data(), w, h));
  EXPECT_EQ(0, sh("pngcheck -q h.png"));
  uint16_t* back;
  int bw, bh;
  ASSERT_TRUE(img_read_png_grey16(tmp_path("h.png").c_str(), &back, &bw, &bh));
  EXPECT_EQ(0, memcmp(back, grey.data(), grey.size() * 2));
  free(back);
  // netpbm agrees on the big-endian file samples.
  ASSERT_EQ(0, sh("pngtopam h.png > h.pam"));
  std::string pam = read_file(tmp_path("h.pam"));
  const uint8_t* p = (const uint8_t*)pam.data() + pam.size() - w * h * 2;
  EXPECT_EQ(p[0] << 8 | p[1], grey[0]);
  EXPECT_EQ(p[2 * 5] << 8 | p[2 * 5 + 1], grey[5]);

  // A frame buffer read bottom-up is stored upright.
  std::vector<uint8_t> fb(w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* q = &fb[(y * w + x) * 3];
      q[0] = (uint8_t)y;  // row 0 in memory is the bottom of the picture
      q[1] = (uint8_t)x;
      q[2] = 7;
    }
  ASSERT_TRUE(img_write_png_rgb(tmp_path("shot.png").c_str(), fb.data(), w, h));
  EXPECT_EQ(0, sh("pngcheck -q shot.png"));
  ASSERT_EQ(0, sh("pngtopam shot.png | pamtopam > shot.pam"));
  pam_image shot = read_pam(tmp_path("shot.pam"));
  EXPECT_EQ(shot.rgba[0], h - 1);  // the top row of the file is the last in memory
  EXPECT_EQ(shot.rgba[((h - 1) * w + 3) * 4 + 0], 0);
  EXPECT_EQ(shot.rgba[((h - 1) * w + 3) * 4 + 1], 3);
  // A file that cannot be created fails.
  EXPECT_EQ(0, img_write_png_rgb(tmp_path("no/such/dir/\x01/../x.png").c_str(), fb.data(), 0, h));
}

// An RGB PNG read as RGBA is widened on every level of its chain.
TEST(ImagePng, RgbaReadWidensEveryLevel) {
  const int w = 8, h = 4;
  std::vector<uint8_t> fb(w * h * 3);
  for (size_t k = 0; k < fb.size(); k += 3) {
    fb[k] = 200;
    fb[k + 1] = 100;
    fb[k + 2] = 50;
  }
  ASSERT_TRUE(img_write_png_rgb(tmp_path("flat.png").c_str(), fb.data(), w, h));
  uint8_t* chain;
  int cw, ch;
  ASSERT_TRUE(img_read_rgba(tmp_path("flat.png").c_str(), &chain, &cw, &ch));
  ASSERT_EQ(cw, w);
  ASSERT_EQ(ch, h);
  const size_t n = img_chain_pixels(w, h);
  for (size_t k = 0; k < n; k++) {
    const uint8_t* p = chain + k * 4;
    ASSERT_EQ(p[0], 200) << "pixel " << k;
    ASSERT_EQ(p[1], 100) << "pixel " << k;
    ASSERT_EQ(p[2], 50) << "pixel " << k;
    ASSERT_EQ(p[3], 255) << "pixel " << k;
  }
  free(chain);
}

// A picture limit is met on the header, before a pixel is decoded, by each
// reader that takes one; without one, terrain-sized files still read. The
// cost counts the chain at power-of-two sides, 4 bytes a pixel.
TEST(ImageLimit, PicturesPastTheLimitAreRefusedOnTheirHeader) {
  ASSERT_EQ(0, sh("pbmmake -white 8193 1 | pnmtopng > side8193.png && pbmmake -white 8192 1 | pnmtopng > side8192.png"
                  " && pbmmake -white 1 8193 | pnmtopng > tall8193.png && ppmmake red 8193 1 > side8193.ppm"
                  " && ppmmake red 300 200 | pnmtopng > odd.png"));
  write_file(tmp_path("side8193.q7"), "Q7 8193 1\n" + std::string(8193 * 4, '\x01'));
  const size_t odd_cost = img_picture_cost(300, 200);
  EXPECT_EQ(odd_cost, img_chain_pixels(512, 256) * 4);
  struct limit_case {
    const char* file;
    size_t max_bytes;
    int refused, width, height;
  } cases[] = {
      {"side8193.png", SIZE_MAX, 1, 8193, 1}, {"tall8193.png", SIZE_MAX, 1, 1, 8193},
      {"side8193.ppm", SIZE_MAX, 1, 8193, 1}, {"side8193.q7", SIZE_MAX, 1, 8193, 1},
      {"side8192.png", SIZE_MAX, 0, 8192, 1}, {"odd.png", odd_cost, 0, 300, 200},
      {"odd.png", odd_cost - 1, 1, 300, 200},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " within " + std::to_string(c.max_bytes));
    const std::string path = tmp_path(c.file);
    const bool ppm = strstr(c.file, ".ppm") != nullptr;
    for (bool limited : {true, false}) {
      img_limit limit = {8192, c.max_bytes, 0, 0, 0};
      img_limit* l = limited ? &limit : nullptr;
      uint8_t* px = nullptr;
      int w = 0, h = 0, ch = 0, got;
      if (ppm) {
        stream* s = vfs_open(path.c_str(), "rb");
        ASSERT_TRUE(s);
        char magic[16];
        ASSERT_EQ(vfs_scanf(s, "%15s", magic), 1);
        got = img_read_ppm(magic, s, &px, &w, &h, l);
        vfs_close(s);
      } else if (strstr(c.file, ".q7")) {
        got = img_read_rgba(path.c_str(), &px, &w, &h, l);
      } else {
        got = img_read_png(path.c_str(), &px, &w, &h, &ch, l);
      }
      EXPECT_EQ(got, limited ? !c.refused : 1) << (limited ? "limited" : "unlimited");
      if (got) free(px);
      if (!limited) continue;
      EXPECT_EQ(limit.refused, c.refused);
      EXPECT_EQ(limit.width, c.width);
      EXPECT_EQ(limit.height, c.height);
    }
  }
  // The terrain's heights and shading take no picture limit: a track of
  // the largest size has 8193 samples a side.
  uint16_t* heights = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(img_read_png_grey16(tmp_path("side8193.png").c_str(), &heights, &w, &h));
  EXPECT_EQ(w, 8193);
  free(heights);
  stream* s = vfs_open(tmp_path("side8193.ppm").c_str(), "rb");
  ASSERT_TRUE(s);
  uint8_t* shading = nullptr;
  EXPECT_TRUE(img_read_rgb(s, &shading, &w, &h));
  vfs_close(s);
  EXPECT_EQ(w, 8193);
  free(shading);
}

// The terrain reads its shading at the field's size: a header of any other
// size is refused with its sides before a sample is read or inflated (the
// stream stands just behind the header), and sides past the other
// pictures' cap pass when they are the field's.
TEST(ImageLimit, ShadingOfAnotherSizeIsRefusedOnItsHeader) {
  const std::string zeros((size_t)3 * 300 * 300, '\0');
  write_file(tmp_path("p6.ppm"), "P6\n8192 8192\n255\n" + zeros);
  write_file(tmp_path("q6.ppm"), "Q6\n8192\n8192\n" + zeros);
  write_file(tmp_path("p3.ppm"), "P3 8192 8192 255\n1 2 3\n");
  write_file(tmp_path("wide.ppm"), "P6 129 128 255\n" + zeros);
  write_file(tmp_path("field.ppm"), "P6 129 129 255\n" + zeros.substr(0, 3 * 129 * 129));
  write_file(tmp_path("long.ppm"), "P6 8193 1 255\n" + zeros.substr(0, 3 * 8193));
  ASSERT_EQ(0, sh("gzip -kf p6.ppm q6.ppm && mv p6.ppm.gz p6gz.ppm.gz && mv q6.ppm.gz q6gz.ppm.gz"));
  struct {
    const char* file;
    int want_width, want_height, read, width, height;
  } cases[] = {
      {"p6.ppm", 129, 129, 0, 8192, 8192},   {"p6gz.ppm", 129, 129, 0, 8192, 8192},
      {"q6.ppm", 129, 129, 0, 8192, 8192},   {"q6gz.ppm", 129, 129, 0, 8192, 8192},
      {"p3.ppm", 129, 129, 0, 8192, 8192},   {"wide.ppm", 129, 129, 0, 129, 128},
      {"field.ppm", 129, 129, 1, 129, 129}, {"long.ppm", 8193, 1, 1, 8193, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    stream* s = open_plain(c.file);
    ASSERT_TRUE(s);
    img_limit want{CAP_IMAGE_SIDE, SIZE_MAX, 0, 0, 0, c.want_width, c.want_height};
    uint8_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(img_read_rgb(s, &px, &w, &h, &want), c.read);
    EXPECT_EQ(want.refused, !c.read);
    EXPECT_EQ(want.width, c.width);
    EXPECT_EQ(want.height, c.height);
    if (!c.read) {
      EXPECT_LT(vfs_tell(s), 32);
    }
    vfs_close(s);
    free(px);
  }
}

// Heights are decoded only as far as the field reaches: the rows past it
// are never inflated, so a picture damaged beyond them still reads, and
// what is kept is the picture's top left.
TEST(ImagePng, Grey16KeepsOnlyTheFieldsRowsAndColumns) {
  ASSERT_EQ(0, sh("pgmramp -diagonal 300 200 | pamdepth 65535 > big16.pgm && "
                  "pnmtopng -compression 0 big16.pgm > big16.png && head -c 60000 big16.png > cut16.png"));
  std::string pgm = read_file(tmp_path("big16.pgm"));
  const uint8_t* ramp = (const uint8_t*)pgm.data() + pgm.size() - 300 * 200 * 2;
  uint16_t* samples = nullptr;
  int w, h;
  EXPECT_EQ(0, img_read_png_grey16(tmp_path("cut16.png").c_str(), &samples, &w, &h));
  for (const char* file : {"big16.png", "cut16.png"}) {
    SCOPED_TRACE(file);
    int fw = 0, fh = 0;
    ASSERT_TRUE(img_read_png_grey16(tmp_path(file).c_str(), &samples, &w, &h, 65, &fw, &fh));
    EXPECT_EQ(w, 65);
    EXPECT_EQ(h, 65);
    EXPECT_EQ(fw, 300);
    EXPECT_EQ(fh, 200);
    for (int y = 0; y < 65; y++)
      for (int x = 0; x < 65; x++) {
        const uint8_t* p = ramp + 2 * ((size_t)y * 300 + x);
        ASSERT_EQ(samples[y * 65 + x], p[0] << 8 | p[1]) << x << "," << y;
      }
    free(samples);
  }
  // A smaller picture is read whole.
  int fw = 0, fh = 0;
  ASSERT_TRUE(img_read_png_grey16(tmp_path("big16.png").c_str(), &samples, &w, &h, 513, &fw, &fh));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  free(samples);
}
