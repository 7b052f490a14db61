// The worst file within the caps, for every kind of outside input the game
// reads: each row writes the most hostile file it can within core/caps.h
// (the largest count at the cap, gzip where the game reads ".gz", repeated
// names, letter-case spellings, missing or damaged targets, everything on
// one spot) into a scratch home folder of its own, over the starter data,
// and times the load and the first use (a race second, a drawn frame, a
// composed ground tile, a brush step, a final result...) beside the same
// figures for the plain starter track. Every row, and every plain figure,
// runs in a child process of its own, so no cache or memory is shared;
// peak memory is the child's VmHWM after each step.
//
// Each row's figures are medians: the plain and the worst child run in
// turn several times (plain, worst, worst, plain, ...), so both meet the
// same moments of a machine that others share, and one slow moment moves
// neither median. Within a child the use's rounds are a median too.
//
// The budget: a load within 1 s and 300 MB of the plain one, a use within
// 1.5 times the plain one (a row may have a budget of its own, with its
// reason beside it in the table) or within 2 ms of it (below that the
// ratio is the clock's noise). The program exits 1 when any row is past
// it; a row that crashes, or that is stopped at the time limit or at 4 GB,
// is past it too, and is not run again.
//
// Usage: bench_worst_case [--timeout SECONDS] [--runs N] [--keep] [--list] [ROW...]
//   (default: every row; 20 s a child; 7 runs of each child; data from
//   game/ beside the program; --keep leaves each child's scratch folder,
//   its log among them)
#include <GL/gl.h>
#include <malloc.h>
#include <ode/ode.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_gl.h"
#include "bench/bench_util.h"
#include "bike/riding_line.h"
#include "bike/shapes.h"
#include "core/caps.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/util.h"
#include "core/vfs.h"
#include "editor/editor.h"
#include "editor/editor_session.h"
#include "editor/editor_state.h"
#include "game/config.h"
#include "game/esound.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/input_routing.h"
#include "game/menu.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/riding_lines_file.h"
#include "game/scene.h"
#include "game/scene_race.h"
#include "platform/norl.h"
#include "tests/bike/race_harness.h"
#include "tests/game/race_server.h"
#include "track/ground_texture.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// ---- what a child reports

enum { STATUS_OK = 0, STATUS_FAILED = 1, STATUS_TIMEOUT = 2, STATUS_CRASHED = 3 };

enum { PHASE_STAGE = 0, PHASE_LOAD = 1, PHASE_USE = 2, PHASE_DONE = 3 };

struct figures {
  int status = STATUS_OK;
  int phase = PHASE_STAGE;
  double load_s = 0, load_mb = 0;  // the load's seconds; peak MB when it ended
  double use_s = 0, use_mb = 0;    // the use's seconds (median of its rounds); peak MB after it
  double first_use_s = 0;          // the first round of the use alone
  char use[32] = "";               // what the use is
  char note[200] = "";             // what the file held, and what went wrong
};

double peak_mb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atof(line + 6);
  fclose(f);
  return kb / 1024;
}

// ---- the child's scratch folders: the starter data beside the program,
// and a home folder whose files stand in front of it (the data index
// takes the home folder's file of a name first)

std::string home_folder;
bool keep_folders = false;

std::string home_path(const std::string& name) { return home_folder + name; }

void write_bytes(const std::string& path, const void* bytes, size_t size) {
  vfs_make_dirs(path.c_str());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes, 1, size, f);
  fclose(f);
}

void put_file(const std::string& name, const std::string& text) { write_bytes(home_path(name), text.data(), text.size()); }

// A gzip file at the best compression: the smallest file for its content.
void put_gz(const std::string& name, const std::string& text) {
  const std::string path = home_path(name) + ".gz";
  vfs_make_dirs(path.c_str());
  gzFile g = gzopen(path.c_str(), "wb9");
  if (!g) return;
  for (size_t at = 0; at < text.size(); at += 1 << 20)
    gzwrite(g, text.data() + at, (unsigned)std::min<size_t>(1 << 20, text.size() - at));
  gzclose(g);
}

// A gzip file of the text and then empty deflate blocks (five bytes each,
// stored and empty) to size bytes: they inflate to nothing, so a bound on
// what a member inflates to says nothing of what reading it costs.
void put_gz_empty_blocks(const std::string& name, const std::string& text, int64_t size) {
  const std::string path = home_path(name) + ".gz";
  vfs_make_dirs(path.c_str());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  z_stream z;
  memset(&z, 0, sizeof z);
  deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(1 << 16);
  auto pump = [&](int flush) {
    do {
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      deflate(&z, flush);
      fwrite(out.data(), 1, out.size() - z.avail_out, f);
    } while (z.avail_out == 0);
  };
  z.next_in = (Bytef*)text.data();
  z.avail_in = (uInt)text.size();
  pump(Z_SYNC_FLUSH);  // byte-aligned: the empty blocks go in between
  std::string blocks;
  for (int i = 0; i < (1 << 20) / 5; i++) blocks.append("\0\0\0\xff\xff", 5);
  for (int64_t at = ftello(f); at + (int64_t)blocks.size() + 64 < size; at += (int64_t)blocks.size())
    fwrite(blocks.data(), 1, blocks.size(), f);
  pump(Z_FINISH);
  deflateEnd(&z);
  fclose(f);
}

// The same, with the content given by a generator a block at a time, for
// contents too large to hold (pictures of a lying size).
void put_gz_stream(const std::string& name, const std::function<bool(std::string*)>& next_block) {
  const std::string path = home_path(name) + ".gz";
  vfs_make_dirs(path.c_str());
  gzFile g = gzopen(path.c_str(), "wb9");
  if (!g) return;
  std::string block;
  while (next_block(&block)) {
    if (!block.empty()) gzwrite(g, block.data(), (unsigned)block.size());
    block.clear();
  }
  gzclose(g);
}

