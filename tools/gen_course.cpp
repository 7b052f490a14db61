// The starter tracks' courses, lighting, sky and track objects.
#include "tools/datagen.h"

void gen_course(std::vector<gen_file>& out) { (void)out; }
