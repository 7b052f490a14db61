// Bike assembly: seven bodies and six joints, the part models, shapes and
// textures, the rest pose and moving a bike as a whole.
#include "bike/bike.h"

#include <GL/gl.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/physics_guard.h"
#include "bike/shapes.h"
#include "bike/world_step.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/shared_state.h"
#include "core/vfs.h"
#include "track/terrain.h"

namespace {

const float PI = 3.14159265358979f;

// A model of a texture group: its slot, its file, whether it warns and
// whether its absence makes the group fall back to the default texture.
struct group_part {
  int slot;
  int file;
  int warn;
  int marked;
};

// One row ties a texture to the models that wear it. Rows with fewer than six parts leave the rest
// of the array zeroed, and count keeps loops out of those entries.
struct texture_group {
  int group;
  int default_texture;  // part file index
  int argument;         // index of the bike_create texture argument
  group_part parts[6];
  int count;
};

// These values index the arguments array in bike_create, so the two orders must stay the same.
enum { ARG_RIDING_GEAR, ARG_HELMET, ARG_BIKE_GRAPHICS, ARG_WHEEL_GRAPHICS };

// In the order of loading: bike graphics, wheel graphics, riding gear,
// helmet.
const texture_group GROUPS[4] = {
    {BIKE_TEX_BIKE_GRAPHICS,
     BIKE_FILE_BIKE_TEXTURE,
     ARG_BIKE_GRAPHICS,
     {{BIKE_MODEL_FRAME, BIKE_FILE_FRAME_MODEL, 1, 1},
      {BIKE_MODEL_SIDE_PLATES, BIKE_FILE_SIDE_PLATES_MODEL, 1, 0},
      {BIKE_MODEL_FORK_UPPER, BIKE_FILE_FORK_UPPER_MODEL, 1, 0},
      {BIKE_MODEL_FRONT_PLATE, BIKE_FILE_FRONT_PLATE_MODEL, 1, 0},
      {BIKE_MODEL_FORK_LOWER, BIKE_FILE_FORK_LOWER_MODEL, 1, 0},
      {BIKE_MODEL_SWINGARM, BIKE_FILE_SWINGARM_MODEL, 1, 0}},
     6},
    {BIKE_TEX_WHEEL_GRAPHICS,
     BIKE_FILE_WHEEL_TEXTURE,
     ARG_WHEEL_GRAPHICS,
     {{BIKE_MODEL_FRONT_WHEEL, BIKE_FILE_FRONT_WHEEL_MODEL, 1, 1},
      {BIKE_MODEL_REAR_WHEEL, BIKE_FILE_REAR_WHEEL_MODEL, 1, 1}},
     2},
    {BIKE_TEX_RIDING_GEAR,
     BIKE_FILE_RIDER_TEXTURE,
     ARG_RIDING_GEAR,
     {{BIKE_MODEL_RIDER_PLATE, BIKE_FILE_RIDER_PLATE_MODEL, 0, 0},
      {BIKE_MODEL_RIDER_BODY, BIKE_FILE_RIDER_BODY_MODEL, 1, 1},
      {BIKE_MODEL_RIDER_BODY_FP, BIKE_FILE_RIDER_BODY_FP_MODEL, 0, 0}},
     3},
    {BIKE_TEX_HELMET, BIKE_FILE_HELMET_TEXTURE, ARG_HELMET, {{BIKE_MODEL_HEAD, BIKE_FILE_HEAD_MODEL, 1, 1}}, 1},
};

// A skin named from outside (config, replay, network) is used only when
// it is a data name the local index holds.
int skin_known(const char* name) {
  // The leading '@' marks a data name; a null name, or one without the mark, is refused before the
  // index is searched.
  if (!name || name[0] != '@' || !vfs_safe_name(name + 1)) return 0;
  const char* want = name + 1;
  size_t len = strlen(want);
  for (const char* const* n = vfs_file_names(); n && *n; n++) {
    if (!strcasecmp(*n, want)) return 1;
    // The index may list only the packed file: "a.png" has 5 characters, so an 8-character entry
    // "a.png.gz" matches it too. Case is ignored in both comparisons.
    if (strlen(*n) == len + 3 && !strncasecmp(*n, want, len) && !strcasecmp(*n + len, ".gz")) return 1;
  }
  return 0;
}

// The part of a name before its last '.', or the whole name without one.
size_t stem_length(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot ? (size_t)(dot - name) : strlen(name);
}

// Tries every ending on name before it turns to fallback, and returns the first texture that
// loads. For "bike.png" and kind "_norm" the candidates are "bike_norm.seq", "bike_norm.png" and
// "bike_norm.ppm". Either name may be null; 0 means no map was found.
texture_id find_map(const char* name, const char* fallback, const char* kind) {
  static const char* const endings[3] = {".seq", ".png", ".ppm"};
  const char* names[2] = {name, fallback};
  for (const char* n : names) {
    if (!n) continue;
    size_t stem = stem_length(n);
    for (const char* ending : endings) {
      char candidate[1024];
      // A candidate that would not fit with its terminator is skipped, because a truncated name
      // could pick a different file.
      if (stem + strlen(kind) + strlen(ending) >= sizeof candidate) continue;
      snprintf(candidate, sizeof candidate, "%.*s%s%s", (int)stem, n, kind, ending);
      texture_id id = tex_get(candidate);
      if (id) return id;
    }
  }
  return 0;
}

// Before GL is ready there is no context to query, so the answer is then one unit, which makes the
// map finders give up when shaders are usable.
int texture_units() {
  if (!tex_gl_ready || !gl_caps.multitexture) return 1;
  GLint units = 1;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
  return units;
}

// Puts a body at p with no rotation (an angle of 0 gives the identity matrix) and clears its
// motion. Force and torque are cleared as well, since the library accumulates them until the next
// step and would otherwise apply leftovers to the fresh pose.
void rest_pose(dBodyID body, const float p[3]) {
  dMatrix3 r;
  dRFromAxisAndAngle(r, 0, 1, 0, 0);
  physics_set_position(body, p[0], p[1], p[2]);
  physics_set_rotation(body, r);
  dBodySetLinearVel(body, 0, 0, 0);
  dBodySetAngularVel(body, 0, 0, 0);
  dBodySetForce(body, 0, 0, 0);
  dBodySetTorque(body, 0, 0, 0);
}

// Any index not listed falls to the rider, so a new body needs its own case here.
const float* rest_position(const bike_model& m, int body) {
  switch (body) {
    case BIKE_FRAME: return m.frame_position;
    case BIKE_FRONT_WHEEL: return m.front_wheel.position;
    case BIKE_REAR_WHEEL: return m.rear_wheel.position;
    case BIKE_FORK_UPPER: return m.fork_upper_position;
    case BIKE_FORK_LOWER: return m.fork_lower_position;
    case BIKE_SWINGARM: return m.swingarm_position;
    default: return m.rider_position;
  }
}

// Models one fork body as two upright cylinders, each with half of fork_mass, set at plus and
// minus half the fork width. Their sideways offsets cancel, which keeps the centre of mass at the
// body's origin as the library requires. Both fork bodies use it, so each of them weighs
// fork_mass.
void fork_tube_mass(dBodyID body, const bike_model& m) {
  dMass total, tube;
  dMassSetZero(&total);
  for (int side = -1; side <= 1; side += 2) {
    // Direction 2 is the library's y axis, so the tubes start vertical and the rotation below
    // tilts them along the fork.
    dMassSetCylinderTotal(&tube, m.fork_mass / 2, 2, m.fork_width / 8, m.fork_length * 2 / 3);
    dMassTranslate(&tube, side * m.fork_width / 2, 0, 0);
    dMassAdd(&total, &tube);
  }
  float dy = m.fork_lower_position[1] - m.fork_upper_position[1];
  float dz = m.fork_lower_position[2] - m.fork_upper_position[2];
  dMatrix3 r;
  // Turning the y axis about x by t gives (0, cos t, sin t), so tan t is dz / dy. With dy = -1 and
  // dz = 1 the angle is -45 degrees, and the tubes lie along the line between the fork bodies. A
  // level fork has dy = 0 and takes a quarter turn instead of a division by zero.
  dRFromAxisAndAngle(r, 1, 0, 0, dy != 0 ? std::atan(dz / dy) : PI / 2);
  dMassRotate(&total, r);
  physics_set_mass(body, &total);
}

// Builds the arm from two long boxes, one on each side of the frame, as long as the distance from
// pivot to rear axle. They start along z and are then tilted to point from the pivot to the wheel.
// The equal side offsets cancel, so the centre of mass stays at the origin.
void swingarm_mass(dBodyID body, const bike_model& m) {
  float d[3];
  for (int i = 0; i < 3; i++) d[i] = m.rear_wheel.position[i] - m.swingarm_pivot[i];
  float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  float w = m.frame_box[0] / 4;
  dMass total, box;
  dMassSetZero(&total);
  for (int side = -1; side <= 1; side += 2) {
    dMassSetBoxTotal(&box, m.swingarm_mass, w, w, length);
    dMassTranslate(&box, side * m.frame_box[0] / 2, 0, 0);
    dMassAdd(&total, &box);
  }
  dMatrix3 r;
  // Turning the z axis about x by t gives (0, -sin t, cos t), hence the minus sign. For d = (0,
  // -1, 2) the angle is about +0.46, and z becomes (0, -0.45, 0.89), which is parallel to d. An
  // arm standing upright has d[2] = 0 and takes the quarter turn.
  dRFromAxisAndAngle(r, 1, 0, 0, d[2] != 0 ? -std::atan(d[1] / d[2]) : -PI / 2);
  dMassRotate(&total, r);
  physics_set_mass(body, &total);
}

// Splits the rider's mass: the share d goes to the rider body and the remainder is added to the
// frame's box. The sum does not depend on d, so total_mass stays right when the split changes.
// With a bike of 200, a rider of 150 and d = 0.5, the frame weighs 275 and the rider body 75. The
// share must be above zero, because the library does not accept a body without mass.
void set_rider_masses(bike* b, float d) {
  const bike_model& m = b->model;
  dMass mass;
  dMassSetBoxTotal(&mass, m.bike_mass + (1 - d) * m.rider_mass, m.frame_box[0], m.frame_box[1], m.frame_box[2]);
  physics_set_mass(b->bodies[BIKE_FRAME], &mass);
  dMassSetSphereTotal(&mass, d * m.rider_mass, 1);
  physics_set_mass(b->bodies[BIKE_RIDER], &mass);
}

// Copies the library's raw values, so that write_pose can put back exactly the same bits.
void read_pose(dBodyID body, bike_body_pose* p) {
  memcpy(p->position, dBodyGetPosition(body), sizeof p->position);
  memcpy(p->rotation, dBodyGetRotation(body), sizeof p->rotation);
  memcpy(p->quaternion, dBodyGetQuaternion(body), sizeof p->quaternion);
}

// The library keeps the quaternion and the matrix side by side and
// normalises whichever it is given, so both are put back as they were.
void write_pose(dBodyID body, const bike_body_pose& p) {
  dBodySetPosition(body, p.position[0], p.position[1], p.position[2]);
  memcpy(const_cast<dReal*>(dBodyGetQuaternion(body)), p.quaternion, sizeof p.quaternion);
  memcpy(const_cast<dReal*>(dBodyGetRotation(body)), p.rotation, sizeof p.rotation);
}

// Remembers the joint's bodies' poses and the values it is set up with.
void record_setting(bike_joint_setting* s, dJointID j, const dReal* values, int count) {
  // A joint may be attached to the world on one side. Its body is then null and the pose is stored
  // as zeros.
  for (int k = 0; k < 2; k++) {
    dBodyID body = dJointGetBody(j, k);
    if (body)
      read_pose(body, &s->poses[k]);
    else
      memset(&s->poses[k], 0, sizeof s->poses[k]);
  }
  // A slider uses 3 values, a hinge 6 and a hinge-2 9; clearing first leaves the unused tail at
  // zero instead of values from an earlier setting.
  memset(s->values, 0, sizeof s->values);
  memcpy(s->values, values, sizeof(dReal) * (size_t)count);
}

// Applies the values recorded for a joint, laid out by type: anchor then axis for a hinge, the
// axis alone for a slider, anchor then both axes for a hinge-2. The library converts them to body
// coordinates and takes the bodies' present relative pose as the joint's zero, so the bodies must
// be attached and posed before this runs.
void set_up_joint(dJointID j, const dReal* v) {
  switch (dJointGetType(j)) {
    case dJointTypeHinge:
      dJointSetHingeAnchor(j, v[0], v[1], v[2]);
      dJointSetHingeAxis(j, v[3], v[4], v[5]);
      break;
    case dJointTypeSlider: dJointSetSliderAxis(j, v[0], v[1], v[2]); break;
    case dJointTypeHinge2: {
      const dVector3 a1 = {v[3], v[4], v[5], 0}, a2 = {v[6], v[7], v[8], 0};
      dJointSetHinge2Anchor(j, v[0], v[1], v[2]);
      dJointSetHinge2Axes(j, a1, a2);
      break;
    }
    default: break;
  }
}

// Use this instead of calling set_up_joint directly for a bike's joint: it records the poses and
// values first, and bike_move_to_world replays that record to rebuild the joint with the same
// zero.
void configure(bike* b, int index, const dReal* values, int count) {
  dJointID j = b->joints[index];
  record_setting(&b->joint_settings[index], j, values, count);
  set_up_joint(j, values);
}

// Attaching comes before configure, because anchor and axis are stored relative to the attached
// bodies, and the handle must be in b->joints because configure looks it up there.
void make_hinge(bike* b, int index, dBodyID a, dBodyID bb, const float anchor[3], float ax, float ay, float az) {
  dJointID j = dJointCreateHinge(dBodyGetWorld(a), nullptr);
  dJointAttach(j, a, bb);
  b->joints[index] = j;
  const dReal v[6] = {anchor[0], anchor[1], anchor[2], ax, ay, az};
  configure(b, index, v, 6);
}

}  // namespace

