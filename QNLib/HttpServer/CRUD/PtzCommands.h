// The PTZ movement names of the API's "cmd" query and the recorder's command numbers.
#pragma once

#include <string_view>

namespace QNLib::HttpServer::CRUD {

// The command number (1..21) of a movement name, compared exactly ("continuousLeft" is 4,
// "ContinuousLeft" nothing); 0 for any text that is not in the table.
int ptzCmdFromString(std::string_view name);

}  // namespace QNLib::HttpServer::CRUD
