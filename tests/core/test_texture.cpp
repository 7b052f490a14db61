// The texture and image caches: lookups, level dropping and resampling,
// the border colour, animations and the generation purge, checked through
// what Mesa reports of the uploaded textures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/font.h"
#include "core/image.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/game.h"
#include "gl_test_context.h"
#include "tests/test_files.h"

namespace {

std::string tmp(const std::string& name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return std::string(t ? t : "/tmp") + "/" + name;
}

int sh(const std::string& cmd) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return system(("cd '" + std::string(t ? t : "/tmp") + "' && " + cmd).c_str());
}

void write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

GLint level_param(texture_id id, int level, GLenum what) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, id);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &v);
  return v;
}

GLint tex_param(texture_id id, GLenum what) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, id);
  glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
  return v;
}

// RGBA of texel (0, 0) of a level.
void texel(texture_id id, int level, unsigned char out[4]) {
  const int w = level_param(id, level, GL_TEXTURE_WIDTH), h = level_param(id, level, GL_TEXTURE_HEIGHT);
  std::string buf((size_t)w * h * 4, '\0');
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, &buf[0]);
  memcpy(out, buf.data(), 4);
}

}  // namespace

TEST(TextureSizes, LevelsDroppedWhileBothSidesAbove128) {
  struct {
    int w, h, drop, dropped;
  } cases[] = {{1024, 1024, 2, 2}, {256, 128, 2, 0}, {512, 128, 5, 0}, {512, 256, 3, 1},
               {2048, 2048, 10, 4}, {1024, 1024, 0, 0}, {64, 64, 3, 0}};
  for (auto& c : cases) EXPECT_EQ(tex_levels_to_drop(c.w, c.h, c.drop), c.dropped) << c.w << "x" << c.h;
}

TEST(TextureSizes, NearestResamplingToPowersOfTwo) {
  struct {
    int w, h, pw, ph;
  } cases[] = {{300, 200, 512, 256}, {3, 5, 4, 8}, {1, 129, 1, 256}, {64, 33, 64, 64}};
  for (auto& c : cases) {
    // Each texel holds its own coordinates, so the sampling is visible.
    std::string src((size_t)c.w * c.h * 3, '\0');
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        src[((size_t)y * c.w + x) * 3] = (char)(x & 255);
        src[((size_t)y * c.w + x) * 3 + 1] = (char)(y & 255);
        src[((size_t)y * c.w + x) * 3 + 2] = (char)((x >> 8) | ((y >> 8) << 4));
      }
    int w, h;
    uint8_t* out = tex_resample_pow2((const uint8_t*)src.data(), c.w, c.h, 3, &w, &h);
    ASSERT_EQ(w, c.pw);
    ASSERT_EQ(h, c.ph);
    for (int y = 0; y < h; y += 7)
      for (int x = 0; x < w; x += 5) {
        const int sx = x * c.w / w, sy = y * c.h / h;
        const uint8_t* p = out + ((size_t)y * w + x) * 3;
        ASSERT_EQ(p[0], sx & 255);
        ASSERT_EQ(p[1], sy & 255);
        ASSERT_EQ(p[2], (sx >> 8) | ((sy >> 8) << 4));
      }
    free(out);
  }
}

TEST(TextureSizes, BorderIsTheCommonestEdgeColour) {
  // 4 x 4: the edge is mostly (200, 40, 90) with some white; the inside,
  // which does not count, is black.
  uint8_t px[16 * 3];
  for (int k = 0; k < 16; k++) {
    const int x = k % 4, y = k / 4;
    const bool edge = x == 0 || y == 0 || x == 3 || y == 3;
    const uint8_t c[3] = {200, 40, 90};
    for (int i = 0; i < 3; i++) px[k * 3 + i] = edge ? (k == 1 || k == 2 ? 255 : c[i]) : 0;
  }
  float rgba[4];
  tex_border_colour(px, 4, 4, rgba);
  EXPECT_FLOAT_EQ(rgba[0], (200 * 7 / 255) / 7.0f);
  EXPECT_FLOAT_EQ(rgba[1], (40 * 7 / 255) / 7.0f);
  EXPECT_FLOAT_EQ(rgba[2], (90 * 7 / 255) / 7.0f);
  EXPECT_EQ(rgba[3], 0.0f);
}

