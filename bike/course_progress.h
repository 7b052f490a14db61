// Course progress: the gate scan of every bike judged on this machine, the
// gate times, the finish rule and the robots' line learning around the
// gates.
#pragma once

struct bike;

// One tick of a bike's progress; nothing without checkpoints or once the
// bike has finished.
void bike_course_step(bike* b);
// 1 when the front wheel of the bike is passing gate index g.
int bike_passing_gate(const bike* b, int g);
