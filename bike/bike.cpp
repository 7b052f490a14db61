// Bike assembly.
#include "bike/bike.h"

// No bike can be created yet, so none is ever handed here.
void bike_destroy(bike* b) { (void)b; }