namespace {

int cache_checks() {
  if (!gl_test::open_context(16, 16)) return 77;
  if (sh("ppmmake rgb:40/80/c0 1024 1024 | pnmtopng > big.png && cp big.png big2.png && cp big.png Big3.png"
         " && ppmmake red 256 128 | pnmtopng > wide.png && ppmmake blue 300 200 | pnmtopng > odd.png"
         " && ppmmake green 4 1 | pnmtopng > tiny.png && ppmmake white 8 8 | pnmtopng > wall-hrepeat.png"
         " && ppmmake white 8 8 | pnmtopng > gen1.png && cp gen1.png gen2.png && cp gen1.png gen3.png"
         " && ppmmake rgb:00/ff/00 6 8 > e1.ppm && ppmmake rgb:ff/00/00 2 8 > e2.ppm"
         " && pnmcat -lr e1.ppm e2.ppm | pnmtopng > edge.png") != 0)
    return 2;
  texture_detail_drop = 2;
  // Two levels dropped from 1024; 256 x 128 keeps every level.
  texture_id big = tex_get(tmp("big.png").c_str());
  if (!big || level_param(big, 0, GL_TEXTURE_WIDTH) != 256) return 3;
  texture_id wide = tex_get(tmp("wide.png").c_str());
  if (level_param(wide, 0, GL_TEXTURE_WIDTH) != 256 || level_param(wide, 8, GL_TEXTURE_WIDTH) != 1) return 4;
  // "!" after the plain name: the first, reduced load; the other order
  // gives the full texture to both.
  texture_id reduced = tex_get(tmp("big2.png").c_str());
  if (tex_get(("!" + tmp("big2.png")).c_str()) != reduced) return 5;
  texture_id full = tex_get(("!" + tmp("Big3.png")).c_str());
  if (level_param(full, 0, GL_TEXTURE_WIDTH) != 1024 || tex_get(tmp("Big3.png").c_str()) != full) return 6;
  // The case-insensitive hit, with its warning.
  if (tex_get(tmp("BIG3.png").c_str()) != full) return 7;
  const std::string log = gl_test::log_text();
  if (log.find("Warning: case mismatch on '" + tmp("BIG3.png") + "'") == std::string::npos) return 8;
  if (tex_name_of(full) != tmp("Big3.png")) return 9;
  // 300 x 200 goes up as 512 x 256 (kept whole by "!") and is reported.
  texture_id odd = tex_get(("!" + tmp("odd.png")).c_str());
  if (level_param(odd, 0, GL_TEXTURE_WIDTH) != 512 || level_param(odd, 0, GL_TEXTURE_HEIGHT) != 256) return 10;
  if (gl_test::log_text().find("Warning: Non power of 2 texture '" + tmp("odd.png") + "'") == std::string::npos)
    return 11;
  // 4 x 1 RGB: levels 4x1, 2x1, 1x1 and their bytes.
  const unsigned long before = tex_memory_bytes;
  texture_id tiny = tex_get(tmp("tiny.png").c_str());
  if (tex_memory_bytes - before != (4 + 2 + 1) * 3) return 12;
  if (level_param(tiny, 1, GL_TEXTURE_WIDTH) != 2 || level_param(tiny, 2, GL_TEXTURE_WIDTH) != 1 ||
      level_param(tiny, 2, GL_TEXTURE_HEIGHT) != 1)
    return 13;
  // Wrapping from the name.
  texture_id wall = tex_get(tmp("wall-hrepeat.png").c_str());
  if (tex_param(wall, GL_TEXTURE_WRAP_S) != GL_REPEAT || tex_param(wall, GL_TEXTURE_WRAP_T) != GL_CLAMP_TO_EDGE)
    return 14;
  if (tex_param(tiny, GL_TEXTURE_WRAP_S) != GL_CLAMP_TO_EDGE) return 15;
  // RGB border: the commonest edge colour, transparent.
  texture_id edge = tex_get(tmp("edge.png").c_str());
  float border[4];
  glBindTexture(GL_TEXTURE_2D, edge);
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  if (border[0] != 0.0f || border[1] != 1.0f || border[2] != 0.0f || border[3] != 0.0f) return 16;
  if (tex_get(tmp("missing.png").c_str()) != 0) return 17;

  // The image cache drops first (300 x 200 to 150 x 100), then resamples.
  uint8_t *p1, *p2;
  int w, h;
  if (!img_get(tmp("odd.png").c_str(), &p1, &w, &h) || w != 256 || h != 128) return 18;
  if (!img_get(tmp("ODD.png").c_str(), &p2, &w, &h) || p1 != p2) return 19;
  if (p1[0] != 0 || p1[2] != 255 || p1[3] != 255) return 20;

  // The purge: everything so far is permanent (generation 0).
  tex_generation = 1;
  texture_id g1 = tex_get(tmp("gen1.png").c_str()), g2 = tex_get(tmp("gen2.png").c_str());
  uint8_t* i1;
  img_get(tmp("gen1.png").c_str(), &i1, &w, &h);
  tex_generation = 2;
  if (tex_get(tmp("gen1.png").c_str()) != g1) return 21;  // used again: kept
  texture_id g3 = tex_get(tmp("gen3.png").c_str());
  const int count = texture_cache.count;
  tex_purge();
  if (texture_cache.count != count - 1) return 22;
  if (glIsTexture(g2) || tex_name_of(g2)) return 23;
  if (!glIsTexture(g1) || !glIsTexture(g3) || !glIsTexture(big) || !glIsTexture(odd)) return 24;
  if (img_name_of(i1) || !img_name_of(p1)) return 25;
  // Order is kept.
  texture_entry** e = (texture_entry**)texture_cache.data;
  if (e[texture_cache.count - 1]->id != g3 || e[texture_cache.count - 2]->id != g1) return 26;
  return glGetError() == GL_NO_ERROR ? 0 : 27;
}

int anim_checks() {
  if (!gl_test::open_context(16, 16)) return 77;
  // The frames are data names: they lie in the data folder.
  if (sh("mkdir -p seqdata && cd seqdata && ppmmake red 4 2 | pnmtopng > seq-a0.png && "
         "ppmmake rgb:00/ff/00 4 2 | pnmtopng > seq-a1.png && ppmmake blue 4 2 | pnmtopng > seq-a2.png && "
         "ppmmake blue 8 2 | pnmtopng > seq-a3.png && cp seq-a0.png ../a0.png") != 0)
    return 2;
  setenv("KV_HOME", tmp("seqdata").c_str(), 1);
  const std::string frames = "PNG @seq-a0.png  \nPNG @seq-a1.png\nPNG @seq-a2.png\n";
  write_text(tmp("loop.seq"), "ANIM1\n3 3 4 1\n0 1 2\n" + frames);
  write_text(tmp("once.seq"), "ANIM1\n3 3 4 0\n0 1 2\n" + frames);
  texture_id loop = tex_get(tmp("loop.seq").c_str()), once = tex_get(tmp("once.seq").c_str());
  if (!loop || !once || anim_cache.count != 2) return 3;
  // Every level, down to 1 x 1 of the 4 x 2 images.
  auto shows = [](texture_id id, int r, int g, int b) {
    for (int level = 0; level < 3; level++) {
      unsigned char c[4];
      texel(id, level, c);
      if (c[0] != r || c[1] != g || c[2] != b) return false;
    }
    return true;
  };
  if (!shows(loop, 255, 0, 0)) return 4;
  tex_anim_restart(loop, 100);
  tex_anim_restart(once, 100);
  tex_animate(105);
  if (!shows(loop, 0, 255, 0) || !shows(once, 0, 255, 0)) return 5;
  tex_animate(112);
  if (!shows(loop, 255, 0, 0) || !shows(once, 0, 0, 255)) return 6;
  tex_animate(1000);
  if (!shows(once, 0, 0, 255)) return 7;
  // Paused: stays; a negative tick does nothing.
  tex_anim_pause(loop);
  tex_animate(105);
  if (!shows(loop, 255, 0, 0)) return 8;
  tex_anim_restart(loop, 0);
  tex_animate(-4);
  if (!shows(loop, 255, 0, 0)) return 9;

  // Damaged files fail without sizing anything by their counts.
  const int before = anim_cache.count;
  write_text(tmp("huge.seq"), "ANIM1\n2000000000 2000000000 1 1\n0\n");
  write_text(tmp("index.seq"), "ANIM1\n2 1 1 1\n0 5\n" + frames);
  write_text(tmp("short.seq"), "ANIM1\n2 2 1 1\n0\n");
  write_text(tmp("size.seq"), "ANIM1\n1 2 1 1\n0\nPNG @seq-a0.png\nPNG @seq-a3.png\n");
  write_text(tmp("gone.seq"), "ANIM1\n1 1 1 1\n0\nPNG @seq-nothing.png\n");
  write_text(tmp("word.seq"), "ANIM1\n1 1 1 1\n0\nJPG x\n");
  write_text(tmp("eof.seq"), "ANIM1\n1 1 1 1\n0\nPNG");
  // A frame name that leaves the data is refused, though the file is there;
  // so is one without "@" that only the working folder holds.
  write_text(tmp("path.seq"), "ANIM1\n1 1 1 1\n0\nPNG " + tmp("a0.png") + "\n");
  write_text(tmp("up.seq"), "ANIM1\n1 1 1 1\n0\nPNG @../a0.png\n");
  write_text(tmp("here.seq"), "ANIM1\n1 1 1 1\n0\nPNG a0.png\n");
  char* working = getcwd(nullptr, 0);
  if (!working || chdir(tmp("").c_str()) != 0) return 21;
  for (const char* name : {"huge.seq", "index.seq", "short.seq", "size.seq", "gone.seq", "word.seq", "eof.seq",
                           "path.seq", "up.seq", "here.seq"})
    if (tex_get(tmp(name).c_str()) != 0) return 10;
  if (anim_cache.count != before) return 11;
  // A name without "@" is a data name all the same.
  write_text(tmp("plain.seq"), "ANIM1\n1 1 1 1\n0\nPNG seq-a1.png\n");
  const texture_id plain = tex_get(tmp("plain.seq").c_str());
  if (chdir(working) != 0) return 21;
  free(working);
  if (!plain || !shows(plain, 0, 255, 0)) return 22;
  const std::string log = gl_test::log_text();
  if (log.find("Width/height mismatch reading .seq") == std::string::npos) return 12;
  if (log.find("Can't read @seq-nothing.png") == std::string::npos) return 13;
  if (log.find("Can't read " + tmp("a0.png")) == std::string::npos) return 19;
  if (log.find("Can't read @../a0.png") == std::string::npos) return 20;
  if (log.find("Can't read a0.png") == std::string::npos) return 23;
  if (log.find("Error reading .seq frame 0") == std::string::npos) return 14;
  if (log.find("EOF while reading .seq") == std::string::npos) return 15;

  // The purge drops an animation whose texture went.
  tex_generation = 1;
  texture_id later = tex_get(tmp("once.seq").c_str());  // permanent: a hit
  if (later != once) return 16;
  write_text(tmp("track.seq"), "ANIM1\n1 1 4 1\n0\n" + frames);
  texture_id track = tex_get(tmp("track.seq").c_str());
  tex_generation = 2;
  tex_purge();
  if (anim_cache.count != 3 || glIsTexture(track)) return 17;
  return glGetError() == GL_NO_ERROR ? 0 : 18;
}

int plate_checks() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 5;
  if (!gl_test::open_context(16, 16)) return 77;
  font_read_sheet(&font_numbers, "@numbers.png", "0123456789");
  texture_id id = tex_make_text_texture("12", 128, 128);
  if (!id || tex_name_of(id)) return 2;
  // The rim of every level is transparent white; the digits are inked
  // inside it.
  for (int level = 0; level < 8; level++) {
    unsigned char c[4];
    texel(id, level, c);
    if (c[0] != 255 || c[1] != 255 || c[2] != 255 || c[3] != 0) return 3;
  }
  std::string level0((size_t)128 * 128 * 4, '\0');
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, &level0[0]);
  int inked = 0;
  for (size_t k = 0; k < level0.size(); k += 4) inked += (unsigned char)level0[k + 3] > 128;
  if (inked < 500) return 4;
  tex_delete(id);
  font_free(&font_numbers);
  return glGetError() == GL_NO_ERROR ? 0 : 6;
}

}  // namespace

