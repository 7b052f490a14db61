// What the bikes ask of the race: course progress, line learning and the
// robots read the gate times, laps and classification the race keeps, and
// the ticks of its start sequence. The race (game/race.h, game/net_state.h)
// owns all of these; this floor only calls and reads them.
#pragma once

#include "core/shared_state.h"

struct bike;

int race_gate_time(const bike* b, int n);
void race_set_gate_time(bike* b, int n, int tick);
int race_segments_for_gates(int count);
int race_laps_for_gates(int gates);
int race_gate_ends_lap(int g);
int race_lap_end_gate(int n);
int race_is_finished(bike* b);
bike* race_leader();
void race_update_classification();

extern classification_entry classification[160];
extern int classification_count;
extern int final_lap;             // the race's last lap, RACE_NOT_SET while not set yet
extern int race_reference_ticks;  // the start sequence's reference tick
extern int gate_drop_tick;        // tick of the start-gate drop of the race
