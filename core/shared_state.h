// The game-wide state every subsystem may read: the tick, the rider slots
// with their bikes and controls, the clocks, the physics world, the debug
// level, the eye of the last drawn scene, and the few values a higher
// module sets that lower ones read (the window and audio device, the
// tracks found at start-up, the detail parameters). Each says which module
// writes it; nobody else does, except where noted. Definitions are in
// core/shared_state.cpp.
#pragma once
#include <cstdint>

struct bike;
struct norl_window;
struct norl_audio;
typedef struct dxWorld* dWorldID;
typedef struct dxJointGroup* dJointGroupID;

// ---- the tick and the rider slots

// The fixed simulation tick, 1/128 s; also the physics world's step.
constexpr double TICK_SECONDS = 0.0078125;
// 160 slots everywhere a rider has a place; the value 160 also means no slot.
enum { RIDER_SLOTS = 160, NO_SLOT = 160 };
// Who drives a slot: this machine's controls, snapshots from the network or
// a replay, or a robot.
enum rider_control { RIDER_LOCAL = 0, RIDER_REMOTE = 1, RIDER_ROBOT = 2 };

// One bike per occupied slot, none elsewhere (race start makes them).
extern bike* rider_bikes[RIDER_SLOTS];
// Each slot's rider_control (the race and the replays set them).
extern int rider_controls[RIDER_SLOTS];
// The race tick: 0 at each race start (race start), +1 per race tick (the
// race tick); a replay seeks it, and online the network client sets it from
// the server's clock.
extern int current_tick;
// Wall-clock seconds advanced by each frame (the frame loop); message,
// resend and lag deadlines use it.
extern double game_clock;
// One row of the race's classification (the race keeps the rows in race
// order; the robots read them): a slot, its gates passed and the tick of
// its last gate.
struct classification_entry {
  int32_t slot;
  int32_t gates;
  int32_t tick;
};

// ---- the physics world

// The single ODE world and the joint group for one tick's temporary joints;
// main creates and destroys both.
extern dWorldID physics_world;
extern dJointGroupID contact_group;

// ---- what the shell opened

// --debug raises it to 1, --super-debug to 2 (the command line).
extern int debug_level;
// The game window and the audio device, none while closed (main opens and
// closes them; the fatal path closes them too).
extern norl_window* gl_window;
extern norl_audio* audio_device;
// The tracks found at start-up, sorted by long name (the shell's track
// search); only these are ever loaded.
extern char** track_folders;
extern char** track_long_names;
extern int track_count;

// ---- the scene and the window

// The eye of the last drawn race scene (the scene); model level-of-detail
// choice and engine sound read it.
extern float camera_position[3];
// Half width and height of the view at distance 1 (the scene's projection);
// every 2D overlay lays itself out with it.
extern float view_half_extent[2];
// Render statistics: the race scene resets them, the drawing of models,
// bikes and billboards counts.
extern int verts_drawn, tris_drawn, texture_changes, billboards_drawn;
// Material alpha of bikes and track objects, lowered for a fading ghost
// (the scene).
extern float draw_alpha;
// The window's client size and the mouse cursor in it, in pixels (the frame
// loop); the widgets and the editor read them.
extern int window_width, window_height;
extern int cursor_x, cursor_y;

// ---- detail parameters

// Derived from the detail settings at start-up (main); the command line may
// override them afterwards.
extern float ground_lod_factor;
extern int ground_texture_drop;
extern int ground_texture_size;
extern float model_lod_scale;
extern float model_lod_bias;
extern int texture_detail_drop;
extern int roost_frequency;
extern float roost_erode;
// Command-line switches (the command line): --novertexarrays draws models
// and terrain without vertex arrays, --fugly draws flat-shaded without the
// sky box.
extern int no_vertex_arrays;
extern int fugly_mode;
