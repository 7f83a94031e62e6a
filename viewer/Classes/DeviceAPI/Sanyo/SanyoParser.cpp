/*
 * Copies the session cookie from a reply's headers into the camera and ignores the reply's body.
 */
#include "viewer/Classes/DeviceAPI/Sanyo/SanyoParser.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Util/Log.h"

using namespace QNLib;

int SanyoParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                  std::string&) {
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "Sanyo reply without a camera; request", requestNumber);
        return 0;
    }
    const std::string* cookie = loader.headerField("Set-Cookie");
    if (!cookie) return 0;
    // "id=5; path=/" is stored as "id=5"; without a ";" find gives npos and substr keeps the whole
    // value.
    camera->setParam(Cookie, cookie->substr(0, cookie->find(';')));
    return 0;
}
