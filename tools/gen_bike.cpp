// The bikes' shapes and part models in the base archive.
#include "tools/datagen.h"

void gen_bike_data(std::vector<gen_file>& base) { (void)base; }
