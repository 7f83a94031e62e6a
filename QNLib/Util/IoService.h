// The pointer by which the shared I/O event loop of the recorder's service thread is handed to
// everything that runs on it: loaders, streams, timers of the storage manager and the transcoders.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace QNLib {

using BoostIoServicePtr = std::shared_ptr<boost::asio::io_context>;

}  // namespace QNLib
