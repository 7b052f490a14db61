// The stream scanf dialect, checked against glibc's sscanf where the two
// agree, with the intended differences listed on their own.
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/vfs.h"
#include "tests/core/vfs_test_files.h"

namespace {

// A stream holding the text: a plain file, or a member made by gzip, whose
// inflated bytes the dialect reads in place from the buffer.
stream* open_text(const std::string& text, bool gzipped = false) {
  std::string path = test_tmp_path("scan.txt");
  if (!write_file(path, text)) return nullptr;
  if (gzipped && system(("gzip -n '" + path + "'").c_str()) != 0) return nullptr;
  return vfs_open(path.c_str(), "rb");
}

// Runs the dialect over a stream holding the text; the rest of the input
// (after the call) goes to *rest when asked for. The plain file and the
// gzip member must give the same result and leave the same rest; the
// stores are the gzip member's.
template <class... T>
int dialect(const std::string& text, const char* format, std::string* rest, T... out) {
  int results[2];
  std::string rests[2];
  for (int gzipped = 0; gzipped < 2; gzipped++) {
    stream* s = open_text(text, gzipped);
    if (!s) return -99;
    results[gzipped] = vfs_scanf(s, format, out...);
    for (int c; (c = vfs_getc(s)) >= 0;) rests[gzipped] += (char)c;
    vfs_close(s);
  }
  EXPECT_EQ(results[0], results[1]) << "plain file against gzip member";
  EXPECT_EQ(rests[0], rests[1]) << "plain file against gzip member";
  if (rest) *rest = rests[1];
  return results[1];
}

struct scan_case {
  const char* input;
  const char* format;
};

TEST(ScanfDialect, IntegersAgreeWithGlibc) {
  const scan_case cases[] = {
      {"42", "%d"},           {"  -17", "%d"},        {"+5", "%d"},           {"12 x", "%d %d"},
      {"1 2 3", "%d%d%d"},    {"1 2", "%*d %d"},      {"12345", "%3d"},       {"-123", "%2d"},
      {"0x1f", "%i"},         {"017", "%i"},          {"17", "%i"},           {"-0x10", "%i"},
      {"08", "%i"},           {"777", "%o"},          {"ff", "%x"},           {"DeadBeef", "%X"},
      {"2147483648", "%d"},   {"-2147483648", "%d"},  {"99999999999", "%d"},
      {"", "%d"},             {"   ", "%d"},          {"abc", "%d"},          {"-", "%d"},
      {"5 6", "%d%n"},        {"%5", "%%%d"},         {"[ 1 2 ]", "[ %d %d ]"},
      {"a=3,b=4", "a=%d,b=%d"}, {"12z", "%dz%d"},
  };
  for (const scan_case& c : cases) {
    int ours[3] = {-12345, -12345, -12345}, theirs[3] = {-12345, -12345, -12345};
    int r_ours = dialect(c.input, c.format, nullptr, &ours[0], &ours[1], &ours[2]);
    int r_theirs = sscanf(c.input, c.format, &theirs[0], &theirs[1], &theirs[2]);
    SCOPED_TRACE(std::string("format \"") + c.format + "\" on \"" + c.input + "\"");
    EXPECT_EQ(r_ours, r_theirs);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ours[i], theirs[i]) << "item " << i;
  }
}

TEST(ScanfDialect, FloatsAgreeWithGlibc) {
  const scan_case cases[] = {
      {"1.5e3", "%f"}, {"-.25", "%f"},    {"1e", "%f"},          {"3.25", "%f"},    {"0.1", "%f"},
      {"+7.5", "%f"},  {"1E-2", "%f"},    {"2.5 3.5", "%f %f"},  {"123.456", "%f"}, {"x", "%f"},
      {"", "%f"},      {"1.5.5", "%f%f"}, {"1e-50", "%f"},      {"[ 1 -2 0.5 ]", "[ %f %f %f ]"},
      // More digits than 64 bits hold, whole and after the point.
      {"123456789012345678901234.5", "%f"},  {"0.12345678901234567890123456789", "%f"},
      {"18446744073709551615.75", "%f"},     {"-98765432109876543210e-30", "%f"},
  };
  for (const scan_case& c : cases) {
    float ours[3] = {-7, -7, -7}, theirs[3] = {-7, -7, -7};
    int r_ours = dialect(c.input, c.format, nullptr, &ours[0], &ours[1], &ours[2]);
    int r_theirs = sscanf(c.input, c.format, &theirs[0], &theirs[1], &theirs[2]);
    SCOPED_TRACE(std::string("format \"") + c.format + "\" on \"" + c.input + "\"");
    EXPECT_EQ(r_ours, r_theirs);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ours[i], theirs[i]) << "item " << i;
  }
  double d_ours = 0, d_theirs = 0;
  EXPECT_EQ(dialect("2.718281828459045", "%lf", nullptr, &d_ours), 1);
  sscanf("2.718281828459045", "%lf", &d_theirs);
  EXPECT_DOUBLE_EQ(d_ours, d_theirs);
  long double l_ours = 0, l_theirs = 0;
  EXPECT_EQ(dialect("1e300", "%Lf", nullptr, &l_ours), 1);
  sscanf("1e300", "%Lf", &l_theirs);
  EXPECT_DOUBLE_EQ((double)l_ours, (double)l_theirs);
}

