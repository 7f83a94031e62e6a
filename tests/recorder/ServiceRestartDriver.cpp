// A recorder service on the driver's own thread over a data folder. Every start prints
// "RUN <pid> <HTTPS port>". While the marker file exists (it is removed first, so the next run
// goes on) the run sets the HTTPS port through the recorder, which asks its terminator for a
// restart; any other run ends through the service's terminate at once.
//   service_restart_driver DATA_FOLDER MARKER_FILE HTTPS_PORT
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QNLib/Service/NVRService.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLibOS/Linux/Service/ProgramRestart.h"
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: service_restart_driver DATA_FOLDER MARKER_FILE HTTPS_PORT\n");
        return 2;
    }
    const QNLib::ServiceThreadScope scope;
    auto loop = std::make_shared<boost::asio::io_context>();
    QNLib::NVRService service(loop, QNLib::QNRecServiceThread::makeParams(argv[1], {}));
    std::printf("RUN %d %d\n", static_cast<int>(getpid()), service.recorder()->getHttpsPort());
    std::fflush(stdout);
    std::error_code ec;
    const bool changePorts = std::filesystem::remove(argv[2], ec);
    boost::asio::post(*loop, [&] {
        if (!changePorts || service.recorder()->setPorts(std::nullopt, std::stoi(argv[3])) != 0)
            service.terminate(QNLib::Termination::Exit);
    });
    service.run();
    if (service.termination() == QNLib::Termination::Restart) {
        QNLib::restartProgram(argv);
        return 6;
    }
    return 0;
}
