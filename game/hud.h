// The HUD: the race HUD of the rider the camera follows and the text
// overlay drawn over every view.
#pragma once
#include <cstddef>

#include "core/texture.h"

struct bike;
struct classification_entry;

// Loaded at start-up without size reduction.
extern texture_id hud_tach_texture, hud_shifter_texture, hud_pitboard_texture;

// Running maxima of the render statistics, in this order; the console
// command renderstats sets them to 0.
enum { HUD_STAT_GROUND, HUD_STAT_MODELS, HUD_STAT_BILLBOARDS, HUD_STAT_DECALS, HUD_STAT_TEXTURES,
       HUD_STAT_SHADERS, HUD_STATS };
extern int render_stats_max[HUD_STATS];

// Tachometer, gear, pit board, lapping warning and lean indicator of the
// slot's bike (when it has one), then the track map and the race intro.
void hud_draw_race(int slot);
// Results table (slot's row highlighted), FPS, time, ping, render
// statistics and the newest console lines.
void hud_draw_overlay(int slot);
void hud_draw_lean_indicator(const bike* b);
// A ring sector about the current origin, angles from +y toward +x.
void hud_draw_arc(float a0, float a1, float r0, float r1, const float inner[4], const float outer[4]);

// ---- the figures the HUD shows

// The best lap of a bike (lap 1 never counts, ties keep the earlier lap):
// its number, 0 when none, and its time in seconds.
int hud_best_lap(const bike* b, double* seconds);
// Ticks by which row r leads the row it is compared with (row r - 1, or
// row 1 for row 0); 0 with fewer than two rows or an unknown time.
int hud_gap_ticks(const classification_entry* rows, int count, int r);
// Ticks as whole milliseconds, held to the range of an int (a server's
// numbers can be anything).
int hud_ticks_to_ms(double ticks);
// The lapping-warning text for the rider of row p: the riders ahead who
// are about to lap him, with their lead in seconds; empty when none.
void hud_lapping_warning(int p, char* out, size_t size);
// "%d:%02d.%d" from seconds (tenths), as the pit board and clock show it.
void hud_format_tenths(char* out, size_t size, const char* format, double seconds);
// The FPS figure from the slowest frame's advance; 0 before one is known.
int hud_fps(double frame_advance_max);
// The index into the console ring of the n-th of the k newest lines,
// oldest first, w being the ring's write index.
int hud_console_line(int w, int k, int n);
