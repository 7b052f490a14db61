// The ground-texture composition.
#pragma once

extern int mmx_available;
// Sets mmx_available from the processor; 1 when MMX is there.
int ground_detect_mmx();
