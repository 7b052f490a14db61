// Replay files: a text header (version, riders, race, track, rider lines)
// then one frame per tick of every recorded rider's packed snapshot. Owns
// the stream being read and the one being written. The rule: a frame always
// holds exactly the header's count of snapshots, so every recorded rider
// keeps his place in the frame whether or not a bike poses him.
#include "game/replay.h"
#include "game/esound.h"

#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "bike/snapshot.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/snapshot_history.h"
#include "platform/norl.h"
#include "track/track.h"

stream* replay_in = nullptr;
replay_header replay_playing_header;
int replay_rider_slots[REPLAY_MAX_RIDERS];
int replay_riders_left = 0;
static int replay_next = 0;  // the next recorded rider race start hands out
// The first Skip that jumped over frames since the riders' progress was
// last whole: the tick it jumped from (-1: none) and the lap targets then,
// which a timed race may have decided from the short progress since.
static int jumped_from = -1;
static int jumped_half_way_lap = RACE_NOT_SET, jumped_final_lap = RACE_NOT_SET;
static int jump_told = 0;  // the log said why no result is made

stream* replay_out = nullptr;
char replay_save_name[REPLAY_LINE_CHARS];
static int recorded_slots[RIDER_SLOTS];
static int recorded_count = 0;
static char out_name[REPLAY_LINE_CHARS];

// ---- reading the header

// One header line of at most 1023 characters with its "\n", the newline
// cut off; its length with the newline, or -1.
static int read_line(stream* s, char* line) {
  int n = 0;
  for (;;) {
    int c = vfs_getc(s);
    if (c < 0 || c == 0) return -1;
    if (c == '\n') break;
    if (n == REPLAY_LINE_CHARS - 2) return -1;
    line[n++] = (char)c;
  }
  line[n] = 0;
  return n + 1;
}

static const char* pooled_or_none(const char* text) { return text[0] ? string_pool_intern(text) : nullptr; }

static void parse_rider(char* line, replay_rider* r) {
  char* field[5] = {line, nullptr, nullptr, nullptr, nullptr};
  char* p = line;
  for (int i = 1; i < 5 && p; i++) {
    p = strchr(p, '|');
    if (!p) break;
    *p++ = 0;
    field[i] = p;
  }
  if (field[4]) {
    char* bar = strchr(field[4], '|');
    if (bar) *bar = 0;
  }
  for (char*& f : field)
    if (!f) f = (char*)"";
  r->bike = pooled_or_none(field[0]);
  r->riding_gear = pooled_or_none(field[1]);
  r->bike_graphics = pooled_or_none(field[2]);
  r->wheel_graphics = pooled_or_none(field[3]);
  r->helmet = pooled_or_none(field[4]);
}

int replay_read_header(stream* s, const char* name, replay_header* h) {
  memset(h, 0, sizeof *h);
  char line[REPLAY_LINE_CHARS];
  int64_t offset = 0;
  int n = read_line(s, line);
  int version = 0, riders = 0, time = 0, laps = 0, drop = REPLAY_DEFAULT_GATE_DROP;
  if (n < 0 || sscanf(line, "KV%d %d %d %d %d", &version, &riders, &time, &laps, &drop) < 3) {
    msg_printf("Can't play \"%.900s\": it is not a replay", name);
    return 0;
  }
  offset += n;
  if (version != 4 && version != 5) {
    msg_printf("Can't play \"%.900s\": unknown replay version %d", name, version);
    return 0;
  }
  if (riders < 0 || riders > REPLAY_MAX_RIDERS) {
    msg_printf("Can't play \"%.900s\": bad rider count %d", name, riders);
    return 0;
  }
  // Race clocks past 10^9 ticks would overflow the tick arithmetic, and
  // laps past what any race is given the gate arithmetic.
  if (time < 0 || laps < 0 || drop < 0 || time > RACE_MAX_TICKS || laps > RACE_MAX_LAPS || drop > RACE_MAX_TICKS) {
    msg_printf("Can't play \"%.900s\": bad race time, laps or gate drop", name);
    return 0;
  }
  n = read_line(s, line);
  if (n < 0) {
    msg_printf("Can't play \"%.900s\": the track line is damaged", name);
    return 0;
  }
  offset += n;
  // Only a track found at start-up ever becomes the current track.
  for (int i = 0; i < track_count && !h->track; i++)
    if (strcmp(track_folders[i], line) == 0) h->track = track_folders[i];
  if (!h->track) {
    msg_printf("Can't play \"%.900s\": track \"%.200s\" is not installed", name, line);
    return 0;
  }
  for (int r = 0; r < riders; r++) {
    int a = read_line(s, line);
    if (a >= 0) parse_rider(line, &h->riders[r]);
    int b = a < 0 ? -1 : read_line(s, line);
    if (b < 0) {
      msg_printf("Can't play \"%.900s\": %d riders announced, %d described", name, riders, r);
      return 0;
    }
    snprintf(h->riders[r].number, sizeof h->riders[r].number, "%.3s", line);
    offset += a + b;
  }
  h->version = version;
  h->rider_count = riders;
  h->race_time_ticks = time;
  h->race_laps = laps;
  h->gate_drop_tick = drop;
  h->body_offset = offset;
  return 1;
}

