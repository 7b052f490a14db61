// Drawing one bike with its rider: the rigid part models on their bodies,
// the skinned rider posed to grips, pegs and ground, the helmet turned
// toward the travel direction, the number plates, the additive shine
// pass, and the robot's path markers with --super-debug. Also the feet
// that the crash start and the snapshot reader share with the drawing.
#pragma once

struct bike;

enum {
  BIKE_VIEW_THIRD_PERSON = 0,
  BIKE_VIEW_FIRST_PERSON = 1,          // no rider body
  BIKE_VIEW_FIRST_PERSON_BODY = 2,     // the first-person body model
  BIKE_RIDER_BONES = 9,
};

// The poses of the seven bodies as floats (rotation row-major, columns
// the body's axes in world space), and the velocities the drawing reads.
// Drawing works on this copy only, so the physics state is never touched.
struct bike_pose {
  float position[7][3];
  float rotation[7][9];
  float rider_velocity[3];
  float frame_velocity[3];
};

// The rider's nine bones: origins in world space, frames as three rows of
// world directions (the images of the model's x, y and z axes).
struct bike_skeleton {
  float origins[BIKE_RIDER_BONES][3];
  float frames[BIKE_RIDER_BONES][9];
};

// A bike wholly outside the current view (the projection and modelview
// matrices) draws nothing but its debug markers. GL state on return:
// lighting off, additive blending on, texture unit 0 active, the
// fixed-function program current.
void bike_draw(bike* b, int view_mode, const float eye[3]);

// World positions of both feet and, when asked, their ground weights
// (0..1).
void bike_foot_positions(const bike* b, float left[3], float* left_weight, float right[3], float* right_weight);

// ---- the steps, for the callers and tests that need one alone
void bike_read_pose(const bike* b, bike_pose* out);
// Leans the rider body of a pose back when it sits too close to the bars;
// the lean applied (0 when none).
float bike_tilt_rider(const bike* b, bike_pose* pose);
void bike_pose_feet(const bike* b, const bike_pose* pose, float left[3], float* left_weight, float right[3],
                    float* right_weight);
void bike_limb_joint(const float root[3], float a, const float end[3], float b, const float pole[3],
                     float joint[3]);
void bike_pose_arms(const bike* b, const bike_pose* pose, bike_skeleton* out);
void bike_pose_legs(const bike* b, const bike_pose* pose, bike_skeleton* out);
void bike_pose_torso(const bike* b, const bike_pose* pose, bike_skeleton* out);
// Head position and rotation (row-major, columns the head's axes).
void bike_head_pose(const bike* b, const bike_pose* pose, float position[3], float rotation[9]);
