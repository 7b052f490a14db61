// The config file: one "key=value" line per setting, read at start-up
// after the presets and written at shut-down.
// Rule: the order of the table below is the order of the file, and it
// matters on reading: the stability line overwrites the twelve assists and
// the bike line resets Bike Graphics, so the lines after them set the saved
// values again.
#include "game/config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/caps.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/race.h"
#include "platform/norl.h"

namespace {

// A table ties file keys to live settings records, and the kind of a row picks how its text is
// read and written. Loading passes lines to apply_line, which tries the numbered keys and use_fbo
// first and then searches the table; saving walks the same table from top to bottom through
// write_entry. The two sides must stay in step, because what write_entry prints has to parse again
// on loading. During a load a config_reading keeps the texture lists of bikes named earlier, and
// config_load frees them at the end.
enum entry_kind { KIND_INT, KIND_SLIDER, KIND_CHOICE, KIND_ENTRY, KIND_BINDING, KIND_SLOTS, KIND_HISTORY };

// The record is untyped, so kind alone decides the cast in apply_entry and write_entry, and a
// wrong pair would treat one widget as another. It is null for the slots and history rows, whose
// code goes to race_settings and multiplayer_settings directly.
struct config_entry {
  const char* key;
  entry_kind kind;
  void* record;
};

#define INT(key, field) {key, KIND_INT, &settings.field}
#define SLIDER(key, record) {key, KIND_SLIDER, &record}
#define CHOICE(key, record) {key, KIND_CHOICE, &record}
#define ENTRY(key, record) {key, KIND_ENTRY, &record}
// Key and record come from two parallel arrays, so index i must mean the same control in both.
// ASSIST relies on the same pairing.
#define BINDING(i) {control_binding_keys[i], KIND_BINDING, &control_bindings[i]}
#define ASSIST(i) {assist_keys[i], KIND_SLIDER, &assist_settings.assists[i]}

// Rows point at the live records, so a parsed value takes effect at once and saving needs no
// gathering step. A new setting needs only a row here, placed after any row whose reading would
// overwrite it.
const config_entry config_entries[] = {
    INT("xres", xres), INT("yres", yres), INT("draw_fps", draw_fps), INT("draw_time", draw_time),
    INT("draw_ping", draw_ping), INT("spy", spy),
    CHOICE("record", race_settings.record), CHOICE("skill", race_settings.skill),
    SLIDER("minutes", race_settings.minutes), SLIDER("laps", race_settings.laps),
    {"slot", KIND_SLOTS, nullptr},
    SLIDER("ghost_fade_distance", race_settings.ghost_fade_distance),
    CHOICE("time_trial_abort", race_settings.time_trial_abort),
    CHOICE("bike", rider_settings.bike), ENTRY("name", rider_settings.name), ENTRY("number", rider_settings.number),
    CHOICE("rider_texture", rider_settings.rider_texture), CHOICE("head_texture", rider_settings.head_texture),
    CHOICE("bike_texture", rider_settings.bike_texture), CHOICE("wheel_texture", rider_settings.wheel_texture),
    SLIDER("stability", assist_settings.stability),
    ASSIST(0), ASSIST(1), ASSIST(2), ASSIST(3), ASSIST(4), ASSIST(5), ASSIST(6), ASSIST(7), ASSIST(8), ASSIST(9),
    ASSIST(10), ASSIST(11),
    CHOICE("arcade", bike_setup_settings.arcade), CHOICE("front_brake", bike_setup_settings.front_brake),
    CHOICE("rear_brake", bike_setup_settings.rear_brake), CHOICE("stop_wheelies", bike_setup_settings.stop_wheelies),
    CHOICE("auto_shift", bike_setup_settings.auto_shift), CHOICE("auto_dab", bike_setup_settings.auto_dab),
    CHOICE("sticky_dab", bike_setup_settings.sticky_dab),
    CHOICE("reverse_steering", bike_setup_settings.reverse_steering),
    CHOICE("lean_indicator", bike_setup_settings.lean_indicator),
    SLIDER("auto_clutch_rpms", bike_setup_settings.auto_clutch_rpms),
    SLIDER("brake_torque", bike_setup_settings.brake_torque),
    SLIDER("rear_brake_torque", bike_setup_settings.rear_brake_torque),
    SLIDER("max_dab_speed", bike_setup_settings.max_dab_speed),
    SLIDER("front_sprocket_adjustment", bike_setup_settings.front_sprocket_adjustment),
    SLIDER("rear_sprocket_adjustment", bike_setup_settings.rear_sprocket_adjustment),
    SLIDER("fork_compression_adjustment", bike_setup_settings.fork_compression_adjustment),
    SLIDER("fork_rebound_adjustment", bike_setup_settings.fork_rebound_adjustment),
    SLIDER("fork_spring_rate_adjustment", bike_setup_settings.fork_spring_rate_adjustment),
    SLIDER("fork_preload_adjustment", bike_setup_settings.fork_preload_adjustment),
    SLIDER("fork_oil_level_adjustment", bike_setup_settings.fork_oil_level_adjustment),
    SLIDER("shock_compression_adjustment", bike_setup_settings.shock_compression_adjustment),
    SLIDER("shock_rebound_adjustment", bike_setup_settings.shock_rebound_adjustment),
    SLIDER("shock_spring_rate_adjustment", bike_setup_settings.shock_spring_rate_adjustment),
    SLIDER("shock_preload_adjustment", bike_setup_settings.shock_preload_adjustment),
    SLIDER("rider_yspring", bike_setup_settings.rider_yspring),
    SLIDER("rider_ydamping", bike_setup_settings.rider_ydamping),
    SLIDER("rider_zspring", bike_setup_settings.rider_zspring),
    SLIDER("rider_zdamping", bike_setup_settings.rider_zdamping),
    SLIDER("rider_mass_distribution", bike_setup_settings.rider_mass_distribution),
    CHOICE("video_mode", graphics_settings.video_mode),
    ENTRY("server_name", multiplayer_settings.server_name),
    {"server_name_hist", KIND_HISTORY, nullptr},
    SLIDER("ground_detail", graphics_settings.ground_detail),
    SLIDER("ground_texture_detail", graphics_settings.ground_texture_detail),
    CHOICE("ground_texture_dim", graphics_settings.ground_texture_dim),
    CHOICE("ground_mipmaps", graphics_settings.ground_mipmaps),
    CHOICE("render_texture", graphics_settings.render_texture),
    CHOICE("use_shader", graphics_settings.use_shader),
    SLIDER("roost_density", graphics_settings.roost_density),
    CHOICE("lens_flare", graphics_settings.lens_flare), CHOICE("hide_rider", graphics_settings.hide_rider),
    CHOICE("rigid_camera", graphics_settings.rigid_camera),
    SLIDER("model_detail", graphics_settings.model_detail),
    SLIDER("model_texture_detail", graphics_settings.model_texture_detail), SLIDER("fov", graphics_settings.fov),
    SLIDER("first_person_height", graphics_settings.first_person_height),
    SLIDER("first_person_angle", graphics_settings.first_person_angle), SLIDER("volume", graphics_settings.volume),
    CHOICE("playback_mode", race_settings.playback_mode),
    INT("billboard_optimize_lookahead", billboard_optimize_lookahead),
    BINDING(0), BINDING(1), BINDING(2), BINDING(3), BINDING(4), BINDING(5), BINDING(6), BINDING(7), BINDING(8),
    BINDING(9), BINDING(10), BINDING(11), BINDING(12), BINDING(13), BINDING(14), BINDING(15), BINDING(16),
    BINDING(17), BINDING(18), BINDING(19),
};

// "slot%02d" and "server_name_hist%02d": the index of a numbered key with
// exactly two digits below the limit, else -1.
int numbered_key(const char* key, const char* prefix, int limit) {
  size_t n = strlen(prefix);
  if (strncmp(key, prefix, n) != 0) return -1;
  const char* d = key + n;
  // Exactly two digits must follow: "slot07" gives 7, while "slot7" and "slot007" give -1. The
  // tests run left to right and stop at the terminator, so a short key is not read past its end.
  if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || d[2]) return -1;
  int i = (d[0] - '0') * 10 + (d[1] - '0');
  return i < limit ? i : -1;
}