// Many numbers in one gzip member: the inflater's buffer ends inside
// numbers, signs, exponents and white space, and every value, count and
// position must come out as from the plain file and as glibc reads them.
TEST(ScanfDialect, LongTextAcrossBufferRefills) {
  std::mt19937 rng(7);
  std::string text;
  const char* const forms[] = {"%.6f", "%.9g", "%g", "%.3e", "%.0f", "%.12f"};
  for (int i = 0; i < 6000; i++) {
    const float v = std::uniform_real_distribution<float>(-3000.0f, 3000.0f)(rng) / (float)(1 + (int)(rng() % 1000));
    char number[64];
    snprintf(number, sizeof number, forms[rng() % 6], v);
    text += number;
    text += " \t\n  "[rng() % 5] == ' ' ? " " : (rng() % 2 ? "\n" : "\t ");
    if (i % 97 == 0) text += std::to_string((int)(rng() % 100000) - 50000) + " ";
  }
  for (int gzipped = 0; gzipped < 2; gzipped++) {
    stream* s = open_text(text, gzipped);
    ASSERT_NE(s, nullptr);
    const char* at = text.c_str();
    for (int item = 0;; item++) {
      float ours = -7, theirs = -7;
      int n_ours = -1, n_theirs = -1;
      const int r_ours = vfs_scanf(s, "%f%n", &ours, &n_ours);
      const int r_theirs = sscanf(at, "%f%n", &theirs, &n_theirs);
      SCOPED_TRACE("item " + std::to_string(item) + (gzipped ? " of the gzip member" : " of the plain file"));
      ASSERT_EQ(r_ours, r_theirs);
      if (r_theirs != 1) break;
      ASSERT_EQ(ours, theirs);
      ASSERT_EQ(n_ours, n_theirs);
      at += n_theirs;
      ASSERT_EQ(vfs_tell(s), at - text.c_str());
    }
    vfs_close(s);
  }
}

TEST(ScanfDialect, TextAgreesWithGlibc) {
  const scan_case cases[] = {
      {"abcdef", "%3s"},        {"ab cd", "%s %s"},          {"5 x", "%*d%c"},       {"abcdef", "%3c"},
      {"abcd", "%[a-c]"},       {"hello world\nnext", "%[^\n]"}, {"]a]b", "%[]a]"},  {"ab]c", "%[^]]"},
      {"a-b", "%[-a]"},         {"a-b", "%[a-]"},            {"", "%[a]"},           {"b", "%[a]"},
      {"", "%c"},               {"  x", "%c"},               {"   ", "%s"},           {"x:y", "%[^:]:%s"},
      {"# note\nP6", " %1[#]%*[^\n]"}, {"P6\n", " %1[#]%*[^\n]"}, {"##x", "%1[#]%s"},
  };
  for (const scan_case& c : cases) {
    char ours[2][16], theirs[2][16];
    memset(ours, 'z', sizeof ours);
    memset(theirs, 'z', sizeof theirs);
    int r_ours = dialect(c.input, c.format, nullptr, ours[0], ours[1]);
    int r_theirs = sscanf(c.input, c.format, theirs[0], theirs[1]);
    SCOPED_TRACE(std::string("format \"") + c.format + "\" on \"" + c.input + "\"");
    EXPECT_EQ(r_ours, r_theirs);
    // Whole buffers: the stores, the terminators and nothing else.
    EXPECT_EQ(memcmp(ours, theirs, sizeof ours), 0) << std::string(ours[0], 16) << " / " << std::string(theirs[0], 16);
  }
}