// ---- playback

static void forget_riders() {
  for (int& s : replay_rider_slots) s = NO_SLOT;
  replay_riders_left = 0;
  replay_next = 0;
  jumped_from = -1;
  jump_told = 0;
}

int replay_open_playback() {
  replay_close_playback();
  char name[REPLAY_LINE_CHARS];
  if (replay_path) {
    snprintf(name, sizeof name, "%s", replay_path);
  } else if (time_trial_mode) {
    if (!track_file_path("fastlap.kvdemo", name, sizeof name)) return 0;
  } else {
    snprintf(name, sizeof name, "%s", REPLAY_DEFAULT_NAME);
  }
  stream* s = vfs_open(name, "rb");
  if (!s) {
    // A time trial without a fastest lap yet is no failure.
    if (!time_trial_mode || replay_path) msg_printf("Can't open replay \"%.900s\"", name);
    return 0;
  }
  if (!replay_read_header(s, name, &replay_playing_header)) {
    vfs_close(s);
    return 0;
  }
  replay_in = s;
  replay_riders_left = replay_playing_header.rider_count;
  race_time_ticks = replay_playing_header.race_time_ticks;
  race_laps = replay_playing_header.race_laps;
  gate_drop_tick = replay_playing_header.gate_drop_tick;
  return 1;
}

void replay_close_playback() {
  if (replay_in) vfs_close(replay_in);
  replay_in = nullptr;
  forget_riders();
}

int replay_playing() { return replay_in != nullptr; }

const replay_rider* replay_next_rider(int* rider) {
  if (!replay_in || replay_next >= replay_playing_header.rider_count) return nullptr;
  *rider = replay_next++;
  replay_riders_left = replay_playing_header.rider_count - replay_next;
  return &replay_playing_header.riders[*rider];
}

void replay_bind_rider(int rider, int slot) {
  if (rider >= 0 && rider < REPLAY_MAX_RIDERS) replay_rider_slots[rider] = slot;
}

void replay_create_ghosts(int gates) {
  const replay_header& h = replay_playing_header;
  for (int r = 0; replay_in && r < h.rider_count && r + 1 < RIDER_SLOTS; r++) {
    const replay_rider& d = h.riders[r];
    bike* b = bike_create(race_bike_alias(d.bike), r + 1, d.number, d.riding_gear, d.helmet, d.bike_graphics,
                          d.wheel_graphics);
    if (!b) continue;
    rider_bikes[r + 1] = b;
    rider_controls[r + 1] = RIDER_REMOTE;
    esound_create(&engine_sounds[r + 1], b, nullptr);
    bike_disable(b);
    race_set_gates_passed(b, gates);
    replay_rider_slots[r] = r + 1;
  }
  replay_next = h.rider_count;
  replay_riders_left = 0;
}

void replay_play_tick() {
  if (!replay_in) return;
  const replay_header& h = replay_playing_header;
  const int size = bike_snapshot_size(h.version);
  uint8_t record[BIKE_SNAPSHOT_BYTES];
  for (int r = 0; r < h.rider_count; r++) {
    int got = vfs_read(replay_in, record, size);
    int slot = replay_rider_slots[r];
    if (slot < 0 || slot >= RIDER_SLOTS || !rider_bikes[slot] || rider_controls[slot] != RIDER_REMOTE) continue;
    // A short read at the end leaves the rider where he is, silent.
    if (got == size) bike_unpack_snapshot(rider_bikes[slot], record, h.version, 1);
    engine_sounds[slot].volume_factor = got == size ? 1.0f : 0.0f;
  }
}