// Sets the rider joint's anchor and axes from where the frame is now, so it can be called in any
// pose of the bike. The rider's and frame's relative pose at the time becomes the joint's zero, so
// both must be in their intended places first.
void bike_place_rider_joint(bike* b) {
  const bike_model& m = b->model;
  dBodyID frame = b->bodies[BIKE_FRAME];
  dVector3 anchor, axis1, axis2;
  // Subtracting the frame's rest position turns model coordinates into frame coordinates: the
  // anchor is on the centre line at the rider's height, at z = -50. On so long an arm, a small
  // turn about the second axis moves the rider almost in a straight line.
  dBodyGetRelPointPos(frame, -m.frame_position[0], m.rider_position[1] - m.frame_position[1],
                      -50 - m.frame_position[2], anchor);
  // A hinge-2 has its suspension along the first axis, here the diagonal between the frame's up
  // and z directions. The second axis is the frame's x axis, about which the rider swings.
  dBodyVectorToWorld(frame, 0, 1, 1, axis1);
  dBodyVectorToWorld(frame, 1, 0, 0, axis2);
  const dReal v[9] = {anchor[0], anchor[1], anchor[2], axis1[0], axis1[1], axis1[2], axis2[0], axis2[1], axis2[2]};
  configure(b, BIKE_RIDER_JOINT, v, 9);
}