void apply_int(const config_entry& e, const char* value) {
  int v;
  // Text that does not start with a number leaves the setting as it was.
  if (sscanf(value, "%d", &v) != 1) return;
  // A window of no size cannot be opened: the default stays.
  if ((e.record == &settings.xres || e.record == &settings.yres) && v <= 0) return;
  *(int*)e.record = v;
}

// Slots and history fall to the default case because apply_line handles their numbered keys before
// it searches the table. The setters' results are dropped, so a refused value does not stop the
// load.
void apply_entry(const config_entry& e, const char* value) {
  switch (e.kind) {
    case KIND_INT: apply_int(e, value); break;
    case KIND_SLIDER: ui_slider_set_text((widget_slider*)e.record, value); break;
    case KIND_CHOICE: ui_choice_select((widget_choice*)e.record, value); break;
    case KIND_ENTRY: ui_entry_set_text((widget_text_entry*)e.record, value); break;
    case KIND_BINDING: config_parse_binding((widget_key_binding*)e.record, value); break;
    default: break;
  }
}

// Returns 0 only when a print fails. A setting with nothing to store counts as success, since
// otherwise one empty record would make config_save give up the whole file.
int write_entry(stream* s, const config_entry& e) {
  switch (e.kind) {
    case KIND_INT: return vfs_printf(s, "%s=%d\n", e.key, *(int*)e.record) >= 0;
    case KIND_SLIDER: return vfs_printf(s, "%s=%f\n", e.key, ((widget_slider*)e.record)->value) >= 0;
    case KIND_CHOICE: {
      const widget_choice* c = (const widget_choice*)e.record;
      // A choice whose options are not listed has no text to store.
      if (!c->options || c->current < 0 || c->current >= c->option_count || !c->options[c->current]) return 1;
      return vfs_printf(s, "%s=%s\n", e.key, c->options[c->current]) >= 0;
    }
    case KIND_ENTRY: {
      const widget_text_entry* t = (const widget_text_entry*)e.record;
      return vfs_printf(s, "%s=%s\n", e.key, t->text ? t->text : "") >= 0;
    }
    case KIND_BINDING: {
      const widget_key_binding* b = (const widget_key_binding*)e.record;
      // A key name wins over an axis name, and the "(k)" mark lets config_parse_binding tell the
      // two forms apart. A binding with neither writes no line, so a later load leaves that
      // control as it finds it.
      if (b->key_name) return vfs_printf(s, "%s=(k)%s\n", e.key, b->key_name) >= 0;
      if (b->axis_name) return vfs_printf(s, "%s=(%f,%f)%s\n", e.key, b->axis_min, b->axis_max, b->axis_name) >= 0;
      return 1;
    }
    case KIND_SLOTS: {
      int ok = 1;
      for (int i = 0; i < GATE_CHOICES; i++) {
        const widget_choice& c = race_settings.slots[i];
        // A slot without a valid choice is skipped, but the others keep their own index in the
        // key, so gaps do not shift them on reading.
        if (c.current >= 0 && c.current < c.option_count)
          ok &= vfs_printf(s, "slot%02d=%s\n", i, c.options[c.current]) >= 0;
      }
      return ok;
    }
    case KIND_HISTORY: {
      int ok = 1;
      for (int i = 0; i < SERVER_HISTORY; i++)
        ok &= vfs_printf(s, "server_name_hist%02d=%s\n", i, multiplayer_settings.server_name_history[i]) >= 0;
      return ok;
    }
  }
  return 1;
}