int replay_watched() {
  if (!replay_in) return 0;
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i] && rider_controls[i] != RIDER_REMOTE) return 0;
  return 1;
}

int replay_progress_judged() {
  if (!replay_in || jumped_from < 0) return 1;
  if (!jump_told)
    norl_log("No result of the replay: a Skip at %.2f s jumped over frames whose gates were never judged "
             "(play it through, rewind to before the Skip, or use --accurate-skip)\n",
             jumped_from * TICK_SECONDS);
  jump_told = 1;
  return 0;
}

void replay_seek(double step) {
  if (replay_out || !replay_watched()) return;
  if (!(step > -1e6 && step < 1e6)) return;
  const int ticks = (int)(step / TICK_SECONDS);
  if (accurate_skip && step > 0) {
    const int target = current_tick + ticks;
    const int roost = roost_frequency;
    roost_frequency = 0;
    while (current_tick < target && replay_in) race_tick();
    roost_frequency = roost;
    return;
  }
  // Land on the frame of the target tick with the frame before it read
  // first, as playing through would have: the pair gives the motion.
  int first = current_tick + ticks - 1;
  if (first < 0) first = 0;
  const replay_header& h = replay_playing_header;
  int64_t offset = h.body_offset + (int64_t)first * h.rider_count * bike_snapshot_size(h.version);
  if (!vfs_seek(replay_in, offset)) return;
  const int t = first + 1;
  if (t > current_tick && jumped_from < 0) {
    jumped_from = current_tick;
    jumped_half_way_lap = half_way_lap;
    jumped_final_lap = final_lap;
  }
  // Back to where the first jump started, or before: the gates taken back
  // below are every one judged after it, so the progress is whole again.
  if (t <= jumped_from) {
    jumped_from = -1;
    jump_told = 0;
    half_way_lap = jumped_half_way_lap;
    final_lap = jumped_final_lap;
  }
  const int from = current_tick;
  // The classification below is the one of the tick landed on: a timed
  // race's lap targets are not decided from a clock the rewind took back.
  current_tick = t;
  if (t < from) {
    for (int i = 0; i < RIDER_SLOTS; i++) {
      bike* b = rider_bikes[i];
      if (!b) continue;
      for (int d = race_gates_passed(b); d > 0; d = race_gates_passed(b)) {
        int when = race_gate_time(b, d - 1);
        if (when >= 0 && when <= t) break;
        race_set_gates_passed(b, d - 1);
        results_final = 0;
      }
    }
    race_update_classification();
  }
  replay_play_tick();
  replay_play_tick();
}

// ---- recording

int replay_recording() { return replay_out != nullptr; }

// A field that would break its line is written empty (none).
static const char* field_text(const char* text) {
  if (!text || strlen(text) > 200 || strpbrk(text, "|\r\n")) return "";
  return text;
}

int replay_start_recording() {
  replay_finish_recording();
  if (time_trial_mode) {
    if (!track_file_path("lastlap.kvdemo", out_name, sizeof out_name)) return 0;
  } else {
    snprintf(out_name, sizeof out_name, "%s", REPLAY_DEFAULT_NAME);
  }
  // The file itself, flushed every frame: a race cut short by a crash or a
  // kill still leaves its replay up to the last frame. A fresh file takes
  // the name at once, so a link standing there is replaced, not written
  // through.
  stream* s = vfs_open_replacing(out_name);
  if (!s) {
    // Nothing on screen: the race runs on, only unrecorded; the log says why.
    norl_log("Not recording the race: can't write \"%.900s\"\n", out_name + (out_name[0] == '@'));
    return 0;
  }
  const int online = net_socket >= 0, warm_up = network_rider_count == NO_SLOT;
  recorded_count = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (!rider_bikes[i]) continue;
    int c = rider_controls[i];
    int take = !online ? (c == RIDER_LOCAL || c == RIDER_ROBOT) : !warm_up || c != RIDER_LOCAL;
    if (take) recorded_slots[recorded_count++] = i;
  }
  vfs_printf(s, "KV05 %d %d %d %d\n", recorded_count, race_time_ticks, race_laps, gate_drop_tick);
  vfs_printf(s, "%s\n", current_track ? current_track : "");
  for (int k = 0; k < recorded_count; k++) {
    const int slot = recorded_slots[k];
    const bike* b = rider_bikes[slot];
    const char* gear = bike_rider_texture_name(b);
    const char* graphics = bike_graphics_texture_name(b);
    const char* wheels = bike_wheel_texture_name(b);
    const char* helmet = bike_helmet_texture_name(b);
    if (online) {
      const remote_rider& r = remote_riders[slot];
      gear = r.riding_gear;
      graphics = r.bike_graphics;
      wheels = r.wheel_graphics;
      helmet = r.helmet;
    }
    vfs_printf(s, "%s|%s|%s|%s|%s\n", field_text(bike_model_name(b)), field_text(gear), field_text(graphics),
               field_text(wheels), field_text(helmet));
    vfs_printf(s, "%s\n", field_text(bike_number(b)));
  }
  vfs_flush(s);
  replay_out = s;
  return 1;
}

