// The engine-sound synthesiser. Owns the 160 engine_sounds, the built-in
// descriptions, the sound_table_cache and the raw_sample_cache. Each frame a
// rider's history ring is synthesised at 44100 Hz up to 0.1 s ahead of the
// stream's play position and written into the stream as 8-bit samples.
// Rule: everything read from ".braap", "SOUNDTABLE" and raw files is
// checked (sizes before allocation, floats finite, delays inside the ring)
// before the synthesis may index or divide with it.
#include "game/esound.h"

#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bike/bike.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/scene_race.h"
#include "platform/norl.h"

engine_sound engine_sounds[160];

// Caps on what a file may ask for (core/caps.h).
enum {
  TABLE_MAX_SIDE = CAP_SOUND_TABLE_SIDE,
  TABLE_MAX_CELLS = CAP_SOUND_TABLE_CELLS,
  REMAP_MAX = CAP_SOUND_REMAP,
  CYCLES_MAX = CAP_SOUND_CYCLES,
  RAW_MAX_SAMPLES = CAP_RAW_SAMPLES,
  RAW_MAX_TOTAL_SAMPLES = CAP_RAW_SAMPLES_TOTAL,
  LINE_BYTES = 1024,
};

// ---- pipe taps

void esound_set_pipe_taps(engine_sound_params* p, float length, float spread, float gain, int first, int last) {
  if (!std::isfinite(length) || !std::isfinite(spread) || !std::isfinite(gain)) return;
  first = first < 0 ? 0 : (first > 15 ? 15 : first);
  last = last < first ? first : (last > 15 ? 15 : last);
  const int n = last - first + 1;
  const int L = last - first;
  const float s = length < spread ? length : spread;
  for (int i = first; i <= last; i++) {
    const int t = i - first;
    float tap_length = L > 0 ? length - (t + (float)(t * t) / (float)(L * L)) * s / n : length;
    double delay = trunc(2.0 * ESOUND_RATE * tap_length / SPEED_OF_SOUND);
    // Held to the history ring, whatever a file or the console asked for.
    if (!(delay >= 0)) delay = 0;
    if (delay > ESOUND_HISTORY - 1) delay = ESOUND_HISTORY - 1;
    p->tap_offsets[i] = ESOUND_HISTORY - (int)delay;
    p->tap_gains[i] = gain / n;
  }
}

// ---- built-in descriptions

static float builtin_a(float x) {
  float v = (fabsf(sinf(3.0f * (float)M_PI * x + 0.5246f)) - 0.5f) * 0.5f;
  if (x < 0.25f) v += sinf(16.0f * (float)M_PI * x) * (1.0f - 4.0f * x);
  return v;
}

static float builtin_b(float x) { return x < 0.25f ? sinf(8.0f * (float)M_PI * x) * (1.0f - 4.0f * x) : 0.0f; }

struct builtin_set {
  float waves[4][1024];  // A / 4, A, B / 4, B
  sound_table_cell cells[2][2];
  sound_table tables[2];
  engine_sound_params four_stroke, two_stroke, fifty;
  int built;
};
static builtin_set builtins;

static void builtin_params(engine_sound_params* p, sound_table* t, float firings, float low, float high, float length,
                           float spread, float gain) {
  memset(p, 0, sizeof *p);
  p->table = t;
  p->firings_per_revolution = firings;
  p->low_torque = low;
  p->high_torque = high;
  p->min_rpm = 1000;
  for (int& o : p->tap_offsets) o = ESOUND_HISTORY;
  esound_set_pipe_taps(p, length, spread, gain, 0, 15);
  p->bias[0] = 0;
  p->scale[0] = 1;
  p->bias_count = p->scale_count = 1;
}