// A texture file that is there but is no image, or is cut short, is named
// in the log with what is wrong, and only there: the screen has none of
// it. A missing one stays quiet without --debug.
int damaged_checks() {
  if (!gl_test::open_context(16, 16)) return 77;
  if (sh("ppmmake red 16 16 | pnmtopng > whole.png && head -c 60 whole.png > cut.png"
         " && printf 'Q7 4 4\\n0123456789' > cut.q7 && printf 'just words' > words.png") != 0)
    return 2;
  debug_level = 0;
  msg_log_clear();
  for (const char* name : {"cut.png", "cut.q7", "words.png", "missing.png"})
    if (tex_get(tmp(name).c_str())) return 3;
  uint8_t* px;
  int w, h;
  if (img_get(tmp("words.png").c_str(), &px, &w, &h)) return 4;
  if (msg_log.next != 0) return 10;
  const std::string log = gl_test::log_text();
  struct {
    const char* name;
    const char* why;
  } expected[] = {{"cut.png", "damaged PNG data"}, {"cut.q7", "damaged Q7 data"}, {"words.png", "not an image"}};
  int check = 5;
  for (auto& e : expected) {
    if (log.find("Can't read texture '" + tmp(e.name) + "': " + e.why) == std::string::npos) return check;
    check++;
  }
  if (log.find("Can't read image '" + tmp("words.png") + "': damaged, or not an image") == std::string::npos) return 8;
  if (log.find("missing.png") != std::string::npos) return 9;
  return 0;
}

