// Starting the running program again in the same process, with its arguments: the end of a
// terminate that asks for a restart (new ports, imported files).
#pragma once

namespace QNLib {

// Marks every descriptor above standard error close-on-exec (listening sockets and open files
// must not pass to the new image) and replaces the process by /proc/self/exe with argv. Returns
// only when that failed: -1, logged.
int restartProgram(char** argv);

}  // namespace QNLib
