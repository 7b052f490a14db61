// Roost: the dirt clods thrown by spinning wheels.
#pragma once
#include <cstdint>

struct bike;
struct roost_type;
struct wheel_contact;

enum { ROOST_CLODS = 2000 };

struct roost_clod {
  float position[3];
  float velocity[3];
  int billboard;  // index of its billboard: clod i owns billboard i, -1 none
  uint8_t amount;  // dirt carried, 1020 per foot
  const roost_type* type;
  roost_clod* next;
};

extern roost_clod roost_clods[ROOST_CLODS];
extern roost_clod* roost_active;  // newest first
extern roost_clod* roost_free;

// The track load gives clod i its billboard.
void roost_set_clod_billboard(int clod, int billboard);
// For the race start: every clod free in index order, every clod billboard
// without a texture.
void roost_empty_pool();
void roost_emit(bike* b, int simulated);
void roost_emit_wheel(wheel_contact* w, int simulated, int count, float maximum_angle);
// 1, or 0 when the pool is exhausted.
int roost_spawn_clod(const float position[3], const float velocity[3], float amount, const roost_type* r);
void roost_move_clods();
// Active clods (for tests and statistics).
int roost_active_count();
// The amount byte for an amount in feet.
uint8_t roost_amount_byte(float amount);