// A texture file as long as its cap and a byte longer, its last sample at
// the last byte: a P3 with comment lines in its header and an animation
// with blanks in its sequence before a Q7 frame. At the cap each loads; a
// byte past it the last sample is cut, so the texture is damaged, with a
// line in the log for the cut.
int byte_cap_checks() {
  if (!gl_test::open_context(16, 16)) return 77;
  const struct {
    const char* name;
    std::string head, tail;
    bool comments;  // else blanks
  } files[] = {{"capped_p3", "P3\n", "1 1 255\n1 2 3", true},
               {"capped_anim", "ANIM1\n1 1 1 0\n0", "\nQ7 2 2\n0123456789abcdef", false}};
  int check = 2;
  std::vector<std::string> made;
  for (const auto& f : files)
    for (int64_t size : {(int64_t)CAP_PICTURE_FILE_BYTES, (int64_t)CAP_PICTURE_FILE_BYTES + 1}) {
      const std::string path = tmp(f.name + std::to_string(size));
      const size_t fill = (size_t)size - f.head.size() - f.tail.size();
      write_text(path, f.head + (f.comments ? comment_lines(fill) : std::string(fill, ' ')) + f.tail);
      const bool past = size > CAP_PICTURE_FILE_BYTES;
      if ((tex_get(path.c_str()) != 0) == past) return check;
      const std::string told = "'" + path + "' holds " + std::to_string(size) + " bytes, more than the";
      if ((gl_test::log_text().find(told) != std::string::npos) != past) return check + 1;
      // Kept to the end: a file made in its place could get its inode, which
      // the cache knows.
      made.push_back(path);
      check += 2;
    }
  for (const std::string& path : made) unlink(path.c_str());
  return 0;
}