// What one reading of the file keeps between its lines: the Bike Graphics
// list of every bike model it has named, so that a file naming bike after
// bike walks the data index once per model, not once per line.
struct config_reading {
  struct listed {
    const char* prefix;
    texture_variants list;
  };
  // Holds the lists set aside, not the one in use. A list has one owner at a time:
  // bike_graphics_variants, an element here, or before. The freeing at the end of config_load
  // depends on that.
  std::vector<listed> lists;
  const char* current = nullptr;  // the prefix bike_graphics_variants holds, once listed here
  texture_variants before = {};   // the list the reading found, given up at its first bike line
};

// Without a reading the list is simply made anew. With one, the current list is set aside and a
// stored one is taken back if the bike was named before. For bikes A, B, A the second A finds its
// list in lists, and only B's stays behind there.
void list_bike_graphics(config_reading* r) {
  const char* prefix = game_bike_graphics_prefix(settings_bike_option());
  if (!r) {
    menu_list_texture_variants(&bike_graphics_variants, prefix);
    return;
  }
  // Two bike options can lead to the same prefix, or a line can repeat; the list in place then
  // serves as it is. This return also means that the list pushed below never matches the prefix
  // being searched for.
  if (r->current && strcmp(r->current, prefix) == 0) return;
  if (r->current)
    r->lists.push_back({r->current, bike_graphics_variants});
  else
    r->before = bike_graphics_variants;
  // Ownership has just moved to lists or before, so the global must let go of the pointers. Its
  // null names also tell the test below that no stored list was found.
  bike_graphics_variants = texture_variants{};
  for (size_t i = 0; i < r->lists.size(); i++)
    if (strcmp(r->lists[i].prefix, prefix) == 0) {
      bike_graphics_variants = r->lists[i].list;
      // The entry has to go once its list is in use again, or config_load would free arrays that
      // bike_graphics_variants still points to.
      r->lists.erase(r->lists.begin() + (ptrdiff_t)i);
      break;
    }
  if (!bike_graphics_variants.names) menu_list_texture_variants(&bike_graphics_variants, prefix);
  r->current = prefix;
}