static void build_builtins() {
  builtin_set& b = builtins;
  if (b.built) return;
  for (int k = 0; k < 1024; k++) {
    float x = k / 1023.0f;
    b.waves[1][k] = builtin_a(x);
    b.waves[0][k] = b.waves[1][k] / 4;
    b.waves[3][k] = builtin_b(x);
    b.waves[2][k] = b.waves[3][k] / 4;
  }
  for (int t = 0; t < 2; t++) {
    for (int c = 0; c < 2; c++) b.cells[t][c] = sound_table_cell{b.waves[t * 2 + c], 1024, 1, nullptr, 0, 0.0f, (float)c};
    b.tables[t] = sound_table{nullptr, nullptr, b.cells[t], 1, 2};
  }
  builtin_params(&b.four_stroke, &b.tables[0], 0.5f, -2.5f, 2.5f, 5, 0.9182072f, -0.85f);
  builtin_params(&b.two_stroke, &b.tables[1], 1, -3.5f, 3.5f, 1.75f, 0.3f, -0.75f);
  builtin_params(&b.fifty, &b.tables[1], 1, -3.5f, 1.5f, 1.75f, 0.3f, -0.75f);
  b.built = 1;
}

const engine_sound_params* esound_builtin(const char* class_name) {
  build_builtins();
  if (class_name && strcmp(class_name, "50") == 0) return &builtins.fifty;
  if (class_name && strcmp(class_name, "125") == 0) return &builtins.two_stroke;
  return &builtins.four_stroke;
}

// ---- raw samples and sound tables

// Keyed by the file a name resolves to, not by the name: the data index
// finds names without regard to letter case, and a table naming one file
// in a thousand spellings must not hold a thousand copies of it.
// A file that failed stays in the cache without samples (or table), so a
// damaged file named by every cell of every table is read once.
struct raw_sample {
  vfs_file_id file;
  float* samples;  // none: the file failed
  int32_t count;
};
static growable_array raw_sample_cache;
static int64_t raw_samples_held;  // the counts of raw_sample_cache together
static sound_table* sound_table_cache = nullptr;
// Both caches are found by hashing: a description may name thousands of
// files, and every bike asks again.
static std::unordered_map<vfs_file_id, int, vfs_file_id_hash, vfs_file_id_equal> raw_sample_index;  // -> raw_sample_cache entry
// Every "SOUNDTABLE" file opened so far, by the file and by each name asked
// for it; none: the file failed.
static std::unordered_map<vfs_file_id, sound_table*, vfs_file_id_hash, vfs_file_id_equal> table_files;
static std::unordered_map<std::string, sound_table*> table_names;

// Which fields of the description a file set; the pipe taps it always
// sets, from the stream's own start.
struct braap_fields {
  bool min_rpm, low_torque, high_torque, bias, scale, table;
};

// What one description file gives, kept per file: every bike of a field
// asks for its description again, and a long one must not be parsed 160
// times.
struct braap_parsed {
  engine_sound_params values;
  braap_fields set;
};
static std::unordered_map<vfs_file_id, braap_parsed, vfs_file_id_hash, vfs_file_id_equal> braap_files;

// A data name from a file: an "@" name of the data index.
static int data_name_ok(const char* name) { return name && name[0] == '@' && vfs_safe_name(name + 1); }

static const raw_sample* raw_samples(const char* name) {
  if (!raw_sample_cache.element_size) array_init(&raw_sample_cache, sizeof(raw_sample));
  if (!data_name_ok(name)) return nullptr;
  stream* s = vfs_open(name, "rb");
  if (!s) return nullptr;
  vfs_file_id file;
  if (!vfs_identify(s, &file)) {
    vfs_close(s);
    return nullptr;
  }
  auto known = raw_sample_index.find(file);
  if (known != raw_sample_index.end()) {
    vfs_close(s);
    const raw_sample* r = (const raw_sample*)raw_sample_cache.data + known->second;
    return r->samples ? r : nullptr;
  }
  raw_sample_index[file] = raw_sample_cache.count;
  // One sample more than the room left tells a file that does not fit.
  const int64_t room = RAW_MAX_TOTAL_SAMPLES - raw_samples_held;
  const int most = room < RAW_MAX_SAMPLES ? (int)room + 1 : RAW_MAX_SAMPLES;
  int capacity = 4096, count = 0;
  float* samples = (float*)mem_alloc(sizeof(float) * capacity);
  unsigned char buffer[8192];
  int got, carry = -1;
  while ((got = vfs_read(s, buffer, sizeof buffer)) > 0 && count < most) {
    for (int i = 0; i < got && count < most; i++) {
      if (carry < 0) {
        carry = buffer[i];
        continue;
      }
      if (count == capacity) {
        capacity *= 2;
        samples = (float*)mem_realloc(samples, sizeof(float) * capacity);
      }
      samples[count++] = (int16_t)(uint16_t)(carry | buffer[i] << 8) / 32768.0f;
      carry = -1;
    }
  }
  vfs_close(s);
  if (count > room) {
    norl_log("Can't read '%.512s': the sound tables' samples would pass %d\n", name, (int)RAW_MAX_TOTAL_SAMPLES);
    count = 0;
  }
  if (count == 0) {
    free(samples);
    const raw_sample failed = {file, nullptr, 0};
    array_append(&raw_sample_cache, &failed);
    return nullptr;
  }
  raw_sample r = {file, samples, count};
  raw_samples_held += count;
  return (const raw_sample*)array_append(&raw_sample_cache, &r);
}

