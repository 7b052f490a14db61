// One simulated bike with its rider.
#pragma once

struct bike;
void bike_destroy(bike* b);
