// The process environment, as the plug-in reads it on every platform.
//
// On Windows the plug-in and its host may each carry their own C runtime, each with its own
// copy of the environment taken at start-up; the process's environment block (what the host
// changes through SetEnvironmentVariable or its runtime's putenv) is the one both see, so it is
// read directly there. Names are plain ASCII.
#pragma once

#include <string>

namespace ffglex {

// Whether the variable exists (any value, even an empty one). Allocates nothing.
bool EnvironmentHas(const char* name);
// The variable's value, as UTF-8 on Windows; false (and *value untouched) when it does not exist.
bool EnvironmentValue(const char* name, std::string* value);

}  // namespace ffglex
