// Request-template tables of the Exacq web-service recorder types, the Abus camera types and the
// Trendnet camera type, kept as data for the types that read them. Generated at build time from
// data/ExacqTemplates.json, data/AbusTemplates.json and data/TrendnetTemplates.json; constant for
// the life of the process.
#pragma once

#include <cstdint>
#include <span>

#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib {

// One row of the Exacq table: a URL text (a template with that URL, no body, GET, mode 2) or a
// request template (mode 2, GET without a body, POST with one). The ids are those under which the
// 2.0 and 2.1 web-service types store the row; -1 where a type does not.
struct ExacqTemplateRow {
    bool isUrlText;
    const char* url;
    const char* body;
    int webServer20Id;
    int webServer21Id;

    HttpApiRequest toRequest() const {
        return HttpApiRequest(url, body, nullptr, 0, RequestMode::One, RequestMethod::Automatic);
    }
};

// One row of the Abus table: a GET without a body, and the id under which the Abus types store it.
// The Trendnet table's rows are the same.
struct AbusTemplateRow {
    const char* url;
    int32_t mode;
    int requestId;

    HttpApiRequest toRequest() const {
        return HttpApiRequest(url, std::string(), nullptr, 0, mode, RequestMethod::Get);
    }
};

std::span<const ExacqTemplateRow> exacqTemplateTable();
std::span<const AbusTemplateRow> abusTemplateTable();
std::span<const AbusTemplateRow> trendnetTemplateTable();

}  // namespace QNLib