namespace {

// The fork's and the swingarm's top-out stops sit this far (feet, radians)
// beyond the rest pose. With both exactly at it, a bike square to the world
// axes whose rider sits down (dab) gives the physics library's solver an
// exact tie: it reports "LCP internal error" every tick and drops the
// constraint forces, and the bike falls through the ground.
const double TOP_OUT_GAP = 1.0 / 65536;

// Needs the bodies at their rest poses, since each joint takes its zero from them; the stops below
// are then distances and angles from rest.
void create_joints(bike* b) {
  const bike_model& m = b->model;
  dBodyID* body = b->bodies;
  float steer[3];
  // Points from the lower to the upper fork body. It serves as both the steering axis and the
  // slider's direction, so the fork slides along the line it turns about.
  for (int i = 0; i < 3; i++) steer[i] = m.fork_upper_position[i] - m.fork_lower_position[i];
  dJointID* j = b->joints;
  make_hinge(b, BIKE_FRONT_AXLE, body[BIKE_FORK_LOWER], body[BIKE_FRONT_WHEEL], m.front_wheel.position, 1, 0, 0);
  make_hinge(b, BIKE_REAR_AXLE, body[BIKE_SWINGARM], body[BIKE_REAR_WHEEL], m.rear_wheel.position, 1, 0, 0);
  make_hinge(b, BIKE_STEERING_HEAD, body[BIKE_FORK_UPPER], body[BIKE_FRAME], m.fork_upper_position, steer[0],
             steer[1], steer[2]);
  // The steering turns at most 45 degrees either way from straight ahead.
  physics_set_joint_param(j[BIKE_STEERING_HEAD], dParamLoStop, -PI / 4);
  physics_set_joint_param(j[BIKE_STEERING_HEAD], dParamHiStop, PI / 4);

  const dWorldID world = dBodyGetWorld(body[BIKE_FRAME]);
  j[BIKE_FORK_SLIDER] = dJointCreateSlider(world, nullptr);
  dJointAttach(j[BIKE_FORK_SLIDER], body[BIKE_FORK_UPPER], body[BIKE_FORK_LOWER]);
  const dReal slide[3] = {steer[0], steer[1], steer[2]};
  configure(b, BIKE_FORK_SLIDER, slide, 3);
  physics_set_joint_param(j[BIKE_FORK_SLIDER], dParamBounce, 0);
  // The upper body comes first and the axis points up the fork, so the slider reads 0 at rest and
  // goes negative as the fork compresses. With a travel of 1 it may run from -1 to just above 0.
  physics_set_joint_param(j[BIKE_FORK_SLIDER], dParamLoStop, -m.fork_travel);
  physics_set_joint_param(j[BIKE_FORK_SLIDER], dParamHiStop, TOP_OUT_GAP);

  make_hinge(b, BIKE_SWINGARM_PIVOT, body[BIKE_SWINGARM], body[BIKE_FRAME], m.swingarm_pivot, 1, 0, 0);
  physics_set_joint_param(j[BIKE_SWINGARM_PIVOT], dParamBounce, 0);
  // The same scheme as the fork, but in radians: the arm turns from rest towards the low stop as
  // it takes up load.
  physics_set_joint_param(j[BIKE_SWINGARM_PIVOT], dParamLoStop, -m.swingarm_travel);
  physics_set_joint_param(j[BIKE_SWINGARM_PIVOT], dParamHiStop, TOP_OUT_GAP);

  j[BIKE_RIDER_JOINT] = dJointCreateHinge2(world, nullptr);
  dJointAttach(j[BIKE_RIDER_JOINT], body[BIKE_RIDER], body[BIKE_FRAME]);
  bike_place_rider_joint(b);
  // Equal stops at 0 lock the turn about the first axis, which leaves the suspension and the swing
  // about the second.
  physics_set_joint_param(j[BIKE_RIDER_JOINT], dParamLoStop, 0);
  physics_set_joint_param(j[BIKE_RIDER_JOINT], dParamHiStop, 0);

  // The library keeps these pointers and writes the joint forces through them at each step, so the
  // bike must not move in memory and its joints must be destroyed before it is freed.
  for (int i = 0; i < BIKE_JOINTS; i++) dJointSetFeedback(j[i], &b->joint_feedback[i]);
}

// bike_load_part_model, with the files read ahead.
model* load_part_model(const char* model_file, const char* skin, int warn, model_prepared* ahead) {
  if (!model_file) return nullptr;
  // A skin with too few dashes in its name has no variant; v is then null and the plain model file
  // is loaded further down.
  char* v = skin ? bike_skin_variant(model_file, skin, ".qm") : nullptr;
  if (v) {
    model* m = model_get_prepared(ahead, v);
    if (!m) {
      // The second try looks for the same variant beside the skin. With skin "@mods/a-red-1.png"
      // and v "@frame-red.qm", the folder is "@mods/" and the name tried is "@mods/frame-red.qm".
      // The '@' of v is dropped because the folder already brings its own.
      const char* slash = strrchr(skin, '/');
      if (slash) {
        const char* vs = strrchr(v, '/');
        const char* file = vs ? vs + 1 : (v[0] == '@' ? v + 1 : v);
        size_t folder = (size_t)(slash - skin) + 1;
        char* other = (char*)mem_alloc(folder + strlen(file) + 1);
        memcpy(other, skin, folder);
        strcpy(other + folder, file);
        m = model_get_prepared(ahead, other);
        if (!m && warn) msg_printf("Warning: Can't load %.450s or %.450s", v, other);
        free(other);
      } else if (warn) {
        msg_printf("Warning: Can't load %.900s", v);
      }
    }
    free(v);
    // When neither variant loads the result is null, not the plain model; load_group decides
    // whether that sends the whole group to its default.
    return m;
  }
  model* m = model_get_prepared(ahead, model_file);
  if (!m && warn) msg_printf("Warning: Can't load %.900s", model_file);
  return m;
}

// The file bike_load_part_model asks the model cache for first.
std::string first_part_model(const char* model_file, const char* skin) {
  // Must choose names as load_part_model does, or the files read ahead would not be the ones asked
  // for.
  char* v = skin ? bike_skin_variant(model_file, skin, ".qm") : nullptr;
  std::string name = v ? v : model_file;
  free(v);
  return name;
}

// skin: the requested skin when it is a known file, else none.
void load_group(bike* b, const texture_group& g, const char* skin, const char** chosen_skin, model_prepared* ahead) {
  // Loads the texture and all models of a group from one skin. If the texture or a marked model is
  // absent, everything is loaded again with the default texture as the skin, so a group never
  // mixes the models of one skin with the texture of another. The name in use is handed back for
  // the map search.
  texture_id texture = skin ? tex_get(skin) : 0;
  int missing = 0;
  for (int i = 0; i < g.count; i++) {
    const group_part& p = g.parts[i];
    b->part_models[p.slot] = load_part_model(b->model.part_files[p.file], skin, p.warn, ahead);
    if (p.marked && !b->part_models[p.slot]) missing = 1;
  }
  if (!texture || missing) {
    skin = b->model.part_files[g.default_texture];
    texture = tex_get(skin);
    for (int i = 0; i < g.count; i++) {
      const group_part& p = g.parts[i];
      // The rider plate and the first-person body stay quiet.
      int warn = p.slot == BIKE_MODEL_RIDER_PLATE || p.slot == BIKE_MODEL_RIDER_BODY_FP ? 0 : 1;
      b->part_models[p.slot] = load_part_model(b->model.part_files[p.file], skin, warn, ahead);
    }
  }
  b->part_textures[g.group][0] = texture;
  *chosen_skin = skin;
}

}  // namespace