static void free_table(sound_table* t) {
  if (!t) return;
  for (int i = 0; i < t->rows * t->columns; i++) free(t->cells[i].remap);
  free(t->cells);
  free(t->file_name);
  free(t);
}

static int floored_mod(int v, int m) {
  int r = v % m;
  return r < 0 ? r + m : r;
}

static sound_table* read_table(stream* s, const char* name) {
  int R, C;
  if (vfs_scanf(s, "SOUNDTABLE %d %d", &R, &C) != 2) return nullptr;
  if (R < 1 || C < 1 || R > TABLE_MAX_SIDE || C > TABLE_MAX_SIDE || R * C > TABLE_MAX_CELLS) return nullptr;
  float row_keys[TABLE_MAX_SIDE], column_keys[TABLE_MAX_SIDE];
  for (int i = 0; i < R; i++)
    if (vfs_scanf(s, "%f", &row_keys[i]) != 1 || !std::isfinite(row_keys[i])) return nullptr;
  for (int i = 0; i < C; i++)
    if (vfs_scanf(s, "%f", &column_keys[i]) != 1 || !std::isfinite(column_keys[i])) return nullptr;
  sound_table* t = (sound_table*)mem_alloc(sizeof(sound_table));
  memset(t, 0, sizeof *t);
  t->file_name = mem_strdup(name);
  t->rows = R;
  t->columns = C;
  t->cells = (sound_table_cell*)mem_alloc(sizeof(sound_table_cell) * R * C);
  memset(t->cells, 0, sizeof(sound_table_cell) * R * C);
  for (int r = 0; r < R; r++)
    for (int c = 0; c < C; c++) {
      sound_table_cell& cell = t->cells[r * C + c];
      cell.row_key = row_keys[r];
      cell.column_key = column_keys[c];
      int capacity = 0;
      for (;;) {
        int v;
        if (vfs_scanf(s, "%d", &v) != 1 || cell.remap_count >= REMAP_MAX) {
          msg_printf("(%d, %d) Bad remap entry", r, c);
          free_table(t);
          return nullptr;
        }
        if (v == -1) break;
        if (cell.remap_count == capacity) {
          capacity = capacity ? capacity * 2 : 16;
          cell.remap = (int32_t*)mem_realloc(cell.remap, sizeof(int32_t) * capacity);
        }
        cell.remap[cell.remap_count++] = v;
      }
      float cycles = 0;
      char file[1024] = "";
      const raw_sample* raw = nullptr;
      int read = vfs_scanf(s, "%f %1023s", &cycles, file);
      // Fewer than one cycle cannot be played: the cycle length divides by it.
      if (read == 2 && std::isfinite(cycles) && cycles >= 1 && cycles <= CYCLES_MAX) raw = raw_samples(file);
      if (!raw) {
        msg_printf("(%d, %d) Error reading '%.512s'", r, c, file);
        free_table(t);
        return nullptr;
      }
      cell.samples = raw->samples;
      cell.sample_count = raw->count;
      cell.cycles = (int)cycles;
      for (int i = 0; i < cell.remap_count; i++) cell.remap[i] = floored_mod(cell.remap[i], cell.cycles);
    }
  return t;
}

