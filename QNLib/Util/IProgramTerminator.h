// How the recorder ends the program it runs in: after a signal, a port change or an import.
#pragma once

namespace QNLib {

enum class Termination {
    Exit,     // a signal: the program ends with status 0
    Restart,  // new ports or imported files: the program starts itself again with its arguments
};

// Implemented by the recorder service; called on the recorder service thread.
class IProgramTerminator {
public:
    // Stops the servers and the recorder in order, then ends the service thread's loop; the
    // program's main thread exits (or restarts) once the loop has returned.
    virtual void terminate(Termination how) = 0;

protected:
    ~IProgramTerminator() = default;
};

}  // namespace QNLib
