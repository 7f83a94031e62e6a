// A recorder service on the driver's own thread over a data folder: prints "RUN <pid>" at every
// start, then ends through the service's terminate: a restart while the marker file exists (the
// file is removed first, so the next run exits), else an exit.
//   service_restart_driver DATA_FOLDER MARKER_FILE
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QNLib/Service/NVRService.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLibOS/Linux/Service/ProgramRestart.h"
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: service_restart_driver DATA_FOLDER MARKER_FILE\n");
        return 2;
    }
    std::printf("RUN %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    const QNLib::ServiceThreadScope scope;
    auto loop = std::make_shared<boost::asio::io_context>();
    QNLib::NVRService service(loop, QNLib::QNRecServiceThread::makeParams(argv[1], {}));
    std::error_code ec;
    const bool restart = std::filesystem::remove(argv[2], ec);
    boost::asio::post(
        *loop, [&] { service.terminate(restart ? QNLib::Termination::Restart : QNLib::Termination::Exit); });
    service.run();
    if (service.termination() == QNLib::Termination::Restart) {
        QNLib::restartProgram(argv);
        return 6;
    }
    return 0;
}
