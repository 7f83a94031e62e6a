// The viewer's init-reply parser of a device type: the viewer's client of a camera or video server
// runs the type's init requests one by one and hands each finished loader to the parser, which
// writes what the reply says into the camera's container and tells the client how to go on.
#pragma once

#include <string>

#include "viewer/Classes/ObjC/QNIObjCUrlLoaderView.h"

namespace QNLib {
class Container;
}  // namespace QNLib

class QNInitRequestParserProtocol {
public:
    virtual ~QNInitRequestParserProtocol() = default;

    // 2: run the next init request. 1: the camera's type changed, run this request again (with
    // the new type). 0: the init is done. Any other value: the init failed, error saying why
    // when the parser knows (the client shows it with the reply).
    virtual int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader,
                                 QNLib::Container* camera, std::string& error) = 0;
};