// Clearing the struct after the two frees makes a second call harmless, as does an empty list,
// because free accepts null.
void free_variants(texture_variants* list) {
  free(list->names);
  free(list->values);
  *list = texture_variants{};
}

void apply_line(const char* line, config_reading* reading) {
  // The first '=' splits the line, so a value may hold more of them: "name=a=b" gives the key
  // "name" and the value "a=b". A line with no '=' is ignored.
  const char* eq = strchr(line, '=');
  if (!eq) return;
  char key[1024], value[1024];
  snprintf(key, sizeof key, "%.*s", (int)(eq - line), line);
  snprintf(value, sizeof value, "%s", eq + 1);
  // The file is opened in binary mode, so a "\r\n" ending can arrive whole. Left in place, it
  // would stop a choice's text from matching and would become part of names.
  for (size_t n = strlen(value); n > 0 && (value[n - 1] == '\r' || value[n - 1] == '\n'); n--) value[n - 1] = 0;

  int i = numbered_key(key, "slot", GATE_CHOICES);
  if (i >= 0) {
    ui_choice_select(&race_settings.slots[i], value);
    return;
  }
  i = numbered_key(key, "server_name_hist", SERVER_HISTORY);
  if (i >= 0) {
    // The added 1 is the terminator, so strcpy cannot overrun the entry. A name that is too long
    // is dropped rather than cut.
    if (strlen(value) + 1 <= SERVER_NAME_BYTES) strcpy(multiplayer_settings.server_name_history[i], value);
    return;
  }
  // This key has no row in the table, so it is read but not saved. It also sets render_texture,
  // which a later render_texture line in the file overrides.
  if (strcmp(key, "use_fbo") == 0) {
    ui_choice_select(&graphics_settings.use_fbo, value);
    graphics_settings.render_texture.current =
        graphics_settings.use_fbo.current ? RENDER_HARDWARE_DIRECT : RENDER_HARDWARE_COPY;
    return;
  }
  for (const config_entry& e : config_entries) {
    // The two group rows have no record of their own, so a bare "slot" or "server_name_hist" must
    // not reach apply_entry.
    if (e.kind == KIND_SLOTS || e.kind == KIND_HISTORY || strcmp(e.key, key) != 0) continue;
    if (e.record == &rider_settings.bike) {
      // The order matters: the bike is chosen first because the list is made for the selected
      // option. The old texture index belonged to the previous list, so it returns to 0 before the
      // new variants are attached.
      ui_choice_select(&rider_settings.bike, race_bike_alias(value));
      list_bike_graphics(reading);
      rider_settings.bike_texture.current = 0;
      settings_attach_texture_variants();
    } else {
      apply_entry(e, value);
      // The level is taken back from the slider after it has accepted the text, with any fraction
      // cut off, and not from the raw value.
      if (e.record == &assist_settings.stability) config_apply_stability((int)assist_settings.stability.value);
    }
    return;
  }
  // Any other key (ground_texture_distance among them) is not a setting.
}

}  // namespace