// Where the dialect deliberately differs from the C library.
TEST(ScanfDialect, IntendedDifferences) {
  struct difference {
    const char* input;
    const char* format;
    int ours;      // result of the dialect
    int glibc;     // result of sscanf, for the record
    int first;     // first item stored by the dialect (-12345: untouched)
  };
  const difference cases[] = {
      // A literal that does not match gives -1 even after stores.
      {"1;2", "%d,%d", -1, 1, 1},
      {"1 2 3", "[ %d %d %d ]", -1, 0, -12345},
      // "%%" that does not match is a literal mismatch too.
      {"7", "%% %d", -1, 0, -12345},
      // "%i" on a bare "0x" is a matching failure, not the number 0.
      {"0x", "%i", 0, 1, -12345},
      // Letters the dialect does not know end the call.
      {"5", "%u", 0, 1, -12345},
  };
  for (const difference& c : cases) {
    int ours[3] = {-12345, -12345, -12345}, theirs[3];
    SCOPED_TRACE(std::string("format \"") + c.format + "\" on \"" + c.input + "\"");
    EXPECT_EQ(dialect(c.input, c.format, nullptr, &ours[0], &ours[1], &ours[2]), c.ours);
    EXPECT_EQ(sscanf(c.input, c.format, &theirs[0], &theirs[1], &theirs[2]), c.glibc);
    EXPECT_EQ(ours[0], c.first);
  }

  // "%x" skips no "0x": it reads the 0 and leaves the x.
  unsigned x = 7;
  std::string rest;
  EXPECT_EQ(dialect("0x1f", "%x", &rest, &x), 1);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(rest, "x1f");

  // "%f" is the only floating letter, and reads no hexadecimal, inf or nan.
  float f = -7;
  EXPECT_EQ(dialect("1.5", "%e", nullptr, &f), 0);
  EXPECT_EQ(dialect("1.5", "%g", nullptr, &f), 0);
  EXPECT_EQ(f, -7);
  EXPECT_EQ(dialect("0x10", "%f", &rest, &f), 1);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(rest, "x10");
  f = -7;
  EXPECT_EQ(dialect("inf", "%f", nullptr, &f), 0);
  EXPECT_EQ(dialect("nan", "%f", nullptr, &f), 0);
  EXPECT_EQ(f, -7);
  // "." alone reads 0.
  EXPECT_EQ(dialect(".", "%f", nullptr, &f), 1);
  EXPECT_EQ(f, 0);
  // The width counts what follows the sign.
  EXPECT_EQ(dialect("-1.234", "%3f", &rest, &f), 1);
  EXPECT_EQ(f, -1.2f);
  EXPECT_EQ(rest, "34");

  // "%c" needs all of its width; a short input is an input failure.
  char c[8] = "zzzzzzz";
  EXPECT_EQ(dialect("abc", "%5c", nullptr, c), -1);
  EXPECT_EQ(std::string(c, 3), "abc");
}

TEST(ScanfDialect, LeavesTheRightInputUnread) {
  struct left {
    const char* input;
    const char* format;
    int result;
    const char* rest;
  };
  const left cases[] = {
      {"12 x", "%d %d", 1, "x"},
      {"[1]", "(%d", -1, "[1]"},  // the different byte stays pushed back
      {"5 x", "%d", 1, " x"},
      {"0x1f", "%i", 1, ""},
      {"017", "%i", 1, ""},
      {"abcdef", "%3s", 1, "def"},
      {"1e", "%d", 1, "e"},
      {"1e+", "%f", 1, ""},   // an "e" with no digits adds nothing but is read
      {"2e5x", "%f", 1, "x"},
  };
  for (const left& c : cases) {
    int a[2] = {0, 0};
    std::string rest;
    SCOPED_TRACE(std::string("format \"") + c.format + "\" on \"" + c.input + "\"");
    EXPECT_EQ(dialect(c.input, c.format, &rest, &a[0], &a[1]), c.result);
    EXPECT_EQ(rest, c.rest);
  }
  // "%c" after a number reads the white space behind it.
  int n = 0;
  char ch = 0;
  EXPECT_EQ(dialect("5\tx", "%d%c", nullptr, &n, &ch), 2);
  EXPECT_EQ(ch, '\t');
}

TEST(ScanfDialect, PrefixedIntegersAndExponentEdges) {
  int i = 0;
  const struct {
    const char* input;
    int value;
  } ints[] = {{"0x1f", 31}, {"017", 15}, {"17", 17}};
  for (const auto& c : ints) {
    EXPECT_EQ(dialect(c.input, "%i", nullptr, &i), 1);
    EXPECT_EQ(i, c.value) << c.input;
  }
  float f = 0;
  const struct {
    const char* input;
    float value;
  } floats[] = {{"1.5e3", 1500}, {"-.25", -0.25f}, {"1e", 1}, {"0e99999", 0}, {"1e-99999999999", 0}};
  for (const auto& c : floats) {
    EXPECT_EQ(dialect(c.input, "%f", nullptr, &f), 1);
    EXPECT_EQ(f, c.value) << c.input;
  }
}

