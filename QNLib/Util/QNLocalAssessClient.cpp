// Reading the local access token from POSIX shared memory.
#include "QNLib/Util/QNLocalAssessClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "QNLib/Util/Log.h"

namespace QNLib {
namespace {
namespace bip = boost::interprocess;
}

std::string LocalAssessClient::readToken(const std::string& objectName) {
    try {
        bip::shared_memory_object memory(bip::open_only, objectName.c_str(), bip::read_only);
        // Checked on the open handle, so the object examined is the object mapped.
        struct stat info {};
        if (fstat(memory.get_mapping_handle().handle, &info) != 0) {
            logErrorCode(__FILE__, __LINE__, "cannot examine local access token", errno);
            return {};
        }
        if (info.st_uid != geteuid()) {
            logErrorString(__FILE__, __LINE__, "local access token of another user: " + objectName,
                           std::to_string(info.st_uid).c_str());
            return {};
        }
        if (info.st_size <= 0 || static_cast<size_t>(info.st_size) > kMaxObjectBytes) {
            logErrorString(__FILE__, __LINE__, "local access token of a bad size: " + objectName,
                           std::to_string(info.st_size).c_str());
            return {};
        }
        bip::mapped_region region(memory, bip::read_only);
        std::string token(static_cast<const char*>(region.get_address()), region.get_size());
        if (token.find('\0') != std::string::npos) {
            logError(__FILE__, __LINE__, "local access token not written yet", objectName.c_str());
            return {};
        }
        return token;
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, objectName.c_str());
        return {};
    }
}

std::string LocalAssessClient::getToken(const std::string& objectName) {
    return readToken(objectName);
}

std::string LocalAssessClient::getServerUrl(const std::string& token) {
    return "http://localhost:" + token.substr(0, token.find('_'));
}

}  // namespace QNLib
