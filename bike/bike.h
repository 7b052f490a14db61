// One simulated bike with its rider: the compiled-in model table, the
// assembly of seven bodies and six joints, the body state, the controls,
// the setup and the option flags.
//
// Body-fixed coordinates: y up, x to the rider's right, forward is -z.
#pragma once
#include <ode/ode.h>

#include <cstdint>

#include "core/texture.h"
#include "core/util.h"

struct model;
struct shape;
struct terrain;

enum {
  BIKE_MODEL_COUNT = 22,
  BIKE_TORQUE_POINTS = 50,
  BIKE_GEARS = 6,
  BIKE_BODIES = 7,
  BIKE_JOINTS = 6,
  BIKE_PART_FILES = 23,
  BIKE_PART_MODELS = 12,
  BIKE_NUMBER_CHARS = 8,
  // A riding-line point: position, speed and tick packed in 20 bytes.
  BIKE_LINE_POINT_BYTES = 20,
  // Counted against tex_memory_bytes for a 128 x 128 RGBA mip chain.
  BIKE_PLATE_TEXTURE_BYTES = 87381,
};

// Body order.
enum bike_body_index {
  BIKE_FRAME = 0,
  BIKE_FRONT_WHEEL = 1,
  BIKE_REAR_WHEEL = 2,
  BIKE_FORK_UPPER = 3,
  BIKE_FORK_LOWER = 4,
  BIKE_SWINGARM = 5,
  BIKE_RIDER = 6,
};

// Joint order.
enum bike_joint_index {
  BIKE_FRONT_AXLE = 0,
  BIKE_REAR_AXLE = 1,
  BIKE_STEERING_HEAD = 2,
  BIKE_FORK_SLIDER = 3,
  BIKE_SWINGARM_PIVOT = 4,
  BIKE_RIDER_JOINT = 5,
};

// The model's part files, in table order.
enum bike_part_file {
  BIKE_FILE_FRAME_MODEL,
  BIKE_FILE_FRAME_SHAPE,
  BIKE_FILE_BIKE_TEXTURE,
  BIKE_FILE_FORK_UPPER_MODEL,
  BIKE_FILE_FORK_UPPER_SHAPE,
  BIKE_FILE_FORK_LOWER_MODEL,
  BIKE_FILE_FORK_LOWER_SHAPE,
  BIKE_FILE_SWINGARM_MODEL,
  BIKE_FILE_SWINGARM_SHAPE,
  BIKE_FILE_FRONT_WHEEL_MODEL,
  BIKE_FILE_FRONT_WHEEL_SHAPE,
  BIKE_FILE_REAR_WHEEL_MODEL,
  BIKE_FILE_REAR_WHEEL_SHAPE,
  BIKE_FILE_WHEEL_TEXTURE,
  BIKE_FILE_HEAD_MODEL,
  BIKE_FILE_HELMET_TEXTURE,
  BIKE_FILE_RIDER_BODY_MODEL,
  BIKE_FILE_RIDER_BODY_FP_MODEL,
  BIKE_FILE_RIDER_SHAPE,
  BIKE_FILE_RIDER_TEXTURE,
  BIKE_FILE_SIDE_PLATES_MODEL,
  BIKE_FILE_FRONT_PLATE_MODEL,
  BIKE_FILE_RIDER_PLATE_MODEL,
};

// The part models of a bike, in this order.
enum bike_part_model {
  BIKE_MODEL_FRAME,
  BIKE_MODEL_FORK_UPPER,
  BIKE_MODEL_FORK_LOWER,
  BIKE_MODEL_SWINGARM,
  BIKE_MODEL_FRONT_WHEEL,
  BIKE_MODEL_REAR_WHEEL,
  BIKE_MODEL_HEAD,
  BIKE_MODEL_RIDER_BODY,
  BIKE_MODEL_RIDER_BODY_FP,
  BIKE_MODEL_SIDE_PLATES,
  BIKE_MODEL_FRONT_PLATE,
  BIKE_MODEL_RIDER_PLATE,
};

// The part shapes of a bike, in this order.
enum bike_part_shape {
  BIKE_SHAPE_FRAME,
  BIKE_SHAPE_FORK_UPPER,
  BIKE_SHAPE_FORK_LOWER,
  BIKE_SHAPE_SWINGARM,
  BIKE_SHAPE_FRONT_WHEEL,
  BIKE_SHAPE_REAR_WHEEL,
  BIKE_SHAPE_RIDER,
};

