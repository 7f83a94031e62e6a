// The users resource's body checks on any text: the body is read with its camera children, the
// name rule agrees with the pattern ^[a-zA-Z0-9@_.]+$ as Boost.Regex matches it against the whole
// text, a body that passes has a password of six bytes or more (unless it is "anonymous"), every
// child names a camera by number, and every tree read is released again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/regex.hpp>

#include "QNLib/HttpServer/CRUD/OwnedTree.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/CRUD/UsersCRUD.h"

namespace {

namespace Checks = QNLib::HttpServer::UserChecks;

bool patternMatches(const std::string& text) {
    static const boost::regex pattern("^[a-zA-Z0-9@_.]+$");
    return boost::regex_match(text, pattern);
}

void checkChildren(const QNLib::Container& user) {
    for (int i = 0; i < user.getChildrenCount(); ++i)
        if (!QNLib::HttpServer::parseInt32(user.getChildAt(i)->getParam(QNLib::Id, false))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (Checks::isUserName(text) != patternMatches(text)) __builtin_trap();

    QNLib::HttpServer::OwnedTree created(Checks::readBody(text, Checks::createParams()));
    if (created) {
        checkChildren(*created.get());
        const std::string name = created->getParam(QNLib::Name, true);
        if (Checks::isUserName(name) != patternMatches(name)) __builtin_trap();
        if (Checks::newUserRefusal(*created.get()).empty()) {
            if (!patternMatches(name)) __builtin_trap();
            if (name != "anonymous" &&
                created->getParam(QNLib::Password, true).size() < Checks::kMinPasswordBytes)
                __builtin_trap();
        }
    }

    QNLib::HttpServer::OwnedTree updated(Checks::readBody(text, Checks::updateParams()));
    if (updated) {
        checkChildren(*updated.get());
        const std::string stored = "kept name";
        const bool renames =
            updated->hasParam(QNLib::Name, false) && updated->getParam(QNLib::Name, false) != stored;
        if (Checks::updateRefusal(*updated.get(), &stored).empty()) {
            if (renames && !patternMatches(updated->getParam(QNLib::Name, false))) __builtin_trap();
            if (updated->hasParam(QNLib::Password, false) &&
                updated->getParam(QNLib::Password, false).size() < Checks::kMinPasswordBytes)
                __builtin_trap();
        }
    }
    return 0;
}
