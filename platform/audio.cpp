// Audio front end: the current output driver.
#include "platform/norl.h"

// No driver is built yet, so no audio is ever open.
void norl_close_audio(norl_audio* audio) { (void)audio; }