void bike_wheel_mass(dBodyID body, const bike_wheel_values* w) {
  dMass total, sphere;
  dMassSetSphereTotal(&total, w->hub_mass, w->hub_radius);
  for (int k = 0; k < 16; k++) {
    float a = k * PI / 8;
    dMassSetSphereTotal(&sphere, w->tyre_mass / 16, w->tyre_radius);
    dMassTranslate(&sphere, 0, w->major_radius * std::cos(a), w->major_radius * std::sin(a));
    dMassAdd(&total, &sphere);
  }
  physics_set_mass(body, &total);
}

// Builds a file name from base and the part of the skin's file name between its first two dashes.
// Base "frame.qm", skin "x/a-red-1.png" and suffix ".qm" give "frame-red.qm": mid is 4 for "-red".
// The result is null if an argument is null, the base has no extension or the skin has fewer than
// two dashes. The caller frees the string.
char* bike_skin_variant(const char* base, const char* skin, const char* suffix) {
  if (!base || !skin || !suffix) return nullptr;
  const char* dot = strrchr(base, '.');
  // A dot followed by a slash belongs to a folder name, so it does not count as an extension.
  if (!dot || strchr(dot, '/')) return nullptr;
  const char* slash = strrchr(skin, '/');
  const char* file = slash ? slash + 1 : skin;
  const char* first = strchr(file, '-');
  const char* second = first ? strchr(first + 1, '-') : nullptr;
  if (!second) return nullptr;
  size_t base_len = (size_t)(dot - base), mid = (size_t)(second - first), tail = strlen(suffix);
  char* out = (char*)mem_alloc(base_len + mid + tail + 1);
  memcpy(out, base, base_len);
  memcpy(out + base_len, first, mid);
  // One byte more than the suffix is copied to bring its terminator along.
  memcpy(out + base_len + mid, suffix, tail + 1);
  return out;
}

model* bike_load_part_model(const char* model_file, const char* skin, int warn) {
  return load_part_model(model_file, skin, warn, nullptr);
}

texture_id bike_find_normal_map(const char* name, const char* fallback) {
  // With shaders the normal map needs a second texture unit beside the colour texture. Without
  // them the unit count is not checked and the map is still looked up.
  if (shaders_usable && texture_units() < 2) return 0;
  return find_map(name, fallback, "_norm");
}

texture_id bike_find_specular_map(const char* name, const char* fallback) {
  // The specular map takes a third unit, after the colour texture and the normal map.
  if (shaders_usable && texture_units() < 3) return 0;
  return find_map(name, fallback, "_spec");
}