static void write_frame_offline() {
  uint8_t record[BIKE_SNAPSHOT_BYTES];
  for (int k = 0; k < recorded_count; k++) {
    const bike* b = rider_bikes[recorded_slots[k]];
    // A recorded rider whose bike went keeps his place with an empty record.
    if (b)
      bike_pack_snapshot(b, record);
    else
      memset(record, 0, sizeof record);
    vfs_write(replay_out, record, sizeof record);
  }
  vfs_flush(replay_out);
}

void replay_record_tick_online() {
  if (!replay_out) return;
  const int t = current_tick - 127;
  if (t < 0) return;
  uint8_t record[BIKE_SNAPSHOT_BYTES];
  for (int k = 0; k < recorded_count; k++) {
    const int slot = recorded_slots[k];
    snapshot_at_tick(slot, record, t);
    // A rider who stopped sending is recorded without a place or an engine.
    if (slot != own_slot && TICK_SECONDS * (current_tick - last_update_tick[slot]) >= 1) {
      memset(record, 0, 9);
      record[37] = record[38] = 0;
    }
    vfs_write(replay_out, record, sizeof record);
  }
  vfs_flush(replay_out);
}

void replay_record_tick() {
  if (!replay_out) return;
  if (net_socket >= 0)
    replay_record_tick_online();
  else
    write_frame_offline();
}

void replay_finish_recording() {
  if (replay_out) {
    // A full disk leaves the replay cut short: say so rather than keep quiet.
    if (!vfs_close_checked(replay_out)) msg_printf("Can't write replay \"%.900s\"", out_name + 1);
    replay_out = nullptr;
  }
  if (replay_save_name[0]) {
    // A name is one file of demos/, never a path elsewhere.
    char target[REPLAY_LINE_CHARS + 8];
    snprintf(target, sizeof target, "@demos/%s", replay_save_name);
    // A name taken already keeps the older demo: this one stays under the
    // default name.
    if (strchr(replay_save_name, '/') || !vfs_safe_name(target + 1))
      norl_log("Demo not renamed: '%.900s' is not a name in the demos folder\n", replay_save_name);
    else if (!vfs_rename(REPLAY_DEFAULT_NAME, target))
      norl_log("Demo not renamed: can't rename it to '%.900s' (the name may be taken)\n", target + 1);
    replay_save_name[0] = 0;
  }
}

// ---- the time trial's lap files

int replay_keep_last_lap() {
  char last[REPLAY_LINE_CHARS], fast[REPLAY_LINE_CHARS], temp[1024];
  if (!track_file_path("lastlap.kvdemo", last, sizeof last) || !track_file_path("fastlap.kvdemo", fast, sizeof fast))
    return 0;
  // The last lap is opened first: without it the best lap stays.
  stream* in = vfs_open(last, "rb");
  if (!in) return 0;
  stream* out = vfs_open_temp(fast, temp, sizeof temp);
  if (!out) {
    vfs_close(in);
    return 0;
  }
  char block[1024];
  int n, ok = 1;
  while ((n = vfs_read(in, block, sizeof block)) > 0)
    if (vfs_write(out, block, n) != n) ok = 0;
  vfs_close(in);
  ok = vfs_commit_temp(out, temp, fast, ok);
  if (!ok) msg_printf("Can't write \"%.900s\"", fast + 1);
  return ok;
}