sound_table* esound_load_table(const char* name) {
  auto named = table_names.find(name);
  if (named != table_names.end()) return named->second;
  if (!data_name_ok(name)) return nullptr;
  stream* s = vfs_cap_bytes(vfs_open(name, "rb"), CAP_SOUND_TABLE_FILE_BYTES);
  if (!s) return nullptr;
  vfs_file_id file;
  if (!vfs_identify(s, &file)) {
    vfs_close(s);
    return nullptr;
  }
  // Another spelling of a file read before, or one that failed before.
  auto known = table_files.find(file);
  if (known != table_files.end()) {
    vfs_close(s);
    return table_names[name] = known->second;
  }
  sound_table* t = read_table(s, name);
  vfs_close(s);
  table_files[file] = table_names[name] = t;
  if (!t) return nullptr;
  t->next = sound_table_cache;
  sound_table_cache = t;
  return t;
}

void esound_free_tables() {
  while (sound_table_cache) {
    sound_table* next = sound_table_cache->next;
    free_table(sound_table_cache);
    sound_table_cache = next;
  }
  raw_sample* cached = (raw_sample*)raw_sample_cache.data;
  for (int i = 0; i < raw_sample_cache.count; i++) free(cached[i].samples);
  if (raw_sample_cache.element_size) array_free(&raw_sample_cache);
  memset(&raw_sample_cache, 0, sizeof raw_sample_cache);
  raw_samples_held = 0;
  raw_sample_index.clear();
  braap_files.clear();  // their tables go with the tables
  table_files.clear();
  table_names.clear();
}

// ---- ".braap" descriptions

// The key stands after leading blanks and is followed by a blank or the end.
static const char* key_after_blanks(const char* line, const char* key) {
  while (*line == ' ' || *line == '\t') line++;
  size_t n = strlen(key);
  if (strncmp(line, key, n) != 0) return nullptr;
  char next = line[n];
  if (next && next != ' ' && next != '\t' && next != '\r' && next != '\n') return nullptr;
  return line + n;
}

static int read_numbers(const char* text, float* out) {
  int n = 0;
  while (n < ESOUND_PATTERN_MAX) {
    char* end;
    double v = strtod(text, &end);
    if (end == text || !std::isfinite(v)) break;
    out[n++] = (float)v;
    text = end;
  }
  return n;
}

static void read_braap_line(engine_sound_params* p, char* line, braap_fields* set) {
  float f;
  const char* rest;
  if (strncmp(line, "pipe", 4) == 0) {
    float length = 5, spread = 0.9182072f, gain = -0.85f;
    int first = 0, last = 15;
    sscanf(line, "pipe %f %f %f %d %d", &length, &spread, &gain, &first, &last);
    esound_set_pipe_taps(p, length, spread, gain, first, last);
  } else if (sscanf(line, "minrpm %f", &f) == 1) {
    if (std::isfinite(f)) p->min_rpm = f, set->min_rpm = true;
  } else if (sscanf(line, "lowtorque %f", &f) == 1) {
    if (std::isfinite(f)) p->low_torque = f, set->low_torque = true;
  } else if (sscanf(line, "hightorque %f", &f) == 1) {
    if (std::isfinite(f)) p->high_torque = f, set->high_torque = true;
  } else if ((rest = key_after_blanks(line, "bias"))) {
    set->bias = true;
    p->bias_count = read_numbers(rest, p->bias);
    if (p->bias_count == 0) {
      p->bias[0] = 0;
      p->bias_count = 1;
    }
  } else if ((rest = key_after_blanks(line, "scale"))) {
    set->scale = true;
    p->scale_count = read_numbers(rest, p->scale);
    if (p->scale_count == 0) {
      p->scale[0] = 1;
      p->scale_count = 1;
    }
  } else if ((rest = key_after_blanks(line, "soundtable"))) {
    while (*rest == ' ' || *rest == '\t') rest++;
    char name[LINE_BYTES + 1];
    snprintf(name, sizeof name, "%s", rest);
    size_t n = strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r' || name[n - 1] == '\n'))
      name[--n] = 0;
    sound_table* t = esound_load_table(name);
    if (t)
      p->table = t, set->table = true;
    else
      msg_printf("Error reading '%.512s'", name);
  }
}