// The texture groups, in this order.
enum bike_texture_group {
  BIKE_TEX_BIKE_GRAPHICS,
  BIKE_TEX_WHEEL_GRAPHICS,
  BIKE_TEX_HELMET,
  BIKE_TEX_RIDING_GEAR,
};

// bike_flags bits.
enum {
  BIKE_FLAG_STEER_IN_AIR = 1 << 0,
  BIKE_FLAG_STOP_WHEELIES = 1 << 1,
  BIKE_FLAG_STOP_STOPPIES = 1 << 2,
  BIKE_FLAG_FRONT_ANTILOCK = 1 << 3,
  BIKE_FLAG_REAR_ANTILOCK = 1 << 4,
  BIKE_FLAG_AUTO_SHIFT = 1 << 5,
  BIKE_FLAG_AUTO_DAB = 1 << 6,
  BIKE_FLAG_ARCADE = 1 << 7,
  BIKE_FLAGS_DEFAULT = 0x0D,
};

// Rest position, radii and masses of one wheel.
struct bike_wheel_values {
  float position[3];
  float major_radius;  // circle through the centres of the tyre's cross-sections
  float tyre_radius;
  float tyre_mass;
  float hub_radius;
  float hub_mass;
};

// One compiled-in bike description. Lengths in feet, masses in slugs,
// angles in radians, engine speeds in RPM.
struct bike_model {
  const char* name;
  const char* class_name;  // "250f", "125" or "50"
  bike_wheel_values front_wheel;
  bike_wheel_values rear_wheel;
  float frame_position[3];
  float bike_mass;  // frame mass without the rider
  float frame_box[3];
  float fork_upper_position[3];
  float swingarm_position[3];
  float swingarm_pivot[3];
  float fork_lower_position[3];
  float fork_width;
  float fork_length;
  float fork_mass;
  float fork_spring_rate[2];  // low, high; both legs together
  float fork_preload[2];
  float fork_oil_level[2];  // at setting 0, at setting 1
  float fork_compression, fork_rebound;
  float fork_travel;
  float swingarm_mass;  // each of the two side boxes
  float shock_spring_rate[2];
  float shock_preload[2];
  float shock_compression, shock_rebound;
  float swingarm_travel;
  float linkage_ratio[2];  // at full extension, growth term
  float primary_ratio;
  float countershaft_teeth, rear_teeth;
  float gear_ratios[BIKE_GEARS];  // 0 or less: no such gear
  float engine_inertia;
  float clutch_stiffness, clutch_damping;
  float closed_torque[BIKE_TORQUE_POINTS];  // at 500 x i RPM
  float full_torque[BIKE_TORQUE_POINTS];
  float shift_down_rpm, shift_up_rpm;
  float rider_slide_direction[3];
  float rider_position[3];
  float rider_slide_range[2];
  float rider_mass;
  const char* part_files[BIKE_PART_FILES];
  float head_point[3];         // on the rider body
  float shoulders[2][3];       // left, right, on the rider body
  float hips[2][3];            // on the rider body
  float grips[2][3];           // on the fork upper body
  float foot_pegs[2][3];       // on the frame
  float upper_arm, forearm;    // limb lengths
  float thigh, shin;
  const float (*skeleton)[3];  // rider_skeleton_points
};

extern const bike_model bike_model_table[BIKE_MODEL_COUNT];
extern const float rider_skeleton_points[9][3];

// The last contact of a wheel or a sphere pair.
struct contact_report {
  float point[3];
  float velocity[3];  // of the body at the point: the sliding velocity
  float normal[3];    // from the ground (or second body) into the first body
  float depth;        // 0: no contact this tick
  dJointFeedback feedback;
};

struct wheel_contact {
  dBodyID body;
  float axle[3];  // in the body's frame
  float major_radius;
  float tyre_radius;
  contact_report report;
};

struct bike_controls {
  float throttle;     // 0..1
  float clutch;       // 0..1, 1 = lever released
  float front_brake;  // 0..1
  float rear_brake;   // 0..1
  float steer;        // -1..1
  float dab;          // 0..1
  float foot_down;    // 0..1, kept by the physics
  float back_up;      // 0..1
  float lean;         // -1..1
  int32_t gear;       // 0..5, 0 = first gear
  int32_t shift_request;  // -1, 0, 1
};

