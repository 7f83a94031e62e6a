// Publishing the local access token in POSIX shared memory.
#include "QNLib/Util/QNLocalAccessServer.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/random/random_device.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <cstring>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNILocalAccessToken.h"

namespace QNLib {
namespace {

namespace bip = boost::interprocess;

constexpr size_t kRandomCharacters = 30;
constexpr const char* kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// The token's characters, drawn as QNLib::String::randomString draws them (one uniform draw per
// character from the system's cryptographic source), kept here because this library sits below
// the string utilities. A failing device throws: there is no weaker fallback.
std::string randomCharacters(size_t count) {
    boost::random::random_device device("/dev/urandom");
    const size_t alphabetSize = std::strlen(kAlphabet);
    boost::random::uniform_int_distribution<size_t> position(0, alphabetSize - 1);
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out += kAlphabet[position(device)];
    return out;
}

}  // namespace

LocalAccessServer::LocalAccessServer(QNILocalAccessToken& store, uint16_t httpPort,
                                     const std::string& objectName)
    : objectName_(objectName) {
    bool created = false;
    try {
        token_ = std::to_string(httpPort) + "_" + randomCharacters(kRandomCharacters);
        store.setLocalAccessToken(token_);
        // The token is an administrator password: only our own user may read it. An old object
        // (ours, from an earlier run) goes first, so that the new one is made with our mode
        // rather than inheriting the old one's; another user's object makes the creation fail.
        bip::shared_memory_object::remove(objectName_.c_str());
        bip::permissions mode;
        mode.set_permissions(0600);
        auto memory = std::make_shared<bip::shared_memory_object>(bip::create_only, objectName_.c_str(),
                                                                  bip::read_write, mode);
        created = true;
        memory->truncate(static_cast<bip::offset_t>(token_.size()));
        bip::mapped_region region(*memory, bip::read_write);
        std::memcpy(region.get_address(), token_.data(), token_.size());
        memory_ = std::move(memory);
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, objectName_.c_str());
        // An object made but never filled would only show readers zero bytes.
        if (created) bip::shared_memory_object::remove(objectName_.c_str());
    }
}

LocalAccessServer::~LocalAccessServer() {
    if (!memory_) return;
    try {
        bip::shared_memory_object::remove(objectName_.c_str());
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, "");
    }
    memory_.reset();
}

bool LocalAccessServer::checkToken(const std::string& password, int& role) const {
    if (!memory_ || password.size() != token_.size()) return false;
    // Every byte is looked at, so the time taken does not tell how much of a guess was right.
    unsigned char difference = 0;
    for (size_t i = 0; i < token_.size(); ++i)
        difference |= static_cast<unsigned char>(password[i] ^ token_[i]);
    if (difference != 0) return false;
    role = 0;
    return true;
}

}  // namespace QNLib