int config_parse_binding(widget_key_binding* b, const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') text++;
  float lo, hi;
  // A ')' alone does not make an axis: "(k)a" has one too, but the scan below fails at the 'k' and
  // the text goes on as a key. A lone "(" has none and is also taken as a key name.
  const char* close = text[0] == '(' ? strchr(text, ')') : nullptr;
  if (close && sscanf(text, "(%f,%f)", &lo, &hi) == 2) {
    // A range of no width (or not a number) would divide by zero when the
    // axis is read.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) return 0;
    // Clearing the key name is needed because write_entry looks at it first and would otherwise
    // save the old key instead of the axis.
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis = nullptr;
    b->axis_min = lo;
    b->axis_max = hi;
    b->axis_name = close[1] ? string_pool_intern(close + 1) : nullptr;
    return 1;
  }
  // The mark is optional, so "(k)a" and "a" both bind the key a. An empty name leaves the control
  // unbound and still returns 1.
  const char* name = strncmp(text, "(k)", 3) == 0 ? text + 3 : text;
  b->key_code = 0;
  b->axis_name = nullptr;
  b->axis = nullptr;
  b->axis_min = 0.0f;
  b->axis_max = 1.0f;
  b->key_name = name[0] ? string_pool_intern(name) : nullptr;
  return 1;
}

// With no reading to keep lists in, a bike line given here lists the graphics afresh on each call.
void config_apply_line(const char* line) { apply_line(line, nullptr); }

void config_load() {
  stream* s = vfs_open("@config", "rb");
  // With no file to open, the settings keep the values they already had.
  if (!s) return;
  config_reading reading;
  char line[1024];
  int64_t lines = 0;
  while (vfs_gets(s, line, sizeof line)) {
    // The count is compared before it grows, so exactly CAP_CONFIG_LINES lines are applied and the
    // message comes only if one more follows.
    if (lines++ == CAP_CONFIG_LINES) {
      norl_log("'config' holds more than %lld lines: read up to them\n", (long long)CAP_CONFIG_LINES);
      break;
    }
    apply_line(line, &reading);
  }
  vfs_close(s);
  // The list of the last bike named is not among these: it stays in bike_graphics_variants for use
  // after the load.
  for (auto& l : reading.lists) free_variants(&l.list);
  free_variants(&reading.before);
}

int config_save() {
  // The old file is replaced only by a whole new one, written beside it in
  // the home folder.
  char temp[1024];
  stream* s = vfs_open_temp("@config", temp, sizeof temp);
  int ok = 0;
  if (s) {
    ok = 1;
    // The remaining rows are still tried after a failure, but ok cannot return to 1, so the commit
    // below learns of any failed print.
    for (const config_entry& e : config_entries) ok &= write_entry(s, e);
    ok = vfs_commit_temp(s, temp, "@config", ok);
  }
  if (!ok) msg_print("Can't write \"config\"\n");
  return ok;
}