// The tunable values. The first block is the suspension, gearing and rider
// springs; the second the stability assists, clutch, brakes and dab speed.
struct bike_setup {
  float final_drive;
  float fork_compression, fork_rebound, fork_spring, fork_preload, fork_oil;
  float shock_compression, shock_rebound, shock_spring, shock_preload;
  float rider_vertical_spring, rider_vertical_damping;
  float rider_forward_spring, rider_forward_damping;

  float roll_damping;
  float leveling;
  float roll_limit_factor;
  float roll_limit_angle;
  float steering_damping;
  float steering_strength;
  float max_steering_force;
  float direct_steering;
  float slow_damping_speed;
  float slow_damping_factor;
  float landing_damping_falloff;
  float landing_damping_factor;
  float auto_clutch_rpm;
  float front_brake_torque;
  float rear_brake_torque;
  float max_dab_speed;
};

struct bike_foot {
  float position[3];
  float velocity[3];
};

// A body's pose exactly as the physics library holds it.
struct bike_body_pose {
  dReal position[3];
  dReal rotation[12];
  dReal quaternion[4];
};

// How a joint was last set up: its two bodies' poses then and the anchor
// and axes it was given in world coordinates. The library keeps them in
// each body's frame, so a joint rebuilt on bodies put back at these poses
// holds the very values (and any error accumulated since) it had.
struct bike_joint_setting {
  bike_body_pose poses[2];
  dReal values[9];
};

struct bike {
  bike_model model;
  dBodyID bodies[BIKE_BODIES];
  dJointID joints[BIKE_JOINTS];
  dJointFeedback joint_feedback[BIKE_JOINTS];
  wheel_contact front_wheel, rear_wheel;
  bike_controls controls;
  float engine_angle;  // -pi..pi
  float engine_speed;  // rad/s
  float engine_inertia;
  bike_setup setup;
  // course_progress
  int32_t gates_passed;
  growable_array gate_times;  // of int32_t
  growable_array recordings[2];  // of line points
  int32_t recording_invalid;
  growable_array robot_path;  // of line points
  int32_t next_segment;
  int32_t path_position;
  int32_t advance_tick;
  int32_t stuck_level;
  int32_t robot_personality;
  float launch_timer;
  float smoothed_throttle;
  int32_t lean_limit_tick;
  int32_t recent_lines[4];
  float total_mass;
  ::model* part_models[BIKE_PART_MODELS];
  shape* part_shapes[BIKE_BODIES];
  texture_id part_textures[4][3];  // per group: texture, normal map, specular map
  texture_id number_plate_texture;
  char number[BIKE_NUMBER_CHARS];
  int32_t slot;
  int32_t last_contact_tick;
  // The work of this tick against track objects, which has a bound:
  // current_tick it counts for, sphere pairs tested, contact joints made,
  // and the tick the bound was last reached in.
  int32_t object_tick;
  int64_t object_pairs;
  int32_t object_contacts;
  int32_t object_bound_tick;
  int32_t mishap_state;
  float landing_boost;
  int32_t crash_timer;  // ticks; 0 = rider attached
  bike_foot feet[2];
  float rider_velocity_samples[4][3];
  int32_t finished;
  float bump_timer;
  float last_positions[BIKE_BODIES][3];
  float saved_linear_velocities[BIKE_BODIES][3];
  float saved_angular_velocities[BIKE_BODIES][3];
  uint8_t flags;
  bike_joint_setting joint_settings[BIKE_JOINTS];
};

// ---- model table
const bike_model* bike_find_model(const char* name);
// The model bike creation uses: the last exact match, else the "125" or
// "250f" fallback with its message.
const bike_model* bike_choose_model(const char* name);
const char* bike_class_name(const bike* b);
const char* bike_model_name(const bike* b);
float bike_model_fork_spring_display(const bike_model* m, float s);
float bike_model_fork_preload_display(const bike_model* m, float s);
float bike_model_fork_oil_display(const bike_model* m, float s);
float bike_model_shock_spring_display(const bike_model* m, float s);
float bike_model_shock_preload_display(const bike_model* m, float s);
float bike_model_front_sprocket(const bike_model* m);
float bike_model_rear_sprocket(const bike_model* m);

