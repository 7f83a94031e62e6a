// Whoever changes the recorder's settings from outside the recorder (the push manager storing a
// device token) saves them through this.
#pragma once

namespace QNLib {

// Implemented by the recorder; called on the recorder service thread.
class QNISave {
public:
    // Writes the configuration archive; 0, or a negative code (logged).
    virtual int save() = 0;

protected:
    ~QNISave() = default;
};

}  // namespace QNLib
