// The rows of the request tables that the makers' device types keep as data: generated at build
// time from each maker's data file (data/GenerateDeviceTables.py) and constant for the life of the
// process. A type's constructor copies the rows it serves into its request map.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib {

struct DeviceRequestHeader {
    const char* name;
    const char* value;  // a template, expanded like the URL
};

struct DeviceRequestRow {
    std::span<const int> ids;  // the request numbers that share this template
    int32_t method;            // a RequestMethod; Automatic only for a row with a body
    int32_t mode;              // a RequestMode
    const char* url;           // the whole URL template
    std::span<const DeviceRequestHeader> headers;
    int32_t passErrorReplies;    // HttpApiRequest::option
    const char* body = nullptr;  // a text body template, expanded like the URL; null: none

    // The body (empty without one), the headers in order.
    HttpApiRequest toRequest() const;
};

// Stores a copy of each row's record under each of its ids, replacing an earlier template of the
// same id.
void addRequestRows(std::span<const DeviceRequestRow> rows, std::map<int, HttpApiRequest>& requests);

}  // namespace QNLib
