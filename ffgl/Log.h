// Forwarding of plug-in messages to the host's log callback (the SetLogCallback export).
#pragma once

#include "ffgl/FFGL.h"

namespace ffgl {

void SetHostLogCallback(PFNLog callback);
// Sends a NUL-terminated message to the host's callback when one is registered.
void Log(const char* message);

}  // namespace ffgl
