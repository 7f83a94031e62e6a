// How a camera client reports the end of its init requests to its owner, the camera's graph.
#pragma once

namespace QNLib::Recorder {

// Called on the recorder service thread, once per start of the client.
class IClientDelegate {
public:
    virtual void clientInitComplete() = 0;
    // The reason is in the client's status (initError).
    virtual void clientInitFailed() = 0;
    virtual ~IClientDelegate() = default;
};

}  // namespace QNLib::Recorder
