// The request table of the recorder's own HTTP API, generated at build time from
// data/QunellNvrRequests.json: one row per template, with the request ids that share it. Constant
// for the life of the process.
#pragma once

#include <cstdint>
#include <span>

#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib {

struct QunellNvrRequestRow {
    std::span<const int> ids;
    const char* url;   // the whole URL template
    const char* body;  // the body template; empty but for the creates ("{84}")
    int32_t mode;      // a RequestMode
    int32_t method;    // a RequestMethod, always given (never Automatic)

    HttpApiRequest toRequest() const { return HttpApiRequest(url, body, nullptr, 0, mode, method); }
};

std::span<const QunellNvrRequestRow> qunellNvrRequestTable();

}  // namespace QNLib