// Builds a complete bike in physics_world and returns it for the caller to release with
// bike_destroy. The order matters: bodies get their rest poses and masses before the joints are
// made, and the final bike_reset_pose needs the joints. Skin names that are null or unknown give
// the default look.
bike* bike_create(const char* model_name, int slot, const char* number, const char* riding_gear_texture,
                  const char* helmet_texture, const char* bike_graphics_texture,
                  const char* wheel_graphics_texture) {
  const bike_model* m = bike_choose_model(model_name);
  bike* b = (bike*)mem_alloc(sizeof(bike));
  memset(b, 0, sizeof *b);
  // The bike keeps its own copy of the model's values, which later steps such as the reset read
  // from b->model.
  b->model = *m;

  b->part_shapes[BIKE_SHAPE_FRAME] = shape_new_instance(m->part_files[BIKE_FILE_FRAME_SHAPE]);
  b->part_shapes[BIKE_SHAPE_FORK_UPPER] = shape_new_instance(m->part_files[BIKE_FILE_FORK_UPPER_SHAPE]);
  b->part_shapes[BIKE_SHAPE_FORK_LOWER] = shape_new_instance(m->part_files[BIKE_FILE_FORK_LOWER_SHAPE]);
  b->part_shapes[BIKE_SHAPE_SWINGARM] = shape_new_instance(m->part_files[BIKE_FILE_SWINGARM_SHAPE]);
  b->part_shapes[BIKE_SHAPE_RIDER] = shape_new_instance(m->part_files[BIKE_FILE_RIDER_SHAPE]);
  b->part_shapes[BIKE_SHAPE_FRONT_WHEEL] = shape_new_instance(m->part_files[BIKE_FILE_FRONT_WHEEL_SHAPE]);
  b->part_shapes[BIKE_SHAPE_REAR_WHEEL] = shape_new_instance(m->part_files[BIKE_FILE_REAR_WHEEL_SHAPE]);

  const char* arguments[4] = {riding_gear_texture, helmet_texture, bike_graphics_texture, wheel_graphics_texture};
  const char* skins[4] = {nullptr, nullptr, nullptr, nullptr};
  const char* known[4];
  // The names are reordered from argument order to the loading order of GROUPS; an unknown one
  // becomes null, which makes load_group use the default.
  for (int k = 0; k < 4; k++) known[k] = skin_known(arguments[GROUPS[k].argument]) ? arguments[GROUPS[k].argument] : nullptr;
  // The part models a new bike asks for, with either skin of each group,
  // read together; a second bike of the kind finds them cached.
  std::vector<std::string> wanted;
  for (int k = 0; k < 4; k++) {
    const texture_group& g = GROUPS[k];
    for (const char* skin : {known[k], m->part_files[g.default_texture]})
      for (int i = 0; i < g.count; i++)
        if (const char* file = m->part_files[g.parts[i].file]) wanted.push_back(first_part_model(file, skin));
  }
  std::vector<const char*> names;
  // The pointers are taken only once wanted is complete, because growing the vector can move the
  // strings and leave earlier pointers dangling.
  for (const std::string& n : wanted) names.push_back(n.c_str());
  model_prepared ahead;
  model_prepare(&ahead, names.data(), (int)names.size());
  for (int k = 0; k < 4; k++) load_group(b, GROUPS[k], known[k], &skins[GROUPS[k].group], &ahead);
  model_drop_prepared(&ahead);

  // strncpy does not terminate a number that fills the buffer, hence the explicit zero. A null
  // number leaves the text empty from the memset.
  if (number) {
    strncpy(b->number, number, BIKE_NUMBER_CHARS - 1);
    b->number[BIKE_NUMBER_CHARS - 1] = 0;
  }
  b->number_plate_texture = tex_make_text_texture(b->number, 128, 128);

  static const int MAP_ORDER[4] = {BIKE_TEX_BIKE_GRAPHICS, BIKE_TEX_WHEEL_GRAPHICS, BIKE_TEX_RIDING_GEAR,
                                   BIKE_TEX_HELMET};
  for (int group : MAP_ORDER) {
    const char* def = nullptr;
    for (const texture_group& g : GROUPS)
      if (g.group == group) def = m->part_files[g.default_texture];
    // Only the stem of this name is used: find_map cuts the extension off and adds its own
    // endings. Default "bike.png" with skin "a-red-1.png" gives "bike-red.foo", and so a search
    // for "bike-red_norm.png" and its siblings.
    char* v = bike_skin_variant(def, skins[group], ".foo");
    const char* fallback = v ? v : def;
    b->part_textures[group][1] = bike_find_normal_map(skins[group], fallback);
    b->part_textures[group][2] = bike_find_specular_map(skins[group], fallback);
    free(v);
  }

  for (int i = 0; i < BIKE_BODIES; i++) {
    b->bodies[i] = dBodyCreate(physics_world);
    // The body names its bike, for finding the bikes a joint joins.
    dBodySetData(b->bodies[i], b);
    rest_pose(b->bodies[i], rest_position(b->model, i));
  }
  // Finite rotation integrates large turns per step more accurately than the default method, which
  // matters for wheels that spin fast.
  dBodySetFiniteRotationMode(b->bodies[BIKE_FRONT_WHEEL], 1);
  dBodySetFiniteRotationMode(b->bodies[BIKE_REAR_WHEEL], 1);

  set_rider_masses(b, 1.0f / 3);
  bike_wheel_mass(b->bodies[BIKE_FRONT_WHEEL], &b->model.front_wheel);
  bike_wheel_mass(b->bodies[BIKE_REAR_WHEEL], &b->model.rear_wheel);
  fork_tube_mass(b->bodies[BIKE_FORK_UPPER], b->model);
  fork_tube_mass(b->bodies[BIKE_FORK_LOWER], b->model);
  swingarm_mass(b->bodies[BIKE_SWINGARM], b->model);

  wheel_contact* wheels[2] = {&b->front_wheel, &b->rear_wheel};
  const bike_wheel_values* values[2] = {&b->model.front_wheel, &b->model.rear_wheel};
  for (int i = 0; i < 2; i++) {
    // The contact record holds its own body handle, so whatever replaces the wheel bodies must
    // update it, as bike_move_to_world does.
    wheels[i]->body = b->bodies[i == 0 ? BIKE_FRONT_WHEEL : BIKE_REAR_WHEEL];
    wheels[i]->axle[0] = 1;
    wheels[i]->axle[1] = wheels[i]->axle[2] = 0;
    wheels[i]->major_radius = values[i]->major_radius;
    wheels[i]->tyre_radius = values[i]->tyre_radius;
  }

  create_joints(b);

  array_init(&b->gate_times, sizeof(int32_t));
  array_init(&b->recordings[0], BIKE_LINE_POINT_BYTES);
  array_init(&b->recordings[1], BIKE_LINE_POINT_BYTES);
  array_init(&b->robot_path, BIKE_LINE_POINT_BYTES);

  bike_apply_default_setup(b);

  // Read back from the bodies after every mass has been set, so the total includes both fork
  // bodies and the rider's share on either side.
  float total = 0;
  for (dBodyID body : b->bodies) {
    dMass mass;
    dBodyGetMass(body, &mass);
    total += (float)mass.mass;
  }
  b->total_mass = total;

  // Sets the starting values that are not zero, such as the -1 ticks and the landing boost of 1,
  // which the memset above cannot give.
  bike_reset_pose(b);
  b->slot = slot;
  return b;
}