static void apply_braap(engine_sound_params* p, const braap_parsed& parsed) {
  const engine_sound_params& v = parsed.values;
  memcpy(p->tap_offsets, v.tap_offsets, sizeof p->tap_offsets);
  memcpy(p->tap_gains, v.tap_gains, sizeof p->tap_gains);
  if (parsed.set.min_rpm) p->min_rpm = v.min_rpm;
  if (parsed.set.low_torque) p->low_torque = v.low_torque;
  if (parsed.set.high_torque) p->high_torque = v.high_torque;
  if (parsed.set.bias) {
    memcpy(p->bias, v.bias, sizeof p->bias);
    p->bias_count = v.bias_count;
  }
  if (parsed.set.scale) {
    memcpy(p->scale, v.scale, sizeof p->scale);
    p->scale_count = v.scale_count;
  }
  if (parsed.set.table) p->table = v.table;
}

static int read_braap_stream(engine_sound_params* p, stream* s) {
  vfs_file_id file;
  const bool identified = vfs_identify(s, &file) != 0;
  if (identified) {
    auto known = braap_files.find(file);
    if (known != braap_files.end()) {
      apply_braap(p, known->second);
      return 1;
    }
  }
  braap_fields set = {};
  esound_set_pipe_taps(p, 1, 1, 0, 0, 15);
  vfs_cap_bytes(s, CAP_SOUND_DESCRIPTION_BYTES);
  char line[LINE_BYTES + 2];
  while (vfs_gets(s, line, LINE_BYTES + 1)) {
    size_t n = strlen(line);
    // The rest of an overlong line is dropped, never read as a line.
    if (n == LINE_BYTES && line[n - 1] != '\n')
      for (int c; (c = vfs_getc(s)) != -1 && c != '\n';) {
      }
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    read_braap_line(p, line, &set);
  }
  if (identified) braap_files[file] = braap_parsed{*p, set};
  return 1;
}

int esound_read_braap(engine_sound_params* p, const char* name) {
  stream* s = vfs_open(name, "rb");
  if (!s) return 0;
  read_braap_stream(p, s);
  vfs_close(s);
  return 1;
}

// The description file of a name: the name with ".braap" in place of its
// extension, then with each "-" part cut off in turn.
static stream* open_description(const char* name) {
  if (!name) return nullptr;
  char path[1024];
  snprintf(path, sizeof path, "%s", name);
  char* slash = strrchr(path, '/');
  char* base = slash ? slash + 1 : path;
  char* dot = strrchr(base, '.');
  if (!dot) return nullptr;
  char* cut = dot;
  for (;;) {
    if ((size_t)(cut - path) + 7 > sizeof path) return nullptr;
    strcpy(cut, ".braap");
    stream* s = vfs_open(path, "rb");
    if (s) return s;
    *cut = 0;
    cut = strrchr(base, '-');
    if (!cut) return nullptr;
  }
}

void esound_create(engine_sound* e, bike* b, const char* description) {
  build_builtins();
  esound_free_stream(e);
  if (audio_device) {
    uint8_t silence[ESOUND_HISTORY];
    memset(silence, 128, sizeof silence);
    e->sound = norl_sound_create(audio_device, ESOUND_HISTORY, silence, 0);
    if (e->sound) {
      norl_sound_set_loop(e->sound, 1);
      norl_sound_set_volume(e->sound, 0);
      norl_sound_play(e->sound);
    }
  }
  memset(e->history, 0, sizeof e->history);
  e->cycle_frequency = 10;
  e->volume_factor = 1;
  e->previous_rpm = 1000;
  e->write_position = 11025;
  e->phase = 0;
  e->cycle_counter = 0;
  const char* cls = bike_class_name(b);
  e->params = *esound_builtin(cls);
  stream* s = open_description(description ? description : bike_graphics_texture_name(b));
  if (!s) {
    const char* fallback = !strcmp(cls, "50")     ? "@default50.braap"
                           : !strcmp(cls, "125")  ? "@default125.braap"
                           : !strcmp(cls, "250f") ? "@default250f.braap"
                                                  : nullptr;
    if (fallback) s = vfs_open(fallback, "rb");
  }
  if (s) {
    read_braap_stream(&e->params, s);
    vfs_close(s);
  }
  for (engine_voice& v : e->voices) v = engine_voice{&e->params.table->cells[0], 0.0f, 0, 0};
}