// Images read ahead on worker threads leave the image cache, its pixels
// and its messages as the plain lookups make them: resampled and dropped
// levels, alpha, Q7, "!" names, a case mismatch, damaged and missing files,
// custom levels that warn, and a name read ahead that nobody asks for.
int prepare_checks() {
  if (sh("mkdir -p ahead && cd ahead && ppmmake rgb:10/80/f0 300 200 | pnmtopng > odd.png && "
         "convert -size 512x512 gradient:red-blue big.png && "
         "convert -size 64x64 xc:'rgba(10,200,30,0.5)' PNG32:alpha.png && "
         "convert -size 64x100 xc:gray -set comment '[mip_custom]' PNG24:custom100.png && "
         "convert -size 64x64 xc:'rgb(10,20,30)' \\( -size 64x32 xc:'rgb(200,100,50)' \\) -append "
         "-set comment '[mip_custom]' PNG24:custom.png && "
         "head -c 60 odd.png > cut.png && printf 'Q7 2 2\\n0123456789abcdef' > small.q7") != 0)
    return 2;
  const std::string dir = tmp("ahead") + "/";
  const std::vector<std::string> asked = {
      dir + "odd.png", dir + "big.png",    "!" + dir + "big.png", dir + "alpha.png",       dir + "ODD.png",
      dir + "cut.png", dir + "missing.png", dir + "small.q7",      dir + "custom100.png", dir + "custom.png",
      dir + "odd.png"};
  std::vector<std::string> listed = asked;
  listed.push_back(dir + "unasked.png");
  if (sh("cp ahead/alpha.png ahead/unasked.png") != 0) return 3;
  struct outcome {
    std::vector<std::string> results, messages;
    int cached, read_ahead;
  };
  auto run = [&](bool read_ahead) {
    outcome o;
    msg_log_clear();
    tex_generation++;
    std::vector<const char*> names;
    for (const std::string& n : listed) names.push_back(n.c_str());
    img_prepared ahead;
    if (read_ahead) img_prepare(&ahead, names.data(), (int)names.size());
    o.read_ahead = 0;
    for (const img_prepared_image& p : ahead.images) o.read_ahead += p.pixels != nullptr;
    for (const std::string& n : asked) {
      uint8_t* px = nullptr;
      int w = 0, h = 0;
      const int ok = img_get_prepared(read_ahead ? &ahead : nullptr, n.c_str(), &px, &w, &h);
      std::string r = n + " " + std::to_string(ok) + " " + std::to_string(w) + "x" + std::to_string(h);
      if (ok) r.append((const char*)px, img_chain_pixels(w, h) * 4);
      o.results.push_back(r);
    }
    img_drop_prepared(&ahead);
    for (int i = 0; i < msg_log.next; i++) o.messages.push_back(msg_log.lines[i]);
    o.cached = image_cache.count;
    // Stale from here on: the purge empties the cache for the next run.
    tex_generation++;
    tex_purge();
    return o;
  };
  const outcome plain = run(false);
  if (image_cache.count != 0) return 4;
  const outcome read_ahead = run(true);
  if (plain.results != read_ahead.results) return 5;
  if (plain.messages != read_ahead.messages) return 6;
  if (plain.cached != read_ahead.cached || plain.cached != 6) return 7;
  // On screen the case mismatch and the custom levels' height; the damaged
  // file in the log, once for each run.
  if (plain.messages.size() != 2) return 8;
  const std::string log = gl_test::log_text(), damaged = "Can't read image '" + dir + "cut.png': damaged";
  const size_t first = log.find(damaged);
  if (first == std::string::npos || log.find(damaged, first + 1) == std::string::npos) return 10;
  // Both levels of big.png, odd, alpha, custom and unasked; neither the Q7
  // file, nor the files that are damaged, missing or warn.
  if (read_ahead.read_ahead != 6) return 9;
  return 0;
}