// Accepts null. Joints go before the bodies they connect, and the bike's memory goes last because
// the joints hold pointers to the feedback inside it.
void bike_destroy(bike* b) {
  if (!b) return;
  // The world has to be read now; once the bodies are destroyed there is nothing left to ask, and
  // bike_world_forget needs it.
  const dWorldID lived_in = b->bodies[BIKE_FRAME] ? dBodyGetWorld(b->bodies[BIKE_FRAME]) : nullptr;
  for (dJointID j : b->joints)
    if (j) dJointDestroy(j);
  for (dBodyID body : b->bodies)
    if (body) {
      // Clears any held reference to this body before the handle becomes invalid.
      physics_replace_held_body(body, nullptr);
      dBodyDestroy(body);
    }
  bike_world_forget(b, lived_in);
  array_free(&b->gate_times);
  array_free(&b->recordings[0]);
  array_free(&b->recordings[1]);
  array_free(&b->robot_path);
  if (b->number_plate_texture) {
    tex_delete(b->number_plate_texture);
    // The byte count stops at zero instead of going below it.
    tex_memory_bytes = tex_memory_bytes >= BIKE_PLATE_TEXTURE_BYTES ? tex_memory_bytes - BIKE_PLATE_TEXTURE_BYTES : 0;
  }
  for (shape* s : b->part_shapes) shape_free_instance(s);
  free(b);
}

namespace {

// Everything the library keeps of a body that a rebuilt one must have.
struct body_state {
  bike_body_pose pose;
  dReal linear[3], angular[3], force[3], torque[3];
  dMass mass;
  int finite_rotation;
  dVector3 finite_axis;
  int gravity, enabled, gyroscopic, kinematic;
  int auto_disable, auto_disable_steps, auto_disable_samples;
  dReal auto_disable_linear, auto_disable_angular, auto_disable_time;
  dReal linear_damping, angular_damping, linear_damping_threshold, angular_damping_threshold, max_angular_speed;
  void* data;
};

// Takes everything write_body puts back, plus the mass, which bike_move_to_world sets by itself as
// soon as the new body exists.
void read_body(dBodyID body, body_state* s) {
  read_pose(body, &s->pose);
  memcpy(s->linear, dBodyGetLinearVel(body), sizeof s->linear);
  memcpy(s->angular, dBodyGetAngularVel(body), sizeof s->angular);
  memcpy(s->force, dBodyGetForce(body), sizeof s->force);
  memcpy(s->torque, dBodyGetTorque(body), sizeof s->torque);
  dBodyGetMass(body, &s->mass);
  s->finite_rotation = dBodyGetFiniteRotationMode(body);
  dBodyGetFiniteRotationAxis(body, s->finite_axis);
  s->gravity = dBodyGetGravityMode(body);
  s->enabled = dBodyIsEnabled(body);
  s->gyroscopic = dBodyGetGyroscopicMode(body);
  s->kinematic = dBodyIsKinematic(body);
  s->auto_disable = dBodyGetAutoDisableFlag(body);
  s->auto_disable_steps = dBodyGetAutoDisableSteps(body);
  s->auto_disable_samples = (int)dBodyGetAutoDisableAverageSamplesCount(body);
  s->auto_disable_linear = dBodyGetAutoDisableLinearThreshold(body);
  s->auto_disable_angular = dBodyGetAutoDisableAngularThreshold(body);
  s->auto_disable_time = dBodyGetAutoDisableTime(body);
  s->linear_damping = dBodyGetLinearDamping(body);
  s->angular_damping = dBodyGetAngularDamping(body);
  s->linear_damping_threshold = dBodyGetLinearDampingThreshold(body);
  s->angular_damping_threshold = dBodyGetAngularDampingThreshold(body);
  s->max_angular_speed = dBodyGetMaxAngularSpeed(body);
  s->data = dBodyGetData(body);
}

void write_body(dBodyID body, const body_state& s) {
  write_pose(body, s.pose);
  dBodySetLinearVel(body, s.linear[0], s.linear[1], s.linear[2]);
  dBodySetAngularVel(body, s.angular[0], s.angular[1], s.angular[2]);
  dBodySetForce(body, s.force[0], s.force[1], s.force[2]);
  dBodySetTorque(body, s.torque[0], s.torque[1], s.torque[2]);
  dBodySetFiniteRotationMode(body, s.finite_rotation);
  dBodySetFiniteRotationAxis(body, s.finite_axis[0], s.finite_axis[1], s.finite_axis[2]);
  dBodySetGravityMode(body, s.gravity);
  dBodySetGyroscopicMode(body, s.gyroscopic);
  dBodySetAutoDisableLinearThreshold(body, s.auto_disable_linear);
  dBodySetAutoDisableAngularThreshold(body, s.auto_disable_angular);
  dBodySetAutoDisableSteps(body, s.auto_disable_steps);
  dBodySetAutoDisableTime(body, s.auto_disable_time);
  dBodySetAutoDisableAverageSamplesCount(body, (unsigned)s.auto_disable_samples);
  dBodySetAutoDisableFlag(body, s.auto_disable);
  dBodySetLinearDamping(body, s.linear_damping);
  dBodySetAngularDamping(body, s.angular_damping);
  dBodySetLinearDampingThreshold(body, s.linear_damping_threshold);
  dBodySetAngularDampingThreshold(body, s.angular_damping_threshold);
  dBodySetMaxAngularSpeed(body, s.max_angular_speed);
  dBodySetData(body, s.data);
  // Making a body kinematic clears its inverse mass in the library, so it must come after the mass
  // is set; setting the mass later would make the body dynamic again.
  if (s.kinematic) dBodySetKinematic(body);
  if (s.enabled)
    dBodyEnable(body);
  else
    dBodyDisable(body);
}

// The limit and motor parameters of one axis, in an order the library
// takes back (a low stop above the high one would be refused).
const int AXIS_PARAMS[] = {dParamLoStop, dParamHiStop, dParamVel,      dParamLoVel,  dParamHiVel,  dParamFMax,
                           dParamFudgeFactor, dParamBounce, dParamCFM, dParamStopERP, dParamStopCFM};
// Eleven parameters per axis make room for 24 values: two axes and the two suspension entries of a
// hinge-2.
enum { AXIS_PARAM_COUNT = sizeof AXIS_PARAMS / sizeof AXIS_PARAMS[0], JOINT_PARAM_MAX = 2 * AXIS_PARAM_COUNT + 2 };

// The parameters a joint of the type has: its axes' and the hinge-2
// suspension's.
int joint_params(int type, int* out) {
  // Returns how many entries it wrote: 11 for a hinge or slider, 24 for a hinge-2. The second axis
  // uses the same numbers shifted by dParamGroup. The caller's array must hold JOINT_PARAM_MAX
  // entries.
  int n = 0;
  const int axes = type == dJointTypeHinge2 ? 2 : 1;
  for (int a = 0; a < axes; a++)
    for (int p : AXIS_PARAMS) out[n++] = p + a * dParamGroup;
  if (type == dJointTypeHinge2) {
    out[n++] = dParamSuspensionERP;
    out[n++] = dParamSuspensionCFM;
  }
  return n;
}

dReal get_param(dJointID j, int type, int p) {
  switch (type) {
    case dJointTypeHinge: return dJointGetHingeParam(j, p);
    case dJointTypeSlider: return dJointGetSliderParam(j, p);
    // Anything that is not a hinge or slider is taken to be a hinge-2, here and in set_param and
    // create_joint. A further joint type in create_joints needs a case in all of them.
    default: return dJointGetHinge2Param(j, p);
  }
}

void set_param(dJointID j, int type, int p, dReal v) {
  switch (type) {
    case dJointTypeHinge: dJointSetHingeParam(j, p, v); break;
    case dJointTypeSlider: dJointSetSliderParam(j, p, v); break;
    default: dJointSetHinge2Param(j, p, v); break;
  }
}

dJointID create_joint(dWorldID world, int type) {
  switch (type) {
    case dJointTypeHinge: return dJointCreateHinge(world, nullptr);
    case dJointTypeSlider: return dJointCreateSlider(world, nullptr);
    default: return dJointCreateHinge2(world, nullptr);
  }
}

// Turns a handle into an index that stays valid when the bodies are replaced. The world side of a
// joint, or a body of something else, gives -1.
int body_index(const bike* b, dBodyID body) {
  for (int i = 0; i < BIKE_BODIES; i++)
    if (b->bodies[i] == body) return i;
  return -1;
}

}  // namespace