void esound_free_stream(engine_sound* e) {
  if (e->sound) norl_sound_free(e->sound);
  e->sound = nullptr;
}

// ---- synthesis

static float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

static int32_t phase_increment(float cycle_frequency) {
  return (int32_t)lrintf(cycle_frequency / ESOUND_RATE * 16777216.0f);
}

// Cells F and G around a key, and the weight of G.
static void bracket(const sound_table* t, int columns, float key, int* F, int* G, float* weight) {
  const int count = columns ? t->columns : t->rows;
  auto key_of = [&](int i) { return columns ? t->cells[i].column_key : t->cells[i * t->columns].row_key; };
  int i = 0;
  while (i < count && !(key_of(i) > key)) i++;
  *F = i - 1 < 0 ? 0 : (i - 1 > count - 1 ? count - 1 : i - 1);
  *G = i > count - 1 ? count - 1 : i;
  float span = key_of(*G) - key_of(*F);
  // Equal keys never divide: the upper cell takes it all.
  *weight = *F == *G || !(span != 0) ? 1.0f : clamp01((key - key_of(*F)) / span);
}

static void fire(engine_sound* e, float rpm, float load) {
  const engine_sound_params& p = e->params;
  const sound_table* t = p.table;
  int F, G, I, J;
  float fr, fc;
  bracket(t, 0, rpm, &F, &G, &fr);
  bracket(t, 1, load, &I, &J, &fc);
  const int cells[4] = {F * t->columns + I, G * t->columns + I, F * t->columns + J, G * t->columns + J};
  const float gains[4] = {(1 - fr) * (1 - fc), fr * (1 - fc), fc * (1 - fr), fr * fc};
  for (int k = 0; k < 4; k++) {
    const sound_table_cell* cell = &t->cells[cells[k]];
    engine_voice& v = e->voices[k];
    uint32_t n = e->cycle_counter;  // already c + 1
    // Remap entries were reduced modulo the cycles when read: 0..cycles-1.
    if (cell->remap_count) n = (uint32_t)cell->remap[n % (uint32_t)cell->remap_count];
    float spc = (float)cell->sample_count / cell->cycles;
    v.cell = cell;
    v.gain = gains[k];
    v.position = (uint32_t)(int64_t)(spc * (float)(n % (uint32_t)cell->cycles)) * 1024u;
    v.step = (uint32_t)(e->cycle_frequency / ESOUND_RATE * spc * 1024.0f);
  }
}