// Pictures past the bounds fail as damaged ones do, at once on their
// header: nothing cached, nothing on screen but the messages of a .seq
// frame, the log saying why. The 2049 x 2049 PNG from netpbm is 2 KB.
int picture_bound_checks() {
  if (!gl_test::open_context(16, 16)) return 77;
  if (sh("mkdir -p bounds && cd bounds && pbmmake -white 2049 2049 | pnmtopng > huge.png"
         " && pbmmake -white 2048 1 | pnmtopng > strip.png && pbmmake -white 2048 2048 | pnmtopng > square.png && ppmmake red 16 16 | pnmtopng > a.png"
         " && cp a.png b.png && cp a.png c.png && cp a.png d.png") != 0)
    return 2;
  write_text(tmp("bounds/huge.seq"), "ANIM1\n1 1 1 1\n0\nPNG @huge.png\n");
  write_text(tmp("bounds/tall.seq"), "ANIM1\n1 1 1 1\n0\nQ7 1 2049\n" + std::string(2049 * 4, '\x01'));
  setenv("KV_HOME", tmp("bounds").c_str(), 1);
  msg_log_clear();
  const int textures = texture_cache.count, images = image_cache.count, anims = anim_cache.count;
  for (const char* name : {"@huge.png", "!@huge.png", "@huge.seq", "@tall.seq"})
    if (tex_get(name)) return 3;
  uint8_t* px;
  int w, h;
  if (img_get("@huge.png", &px, &w, &h)) return 4;
  // Known to fail in this generation: not read ahead, nor read again.
  img_prepared ahead;
  const char* listed[] = {"!@huge.png"};
  img_prepare(&ahead, listed, 1);
  if (!ahead.images.empty()) return 5;
  if (img_get_prepared(&ahead, "!@huge.png", &px, &w, &h)) return 6;
  img_drop_prepared(&ahead);
  font sheet{};
  if (font_read_sheet(&sheet, "@huge.png", "0123456789") || sheet.pixels) return 7;
  if (texture_cache.count != textures || image_cache.count != images || anim_cache.count != anims) return 8;
  // Only the .seq frames' own messages reach the screen.
  if (msg_log.next != 2 || strcmp(msg_log.lines[0], "Can't read @huge.png") ||
      strcmp(msg_log.lines[1], "Error reading .seq frame 0"))
    return 9;
  const std::string log = gl_test::log_text();
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  };
  if (count("Can't read texture '@huge.png': 2049x2049 is more than 2048 a side\n") != 1) return 10;
  if (count("Can't read texture '@huge.seq': 2049x2049 is more than 2048 a side\n") != 1) return 11;
  if (count("Can't read texture '@tall.seq': 1x2049 is more than 2048 a side\n") != 1) return 12;
  if (count("Can't read image '@huge.png': 2049x2049 is more than 2048 a side\n") != 1) return 13;
  if (count("Can't read glyph sheet @huge.png: 2049x2049 is more than 2048 a side\n") != 1) return 14;
  // 2048 a side is still a picture.
  texture_id strip = tex_get("@strip.png");
  if (!strip || level_param(strip, 0, GL_TEXTURE_WIDTH) != 2048) return 15;

  // All pictures together: a record standing for the rest of the caches
  // leaves room for two and a half 16 x 16 images. Read ahead or not, the
  // first two asked for fit and the third is refused, and so is a texture.
  const size_t cost = img_picture_cost(16, 16);
  texture_entry* filler = (texture_entry*)mem_alloc(sizeof(texture_entry) + 8);
  filler->id = 0;
  filler->generation = 0;
  filler->bytes = 0;
  strcpy(filler->name, "filler");
  array_append(&texture_cache, &filler);
  auto run = [&](bool read_ahead) {
    tex_generation++;
    filler->bytes = 0;
    filler->bytes = (uint32_t)((size_t)CAP_PICTURE_BYTES - tex_picture_bytes() - 2 * cost - cost / 2);
    img_prepared later;
    const char* names[] = {"@a.png", "@b.png"};
    if (read_ahead) img_prepare(&later, names, 2);
    std::string outcome;
    for (const img_prepared_image& p : later.images) outcome += p.pixels ? "read " : "left ";
    for (const char* name : {"@c.png", "@a.png", "@b.png"})
      outcome += std::to_string(img_get_prepared(read_ahead ? &later : nullptr, name, &px, &w, &h));
    img_drop_prepared(&later);
    outcome += tex_get("@d.png") ? " d" : " no d";
    tex_generation++;
    tex_purge();
    return outcome;
  };
  const int shown = msg_log.next;
  if (run(false) != "110 no d") return 16;
  // Both are read ahead within their shares; b is refused on its lookup.
  if (run(true) != "read read 110 no d") return 17;
  if (msg_log.next != shown) return 18;
  const std::string after = gl_test::log_text();
  for (const char* line : {"Can't read image '@b.png': 16x16 would take the pictures held past 256 MiB\n",
                           "Can't read texture '@d.png': 16x16 would take the pictures held past 256 MiB\n"}) {
    size_t first = after.find(line);
    if (first == std::string::npos || after.find(line, first + 1) == std::string::npos) return 19;
  }
  // The bound is a few hundred MB: beside 240 MiB already held, one more
  // picture at the side limit (22 MB) is refused on its header.
  filler->bytes = 0;
  filler->bytes = (uint32_t)(((size_t)240 << 20) - tex_picture_bytes());
  if (tex_get("@square.png")) return 21;
  if (gl_test::log_text().find("Can't read texture '@square.png': 2048x2048 would take the pictures held past "
                               "256 MiB\n") == std::string::npos)
    return 22;
  return glGetError() == GL_NO_ERROR ? 0 : 20;
}