std::string file_text(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// The starter track's own file of that name.
std::string starter_file(const std::string& name) { return file_text(bench_game_dir() + "/rabbithill/" + name); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// ---- PNG pictures written by hand, so a damaged one can be made

void png_chunk(std::string* out, const char* type, const std::string& data) {
  const uint32_t n = (uint32_t)data.size();
  const unsigned char len[4] = {(unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8),
                                (unsigned char)n};
  out->append((const char*)len, 4);
  std::string body = std::string(type, 4) + data;
  out->append(body);
  const uint32_t crc = (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size());
  const unsigned char c[4] = {(unsigned char)(crc >> 24), (unsigned char)(crc >> 16), (unsigned char)(crc >> 8),
                              (unsigned char)crc};
  out->append((const char*)c, 4);
}

// A width x height picture of one colour (depth bits a channel, colour type
// as PNG numbers it), whole or without its IEND and with its last rows cut.
std::string png_picture(int width, int height, int depth, int colour_type, bool damaged) {
  const int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
  const size_t row = 1 + (size_t)width * channels * depth / 8;
  std::string raw((size_t)row * height, '\0');
  for (int y = 0; y < height; y++)
    for (size_t k = 1; k < row; k++) raw[(size_t)y * row + k] = (char)0x60;
  uLongf size = compressBound((uLong)raw.size());
  std::string packed(size, '\0');
  compress2((Bytef*)packed.data(), &size, (const Bytef*)raw.data(), (uLong)raw.size(), 9);
  packed.resize(size);
  if (damaged) packed.resize(packed.size() * 3 / 4);
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr(13, '\0');
  for (int k = 0; k < 4; k++) ihdr[k] = (char)(width >> (24 - 8 * k)), ihdr[4 + k] = (char)(height >> (24 - 8 * k));
  ihdr[8] = (char)depth;
  ihdr[9] = (char)colour_type;
  png_chunk(&out, "IHDR", ihdr);
  png_chunk(&out, "IDAT", packed);
  if (!damaged) png_chunk(&out, "IEND", "");
  return out;
}

// ---- the game set up as start-up sets it

norl_window* window = nullptr;
const int FRAME_W = 1280, FRAME_H = 720;

bool open_gl() {
  window = bench_open_game_window(FRAME_W, FRAME_H);
  if (!window) return false;
  window_width = FRAME_W;
  window_height = FRAME_H;
  return true;
}

// The data folders found again, with what the row put in the home folder
// (the window's fonts were read before it was there).
bool find_data() {
  vfs_forget();
  if (!vfs_find_game_data()) return false;
  game_find_tracks();
  return true;
}

// The load: the starter track, with whatever the home folder puts in front.
bool load_track() {
  if (!find_data()) return false;
  current_track = "rabbithill";
  return track_load() != 0;
}

// One drawn frame over the whole field from above one corner: every
// statue, billboard, flagger and flare in view, finished.
void draw_overview_frame() {
  const float w = current_terrain->world_size;
  const float eye[3] = {-0.05f * w, 0.2f * w, -0.05f * w}, target[3] = {0.5f * w, 0.0f, 0.5f * w};
  float rotation[9];
  scene_look_at(eye, target, rotation);
  scene_draw_race(eye, rotation, -1);
  glFinish();
}

// A race second: 8 scripted riders out of the start gate, 128 ticks.
struct race_second {
  race_harness::race r;
  race_harness::course_rider c;
  void begin() {
    current_tick = 0;
    gate_drop_tick = 0;
    roost_frequency = 100;
    roost_erode = 0;
    roost_empty_pool();
    race_harness::add_bikes(&r, 8);
    c.lane_spacing = 3;
  }
  void run() {
    for (int t = 0; t < 128; t++) race_harness::tick(&r, race_harness::ride_course, &c);
  }
};

// ---- timing

// Starts the peak afresh, so that what writing the row's files took does
// not count as the game's.
void reset_peak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  fputs("5", f);
  fclose(f);
}

template <typename F>
bool timed_load(figures* out, F load) {
  malloc_trim(0);
  reset_peak();
  out->phase = PHASE_LOAD;
  const double t0 = bench_seconds();
  const bool ok = load();
  out->load_s = bench_seconds() - t0;
  out->load_mb = peak_mb();
  if (!ok) out->status = STATUS_FAILED;
  return ok;
}

// The use, rounds times: its first round and the median of all.
template <typename F>
void timed_use(figures* out, const char* what, int rounds, F use) {
  snprintf(out->use, sizeof out->use, "%s", what);
  out->phase = PHASE_USE;
  std::vector<double> took;
  for (int k = 0; k < rounds; k++) {
    const double t0 = bench_seconds();
    use();
    took.push_back(bench_seconds() - t0);
  }
  out->first_use_s = took[0];
  std::sort(took.begin(), took.end());
  out->use_s = took[took.size() / 2];
  out->use_mb = peak_mb();
}

// A use whose rounds were timed by the caller.
void record_use(figures* out, const char* what, std::vector<double> took) {
  snprintf(out->use, sizeof out->use, "%s", what);
  out->first_use_s = took[0];
  std::sort(took.begin(), took.end());
  out->use_s = took[took.size() / 2];
  out->use_mb = peak_mb();
}

// A load the game refuses is a right answer to a hostile file: what
// counts is what the refusal cost.
void refused(figures* out) {
  out->status = STATUS_OK;
  snprintf(out->note + strlen(out->note), sizeof out->note - strlen(out->note), " (refused)");
}

void frame_use(figures* out) {
  timed_use(out, "frame", 7, draw_overview_frame);
}

void race_second_use(figures* out) {
  race_harness::open_world();
  static race_second s;
  s.begin();
  timed_use(out, "race_second", 5, [] { s.run(); });
}

// ---- the rows

// A statue line of the starter kind at (x, z).
std::string statue_line(float x, float z, const char* model, const char* texture, const char* shape) {
  return format("[%f 0.000000 %f] 0.500000 %s %s %s\n", x, z, model, texture, shape);
}

// The same in the fewest bytes, so that the most lines fit the bytes one
// gzip member may inflate to.
std::string short_statue_line(int x, int z, const char* model, const char* texture, const char* shape) {
  return format("[%d 0 %d] 0 %s %s %s\n", x, z, model, texture, shape);
}

std::string billboard_line(float x, float z, const char* texture) {
  return format("[%f 0.000000 %f] 20.000000 0.500000 %s\n", x, z, texture);
}

// The centre of the start straight, a little ahead of the gate, where the
// riders of a race second go.
void straight_spot(float* x, float* z) {
  const std::string gates = starter_file("timing_gates");
  float gx = 224, gz = 252, heading = -1.5708f;
  const char* at = strstr(gates.c_str(), "startinggate:");
  if (at) sscanf(at, "startinggate: [%f %*f %f] %f", &gx, &gz, &heading);
  *x = gx - std::sin(heading) * 40;
  *z = gz - std::cos(heading) * 40;
}

// Counts past a cap: the file a hostile author writes holds far more than
// the cap, and the reader must stop at it. The figure beside each cap is
// the file of that kind the game was once found to choke on.
int64_t past_cap(int64_t cap, int64_t found) { return std::max(cap, found); }

// Statue digest: shapeless statues first, then as many of one shape.
void row_statue_digest(bool worst, figures* out) {
  if (worst) {
    std::string text;
    const int n = (int)past_cap(2 * CAP_STATUES, 262144);
    put_file("s.shp", starter_file("balewall.shp"));
    for (int i = 0; i < n; i++)
      text += short_statue_line(100 + i % 500, 100 + i / 500 % 500, "@haybale.qm", "null", i < n / 2 ? "null" : "@s.shp");
    put_gz("rabbithill/statues", text);
    snprintf(out->note, sizeof out->note, "%d statues (cap %d), half shapeless then half of one shape", n,
             (int)CAP_STATUES);
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

// String pool: every statue and billboard names a texture of its own (none
// of them there).
void row_string_pool(bool worst, figures* out) {
  if (worst) {
    std::string s, b;
    const int statues = (int)past_cap(CAP_STATUES, 60000), boards = (int)past_cap(CAP_BILLBOARDS, 20000);
    for (int i = 0; i < statues; i++) {
      const std::string tex = format("@tex/statue-%06d.png", i);
      s += statue_line(100 + (float)(i % 400), 100 + (float)(i / 400 % 400), "@haybale.qm", tex.c_str(), "null");
    }
    for (int i = 0; i < boards; i++)
      b += billboard_line(100 + (float)(i % 400), 300 + (float)(i / 400 % 400),
                          format("@tex/board-%06d.png", i).c_str());
    put_gz("rabbithill/statues", s);
    put_gz("rabbithill/billboards", b);
    snprintf(out->note, sizeof out->note, "%d statues and %d billboards (caps %d, %d), each a new missing texture name",
             statues, boards, (int)CAP_STATUES, (int)CAP_BILLBOARDS);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Textures: a damaged 2048 x 2048 picture (no IEND, the data cut) named by
// every billboard.
void row_texture_damaged(bool worst, figures* out) {
  if (worst) {
    put_file("bad/board.png", png_picture(2048, 2048, 8, 6, true));
    std::string b;
    for (int i = 0; i < (int)CAP_BILLBOARDS; i++)
      b += billboard_line(100 + (float)(i % 400), 300 + (float)(i / 400), "@bad/board.png");
    put_gz("rabbithill/billboards", b);
    snprintf(out->note, sizeof out->note, "%d billboards naming one damaged 2048x2048 PNG", (int)CAP_BILLBOARDS);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Models: a damaged model (262144 vertices declared, one missing) named by
// every statue.
void row_model_damaged(bool worst, figures* out) {
  if (worst) {
    const int v = 262144;
    std::string m = format("%d 1\n", v);
    for (int i = 0; i < v - 1; i++) m += "0 0 0 0 1 0 0 0\n";
    put_gz("bad/statue.qm", m);
    std::string s;
    for (int i = 0; i < (int)CAP_STATUES; i++)
      s += statue_line(100 + (float)(i % 400), 100 + (float)(i / 400), "@bad/statue.qm", "@haybale.png", "null");
    put_gz("rabbithill/statues", s);
    snprintf(out->note, sizeof out->note, "%d statues naming one damaged model (%d vertices declared, one short)",
             (int)CAP_STATUES, v);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Statues per frame: one real statue line repeated far past the cap.
void row_statues_frame(bool worst, figures* out) {
  if (worst) {
    const std::string real = starter_file("statues");
    const std::string line = real.substr(0, real.find('\n') + 1);
    std::string s;
    const int n = (int)past_cap(CAP_STATUES, 209715);
    for (int i = 0; i < n; i++) s += line;
    put_gz("rabbithill/statues", s);
    snprintf(out->note, sizeof out->note, "one statue line %d times (cap %d)", n, (int)CAP_STATUES);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Billboards per frame: one real billboard line repeated far past the cap.
void row_billboards(bool worst, figures* out) {
  if (worst) {
    const std::string real = starter_file("billboards");
    const std::string line = real.substr(0, real.find('\n') + 1);
    std::string b;
    const int n = (int)past_cap(CAP_BILLBOARDS, 209715);
    for (int i = 0; i < n; i++) b += line;
    put_gz("rabbithill/billboards", b);
    snprintf(out->note, sizeof out->note, "one billboard line %d times (cap %d)", n, (int)CAP_BILLBOARDS);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// 4096 spheres of half a foot in a lump 8 ft across: the heaviest shape.
std::string pile_shape(int spheres) {
  std::string text = format("%d\n", spheres);
  uint32_t seed = 5;
  auto u = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 8388608.0f - 1;
  };
  for (int i = 0; i < spheres; i++) {
    const float x = 4 * u(), y = 1.5f + 1.5f * u(), z = 4 * u();
    text += format("%f %f %f 0.5 0.8 10000 500\n", x, y, z);
  }
  return text;
}

// Statues per tick: every statue a 4096-sphere shape, all on one spot of
// the start straight the riders cross.
void row_statues_tick(bool worst, figures* out) {
  if (worst) {
    put_file("bad/pile.shp", pile_shape(4096));
    float x, z;
    straight_spot(&x, &z);
    std::string s;
    const int n = (int)past_cap(CAP_STATUES, 300000);
    for (int i = 0; i < n; i++) s += short_statue_line((int)x, (int)z, "null", "null", "@bad/pile.shp");
    put_gz("rabbithill/statues", s);
    snprintf(out->note, sizeof out->note, "%d statues (cap %d) of a 4096-sphere shape on one spot", n,
             (int)CAP_STATUES);
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

// Decals: copies of one decal that covers the whole field.
void row_decals(bool worst, figures* out) {
  if (worst) {
    std::string d;
    const int n = (int)past_cap(CAP_DECALS, 20000);
    for (int i = 0; i < n; i++) d += "[384.000000 384.000000] 0.000000 1100.000000 1.000000 decals/mud-splash.png\n";
    put_gz("rabbithill/decals", d);
    snprintf(out->note, sizeof out->note, "%d copies (cap %d) of one decal over the whole field", n, (int)CAP_DECALS);
  }
  if (!timed_load(out, load_track)) return;
  terrain* t = current_terrain;
  timed_use(out, "ground_tile", 9, [t] {
    ground_render_tile(t, t->ring_textures[2][0], 40, 20, 4);
    glFinish();
  });
}

// Lens flares: far more than the cap, the first of eight elements each,
// all in view.
void row_flares(bool worst, figures* out) {
  if (worst) {
    std::string l = starter_file("lighting");
    const int n = (int)past_cap(CAP_FLARES, 200000);
    for (int i = 0; i < n; i++) {
      // Past the cap one element a flare: the most flares in the bytes.
      for (int e = 0; e < (i < CAP_FLARES ? 8 : 1); e++) l += "flare_element [ 0 1 ] [ 1 0.95 0.85 ] 0.45 @flare-glow.png\n";
      l += format("flare_point [ %f 20.000000 %f ]\n", 300 + (float)(i % 32) * 5, 300 + (float)(i / 32 % 32) * 5);
    }
    put_gz("rabbithill/lighting", l);
    snprintf(out->note, sizeof out->note, "%d flares (cap %d), the first %d of 8 elements, in view", n, (int)CAP_FLARES,
             (int)CAP_FLARES);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Terrain pictures whose header claims far more than the field: the
// shading at 8192 x 8192 with every pixel there.
void row_shading_header(bool worst, figures* out) {
  if (worst) {
    const int side = 8192;
    int rows = -1;
    put_gz_stream("rabbithill/shadingx2.ppm", [&](std::string* block) {
      if (rows < 0) {
        *block = format("P6\n%d %d\n255\n", side, side);
      } else if (rows < side) {
        block->assign((size_t)side * 3 * 64, (char)0x80);
        rows += 63;
      } else {
        return false;
      }
      rows++;
      return true;
    });
    snprintf(out->note, sizeof out->note, "shadingx2.ppm claiming %dx%d on a 257-sample field", side, side);
  }
  if (!timed_load(out, load_track)) {
    refused(out);
    return;
  }
  frame_use(out);
}

// Cut-track penalty: a hostile server's checkpoint lists for 160 riders
// over the most laps, each rider missing stretches of ever other lengths
// (1 to 787 gates) from ever other places, set as the net client sets
// them; the use is the classification that builds the final result.
void row_cut_track(bool worst, figures* out) {
  if (!load_track() || normal_lap_count <= 0) {
    out->status = STATUS_FAILED;
    snprintf(out->note, sizeof out->note, "no course on the starter track");
    return;
  }
  race_harness::open_world();
  net_socket = -1;
  const int riders = RIDER_SLOTS;
  for (int i = 0; i < riders; i++) {
    rider_bikes[i] = bike_create("crf250(2009)", i, format("%d", i + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
    rider_controls[i] = RIDER_REMOTE;
  }
  const int laps = RACE_MAX_LAPS;
  race_laps = laps;
  race_time_ticks = 0;
  final_lap = laps;
  half_way_lap = 1;
  results_final = 0;
  const int last_gate = race_lap_end_gate(laps);
  current_tick = 100 * (last_gate + 10);
  timed_load(out, [&] {
    for (int i = 0; i < riders; i++) {
      bike* b = rider_bikes[i];
      int k = 0;
      for (int g = 0; g <= last_gate;) {
        race_set_gate_time(b, g, 100 * (g + 1));
        g++;
        if (!worst) continue;
        // A run of missed gates of this rider's next length; the final
        // gate is always taken, so the rider finishes.
        const int run = 1 + (i * 97 + k++ * 13) % 787;
        for (int m = 0; m < run && g < last_gate; m++, g++) race_set_gate_time(b, g, -1);
      }
      b->gates_passed = last_gate + 1;
    }
    return true;
  });
  if (worst)
    snprintf(out->note, sizeof out->note, "%d riders, %d gates each, missed stretches of 1..787 gates everywhere",
             riders, last_gate + 1);
  timed_use(out, "final_result", 1, [] { race_update_classification(); });
  if (!results_final) snprintf(out->note, sizeof out->note, "no final result was built");
}

// Gradient brush: an edinfo of one ramp with the cap's points, all at one
// distance; the use is one brush step at Zoom -1, Radius 128.
void row_gradient_brush(bool worst, figures* out) {
  if (worst) {
    std::string e = "add_gradient 300.000000 384.000000 468.000000 384.000000\n";
    for (int i = 0; i < (int)CAP_RAMP_POINTS; i++) e += "add_point 0 50.000000 10.000000\n";
    put_gz("rabbithill/edinfo", e);
    snprintf(out->note, sizeof out->note, "one ramp of %d points at one distance", (int)CAP_RAMP_POINTS);
  }
  window_width = FRAME_W;
  window_height = FRAME_H;
  if (!timed_load(out, [] {
        if (!load_track()) return false;
        editor_begin(nullptr, current_terrain);
        if (editor_selected_gradient() == nullptr) editor_new_gradient();
        return editor_selected_gradient() != nullptr;
      }))
    return;
  editor_panel.zoom.value = -1;
  editor_panel.radius.value = 128;
  editor_state.mode = MODE_GRADIENT_LINEAR_PAINT;
  cursor_x = window_width / 2;
  cursor_y = window_height / 2;
  timed_use(out, "brush_step", 9, [] {
    editor_state.tool_ticks = 0;
    editor_brush_step();
  });
}

// The series standings page: a valid series of the most events and
// riders, every event raced.
std::string big_series(int events, int robots, const char* name = "Worst Cup") {
  std::string s = "\"" + std::string(name) + "\"\n" + format("%d Amateur\n", robots);
  for (int i = 0; i < robots; i++) s += format("%d ", 100 + i);
  s += format("\n%d\n", events);
  for (int e = 0; e < events; e++) {
    s += format("\"Round %d\" rabbithill\n0 2\n", e + 1);
    for (int k = 0; k < SERIES_POINTS; k++) s += k < 10 ? "10 " : "0 ";
    s += "\n";
    // Every event closes a round: the page has a column for each.
    for (int k = 0; k < SERIES_POINTS; k++) s += k < 10 ? "5 " : "0 ";
    s += "\n";
  }
  return s;
}

// The plain page is a series of eight events with as many riders: it
// draws as many rows and round columns (one block of eight rounds), so the
// row measures what the events add, not the size of a full page.
void row_standings(bool worst, figures* out) {
  const int events = worst ? SERIES_MAX_EVENTS : 8, robots = SERIES_MAX_RIDERS - 2;
  put_file("aaaa_worst.series", big_series(events, robots));
  std::string st;
  for (int e = 0; e < events; e++) {
    for (int r = 0; r <= robots; r++) st += format("%d ", 1 + (r + e) % (robots + 1));
    st += "\n";
  }
  put_file("aaaa_worst.series_standings", st);
  if (worst)
    snprintf(out->note, sizeof out->note, "a series of %d events and %d robots, every event raced", events, robots);
  debug_level = 1;  // a series left out says why in the log
  if (!timed_load(out, [] {
        if (!find_data()) return false;
        race_load_series();
        return series_count > 0;
      }))
    return;
  selected_series = 0;
  for (int i = 0; i < series_count; i++)
    if (!strcmp(series_list[i].name, "Worst Cup")) selected_series = i;
  menu_current_page = MENU_SERIES_EVENT_PAGE;
  if (series_list[selected_series].events_completed < events)
    snprintf(out->note + strlen(out->note), sizeof out->note - strlen(out->note), "; only %d events read as raced",
             series_list[selected_series].events_completed);
  timed_use(out, "frame", 5, [] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    menu_draw();
    glFinish();
  });
}

// Engine-sound tables: a table that fails at its last cell, named by a
// hundred "soundtable" lines, and 64 letter-case spellings of one good
// table; the use is the next bike reading the same description.
std::string sound_table(int side, int remaps, const char* raw, const char* last_raw) {
  std::string t = format("SOUNDTABLE %d %d\n", side, side);
  for (int i = 0; i < side; i++) t += format("%d ", 1000 + 400 * i);
  t += "\n";
  for (int i = 0; i < side; i++) t += format("%d ", i);
  t += "\n";
  for (int c = 0; c < side * side; c++) {
    for (int k = 0; k < remaps; k++) t += "1 ";
    t += format("-1 4 %s\n", c + 1 == side * side ? last_raw : raw);
  }
  return t;
}

// The name with its letters' case flipped where the bits of k say.
std::string case_spelling(const std::string& name, unsigned k) {
  std::string s = name;
  int bit = 0;
  for (char& c : s)
    if (isalpha((unsigned char)c) && bit < 31) {
      if (k >> bit & 1) c = (char)toupper((unsigned char)c);
      bit++;
    }
  return s;
}

void row_esound_tables(bool worst, figures* out) {
  const char* name = "@default250f.braap";
  if (worst) {
    put_gz("engines/bad.soundtable", sound_table(32, 1000, "@engines/fourstroke_0_0.raw", "@engines/missing.raw"));
    put_gz("engines/good.soundtable", sound_table(32, 16, "@engines/fourstroke_0_0.raw", "@engines/fourstroke_0_1.raw"));
    std::string b;
    for (int i = 0; i < 100; i++) b += "soundtable @engines/bad.soundtable\n";
    for (unsigned k = 0; k < 64; k++) b += "soundtable " + case_spelling("@engines/good.soundtable", k * 0x2493u) + "\n";
    put_file("worst.braap", b);
    name = "@worst.braap";
    snprintf(out->note, sizeof out->note, "100 lines of a table failing at its last cell, 64 spellings of one good table");
  }
  engine_sound_params p;
  memset(&p, 0, sizeof p);
  if (!timed_load(out, [&] { return find_data() && esound_read_braap(&p, name); })) return;
  timed_use(out, "next_bike", 1, [&] {
    engine_sound_params q;
    memset(&q, 0, sizeof q);
    esound_read_braap(&q, name);
  });
}

// A .braap of the longest lines, every one a key with the most numbers,
// read for every one of 160 bikes.
void row_braap(bool worst, figures* out) {
  const char* name = "@default250f.braap";
  if (worst) {
    std::string b;
    std::string numbers;
    while (numbers.size() < 1000) numbers += " 1.5";
    for (int i = 0; i < 20000; i++) b += (i % 2 ? "bias" : "scale") + numbers + "\n";
    put_gz("worst.braap", b);
    name = "@worst.braap";
    snprintf(out->note, sizeof out->note, "20000 lines of 1000 bytes of numbers, read for 160 bikes");
  }
  engine_sound_params p;
  memset(&p, 0, sizeof p);
  if (!timed_load(out, [&] { return find_data() && esound_read_braap(&p, name); })) return;
  timed_use(out, "160_bikes", 1, [&] {
    for (int i = 0; i < RIDER_SLOTS; i++) {
      engine_sound_params q;
      memset(&q, 0, sizeof q);
      esound_read_braap(&q, name);
    }
  });
}

// Raw samples: one table whose every cell names one of 64 raw files at
// the largest size (in letter-case spellings too), read twice.
void row_raw_samples(bool worst, figures* out) {
  const char* name = "@engines/fourstroke.soundtable";
  if (worst) {
    const std::string silence((size_t)2 << 21, '\0');
    for (int f = 0; f < 64; f++) put_gz(format("engines/big%02d.raw", f), silence);
    std::string t = "SOUNDTABLE 32 32\n";
    for (int i = 0; i < 32; i++) t += format("%d ", 1000 + 400 * i);
    t += "\n";
    for (int i = 0; i < 32; i++) t += format("%d ", i);
    t += "\n";
    for (int c = 0; c < 1024; c++)
      t += "0 -1 4 " + case_spelling(format("@engines/big%02d.raw", c % 64), (unsigned)c / 64) + "\n";
    put_file("engines/worst.soundtable", t);
    name = "@engines/worst.soundtable";
    snprintf(out->note, sizeof out->note, "1024 cells over 64 raw files of 2^21 samples, in 16 spellings each");
  }
  if (!timed_load(out, [&] { return find_data() && esound_load_table(name) != nullptr; })) {
    // A table past the samples' cap is refused: what counts is its cost.
    refused(out);
  }
  timed_use(out, "again", 1, [&] { esound_load_table(case_spelling(name, 5).c_str()); });
}

// The data index: an archive at the member cap in the home folder, and
// a thousand opens of names it does not hold.
void row_data_index(bool worst, figures* out) {
  if (worst) {
    std::string header;
    for (int i = 0; i < (int)CAP_ARCHIVE_MEMBERS; i++) header += format("0 m/%07d\n", i);
    header += "-\n";
    put_file("worst.saf", header);
    snprintf(out->note, sizeof out->note, "an archive of %d empty members; 1000 opens of missing names",
             (int)CAP_ARCHIVE_MEMBERS);
  }
  if (!timed_load(out, find_data)) return;
  timed_use(out, "1000_opens", 9, [] {
    for (int i = 0; i < 1000; i++) {
      stream* s = vfs_open(format("@nowhere/missing-%04d.png", i).c_str(), "rb");
      if (s) vfs_close(s);
    }
  });
}

// Heights from terrain.png whose header claims 8192 x 8192, every sample
// there.
void row_terrain_png(bool worst, figures* out) {
  if (worst) {
    std::string hf = starter_file("terrain.hf");
    const size_t colon = hf.find(':');
    put_file("rabbithill/terrain.hf", hf.substr(0, colon) + "P");
    put_gz("rabbithill/terrain.png", png_picture(8192, 8192, 16, 0, false));
    snprintf(out->note, sizeof out->note, "terrain.png of 8192x8192 for a 257-sample field");
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// A picture file over the field of the lying size: a PGM for shadows.
void row_shadows(bool worst, figures* out) {
  if (worst) {
    const int side = 8192;
    int rows = -1;
    put_gz_stream("rabbithill/shadows.pgm", [&](std::string* block) {
      if (rows < 0) {
        *block = format("P5\n%d %d\n255\n", side, side);
      } else if (rows < side) {
        block->assign((size_t)side * 64, (char)0x40);
        rows += 63;
      } else {
        return false;
      }
      rows++;
      return true;
    });
    snprintf(out->note, sizeof out->note, "shadows.pgm of %dx%d for a 257-sample field", side, side);
  }
  if (!timed_load(out, load_track)) {
    refused(out);
    return;
  }
  frame_use(out);
}

// The map picture at 8192 x 8192, every pixel there.
void row_map_png(bool worst, figures* out) {
  if (worst) {
    put_gz("rabbithill/map.png", png_picture(8192, 8192, 8, 2, false));
    snprintf(out->note, sizeof out->note, "map.png of 8192x8192");
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// The largest field's heights (every sample there) beside the starter's
// pictures of 257 samples.
void row_terrain_hf(bool worst, figures* out) {
  if (worst) {
    const int n = TERRAIN_MAX_SIZE_EXP, side = (1 << (n + 1)) + 1;
    int rows = -1;
    put_gz_stream("rabbithill/terrain.hf", [&](std::string* block) {
      if (rows < 0) {
        *block = format("%d 3.000000 0.000000 100.000000:", n);
      } else if (rows < side) {
        block->assign((size_t)side * 2 * 64, (char)0x11);
        rows += 63;
      } else {
        return false;
      }
      rows++;
      return true;
    });
    snprintf(out->note, sizeof out->note, "terrain.hf of a %dx%d field, every height there", side, side);
  }
  if (!timed_load(out, load_track)) {
    refused(out);
    return;
  }
  frame_use(out);
}

// A tile map that inflates past its size, every tile a type the track has
// not got.
void row_tilemap(bool worst, figures* out) {
  if (worst) {
    put_gz("rabbithill/tilemap", std::string((size_t)CAP_GZ_BYTES, (char)0xff));
    snprintf(out->note, sizeof out->note, "a tilemap inflating to %lld bytes of type 255",
             (long long)CAP_GZ_BYTES);
  }
  if (!timed_load(out, load_track)) {
    refused(out);
    return;
  }
  frame_use(out);
}

// Tile types at their cap, each naming a damaged 2048 x 2048 picture.
void row_tileinfo(bool worst, figures* out) {
  if (worst) {
    put_file("bad/ground.png", png_picture(2048, 2048, 8, 2, true));
    std::string t;
    for (int i = 0; i < TERRAIN_MAX_TILE_TYPES; i++)
      t += "texture " + case_spelling("@bad/ground.png", (unsigned)i) + "\nfriction 1 1\nroll_resist 5 15 1\n";
    put_file("rabbithill/tileinfo", t);
    snprintf(out->note, sizeof out->note, "%d tile types naming one damaged PNG in letter-case spellings",
             TERRAIN_MAX_TILE_TYPES);
  }
  if (!timed_load(out, load_track)) {
    refused(out);
    return;
  }
  frame_use(out);
}

// One model of the largest kind (116498 vertices, a triangle each three),
// named by every statue in 64 letter-case spellings: one file, one load.
void row_large_model(bool worst, figures* out) {
  if (worst) {
    const int v = 116498, tris = v / 3;
    std::string m = format("%d %d\n", v, tris);
    for (int i = 0; i < v; i++) m += format("%d 0 %d 0 1 0 0 0\n", i % 17, i % 13);
    for (int i = 0; i < tris; i++) m += format("%d %d %d\n", 3 * i, 3 * i + 1, 3 * i + 2);
    put_gz("bad/large.qm", m);
    std::string s;
    for (int i = 0; i < (int)CAP_STATUES; i++)
      s += statue_line(100 + (float)(i % 400), 100 + (float)(i / 400),
                       case_spelling("@bad/large.qm", (unsigned)(i % 64) * 0x15u).c_str(), "@haybale.png", "null");
    put_gz("rabbithill/statues", s);
    snprintf(out->note, sizeof out->note, "a model of %d vertices named by %d statues in 64 spellings", v,
             (int)CAP_STATUES);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Timing gates: the start slots and checkpoints at the cap of gate lines,
// all on one spot of the start straight, every lap entry a gate.
void row_timing_gates(bool worst, figures* out) {
  if (worst) {
    float x, z;
    straight_spot(&x, &z);
    std::string g = "startinggate:\n";
    int lines = 1;
    for (int i = 0; i < CAP_START_SLOTS; i++, lines++) g += format("[224.000000 0.000000 252.750000] -1.570796\n");
    g += "checkpoints:\n";
    lines++;
    const int gates = (int)CAP_GATE_LINES - lines - 4;
    const int points = gates / 2;
    for (int i = 0; i < points; i++) g += format("60.000000 [%f 18.000000 %f] [1.000000 0.000000 0.000000]\n", x, z);
    g += "firstlap:\n";
    for (int i = 0; i < gates - points; i++) g += format("%d\n", i % points);
    g += "normallap:\n";
    for (int i = 0; i < gates - points; i++) g += format("%d\n", (i + 1) % points);
    put_gz("rabbithill/timing_gates", g);
    snprintf(out->note, sizeof out->note, "%d gate lines on one spot", (int)CAP_GATE_LINES);
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

// Flaggers at the billboards' cap, each naming the starter's waving
// animation in a letter-case spelling of its own.
void row_flaggers(bool worst, figures* out) {
  if (worst) {
    const std::string real = starter_file("flaggers");
    // The start and lap flaggers: the first two blocks, eleven lines.
    size_t at = 0;
    for (int k = 0; k < 11; k++) at = real.find('\n', at) + 1;
    std::string f = real.substr(0, at);
    for (int i = 0; i < (int)CAP_BILLBOARDS; i++)
      f += format("[%f 0.000000 %f] 5.500000 0.500000 9 8 -1 -1 %s %s\n", 100 + (float)(i % 400),
                  100 + (float)(i / 400), case_spelling("@flagger-yellow.png", (unsigned)i).c_str(),
                  case_spelling("@flagger-waving.seq", (unsigned)i * 7).c_str());
    put_gz("rabbithill/flaggers", f);
    snprintf(out->note, sizeof out->note, "%d flaggers, every texture name a letter-case spelling of its own",
             (int)CAP_BILLBOARDS);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// An animation at its caps: the longest sequence over the most frames,
// every frame the same 2048 x 2048 picture; one flagger shows it.
void row_seq(bool worst, figures* out) {
  if (worst) {
    put_file("bad/frame.png", png_picture(2048, 2048, 8, 6, false));
    std::string a = format("ANIM1\n%d %d 1 1\n", (int)CAP_ANIM_SEQUENCE, (int)CAP_ANIM_IMAGES);
    for (int k = 0; k < (int)CAP_ANIM_SEQUENCE; k++) a += format("%d ", k % (int)CAP_ANIM_IMAGES);
    a += "\n";
    for (int k = 0; k < (int)CAP_ANIM_IMAGES; k++) a += "PNG @bad/frame.png\n";
    put_gz("bad/worst.seq", a);
    const std::string real = starter_file("flaggers");
    size_t at = 0;
    for (int k = 0; k < 11; k++) at = real.find('\n', at) + 1;
    put_file("rabbithill/flaggers",
             real.substr(0, at) + "[418.407043 0.000000 530.000000] 5.500000 0.500000 9 8 -1 -1 @flagger-yellow.png @bad/worst.seq\n");
    snprintf(out->note, sizeof out->note, "a .seq of %d entries over %d frames of one 2048x2048 PNG",
             (int)CAP_ANIM_SEQUENCE, (int)CAP_ANIM_IMAGES);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// A shape that claims the most spheres and holds one, and a shape at the
// cap in letter-case spellings, named by every statue on one spot.
void row_shapes(bool worst, figures* out) {
  if (worst) {
    put_file("bad/short.shp", format("%d\n0 1 0 0.5 0.8 10000 500\n", SHAPE_MAX_SPHERES));
    put_file("bad/pile.shp", pile_shape(SHAPE_MAX_SPHERES));
    float x, z;
    straight_spot(&x, &z);
    std::string s;
    for (int i = 0; i < (int)CAP_STATUES; i++)
      s += statue_line(x + (float)(i % 7), z, "null", "null",
                       i % 2 ? "@bad/short.shp" : case_spelling("@bad/pile.shp", (unsigned)i).c_str());
    put_gz("rabbithill/statues", s);
    snprintf(out->note, sizeof out->note, "%d statues: a short shape and a %d-sphere one in spellings",
             (int)CAP_STATUES, SHAPE_MAX_SPHERES);
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

// Riding lines: every slot of every segment a line of the most points,
// all on one spot; the use is what race start does with them.
void row_riding_lines(bool worst, figures* out) {
  if (!load_track() || !riding_line_table) {
    out->status = STATUS_FAILED;
    snprintf(out->note, sizeof out->note, "no riding-line table");
    return;
  }
  if (worst) {
    std::string l = format("ct03 %d\n", riding_line_segments);
    std::string record = format("%d 864 1312 0 1000000 1000000 0 0 0\n", (int)RIDING_LINE_MAX_POINTS);
    for (int i = 0; i < (int)RIDING_LINE_MAX_POINTS; i++) record += "[224.0 19.9 302.7] 12.0 0.0\n";
    for (int seg = 0; seg < riding_line_segments; seg++) {
      l += format("%d\n", (int)RIDING_LINE_SLOTS);
      for (int k = 0; k < (int)RIDING_LINE_SLOTS; k++) l += record;
    }
    put_gz("rabbithill/lines_worst", l);
    snprintf(out->note, sizeof out->note, "%d segments x %d lines of %d points on one spot", riding_line_segments,
             (int)RIDING_LINE_SLOTS, (int)RIDING_LINE_MAX_POINTS);
  }
  const char* file = worst ? "lines_worst" : "lines_novice";
  if (!timed_load(out, [file] { return riding_lines_load(file) >= 0; })) return;
  timed_use(out, "race_start", 1, [] {
    race_prune_crowded_segments();
    robot_plan_lines();
  });
}

// The config: the largest file the stream gives, every line a bike in a
// letter-case spelling (each setting of the bike lists its textures).
void row_config(bool worst, figures* out) {
  if (worst) {
    std::string c;
    for (unsigned k = 0; c.size() < (size_t)CAP_GZ_BYTES - 64; k++)
      c += "bike=" + case_spelling("crf250", k) + "\nslot3=Robot\nserver_name_hist2=x\n";
    put_gz("config", c);
    snprintf(out->note, sizeof out->note, "a config of %lld bytes of bike lines", (long long)CAP_GZ_BYTES);
  }
  timed_load(out, [] {
    if (!find_data()) return false;
    config_load();
    return true;
  });
}

// Many series files, each of the most events and riders.
void row_series_files(bool worst, figures* out) {
  if (worst) {
    const std::string s = big_series(SERIES_MAX_EVENTS, SERIES_MAX_RIDERS - 1);
    for (int i = 0; i < 32; i++) put_file(format("worst%02d.series", i), s);
    snprintf(out->note, sizeof out->note, "32 series of %d events and %d robots", (int)SERIES_MAX_EVENTS,
             SERIES_MAX_RIDERS - 1);
  }
  if (!timed_load(out, [] {
        if (!find_data()) return false;
        race_load_series();
        return series_count > 0;
      }))
    return;
}

// Many names of one series file: links to a file of blanks as long as a
// series may be, read once for all of them.
void row_series_links(bool worst, figures* out) {
  if (worst) {
    put_file("blanks.series", std::string((size_t)CAP_SERIES_FILE_BYTES, ' '));
    const int n = 2000;
    for (int i = 0; i < n; i++)
      if (symlink(home_path("blanks.series").c_str(), home_path(format("s%d.series", i)).c_str()) != 0) return;
    snprintf(out->note, sizeof out->note, "%d names linked to one series file of %lld MB of blanks", n,
             (long long)(CAP_SERIES_FILE_BYTES >> 20));
  }
  timed_load(out, [] {
    if (!find_data()) return false;
    race_load_series();
    return series_count > 0;
  });
}

// A replay of 160 copies of one rider, every one on the same spot, played
// through the real frame loop; the plain figure is a replay of 160 riders
// spread over the start straight, since a 160-rider race is a real one.
std::string replay_snapshot(int t, int r) {
  auto uint = [](uint64_t v, int size) {
    std::string s;
    for (int k = 0; k < size; k++) s += (char)(v >> (8 * k) & 0xff);
    return s;
  };
  auto fraction = [](double v, int size) { return (uint64_t)(v * (double)((1ull << (8 * size)) - 1)); };
  const double x = 0.3 + 0.0005 * t + 0.004 * (r % 40);
  const double z = 0.45 + 0.02 * (r / 40);
  std::string out = uint(fraction(x, 3), 3) + uint(fraction(0.1, 3), 3) + uint(fraction(z, 3), 3);
  out += uint(fraction(1.0, 2), 2) + uint(fraction(0.5, 2), 2) + uint(fraction(0.5, 2), 2) + uint(fraction(0.5, 2), 2);
  out += (char)fraction(0.5, 1);
  out += (char)255;
  out += (char)255;
  out += (char)128;
  out += (char)fraction(0.5, 1);
  out += (char)fraction(0.5, 1);
  out += (char)(2 | (7 << 4));
  out += uint(fraction(4000.0 / 32768, 2), 2);
  return out;
}

double slept_in_pacing = 0;
double pacing_now(void*) { return bench_seconds(); }
void pacing_sleep(void* user, int seconds, int microseconds) {
  const double t0 = bench_seconds();
  frame_real_clock.sleep(user, seconds, microseconds);
  slept_in_pacing += bench_seconds() - t0;
}
const frame_clock pacing_clock = {pacing_now, pacing_sleep, nullptr};

void row_replay(bool worst, figures* out) {
  const int riders = REPLAY_MAX_RIDERS, frames = 1280;
  std::string r = format("KV04 %d 0 3\nrabbithill\n", riders);
  for (int i = 0; i < riders; i++) r += "crf250||||\n1\n";
  for (int t = 0; t < frames; t++)
    for (int i = 0; i < riders; i++) r += replay_snapshot(t, worst ? 0 : i);
  put_file("demos/bench.kvdemo", r);
  snprintf(out->note, sizeof out->note, "%d riders, %d frames, %s", riders, frames,
           worst ? "all one rider on one spot" : "spread out");
  replay_path = "@demos/bench.kvdemo";
  game_bind_inputs();
  race_harness::open_world();
  int lineup[RIDER_SLOTS] = {};
  if (!timed_load(out, [&] {
        if (!find_data()) return false;
        selected_track = -1;
        for (int i = 0; i < track_count; i++)
          if (!strcmp(track_folders[i], "rabbithill")) selected_track = i;
        return selected_track >= 0 && race_start(lineup, 1, 0, 0.0, 3, 1);
      }))
    return;
  menu_current_page = MENU_NO_PAGE;
  glfinish_each_frame = 1;
  game_frame_loop_reset(&frame_loop, &pacing_clock);
  // The frame's busy time: its wall time less what the pacing slept.
  out->phase = PHASE_USE;
  std::vector<double> busy;
  for (int k = 0; k < 20; k++) {
    slept_in_pacing = 0;
    const double t0 = bench_seconds();
    game_run_frame(&frame_loop);
    busy.push_back(bench_seconds() - t0 - slept_in_pacing);
  }
  record_use(out, "loop_frame", busy);
}

// The command line: as many arguments as a process is given, most of them
// options, and a track name the data does not hold.
void row_command_line(bool worst, figures* out) {
  std::vector<std::string> args = {"gravelrun"};
  if (worst) {
    for (int i = 0; i < 60000; i++) args.push_back(i % 2 ? "--nosound" : "--roostfrequency=5");
    args.push_back("--track");
    args.push_back(std::string(400, 'R'));
    snprintf(out->note, sizeof out->note, "60000 options and a track name of 400 letters");
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!timed_load(out, [&] {
        game_read_command_line((int)args.size(), argv.data());
        vfs_forget();
        if (!vfs_find_game_data()) return false;
        game_find_tracks(worst ? current_track : nullptr);
        return true;
      }))
    return;
}

// One tick of the client, then the server handles what arrived.
void pump(race_server* rs) {
  game_clock += TICK_SECONDS;
  net_tick();
  if (server_tick_estimate > 0) current_tick++;
  rs_poll(rs);
}

// Ticks until the client races; 1 when it does.
bool pump_until_racing(race_server* rs) {
  for (int i = 0; i < 128 * 30 && net_state != CLIENT_RACING; i++) pump(rs);
  return net_state == CLIENT_RACING;
}

// The offline race on the starter track that start-up leaves (the track
// loaded, its digest known), then the client connected to the test server
// and racing, with every other slot a rider the server describes.
bool connect_network_race(race_server* rs, const std::function<std::string(int)>& description) {
  if (!find_data()) return false;
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (!strcmp(track_folders[i], "rabbithill")) selected_track = i;
  if (selected_track < 0) return false;
  race_harness::open_world();
  int lineup[RIDER_SLOTS] = {};
  lineup[0] = LINEUP_LOCAL;
  if (!race_start(lineup, 0, 0, 0, 2, 1)) return false;
  game_clock = 10.0;
  rs_config c;
  memcpy(c.digest, track_digest, 20);
  c.laps = 3;
  for (int i = 1; i < RIDER_SLOTS; i++) c.extra_riders.push_back({i, description(i)});
  if (rs_start(rs, c) != 1) return false;
  static char address[64];
  snprintf(address, sizeof address, "127.0.0.1:%d", rs->port);
  connect_address = address;
  return pump_until_racing(rs);
}

std::string plain_description(int slot) { return format("kx125|||||\n%d\nRider %d", slot, slot); }

// Datagrams through the net client: a race of 160 riders against the
// test server, then a burst of the most datagrams the client takes in one
// tick (checkpoint lists of every rider with gates missed, far ahead in
// the race; rider states of every slot), and the tick that takes them; the
// plain figure is the tick that takes one clock.
void row_datagrams(bool worst, figures* out) {
  race_server rs;
  if (!timed_load(out, [&] { return connect_network_race(&rs, plain_description); })) return;
  // Room for the whole burst in the socket, as a fast link could fill it.
  const int room = 64 << 20;
  setsockopt(net_socket, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  uint32_t seq = 0;
  int gate = 0;
  const int burst = worst ? 4096 : 0;
  if (worst)
    snprintf(out->note, sizeof out->note, "%d datagrams a tick: checkpoint lists of 38 events and rider states",
             burst);
  auto queue_burst = [&] {
    for (int k = 0; k < burst; k++) {
      std::vector<unsigned char> b;
      if (k % 2 == 0) {
        b.push_back(PKT_RELIABLE);
        rs_put32(b, seq++);
        b.push_back(MSG_CHECKPOINTS);
        rs_put32(b, rs.session);
        rs_put32(b, 38);
        for (int e = 0; e < 38; e++) {
          // Every rider's gates, each a gap further on: a gate list with
          // missed stretches for every rider.
          rs_put32(b, (uint32_t)(1 + (k / 2 * 38 + e) % (RIDER_SLOTS - 1)));
          gate += 3;
          rs_put32(b, (uint32_t)(gate % std::max(1, race_gate_reach())));
          rs_put32(b, (uint32_t)(1000 + gate));
        }
      } else {
        rs_send_clock(&rs, 0);
        continue;
      }
      rs_send_raw(&rs, 0, b);
    }
    rs_advance(&rs, 1);
    rs_send_clock(&rs, 0);
    rs_relay_states(&rs);
  };
  std::vector<double> took;
  out->phase = PHASE_USE;
  for (int round = 0; round < 5; round++) {
    queue_burst();
    usleep(20000);  // the burst is in the socket before the tick
    const double t0 = bench_seconds();
    game_clock += TICK_SECONDS;
    net_tick();
    if (server_tick_estimate > 0) current_tick++;
    race_tick();
    took.push_back(bench_seconds() - t0);
    rs_poll(&rs);
  }
  record_use(out, "tick", took);
  rs_stop(&rs);
}

// A track folder of its own in the home folder: the starter track's files
// but those named, so that a file the starter track has can be left out.
void copy_starter_track(const std::string& folder, const std::vector<std::string>& left_out) {
  const std::string from = bench_game_dir() + "/rabbithill";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(from, ec)) {
    const std::string name = e.path().filename().string();
    if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
    put_file(folder + "/" + name, file_text(e.path().string()));
  }
}

// Texture lists: a track without tileinfo, its texturelist at the tile
// types' cap, every entry a letter-case spelling of one damaged 2048 x 2048
// picture; the plain figure is the same track listing the starter's own
// ground textures.
void row_texturelist(bool worst, figures* out) {
  copy_starter_track("listed", {"tileinfo"});
  std::string list;
  if (worst) {
    put_file("bad/ground.png", png_picture(2048, 2048, 8, 2, true));
    for (int i = 0; i < TERRAIN_MAX_TILE_TYPES; i++) list += "1 5 15 " + case_spelling("@bad/ground.png", (unsigned)i) + "\n";
    snprintf(out->note, sizeof out->note, "a texturelist of %d entries naming one damaged PNG in spellings",
             TERRAIN_MAX_TILE_TYPES);
  } else {
    const std::string info = starter_file("tileinfo");
    for (size_t at = 0; (at = info.find("texture ", at)) != std::string::npos; at += 8)
      list += "1 5 15 " + info.substr(at + 8, info.find('\n', at) - at - 8) + "\n";
  }
  put_file("listed/texturelist", list);
  if (!timed_load(out, [] {
        if (!find_data()) return false;
        current_track = "listed";
        return track_load() != 0;
      })) {
    refused(out);
    return;
  }
  frame_use(out);
}

// Lighting: the sky's faces named again and again, each time in a
// letter-case spelling of its own of one damaged 2048 x 2048 picture, to
// the bytes one gzip member may inflate to.
void row_lighting(bool worst, figures* out) {
  if (worst) {
    put_file("bad/sky.png", png_picture(2048, 2048, 8, 2, true));
    std::string l = starter_file("lighting");
    static const char* const faces[] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u", "sky_env"};
    int lines = 0;
    for (unsigned k = 0; l.size() < (size_t)CAP_GZ_BYTES - 64; k++, lines++)
      l += std::string(faces[k % 6]) + " " + case_spelling("@bad/sky.png", k) + "\n";
    put_gz("rabbithill/lighting", l);
    snprintf(out->note, sizeof out->note, "%d sky lines naming one damaged PNG in spellings", lines);
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// Track folders: an archive at the member cap, every member the heights of
// a track of its own (and no description), read as start-up finds tracks.
void row_track_folders(bool worst, figures* out) {
  if (worst) {
    std::string header;
    for (int i = 0; i < (int)CAP_ARCHIVE_MEMBERS; i++) header += format("0 t%06d/terrain.hf\n", i);
    header += "-\n";
    put_file("tracks.saf", header);
    snprintf(out->note, sizeof out->note, "an archive of %d track folders", (int)CAP_ARCHIVE_MEMBERS);
  }
  timed_load(out, find_data);
}

// Server restarts: a server that restarts the race again and again and
// describes its 159 riders anew each time, every
// rider's name new and as long as a datagram carries; the use is one
// restart to racing again, and its peak memory after 60 of them shows what
// the client keeps of the old names. The plain figure restarts with the
// same descriptions.
void row_server_restarts(bool worst, figures* out) {
  race_server rs;
  int round = 0;
  auto description = [&](int slot) {
    if (!worst) return plain_description(slot);
    // The texture fields name pictures the data holds; the rider's name
    // is new and fills the datagram.
    return format("kx125||||\n%d\nRider %d of restart %d ", slot % 1000, slot, round) + std::string(900, 'y');
  };
  if (!timed_load(out, [&] { return connect_network_race(&rs, description); })) return;
  if (worst)
    snprintf(out->note, sizeof out->note, "60 restarts, each describing 159 riders by new names of about 930 bytes");
  std::vector<double> took;
  out->phase = PHASE_USE;
  for (round = 1; round <= 60; round++) {
    for (auto& rider : rs.config.extra_riders) rider.second = description(rider.first);
    const double t0 = bench_seconds();
    rs_restart(&rs);
    for (int i = 0; i < 128 && net_state == CLIENT_RACING; i++) pump(&rs);
    if (!pump_until_racing(&rs)) {
      out->status = STATUS_FAILED;
      snprintf(out->note + strlen(out->note), sizeof out->note - strlen(out->note), "; restart %d never raced",
               round);
      break;
    }
    took.push_back(bench_seconds() - t0);
  }
  if (!took.empty()) record_use(out, "restart", took);
  rs_stop(&rs);
}

// ---- plain files past their kind's cap: each row's file holds its real
// content (the starter's) and then, far past the cap, a hole of zeros (a
// sparse file, a few KB on disk) or, for the readers that skip blanks, a
// run of blanks; the plain figure is the starter's file as it is.

// The starter's file of that name with a hole to size bytes behind it, in
// the home folder, in front of the data folder's.
void put_sparse(const std::string& name, const std::string& content, int64_t size) {
  const std::string path = home_path(name);
  write_bytes(path, content.data(), content.size());
  if (truncate(path.c_str(), (off_t)size) != 0) fprintf(stderr, "can't extend %s\n", path.c_str());
}

// The same with blanks to size bytes.
void put_blanks(const std::string& name, const std::string& content, int64_t size) {
  const std::string path = home_path(name);
  write_bytes(path, content.data(), content.size());
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return;
  const std::string blanks(1 << 20, ' ');
  for (int64_t at = (int64_t)content.size(); at < size; at += (int64_t)blanks.size())
    fwrite(blanks.data(), 1, (size_t)std::min<int64_t>((int64_t)blanks.size(), size - at), f);
  fclose(f);
}

const int64_t SPARSE_GB = (int64_t)1 << 30;

// A member of the starter's base archive, read from its header.
std::string base_archive_member(const std::string& member) {
  const std::string saf = file_text(bench_game_dir() + "/zzzz.saf");
  size_t at = 0, offset = 0, found = std::string::npos, size = 0;
  for (;;) {
    const size_t end = saf.find('\n', at);
    if (end == std::string::npos) return "";
    const std::string line = saf.substr(at, end - at);
    at = end + 1;
    if (line == "-") break;
    const size_t n = (size_t)strtol(line.c_str(), nullptr, 10);
    if (line.substr(line.find(' ') + 1) == member) found = offset, size = n;
    offset += n;
  }
  return found == std::string::npos ? "" : saf.substr(at + found, size);
}

// A track file, the starter's, made far longer than its cap; the use is a
// race second (a frame for the files that only draw).
void plain_track_row(bool worst, figures* out, const char* file, int64_t size, bool blanks, bool race) {
  if (worst) {
    const std::string content = starter_file(file), name = std::string("rabbithill/") + file;
    if (blanks)
      put_blanks(name, content, size);
    else
      put_sparse(name, content, size);
    snprintf(out->note, sizeof out->note, "the starter's %s and %s to %lld MB", file, blanks ? "blanks" : "a hole",
             (long long)(size >> 20));
  }
  if (!timed_load(out, load_track)) return;
  if (race)
    race_second_use(out);
  else
    frame_use(out);
}

void row_plain_shape(bool worst, figures* out) {
  if (worst) {
    // The starter's haybale shape is an archive member; the home folder's
    // file of its name stands in front of it.
    put_sparse("haybale.shp", base_archive_member("haybale.shp"), (int64_t)3 << 30);
    snprintf(out->note, sizeof out->note, "haybale.shp of 3 GB, sparse");
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

// A gzip file far past its kind's cap in compressed bytes: the starter's
// statues, then empty deflate blocks to 1 GB (xz packs it to some hundred
// KB), read by the statue reader and the digest up to the cap.
void row_gz_empty_blocks(bool worst, figures* out) {
  if (worst) {
    put_gz_empty_blocks("rabbithill/statues", starter_file("statues"), SPARSE_GB);
    snprintf(out->note, sizeof out->note, "the starter's statues.gz and empty deflate blocks to 1024 MB");
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

void row_plain_timing_gates(bool worst, figures* out) { plain_track_row(worst, out, "timing_gates", SPARSE_GB, false, true); }
void row_plain_lighting(bool worst, figures* out) { plain_track_row(worst, out, "lighting", SPARSE_GB, false, true); }
void row_plain_statues(bool worst, figures* out) { plain_track_row(worst, out, "statues", SPARSE_GB, false, true); }
void row_plain_terrain_hf(bool worst, figures* out) { plain_track_row(worst, out, "terrain.hf", (int64_t)3 << 30, false, true); }
void row_plain_tilemap(bool worst, figures* out) { plain_track_row(worst, out, "tilemap", SPARSE_GB, false, true); }
void row_plain_tileinfo(bool worst, figures* out) { plain_track_row(worst, out, "tileinfo", SPARSE_GB, false, true); }
void row_plain_billboards(bool worst, figures* out) { plain_track_row(worst, out, "billboards", 256 << 20, true, false); }
void row_plain_flaggers(bool worst, figures* out) { plain_track_row(worst, out, "flaggers", 256 << 20, true, true); }
void row_plain_decals(bool worst, figures* out) { plain_track_row(worst, out, "decals", 256 << 20, true, false); }

// Riding lines: the starter's novice lines and blanks to 1 GB; the use is
// what race start does with them.
void row_plain_riding_lines(bool worst, figures* out) {
  if (!load_track() || !riding_line_table) {
    out->status = STATUS_FAILED;
    snprintf(out->note, sizeof out->note, "no riding-line table");
    return;
  }
  if (worst) {
    put_blanks("rabbithill/lines_novice", starter_file("lines_novice"), SPARSE_GB);
    snprintf(out->note, sizeof out->note, "the starter's novice lines and blanks to 1024 MB");
  }
  if (!timed_load(out, [] { return riding_lines_load("lines_novice") > 0; })) return;
}

// A series and a sound description, the starter's, with blanks to 1 GB.
void row_plain_series(bool worst, figures* out) {
  if (worst) {
    put_blanks("rabbithill_cup.series", file_text(bench_game_dir() + "/rabbithill_cup.series"), SPARSE_GB);
    snprintf(out->note, sizeof out->note, "the starter's series and blanks to 1024 MB");
  }
  timed_load(out, [] {
    if (!find_data()) return false;
    race_load_series();
    return series_count > 0;
  });
}

void row_plain_braap(bool worst, figures* out) {
  if (worst) {
    put_sparse("default250f.braap", base_archive_member("default250f.braap"), SPARSE_GB);
    snprintf(out->note, sizeof out->note, "the starter's description and a hole to 1024 MB");
  }
  engine_sound_params p;
  memset(&p, 0, sizeof p);
  timed_load(out, [&] { return find_data() && esound_read_braap(&p, "@default250f.braap"); });
}

// Pictures, models and archive headers far past their kind's cap.

// A track picture, the starter's PNG, with private ancillary chunks of
// zeros behind its header to size bytes (a sparse file: only the chunk
// heads are written); libpng skips such chunks by reading them. The use
// is a frame, which draws the ground.
void row_plain_png(bool worst, figures* out) {
  if (worst) {
    const std::string png = starter_file("dirt.png"), path = home_path("rabbithill/dirt.png");
    const size_t header = 8 + 25;  // signature and IHDR
    const int64_t size = SPARSE_GB, chunk = 4 << 20;
    write_bytes(path, png.data(), header);
    FILE* f = fopen(path.c_str(), "r+b");
    int64_t at = (int64_t)header;
    const int64_t end = size - (int64_t)(png.size() - header);
    while (f && at < end) {
      const int64_t data = std::min<int64_t>(chunk, end - at - 12);
      const unsigned char head[8] = {(unsigned char)(data >> 24), (unsigned char)(data >> 16),
                                     (unsigned char)(data >> 8), (unsigned char)data, 'p', 'r', 'V', 't'};
      fseeko(f, (off_t)at, SEEK_SET);
      fwrite(head, 1, sizeof head, f);
      at += data + 12;  // the zeros and a CRC of zeros, which libpng only warns of
    }
    if (f) {
      fseeko(f, (off_t)at, SEEK_SET);
      fwrite(png.data() + header, 1, png.size() - header, f);
      fclose(f);
    }
    snprintf(out->note, sizeof out->note, "the starter's dirt.png with chunks of zeros to 1024 MB, sparse");
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// The same starter file with blanks to size bytes after its first
// prefix bytes, where its reader skips them.
void put_blanks_inside(const std::string& name, const std::string& content, size_t prefix, int64_t size) {
  const std::string path = home_path(name);
  write_bytes(path, content.data(), prefix);
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return;
  const std::string blanks(1 << 20, ' ');
  const int64_t fill = size - (int64_t)content.size();
  for (int64_t at = 0; at < fill; at += (int64_t)blanks.size())
    fwrite(blanks.data(), 1, (size_t)std::min<int64_t>((int64_t)blanks.size(), fill - at), f);
  fwrite(content.data() + prefix, 1, content.size() - prefix, f);
  fclose(f);
}

// An animation: blanks after its magic word, before its counts.
void row_plain_seq(bool worst, figures* out) {
  if (worst) {
    put_blanks_inside("rabbithill/roundbale_spec.seq", starter_file("roundbale_spec.seq"), 6, 256 << 20);
    snprintf(out->note, sizeof out->note, "the starter's roundbale_spec.seq with blanks to 256 MB after ANIM1");
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// A statue model: the starter's bale wall and blanks to 256 MB behind its
// last mesh, where the reader looks for another; the use is a frame, which
// draws it.
void row_plain_model(bool worst, figures* out) {
  if (worst) {
    put_blanks("rabbithill/balewall.qm", starter_file("balewall.qm"), 256 << 20);
    snprintf(out->note, sizeof out->note, "the starter's balewall.qm and blanks to 256 MB");
  }
  if (!timed_load(out, load_track)) return;
  frame_use(out);
}

// An archive in the home folder whose header lists empty members to 256
// MB: the index takes its room's worth, and the header is read on for
// where the members start.
void row_plain_archive_header(bool worst, figures* out) {
  if (worst) {
    const std::string path = home_path("padding.saf");
    vfs_make_dirs(path.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    std::string lines;
    for (int k = 0; k < (1 << 18); k++) lines += "0 p\n";
    for (int64_t at = 0; f && at < (256 << 20); at += (int64_t)lines.size()) fwrite(lines.data(), 1, lines.size(), f);
    if (f) {
      fputs("-\n", f);
      fclose(f);
    }
    snprintf(out->note, sizeof out->note, "an archive whose header lists empty members to 256 MB");
  }
  if (!timed_load(out, load_track)) return;
  race_second_use(out);
}

// ---- the table

// A use within this many times the plain one is within the budget.
const double USE_BUDGET = 1.5;

struct row {
  const char* name;
  bool gl;
  void (*run)(bool worst, figures* out);
  double use_budget = USE_BUDGET;  // x the plain use
};

const row ROWS[] = {
    {"statue_digest", false, row_statue_digest},
    {"string_pool", true, row_string_pool},
    {"texture_damaged", true, row_texture_damaged},
    {"model_damaged", true, row_model_damaged},
    {"statues_frame", true, row_statues_frame},
    // The time is the physics library's contact solve for the contacts a
    // bike may have against a real bale wall, which the per-tick bound
    // lets every bike in the pile have: bounded, not grown with the pile,
    // but a tick of it costs more than one on open ground.
    {"statues_tick", false, row_statues_tick, 2.0},
    // A ground tile composes its own pixels and, at the cap, four times as
    // many of decals, where the starter's busiest tile composes under
    // three: the cost is bounded by the cap, a few times the plain tile's.
    {"decals", true, row_decals, 4.0},
    {"flares", true, row_flares},
    {"shading_header", true, row_shading_header},
    {"billboards", true, row_billboards},
    {"cut_track", false, row_cut_track},
    {"gradient_brush", false, row_gradient_brush},
    {"series_standings", true, row_standings},
    {"esound_tables", false, row_esound_tables},
    {"braap", false, row_braap},
    {"raw_samples", false, row_raw_samples},
    {"data_index", false, row_data_index},
    {"terrain_png", true, row_terrain_png},
    {"shadows_pgm", true, row_shadows},
    {"map_png", true, row_map_png},
    {"terrain_hf", true, row_terrain_hf},
    {"tilemap", true, row_tilemap},
    {"tileinfo", true, row_tileinfo},
    {"texturelist", true, row_texturelist},
    {"lighting", true, row_lighting},
    {"track_folders", false, row_track_folders},
    {"large_model", true, row_large_model},
    {"timing_gates", false, row_timing_gates},
    {"flaggers", true, row_flaggers},
    {"seq", true, row_seq},
    {"shapes", false, row_shapes},
    {"riding_lines", false, row_riding_lines},
    {"config", false, row_config},
    {"series_files", false, row_series_files},
    {"series_links", false, row_series_links},
    {"replay", true, row_replay},
    {"command_line", false, row_command_line},
    // A tick takes the cap's 128 datagrams from the flooded socket, where a
    // race server sends a few: bounded by the cap, about twice the plain
    // tick.
    {"datagrams", false, row_datagrams, 3.0},
    {"server_restarts", false, row_server_restarts},
    {"plain_shape", false, row_plain_shape},
    {"plain_timing_gates", false, row_plain_timing_gates},
    {"plain_lighting", false, row_plain_lighting},
    {"plain_statues", false, row_plain_statues},
    {"gz_empty_blocks", false, row_gz_empty_blocks},
    {"plain_terrain_hf", false, row_plain_terrain_hf},
    {"plain_tilemap", false, row_plain_tilemap},
    {"plain_tileinfo", false, row_plain_tileinfo},
    {"plain_billboards", true, row_plain_billboards},
    {"plain_flaggers", false, row_plain_flaggers},
    {"plain_decals", true, row_plain_decals},
    {"plain_riding_lines", false, row_plain_riding_lines},
    {"plain_series", false, row_plain_series},
    {"plain_braap", false, row_plain_braap},
    {"plain_png", true, row_plain_png},
    {"plain_seq", true, row_plain_seq},
    {"plain_model", true, row_plain_model},
    {"plain_archive_header", false, row_plain_archive_header},
};

// ---- children

// A use this little longer than the plain one is the clock's noise on a
// shared machine, whatever the ratio (sub-millisecond uses).
const double USE_NOISE_S = 0.002;

// Ctrl-C or a kill of the program: the child is stopped and its folder
// removed before the program ends.
volatile sig_atomic_t stop_asked = 0;
void ask_stop(int) { stop_asked = 1; }

// A child is stopped past this, so a row never takes the machine's memory
// from everything else on it.
const double CHILD_MAX_MB = 4096;

double resident_mb(pid_t pid) {
  FILE* f = fopen(format("/proc/%d/status", (int)pid).c_str(), "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = atof(line + 6);
  fclose(f);
  return kb / 1024;
}

// Runs one row (or its plain figures) in a child with scratch folders of
// its own; SECONDS at most.
figures run_child(const row& r, bool worst, double seconds) {
  // The child writes its figures here as it goes, so a child that is
  // stopped still tells what it was given and how far it got.
  void* shared = mmap(nullptr, sizeof(figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  figures result;
  if (shared == MAP_FAILED) {
    result.status = STATUS_FAILED;
    return result;
  }
  figures* f = new (shared) figures();
  // The folder is made and removed here, so a child that is stopped
  // leaves nothing behind.
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/gravelrun-bench-worst.XXXXXX";
  const bool made = mkdtemp(root.data()) != nullptr;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (made) {
      home_folder = root + "/xdg/Gravelrun/";
      vfs_make_dirs(home_folder.c_str());
      setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
      setenv("HOME", root.c_str(), 1);
      setenv("NORL_LOGFILE", (root + "/log.txt").c_str(), 1);
      if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
      if (r.gl && !open_gl()) {
        f->status = STATUS_FAILED;
        snprintf(f->note, sizeof f->note, "no GL window");
      } else {
        r.run(worst, f);
      }
    } else {
      f->status = STATUS_FAILED;
    }
    f->phase = PHASE_DONE;
    _exit(0);  // the game's state is left to the process's end
  }
  if (pid < 0) {
    munmap(shared, sizeof(figures));
    std::error_code ec;
    if (made) std::filesystem::remove_all(root, ec);
    result.status = STATUS_FAILED;
    return result;
  }
  const double start = bench_seconds();
  int status = 0;
  rusage usage = {};
  double rss = 0;
  bool stopped = false;
  for (;;) {
    const pid_t got = wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    rss = resident_mb(pid);
    if (bench_seconds() - start > seconds || rss > CHILD_MAX_MB || stop_asked) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      stopped = true;
      break;
    }
    usleep(20000);
  }
  result = *f;
  munmap(shared, sizeof(figures));
  // --keep leaves the folders (and the log) for a look.
  std::error_code ec;
  if (made && keep_folders)
    fprintf(stderr, "# %s%s: %s\n", r.name, worst ? "" : " (plain)", root.c_str());
  else if (made)
    std::filesystem::remove_all(root, ec);
  if (stopped || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || result.phase != PHASE_DONE) {
    // The step it was stopped in takes the time and memory it had come to.
    const double took = bench_seconds() - start;
    const double mb = std::max(rss, usage.ru_maxrss / 1024.0);
    if (result.phase <= PHASE_LOAD) {
      result.load_s = took;
      result.load_mb = mb;
    } else {
      result.use_s = result.first_use_s = took - result.load_s;
      result.use_mb = mb;
    }
    result.status = stopped ? STATUS_TIMEOUT : STATUS_CRASHED;
    const char* step = result.phase <= PHASE_LOAD ? "load" : "use";
    char why[80];
    if (!stopped)
      snprintf(why, sizeof why, "ended in the %s with status %d", step, status);
    else if (rss > CHILD_MAX_MB)
      snprintf(why, sizeof why, "stopped in the %s at %.0f MB", step, rss);
    else
      snprintf(why, sizeof why, "stopped in the %s after %.0f s", step, seconds);
    const size_t n = strlen(result.note);
    snprintf(result.note + n, sizeof result.note - n, "%s%s", n ? "; " : "", why);
  }
  return result;
}

// The figures of a row's runs of one child: each number the median of
// the runs', the status the first that is not ok, and that run's note
// (else the first run's); none for no runs.
figures median_figures(const std::vector<figures>& runs) {
  figures out;
  if (runs.empty()) {
    out.status = STATUS_FAILED;
    return out;
  }
  out = runs[0];
  for (const figures& f : runs)
    if (f.status != STATUS_OK) {
      out = f;
      break;
    }
  auto median = [&](double figures::*field) {
    std::vector<double> v;
    for (const figures& f : runs) v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  out.load_s = median(&figures::load_s);
  out.load_mb = median(&figures::load_mb);
  out.use_s = median(&figures::use_s);
  out.use_mb = median(&figures::use_mb);
  out.first_use_s = median(&figures::first_use_s);
  return out;
}

const char* status_name(int s) {
  return s == STATUS_OK ? "ok" : s == STATUS_FAILED ? "failed" : s == STATUS_TIMEOUT ? "timeout" : "crashed";
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 20;
  int runs = 7;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--timeout") && i + 1 < argc) {
      timeout = atof(argv[++i]);
    } else if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--keep")) {
      keep_folders = true;
    } else if (!strcmp(argv[i], "--list")) {
      for (const row& r : ROWS) printf("%s\n", r.name);
      return 0;
    } else {
      bool known = false;
      for (const row& r : ROWS) known |= r.name == std::string(argv[i]);
      if (!known) {
        fprintf(stderr, "bench_worst_case: no row \"%s\" (--list names them)\n", argv[i]);
        return 2;
      }
      wanted.push_back(argv[i]);
    }
  }
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  signal(SIGINT, ask_stop);
  signal(SIGTERM, ask_stop);

  struct line {
    const row* r;
    figures worst, plain;
    double ratio, lowest, highest;  // of the medians; of the runs' pairs
    int pairs;                      // runs of both children
    bool over;
  };
  std::vector<line> lines;
  bool any_over = false;
  const double began = bench_seconds();
  for (const row& r : ROWS) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), r.name) == wanted.end()) continue;
    // The plain and the worst child in turn, each run's order the other
    // way round from the last (plain, worst, worst, plain, ...), so a
    // machine that others share moves both alike; a child that fails
    // ends the row's runs, since its verdict is then known.
    std::vector<figures> plain, worst;
    for (int k = 0; k < runs && !stop_asked; k++) {
      for (int half = 0; half < 2 && !stop_asked; half++) {
        const bool is_worst = (half == 1) == (k % 2 == 0);
        (is_worst ? worst : plain).push_back(run_child(r, is_worst, timeout));
      }
      if (plain.back().status != STATUS_OK || worst.back().status != STATUS_OK) break;
    }
    if (stop_asked) {
      fprintf(stderr, "bench_worst_case: stopped\n");
      return 130;
    }
    line l = {&r, median_figures(worst), median_figures(plain), 0, 0, 0, (int)std::min(plain.size(), worst.size()),
              false};
    const figures& w = l.worst;
    const figures& p = l.plain;
    l.ratio = p.use_s > 0 ? w.use_s / p.use_s : 0;
    l.lowest = l.highest = l.ratio;
    for (int k = 0; k < l.pairs; k++) {
      const double each = plain[k].use_s > 0 ? worst[k].use_s / plain[k].use_s : 0;
      l.lowest = std::min(l.lowest, each);
      l.highest = std::max(l.highest, each);
    }
    l.over = w.status != STATUS_OK || p.status != STATUS_OK || w.load_s > p.load_s + 1 ||
             w.load_mb > p.load_mb + 300 || w.use_mb > p.use_mb + 300 ||
             (l.ratio > r.use_budget && w.use_s > p.use_s + USE_NOISE_S);
    any_over |= l.over;
    const char* n = r.name;
    printf("figure: load_s[%s] %.3f s\n", n, w.load_s);
    printf("figure: load_s_plain[%s] %.3f s\n", n, p.load_s);
    printf("figure: load_mb[%s] %.0f MB\n", n, w.load_mb);
    printf("figure: load_mb_over_plain[%s] %.0f MB\n", n, w.load_mb - p.load_mb);
    printf("figure: use_s[%s,use=%s] %.4f s\n", n, w.use, w.use_s);
    printf("figure: use_s_plain[%s,use=%s] %.4f s\n", n, p.use, p.use_s);
    printf("figure: first_use_s[%s,use=%s] %.4f s\n", n, w.use, w.first_use_s);
    printf("figure: use_mb[%s] %.0f MB\n", n, w.use_mb);
    printf("figure: use_mb_over_plain[%s] %.0f MB\n", n, w.use_mb - p.use_mb);
    printf("figure: use_ratio[%s,use=%s] %.2f x\n", n, w.use, l.ratio);
    printf("figure: use_ratio_lowest[%s,use=%s] %.2f x\n", n, w.use, l.lowest);
    printf("figure: use_ratio_highest[%s,use=%s] %.2f x\n", n, w.use, l.highest);
    printf("figure: use_budget[%s] %.2f x\n", n, r.use_budget);
    printf("figure: runs[%s] %d\n", n, l.pairs);
    if (w.status != STATUS_OK) printf("# %s: %s (%s)\n", n, status_name(w.status), w.note);
    if (p.status != STATUS_OK) printf("# %s plain: %s (%s)\n", n, status_name(p.status), p.note);
    fflush(stdout);
    lines.push_back(l);
  }

  printf("\n%-18s %9s %9s %8s %8s %-12s %9s %9s %7s %11s %6s  %s\n", "row", "load s", "plain s", "load MB",
         "plain MB", "use", "use s", "plain s", "ratio", "runs' range", "budget", "verdict");
  for (const line& l : lines) {
    char range[32];
    snprintf(range, sizeof range, "%.2f-%.2f", l.lowest, l.highest);
    printf("%-18s %9.3f %9.3f %8.0f %8.0f %-12s %9.4f %9.4f %7.2f %11s %6.1f  %s%s%s\n", l.r->name, l.worst.load_s,
           l.plain.load_s, l.worst.load_mb, l.plain.load_mb, l.worst.use[0] ? l.worst.use : l.plain.use,
           l.worst.use_s, l.plain.use_s, l.ratio, range, l.r->use_budget, l.over ? "OVER" : "within",
           l.worst.status != STATUS_OK ? " " : "", l.worst.status != STATUS_OK ? status_name(l.worst.status) : "");
  }
  for (const line& l : lines)
    if (l.worst.note[0]) printf("  %-18s %s\n", l.r->name, l.worst.note);
  printf("figure: total_s %.0f s\n", bench_seconds() - began);
  return any_over ? 1 : 0;
}
