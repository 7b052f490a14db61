// The base archive's members.
#include "tools/datagen.h"

// main calls this first, so the text becomes the archive's first member.
void gen_base_members(std::vector<gen_file>& out) {
  out.push_back({"gravelrun.txt",
                 "Gravelrun base data.\n"
                 "This archive is made by the project's generator; its digest is checked at start-up.\n"});
}