void bike_move_to_world(bike* b, dWorldID world) {
  // All bodies of a bike live in the same world, so the first one answers for the rest. A null
  // target or the current world leaves the bike untouched.
  if (!world || dBodyGetWorld(b->bodies[0]) == world) return;
  // The library has no way to move a body between worlds, so the bike is rebuilt: save bodies and
  // joints, destroy the joints, replace the bodies, recreate the joints and finally restore the
  // bodies' state. Handles taken from the bike before the call are invalid afterwards.
  body_state bodies[BIKE_BODIES];
  for (int i = 0; i < BIKE_BODIES; i++) read_body(b->bodies[i], &bodies[i]);
  struct joint_state {
    int type, first, second, enabled, count;
    int params[JOINT_PARAM_MAX];
    dReal values[JOINT_PARAM_MAX];
    dJointFeedback* feedback;
    void* data;
  } joints[BIKE_JOINTS];
  for (int i = 0; i < BIKE_JOINTS; i++) {
    joint_state& s = joints[i];
    dJointID j = b->joints[i];
    s.type = dJointGetType(j);
    // Bodies are stored as indexes, since the handles themselves are about to be replaced.
    s.first = body_index(b, dJointGetBody(j, 0));
    s.second = body_index(b, dJointGetBody(j, 1));
    s.enabled = dJointIsEnabled(j);
    s.count = joint_params(s.type, s.params);
    for (int k = 0; k < s.count; k++) s.values[k] = get_param(j, s.type, s.params[k]);
    s.feedback = dJointGetFeedback(j);
    s.data = dJointGetData(j);
    dJointDestroy(j);
  }
  for (int i = 0; i < BIKE_BODIES; i++) {
    dBodyID old_body = b->bodies[i];
    // In creation order, so the world lists the bodies as before.
    b->bodies[i] = dBodyCreate(world);
    dBodySetMass(b->bodies[i], &bodies[i].mass);
    // The held reference is passed to the new body while the old handle is still valid.
    physics_replace_held_body(old_body, b->bodies[i]);
    dBodyDestroy(old_body);
  }
  b->front_wheel.body = b->bodies[BIKE_FRONT_WHEEL];
  b->rear_wheel.body = b->bodies[BIKE_REAR_WHEEL];
  // Attached in creation order, so each body lists its joints as before;
  // each set up on its bodies as they stood when it was last set up.
  for (int i = 0; i < BIKE_JOINTS; i++) {
    const joint_state& s = joints[i];
    dJointID j = b->joints[i] = create_joint(world, s.type);
    dBodyID first = s.first >= 0 ? b->bodies[s.first] : nullptr, second = s.second >= 0 ? b->bodies[s.second] : nullptr;
    if (first || second) {
      // The zero of a joint is the pose its bodies have when it is set up. Setting it up in the
      // present pose would make, say, a fork compressed by 0.2 read 0 instead of -0.2, and its
      // stops would shift by as much.
      const bike_joint_setting& set = b->joint_settings[i];
      if (first) write_pose(first, set.poses[0]);
      if (second) write_pose(second, set.poses[1]);
      dJointAttach(j, first, second);
      set_up_joint(j, set.values);
    }
    // Parameters are copied in the order of AXIS_PARAMS, after the joint has its anchor and axes.
    for (int k = 0; k < s.count; k++) set_param(j, s.type, s.params[k], s.values[k]);
    dJointSetFeedback(j, s.feedback);
    dJointSetData(j, s.data);
    if (!s.enabled) dJointDisable(j);
  }
  // This has to come last: the joint loop left the bodies in their recorded setup poses, and only
  // here do they return to where the bike really was, with their velocities and forces.
  for (int i = 0; i < BIKE_BODIES; i++) write_body(b->bodies[i], bodies[i]);
}