// Values past the caller's type are not stored; nothing overflows on the way.
TEST(ScanfDialect, NonFiniteValuesAreNotStored) {
  float f = -7;
  double d = -7;
  const char* huge_float[] = {"1e40", "-1e39", "1e99999999999999999999", "1e2147483648"};
  for (const char* input : huge_float) {
    EXPECT_EQ(dialect(input, "%f", nullptr, &f), 0) << input;
    EXPECT_EQ(f, -7) << input;
  }
  EXPECT_EQ(dialect("1e400", "%lf", nullptr, &d), 0);
  EXPECT_EQ(d, -7);
  EXPECT_EQ(dialect("1e20", "%lf", nullptr, &d), 1);
  EXPECT_EQ(d, 1e20);
  // Past the maximum but rounding down to it is finite, as glibc reads it;
  // halfway to the next power of two rounds up to infinity.
  struct edge {
    const char* input;
    int stored;
  } edges[] = {{"3.4028235e38", 1}, {"3.40282356e38", 1}, {"-3.40282356e38", 1}, {"3.4028236e38", 0}};
  for (const edge& e : edges) {
    f = -7;
    EXPECT_EQ(dialect(e.input, "%f", nullptr, &f), e.stored) << e.input;
    float want = -7;
    if (e.stored) {
      ASSERT_EQ(sscanf(e.input, "%f", &want), 1);
    }
    EXPECT_EQ(f, want) << e.input;
  }
  EXPECT_EQ(dialect("1.7976931348623158e308", "%lf", nullptr, &d), 1);
  EXPECT_EQ(d, DBL_MAX);
  d = -7;
  EXPECT_EQ(dialect("1.797693134862316e308", "%lf", nullptr, &d), 0);
  EXPECT_EQ(d, -7);
  // A mantissa of thousands of digits overflows even long double.
  std::string digits(6000, '9');
  long double l = -7;
  EXPECT_EQ(dialect(digits, "%Lf", nullptr, &l), 0);
  EXPECT_EQ(l, -7);
  // A stored value and then a non-finite one: the count so far.
  float g[2] = {-7, -7};
  EXPECT_EQ(dialect("2 1e50", "%f %f", nullptr, &g[0], &g[1]), 1);
  EXPECT_EQ(g[0], 2);
  EXPECT_EQ(g[1], -7);
}

TEST(ScanfDialect, StoresMatchTheArgumentSizes) {
  // Each store writes exactly its type's bytes.
  struct {
    short value;
    unsigned char guard[6];
  } s;
  memset(&s, 0xaa, sizeof s);
  EXPECT_EQ(dialect("70000", "%hd", nullptr, &s.value), 1);
  EXPECT_EQ(s.value, (short)4464);
  for (unsigned char g : s.guard) EXPECT_EQ(g, 0xaa);

  signed char tiny[4] = {9, 9, 9, 9};
  EXPECT_EQ(dialect("-3", "%hhd", nullptr, &tiny[1]), 1);
  EXPECT_EQ(tiny[0], 9);
  EXPECT_EQ(tiny[1], -3);
  EXPECT_EQ(tiny[2], 9);

  long wide = 0x5555555555555555L;
  EXPECT_EQ(dialect("-2", "%ld", nullptr, &wide), 1);
  EXPECT_EQ(wide, -2L);
  long long wider = 0;
  EXPECT_EQ(dialect("123", "%lld", nullptr, &wider), 1);
  EXPECT_EQ(wider, 123LL);

  // "%3s" stores three bytes and the terminator, no more.
  char text[8];
  memset(text, 'z', sizeof text);
  EXPECT_EQ(dialect("abcdef", "%3s", nullptr, text), 1);
  EXPECT_EQ(std::string(text, 5), std::string("abc\0z", 5));
  // A width too large to count saturates rather than wrapping around.
  int n = 0;
  EXPECT_EQ(dialect("77", "%99999999999999999999d", nullptr, &n), 1);
  EXPECT_EQ(n, 77);

  short consumed = -1;
  int v = 0;
  EXPECT_EQ(dialect("  12 ", "%d%hn", nullptr, &v, &consumed), 1);
  EXPECT_EQ(consumed, 4);
}

// Calls in a row on one stream, as the image readers skip comment lines.
TEST(ScanfDialect, CommentLinesOfImageHeaders) {
  stream* s = open_text("P6\n# made by hand\n#\n   # another\n12 34\n255\n");
  ASSERT_TRUE(s);
  char magic[3], hash[2];
  EXPECT_EQ(vfs_scanf(s, "%2s", magic), 1);
  EXPECT_STREQ(magic, "P6");
  int comments = 0, r;
  while ((r = vfs_scanf(s, " %1[#]%*[^\n]", hash)) == 1) comments++;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(comments, 3);
  int w = 0, h = 0, max = 0;
  EXPECT_EQ(vfs_scanf(s, "%d %d %d", &w, &h, &max), 3);
  EXPECT_EQ(w * 1000 + h, 12034);
  EXPECT_EQ(max, 255);
  // Past the end: the comment format and conversions give -1.
  EXPECT_EQ(vfs_scanf(s, " %1[#]%*[^\n]", hash), -1);
  EXPECT_EQ(vfs_scanf(s, "%d", &w), -1);
  vfs_close(s);
}

}  // namespace
