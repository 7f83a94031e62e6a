#include "QNLib/Devices/DeviceRequestTable.h"

#include <string>
#include <vector>

namespace QNLib {

HttpApiRequest DeviceRequestRow::toRequest() const {
    std::vector<HttpHeader> list;
    list.reserve(headers.size());
    for (const DeviceRequestHeader& header : headers) list.emplace_back(header.name, header.value);
    HttpApiRequest request(url, body ? std::string(body) : std::string(), list.data(),
                           static_cast<int>(list.size()), mode, method);
    request.option = passErrorReplies;
    return request;
}

void addRequestRows(std::span<const DeviceRequestRow> rows, std::map<int, HttpApiRequest>& requests) {
    for (const DeviceRequestRow& row : rows) {
        const HttpApiRequest record = row.toRequest();
        for (const int id : row.ids) requests[id] = record;
    }
}

}  // namespace QNLib