// Returns the bike to its rest pose and clears the state of a run. It needs the joints to exist,
// because the rider joint is attached and placed again. Masses and the joints' limit parameters
// are left as they are.
void bike_reset_pose(bike* b) {
  static const int ORDER[BIKE_BODIES] = {BIKE_FORK_UPPER, BIKE_FORK_LOWER, BIKE_SWINGARM, BIKE_FRAME,
                                         BIKE_FRONT_WHEEL, BIKE_REAR_WHEEL, BIKE_RIDER};
  for (int i : ORDER) rest_pose(b->bodies[i], rest_position(b->model, i));

  b->gates_passed = 0;
  // Setting the counts to zero empties the arrays but keeps their memory for the next run.
  b->gate_times.count = 0;
  b->recordings[0].count = b->recordings[1].count = 0;
  b->robot_path.count = 0;
  b->next_segment = b->path_position = b->advance_tick = b->stuck_level = 0;
  memset(&b->controls, 0, sizeof b->controls);
  b->engine_angle = b->engine_speed = 0;
  b->robot_personality = 0;
  b->launch_timer = b->smoothed_throttle = 0;
  memset(b->recent_lines, 0, sizeof b->recent_lines);
  b->bump_timer = 0;
  b->recording_invalid = 0;
  b->finished = 0;
  b->mishap_state = 0;
  b->crash_timer = 0;
  memset(b->rider_velocity_samples, 0, sizeof b->rider_velocity_samples);
  // A tick far in the past, so that the time since then is already long when a run starts.
  b->lean_limit_tick = -1000000;
  b->last_contact_tick = -1;
  b->object_tick = b->object_bound_tick = -1;
  b->object_pairs = b->object_contacts = 0;
  b->landing_boost = 1;

  const bike_model& m = b->model;
  dBodyID frame = b->bodies[BIKE_FRAME], rider = b->bodies[BIKE_RIDER];
  dVector3 p;
  // The rider is placed relative to the frame and given its rotation before the joint is set,
  // since that relative pose becomes the joint's zero.
  dBodyGetRelPointPos(frame, m.rider_position[0] - m.frame_position[0], m.rider_position[1] - m.frame_position[1],
                      m.rider_position[2] - m.frame_position[2], p);
  physics_set_position(rider, p[0], p[1], p[2]);
  physics_set_rotation(rider, dBodyGetRotation(frame));
  dJointAttach(b->joints[BIKE_RIDER_JOINT], rider, frame);
  bike_place_rider_joint(b);

  // bike_extrapolate starts from these positions, so they must match the new pose or it would
  // carry the bike back to its old place.
  for (int i = 0; i < BIKE_BODIES; i++) {
    const dReal* q = dBodyGetPosition(b->bodies[i]);
    for (int k = 0; k < 3; k++) b->last_positions[i][k] = (float)q[k];
  }
  // Forces reported before the reset no longer apply to the new pose.
  memset(b->joint_feedback, 0, sizeof b->joint_feedback);
}

// Moves positions only; every body shifts by the same amount, so the joints stay fitted and
// velocities and rotations are unchanged.
void bike_translate(bike* b, float dx, float dy, float dz) {
  for (dBodyID body : b->bodies) {
    const dReal* p = dBodyGetPosition(body);
    physics_set_position(body, p[0] + dx, p[1] + dy, p[2] + dz);
  }
}

void bike_rotate(bike* b, float x, float y, float z, float angle) {
  // A NaN or infinite value would spread to every body's position, so such a call does nothing.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(angle)) return;
  dMatrix3 r;
  dRFromAxisAndAngle(r, x, y, z, angle);
  // Positions turn about the world origin, not the bike's centre, and each body receives r as its
  // rotation instead of having it added to the present one. It therefore suits a bike whose bodies
  // are unrotated, as after a reset. A quarter turn about y takes a body at (0, 0, 1) to (1, 0,
  // 0).
  for (dBodyID body : b->bodies) {
    const dReal* p = dBodyGetPosition(body);
    double q[3];
    // The matrix has rows of four values, the last being padding, hence the step of 4.
    for (int i = 0; i < 3; i++) q[i] = r[i * 4] * p[0] + r[i * 4 + 1] * p[1] + r[i * 4 + 2] * p[2];
    physics_set_position(body, q[0], q[1], q[2]);
    physics_set_rotation(body, r);
  }
}

// The library skips disabled bodies when it steps the world, so the bike stays where it is and
// keeps its velocities.
void bike_disable(bike* b) {
  for (dBodyID body : b->bodies) dBodyDisable(body);
}

void bike_enable(bike* b) {
  for (dBodyID body : b->bodies) dBodyEnable(body);
}

// Predicts the position some ticks ahead by shifting every body by the frame's velocity times the
// time. It starts from last_positions and not from the present positions, so repeated calls do not
// add up. Rotations are left alone.
void bike_extrapolate(bike* b, int ticks) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  const dReal* v = dBodyGetLinearVel(frame);
  double d[3];
  for (int i = 0; i < 3; i++) d[i] = v[i] * TICK_SECONDS * ticks;
  dVector3 down;
  // The point one major radius below the rear wheel's centre, in the frame's own down direction,
  // stands for the bottom of the bike in the ground test.
  dBodyVectorToWorld(frame, 0, -b->model.rear_wheel.major_radius, 0, down);
  double p[3];
  for (int i = 0; i < 3; i++) p[i] = b->last_positions[BIKE_REAR_WHEEL][i] + d[i] + down[i];
  if (current_terrain && current_terrain->heights && physics_finite_n(p, 3)) {
    float h = terrain_height(current_terrain, (float)p[0], (float)p[2]);
    // The whole bike is lifted by the depth of that point: with the point at 1.0 and the ground at
    // 1.5, every body goes up by 0.5. The bike is never pulled down to the ground.
    if (h > p[1]) d[1] += h - p[1];
  }
  for (int i = 0; i < BIKE_BODIES; i++)
    physics_set_position(b->bodies[i], b->last_positions[i][0] + d[0], b->last_positions[i][1] + d[1],
                         b->last_positions[i][2] + d[2]);
}

// There is one saved set for each bike, so a second save replaces the first before it is restored.
void bike_save_velocities(bike* b) {
  for (int i = 0; i < BIKE_BODIES; i++) {
    const dReal* l = dBodyGetLinearVel(b->bodies[i]);
    const dReal* a = dBodyGetAngularVel(b->bodies[i]);
    for (int k = 0; k < 3; k++) {
      b->saved_linear_velocities[i][k] = (float)l[k];
      b->saved_angular_velocities[i][k] = (float)a[k];
    }
  }
}

// Puts back the velocities from the last bike_save_velocities; before any save they are the zeros
// from bike_create, which would stop the bike.
void bike_restore_velocities(bike* b) {
  for (int i = 0; i < BIKE_BODIES; i++) {
    const float* l = b->saved_linear_velocities[i];
    const float* a = b->saved_angular_velocities[i];
    physics_set_linear_vel(b->bodies[i], l[0], l[1], l[2]);
    physics_set_angular_vel(b->bodies[i], a[0], a[1], a[2]);
  }
}

dBodyID bike_frame_body(const bike* b) { return b->bodies[BIKE_FRAME]; }
dBodyID bike_rider_body(const bike* b) { return b->bodies[BIKE_RIDER]; }

void bike_set_rider_mass_distribution(bike* b, float d) {
  // The rider body carries between 1/64 of the rider's mass and all of it,
  // so the frame never weighs less than the bike itself. The menus stay far
  // inside (a third to a half); beyond it the solver breaks down on a body
  // thousands of times lighter than the one joined to it, with the stiffest
  // springs and strongest steering, and the physics library then aborts the
  // process. NaN goes to the low end.
  const float least = 1.0f / 64, most = 1;
  // Written as a negated comparison because every comparison with NaN is false; d < least would
  // let it through.
  if (!(d >= least)) d = least;
  if (d > most) d = most;
  set_rider_masses(b, d);
}
