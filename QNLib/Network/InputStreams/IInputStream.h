// The camera input stream: one source of samples (a multipart HTTP reply, polled pictures, a
// JPEG file, an RTSP session) that delivers to its delegate and reconnects by itself.
#pragma once

#include <memory>

namespace QNLib::Network::InputStreams {

class IInputStream;
class IInputStreamDelegate;

using IInputStreamPtr = std::shared_ptr<IInputStream>;
using IInputStreamDelegatePtr = std::shared_ptr<IInputStreamDelegate>;

// Streams are shared objects made by InputStreamFactory, unstarted. Every operation is called on
// the service thread (the one that runs the shared I/O service), and every delegate call arrives
// there. A stream holds its delegate until close; the owner calls close before it lets the stream
// go, which also breaks the cycle of a delegate that holds its stream.
class IInputStream {
public:
    virtual ~IInputStream() = default;

    // Begins the transfer; 0, or a negative code when the stream cannot start at all (the reason
    // is logged). Losses after a successful start reach the delegate and are retried.
    virtual int start() = 0;
    // Ends delivery and the transfer; the delegate is kept, so start may follow. Returns 0.
    virtual int stop() = 0;
    // True between start and stop or close, retries included.
    virtual bool isRunning() const = 0;
    // Stops and drops the delegate: no delegate call follows, not even one already queued.
    virtual void close() = 0;

protected:
    IInputStream() = default;
    IInputStream(const IInputStream&) = delete;
    IInputStream& operator=(const IInputStream&) = delete;
};

}  // namespace QNLib::Network::InputStreams
