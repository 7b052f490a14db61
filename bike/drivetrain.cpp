// Engine, clutch, gearbox and brakes.
#include "bike/bike.h"

float bike_engine_rpm(const bike* b) { return b->engine_speed * 9.549296f; }