static float length3(const float v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void esound_synthesise(bike* b, engine_sound* e, float volume_factor) {
  if (!e->sound) return;
  engine_sound_params& p = e->params;
  // Ring indices are floored: a power-of-two mask of a negative value.
  int count = (norl_sound_position(e->sound) - e->write_position + ESOUND_AHEAD) & (ESOUND_HISTORY - 1);
  if (count > ESOUND_MAX_COUNT) count = ESOUND_MAX_COUNT;
  if (count > 0) {
    float torque = bike_engine_torque(b);
    float span = p.high_torque - p.low_torque;
    float u = span != 0 ? clamp01((torque - p.low_torque) / span) : (torque > p.low_torque ? 1.0f : 0.0f);
    if (!std::isfinite(u)) u = 0;
    const float R0 = e->previous_rpm;
    float R1 = bike_engine_rpm(b);
    if (!std::isfinite(R1)) R1 = p.min_rpm;
    int32_t A = phase_increment(e->cycle_frequency);
    int w = e->write_position;
    for (int k = 0; k < count; k++) {
      float s = 0;
      for (int t = 0; t < ESOUND_TAPS; t++) s += p.tap_gains[t] * e->history[(w + p.tap_offsets[t]) & (ESOUND_HISTORY - 1)];
      for (engine_voice& v : e->voices) {
        uint32_t index = v.position >> 10;
        // One sample past the cell's end can be reached before the next
        // firing restarts the voice.
        if (index >= (uint32_t)v.cell->sample_count) index = (uint32_t)v.cell->sample_count - 1;
        s += v.gain * v.cell->samples[index];
        v.position += v.step;
      }
      // Gains of any finite size can overflow the sum to inf - inf: a NaN
      // must not enter the ring, where every tap would read it for good.
      e->history[w] = s < -16 ? -16 : (s > 16 ? 16 : (s == s ? s : 0));
      e->phase += A;
      if (e->phase > 0xffffff) {
        e->phase -= 0x1000000;
        const uint32_t c = e->cycle_counter;
        float rpm = p.scale[c % (uint32_t)p.scale_count] *
                    (p.bias[c % (uint32_t)p.bias_count] + R0 + (float)k / count * (R1 - R0));
        if (!(rpm >= p.min_rpm)) rpm = p.min_rpm;
        e->cycle_counter = c + 1;
        float f = rpm * p.firings_per_revolution / 60;
        // At least 5 firings a second; at most one firing per sample.
        e->cycle_frequency = !(f >= 5) ? 5 : (f > ESOUND_RATE / 2 ? ESOUND_RATE / 2 : f);
        A = phase_increment(e->cycle_frequency);
        fire(e, rpm, u);
      }
      w = (w + 1) & (ESOUND_HISTORY - 1);
    }
    e->write_position = w;
    e->previous_rpm = R1;
    uint8_t bytes[ESOUND_MAX_COUNT];
    const int start = (w - count) & (ESOUND_HISTORY - 1);
    for (int k = 0; k < count; k++) {
      long v = lrintf(e->history[(start + k) & (ESOUND_HISTORY - 1)] * 127 + 127);
      bytes[k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    norl_sound_write(e->sound, count, bytes, start);
  }

  dBodyID body = bike_frame_body(b);
  const dReal* bp = dBodyGetPosition(body);
  const dReal* bv = dBodyGetLinearVel(body);
  float pos[3], vel[3], d[3];
  for (int i = 0; i < 3; i++) {
    pos[i] = (float)bp[i];
    vel[i] = (float)bv[i];
    d[i] = camera_position[i] - pos[i];
  }
  const float distance = length3(d);
  float ratio = 1, pan = 0;
  if (distance * distance >= 1.0f / 1024) {
    float e_dir[3] = {d[0] / distance, d[1] / distance, d[2] / distance};
    const float c = SPEED_OF_SOUND;
    float listener = 1 - (camera_velocity[0] * e_dir[0] + camera_velocity[1] * e_dir[1] + camera_velocity[2] * e_dir[2]) / c;
    float source = 1 - (vel[0] * e_dir[0] + vel[1] * e_dir[1] + vel[2] * e_dir[2]) / c;
    // A source at or above the speed of sound towards the camera never
    // divides by zero or turns the ratio negative.
    ratio = source > 0 && 8 * source >= listener ? listener / source : 0.125f;
    // Column 0 of the view rotation: the camera's right.
    pan = -(e_dir[0] * camera_rotation[0] + e_dir[1] * camera_rotation[3] + e_dir[2] * camera_rotation[6]);
  }
  float rate = 44100 * ratio;
  rate = !(rate >= 100) ? 100 : (rate > 1000000 ? 1000000 : rate);
  norl_sound_set_rate(e->sound, (int)rate);
  float volume = volume_factor * e->volume_factor * 32767 / fmaxf(1, 1 + (distance - 1) / 48);
  volume = !(volume >= 0) ? 0 : (volume > 32767 ? 32767 : volume);
  norl_sound_set_volume(e->sound, (int)volume);
  norl_sound_set_pan(e->sound, std::isfinite(pan) ? (int)(32767 * pan) : 0);
}

float esound_frame_volume(int held, int page_open, int viewed_local, float volume_setting) {
  float k = held ? 0.0f : (!page_open ? 1.0f : (viewed_local ? 0.0f : 0.25f));
  return k * volume_setting * 0.1f;
}