// Both caches key by the file a name resolves to: a link, a path and a
// data name of one file share one record; a damaged file named by many
// (billboards, decals) is read once in a generation, and again in the
// next, after the purge.
int file_key_checks() {
  if (!gl_test::open_context(16, 16)) return 77;
  if (sh("mkdir -p keyed && cd keyed && ppmmake red 8 8 | pnmtopng > good.png && ln -s good.png link.png"
         " && ppmmake blue 2048 2048 | pnmtopng > full.png && head -c $(($(stat -c %s full.png) - 12)) full.png"
         " > damaged.png && rm full.png") != 0)
    return 2;
  setenv("KV_HOME", tmp("keyed").c_str(), 1);
  const std::string path = tmp("keyed/good.png");
  const int textures = texture_cache.count, images = image_cache.count;
  tex_generation = 7;
  texture_id id = tex_get("@good.png");
  if (!id || tex_get("@link.png") != id || tex_get(path.c_str()) != id || tex_get("!@link.png") != id) return 3;
  if (texture_cache.count != textures + 1) return 4;
  uint8_t *p1, *p2, *p3;
  int w, h;
  if (!img_get("@link.png", &p1, &w, &h) || !img_get(path.c_str(), &p2, &w, &h) || !img_get("@good.png", &p3, &w, &h))
    return 5;
  if (p1 != p2 || p1 != p3 || image_cache.count != images + 1) return 6;
  // Other spellings of a damaged file join its failure.
  const char* damaged[] = {"@damaged.png", "@DAMAGED.png", "!@damaged.png"};
  auto count = [](const std::string& text) {
    const std::string log = gl_test::log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  };
  for (int generation = 1; generation <= 2; generation++) {
    for (int k = 0; k < 200; k++) {
      if (tex_get(damaged[k % 3])) return 7;
      if (img_get(damaged[k % 3], &p1, &w, &h)) return 8;
    }
    if (count("Can't read texture '@damaged.png': damaged PNG data") != generation) return 9;
    if (count("Can't read image '@damaged.png': damaged") != generation) return 10;
    tex_generation++;
    tex_purge();
  }
  // The good file's records went with the purge; a new load is one again.
  if (texture_cache.count != textures || image_cache.count != images) return 11;
  if (!tex_get("@link.png") || tex_get("@good.png") != tex_get("@link.png")) return 12;
  return glGetError() == GL_NO_ERROR ? 0 : 13;
}

TEST(TextureCache, LookupsLevelsPurge) { GL_TEST_IN_CHILD(cache_checks); }
TEST(TextureCache, OneRecordPerFileFailuresOncePerGeneration) { GL_TEST_IN_CHILD(file_key_checks); }
TEST(TextureCache, PicturesPastTheBoundsAreRefused) { GL_TEST_IN_CHILD(picture_bound_checks); }
TEST(TextureCache, ImagesReadAheadChangeNothing) { GL_TEST_IN_CHILD(prepare_checks); }
TEST(TextureCache, AnimationsAndDamagedSeqFiles) { GL_TEST_IN_CHILD(anim_checks); }
TEST(TextureCache, NumberPlateDigitsInsideAClearRim) { GL_TEST_IN_CHILD(plate_checks); }
TEST(TextureCache, DamagedFilesAreNamedInTheLog) { GL_TEST_IN_CHILD(damaged_checks); }
TEST(TextureCache, FilesAreReadUpToTheirByteCap) { GL_TEST_IN_CHILD(byte_cap_checks); }