// ---- assembly and body state
// The texture arguments are data names or none (the model's default).
bike* bike_create(const char* model_name, int slot, const char* number, const char* riding_gear_texture,
                  const char* helmet_texture, const char* bike_graphics_texture,
                  const char* wheel_graphics_texture);
void bike_destroy(bike* b);
void bike_reset_pose(bike* b);
void bike_translate(bike* b, float dx, float dy, float dz);
void bike_rotate(bike* b, float x, float y, float z, float angle);
void bike_disable(bike* b);
void bike_enable(bike* b);
void bike_extrapolate(bike* b, int ticks);
void bike_save_velocities(bike* b);
void bike_restore_velocities(bike* b);
dBodyID bike_frame_body(const bike* b);
dBodyID bike_rider_body(const bike* b);
// The rider joint's anchor and axes from the frame's current pose.
void bike_place_rider_joint(bike* b);
// Rebuilds the bike's bodies and joints in another world with all their
// state (the library cannot move them): afterwards the bike steps as it
// would have in its old world. Joints of the tick must not be made yet.
void bike_move_to_world(bike* b, dWorldID world);
// Hub sphere plus 16 tyre spheres on the major circle about x.
void bike_wheel_mass(dBodyID body, const bike_wheel_values* wheel);
model* bike_load_part_model(const char* model_file, const char* skin, int warn);
// Heap text of the skin's variant of a base name, or none.
char* bike_skin_variant(const char* base, const char* skin, const char* suffix);
texture_id bike_find_normal_map(const char* name, const char* fallback);
texture_id bike_find_specular_map(const char* name, const char* fallback);

// ---- controls, setup and flags (every setter clamps silently)
void bike_apply_default_setup(bike* b);
void bike_set_throttle(bike* b, float v);
void bike_set_clutch(bike* b, float v);
void bike_set_front_brake(bike* b, float v);
void bike_set_rear_brake(bike* b, float v);
void bike_set_steer(bike* b, float v);
void bike_set_dab(bike* b, float v);
void bike_set_back_up(bike* b, float v);
void bike_set_lean(bike* b, float v);
void bike_set_leveling(bike* b, float v);
void bike_set_roll_damping(bike* b, float v);
void bike_set_roll_limit_factor(bike* b, float v);
void bike_set_roll_limit_angle(bike* b, float v);
void bike_set_steering_damping(bike* b, float v);
void bike_set_steering_strength(bike* b, float v);
void bike_set_max_steering_force(bike* b, float v);
void bike_set_direct_steering(bike* b, float v);
void bike_set_slow_damping_speed(bike* b, float v);
void bike_set_slow_damping_factor(bike* b, float v);
void bike_set_landing_damping_falloff(bike* b, float v);
void bike_set_landing_damping_factor(bike* b, float v);
void bike_set_auto_clutch_rpm(bike* b, float v);
void bike_set_front_brake_torque(bike* b, float v);
void bike_set_rear_brake_torque(bike* b, float v);
void bike_set_max_dab_speed(bike* b, float v);
void bike_set_stop_wheelies(bike* b, int v);
void bike_set_front_antilock(bike* b, int v);
void bike_set_rear_antilock(bike* b, int v);
void bike_set_auto_shift(bike* b, int v);
void bike_set_auto_dab(bike* b, int v);
void bike_set_arcade(bike* b, int v);
void bike_set_sprockets(bike* b, float countershaft_adjustment, float rear_adjustment);
void bike_set_fork(bike* b, float compression, float rebound, float spring, float preload, float oil);
void bike_set_shock(bike* b, float compression, float rebound, float spring, float preload);
void bike_set_rider_springs(bike* b, float vertical, float forward);
void bike_set_rider_damping(bike* b, float vertical, float forward);
// The setup menu offers 0.33..0.5; d is held to that range.
void bike_set_rider_mass_distribution(bike* b, float d);
void bike_shift(bike* b, int request);

float bike_throttle(const bike* b);
float bike_clutch(const bike* b);
int bike_gear(const bike* b);
const char* bike_number(const bike* b);
const char* bike_rider_texture_name(const bike* b);
const char* bike_helmet_texture_name(const bike* b);
const char* bike_graphics_texture_name(const bike* b);
const char* bike_wheel_texture_name(const bike* b);
int bike_show_next_gate(const bike* b);

// ---- drivetrain
float bike_engine_rpm(const bike* b);

#include "bike/dynamics.h"
