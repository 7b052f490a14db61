// Roost clods: emission from the wheels, flight, digging where they leave
// the ground and deposits where they land. One static pool; a full pool
// drops further clods.
#include "bike/roost.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/dynamics_util.h"
#include "bike/vec3.h"
#include "core/util.h"
#include "track/terrain.h"
#include "track/track.h"

using namespace dyn;

// Each slot is on one of two lists threaded through next: roost_active for clods in flight,
// roost_free for the rest. Spawning moves the free head to the active head, and release moves it
// back.
roost_clod roost_clods[ROOST_CLODS];
roost_clod* roost_active = nullptr;
roost_clod* roost_free = nullptr;

namespace {

// Before the first race start the pool has not been linked yet.
int pool_linked = 0;

// More clods per wheel and tick than the pool could ever hold make no
// sense; a count from tileinfo is held to this before it becomes an int.
const float MAX_TYPE_COUNT = ROOST_CLODS;

// 24 bits fit a float exactly, so u24 stays below 1. The 31 bits of u31 are rounded, so its
// largest values come out as exactly 1.
float u24() { return (float)(mt_next() & 0xFFFFFF) * (1.0f / 16777216.0f); }
float u31() { return (float)(mt_next() & 0x7FFFFFFF) * (1.0f / 2147483648.0f); }

// Null for a slot without a valid billboard index; such a clod still flies and digs, only without
// a picture.
billboard* clod_billboard(const roost_clod* c) {
  if (c->billboard < 0 || c->billboard >= billboards.count || !billboards.data) return nullptr;
  return &((billboard*)billboards.data)[c->billboard];
}

terrain* ground() { return current_terrain && current_terrain->heights ? current_terrain : nullptr; }

void ensure_pool() {
  if (!pool_linked) roost_empty_pool();
}

uint8_t clamp_byte(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Three random numbers in -0.5..0.5 times the spread, in x, y, z order.
void jitter(float out[3], float spread) {
  const float x = u24() - 0.5f, y = u24() - 0.5f, z = u24() - 0.5f;
  vec3::set(out, x * spread, y * spread, z * spread);
}

// prev must be the clod just before c on the active list, or null when c is its head. c->next is
// overwritten here, so a caller walking the list must read it first.
void release(roost_clod* c, roost_clod* prev) {
  if (prev)
    prev->next = c->next;
  else
    roost_active = c->next;
  if (billboard* bb = clod_billboard(c)) bb->texture = 0;
  c->next = roost_free;
  roost_free = c;
}

}  // namespace

void roost_set_clod_billboard(int clod, int billboard) {
  if (clod >= 0 && clod < ROOST_CLODS) roost_clods[clod].billboard = billboard;
}

// Clods in flight vanish without leaving a deposit. The billboard indices survive, since they
// belong to the slots and not to the clods.
void roost_empty_pool() {
  roost_active = nullptr;
  for (int i = 0; i < ROOST_CLODS; i++) {
    roost_clod& c = roost_clods[i];
    c.next = i + 1 < ROOST_CLODS ? &roost_clods[i + 1] : nullptr;
    if (billboard* bb = clod_billboard(&c)) bb->texture = 0;
  }
  roost_free = &roost_clods[0];
  pool_linked = 1;
}

int roost_active_count() {
  int n = 0;
  // The bound on n ends the walk even if the list were to loop.
  for (const roost_clod* c = roost_active; c && n <= ROOST_CLODS; c = c->next) n++;
  return n;
}

uint8_t roost_amount_byte(float amount) {
  float a = amount > 0 ? amount : 0;  // NaN goes to 0
  if (a > 0.25f) a = 0.25f;
  // The cap of 0.25 maps to 255, and 0.125 gives 127.5, stored as 127.
  return clamp_byte((int)std::floor(a * 1020));
}

// Returns 1 when a clod was launched, 0 when the input was refused or the pool is full. The type
// is kept as a pointer and read again on each move, so it must outlive the clod.
int roost_spawn_clod(const float position[3], const float velocity[3], float amount, const roost_type* r) {
  ensure_pool();
  // A clod that is not finite would never land and would keep its slot.
  if (!r || !vec3::finite(position) || !vec3::finite(velocity)) return 0;
  roost_clod* c = roost_free;
  if (!c) return 0;
  roost_free = c->next;
  vec3::copy(c->position, position);
  vec3::copy(c->velocity, velocity);
  c->amount = roost_amount_byte(amount);
  c->type = r;
  if (terrain* t = ground()) {
    // The stored byte, not the raw amount, sets the depth dug, so with roost_erode unchanged the
    // landing puts back the same quantity.
    if (roost_erode != 0) terrain_dig(t, position[0], position[2], -(float)c->amount * roost_erode / 1020);
  }
  if (billboard* bb = clod_billboard(c)) {
    bb->height = r->size;
    bb->texture = r->texture;
    bb->x = position[0];
    bb->y = position[1];
    bb->z = position[2];
    bb->tint[0] = r->r, bb->tint[1] = r->g, bb->tint[2] = r->b, bb->tint[3] = r->a;
  }
  c->next = roost_active;
  roost_active = c;
  return 1;
}

void roost_move_clods() {
  ensure_pool();
  terrain* t = ground();
  roost_clod* prev = nullptr;
  for (roost_clod* c = roost_active; c;) {
    roost_clod* next = c->next;
    const roost_type* r = c->type;
    const float drag = r ? r->drag : 0;
    // The position advances on the old velocity, before drag and gravity change it for the next
    // move.
    vec3::mad(c->position, c->position, c->velocity, H);
    vec3::mad(c->velocity, c->velocity, c->velocity, -H * drag);
    c->velocity[1] -= 32 * H;
    billboard* bb = clod_billboard(c);
    if (bb) {
      bb->x = c->position[0];
      bb->y = c->position[1];
      bb->z = c->position[2];
      if (r) {
        bb->height += H * r->grow;
        const int8_t fade[4] = {r->fade_r, r->fade_g, r->fade_b, r->fade_a};
        // The sum is made as an int and then clamped, so a tint of 250 with a fade of 10 stops at
        // 255 instead of wrapping round to dark.
        for (int k = 0; k < 4; k++) bb->tint[k] = clamp_byte((int)bb->tint[k] + fade[k]);
      }
    }
    // A clod that lost its numbers (a wild drag) is dropped, not kept.
    if (!vec3::finite(c->position) || !vec3::finite(c->velocity)) {
      release(c, prev);
    } else if (c->velocity[1] < 0 && (!t || terrain_height(t, c->position[0], c->position[2]) > c->position[1])) {
      // Only a falling clod can land, so one thrown up from at or below the surface gets away
      // first. Without terrain a clod is dropped as soon as it falls, with no deposit.
      if (t && roost_erode != 0) terrain_dig(t, c->position[0], c->position[2], (float)c->amount * roost_erode / 1020);
      release(c, prev);
    } else {
      // prev moves on only past a clod that stays; after a release the same prev is still the one
      // before next.
      prev = c;
    }
    c = next;
  }
}

// roost_frequency works as a percentage: 250 gives 2 clods, and a third on half of the calls. The
// result caps each roost type on each wheel, and the rear wheel may throw over a far wider angle
// than the front.
void roost_emit(bike* b, int simulated) {
  if (!b) return;
  const int freq = roost_frequency > 0 ? roost_frequency : 0;
  int count = freq / 100;
  if (mt_next() % 100u < (unsigned)(freq % 100)) count++;
  if (count == 0) return;
  roost_emit_wheel(&b->front_wheel, simulated, count, PI / 8);
  roost_emit_wheel(&b->rear_wheel, simulated, count, 2 * PI);
}

// Throws clods for one wheel in contact with the ground, using the roost types of the tile under
// the contact point.
void roost_emit_wheel(wheel_contact* w, int simulated, int count, float maximum_angle) {
  terrain* t = ground();
  if (!w || !w->body || !t) return;
  contact_report& rep = w->report;
  // A bike that is not simulated gets its contact report worked out here and stored in the wheel;
  // for a simulated one the report is used as it stands.
  if (!simulated) {
    float point[3], normal[3], depth;
    if (!contact_wheel_terrain(t, w, point, normal, &depth)) {
      rep.depth = 0;
      return;
    }
    vec3::copy(rep.point, point);
    vec3::copy(rep.normal, normal);
    rep.depth = depth;
    point_velocity(w->body, point, rep.velocity);
  }
  if (!(rep.depth > 0)) return;

  const int tiles = t->size_exp >= 0 && t->size_exp < 16 ? 1 << t->size_exp : 1;
  auto tile_index = [&](float coord) {
    // A tile is two spacings wide: with a spacing of 1, coordinate 7.5 gives 3.75, so tile 3.
    // Places off the map use the nearest edge tile.
    const float u = coord / (2 * t->spacing);
    if (!(u > 0)) return 0;  // NaN included
    if (u > (float)(tiles - 1)) return tiles - 1;
    return (int)u;
  };
  const int tile = t->tile_map ? t->tile_map[(size_t)tile_index(rep.point[2]) * tiles + tile_index(rep.point[0])] : 0;

  float vw[3], o[3], c[3], N[3];
  body_velocity(w->body, vw);
  const dReal* av = dBodyGetAngularVel(w->body);
  vec3::set(o, (float)av[0], (float)av[1], (float)av[2]);
  body_position(w->body, c);
  vec3::copy(N, rep.normal);
  if (!vec3::normalize(N)) vec3::set(N, 0, 1, 0);
  const float* vp = rep.velocity;
  const float dig = std::fmin(rep.depth, 0.1f);

  for (int slot = 0; slot < 4; slot++) {
    const roost_type& r = t->roost_types[tile][slot];
    // The first slot of kind 0 ends the list, so types placed after it are not thrown.
    if (r.kind == 0) break;
    const float rc = clampf(r.count, 0, MAX_TYPE_COUNT);
    const float whole = std::floor(rc);
    int k = (int)whole;
    // The fraction becomes a chance: a count of 2.3 gives 2 clods, or 3 about 30% of the time.
    if (u31() < rc - whole) k++;
    const int n = k < count ? k : count;
    if (r.kind == 2) {
      float tv[3], u[3], S[3], D1[3], D2[3];
      // Taking out the part along the normal leaves the wheel's velocity along the ground, whose
      // length sets the splash speed.
      vec3::mad(tv, vw, N, -vec3::dot(vw, N));
      const float tl = vec3::length(tv);
      vec3::copy(u, tv);
      // A wheel standing still splashes straight up: any direction along
      // the ground will do, since it is scaled by the speed of 0.
      if (!vec3::normalize(u)) {
        float axle[3];
        contact_world_axle(w, axle);
        vec3::cross(u, N, axle);
        if (!vec3::normalize(u)) vec3::set(u, 1, 0, 0);
      }
      vec3::cross(S, N, u);
      for (int i = 0; i < 3; i++) {
        // N and S are at right angles and of unit length, so dividing by the root of 2 gives two
        // directions 45 degrees up on either side, each at ground speed.
        D1[i] = (N[i] + S[i]) * tl / std::sqrt(2.0f);
        D2[i] = (N[i] - S[i]) * tl / std::sqrt(2.0f);
      }
      for (int i = 0; i < n; i++) {
        // Sides alternate from clod to clod, and the tick swaps which comes first, so a single
        // clod per tick still serves both sides.
        const float* D = ((current_tick ^ i) & 1) ? D2 : D1;
        float p[3], v[3], j[3];
        // Starts are spread over one step of travel: four clods begin at 0, 1/4, 1/2 and 3/4 of
        // it, not in one clump.
        vec3::mad(p, rep.point, D, (float)i * H / (float)n);
        jitter(j, r.randomize);
        vec3::add(v, D, j);
        vec3::scale(v, v, r.vscale * u31());
        roost_spawn_clod(p, v, dig * r.dig, &r);
      }
    } else if (r.kind == 1) {
      // Too little slip at the contact point throws nothing; written negated so that NaN is
      // skipped too.
      if (!(vec3::length2(vp) >= r.slip_threshold * r.slip_threshold)) continue;
      float A;
      if (vec3::dot(vw, vp) >= 0) {
        // The contact point is not moving against the wheel, as when it slides or rolls, so a
        // narrow fixed angle is used.
        A = 0.049087387f;
      } else {
        const float s2 = r.slow_speed * r.slow_speed, f2 = r.fast_speed * r.fast_speed, o2 = vec3::length2(o);
        // Equal speeds make the blend a step at that speed.
        const float blend = f2 != s2 ? clampf((o2 - s2) / (f2 - s2), 0, 1) : (o2 >= f2 ? 1.0f : 0.0f);
        // The blend runs on squared spin: for speeds 10 and 20, a spin of 15 gives 125/300, about
        // 0.42 and not 0.5.
        A = std::fmin(r.slow_angle + (r.fast_angle - r.slow_angle) * blend, maximum_angle);
      }
      float a[3];
      contact_world_axle(w, a);
      if (!vec3::normalize(a)) continue;
      for (int i = 0; i < n; i++) {
        const float theta = u24() * A, co = std::cos(theta), si = std::sin(theta);
        float e[3], axe[3], P[3];
        vec3::sub(e, rep.point, c);
        vec3::cross(axe, a, e);
        const float ae = vec3::dot(a, e);
        // Turns the arm from wheel centre to contact point about the axle by minus theta, so clods
        // leave from different places round the tyre.
        for (int q = 0; q < 3; q++) P[q] = c[q] + co * e[q] + (1 - co) * ae * a[q] - si * axe[q];
        float v[3], p[3], j[3];
        // The velocity is taken at the turned point, so the wheel's spin sets the direction in
        // which each clod flies off.
        point_velocity(w->body, P, v);
        vec3::mad(p, P, v, (float)i * H / (float)n);
        jitter(j, r.randomize);
        vec3::add(v, v, j);
        vec3::scale(v, v, r.vscale);
        // The clod keeps a pointer into the terrain's roost_types, so that table must stay in
        // place while clods are in flight.
        roost_spawn_clod(p, v, dig * r.dig, &r);
      }
    }
  }
}
