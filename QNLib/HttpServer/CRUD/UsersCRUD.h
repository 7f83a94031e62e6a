// The recorder's users under "/qnnvr/users": list, add, get, update and remove. The handler checks
// the name, the friendly name and the password length of what a client sends; storing, hashing
// and numbering are the recorder's. No reply carries a password or its hash.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderUsers;
}

namespace QNLib::HttpServer {

// The checks of a user body, apart from the handler so that they can be exercised on any text.
namespace UserChecks {

inline constexpr size_t kMinPasswordBytes = 6;

// Written to clients: Name, Id, Role, FriendlyName (never the Password).
const std::vector<ParamName>& outputParams();
// Read on create: the output list and Password.
const std::vector<ParamName>& createParams();
// Read on update: Id, Role, Password, Name.
const std::vector<ParamName>& updateParams();

// One or more bytes, each an ASCII letter or digit, "@", "_" or ".": the whole text matches
// ^[a-zA-Z0-9@_.]+$.
bool isUserName(std::string_view name);

// The message a create body is refused with, "" when it passes: the Name (through the parents),
// a FriendlyName when there is one, and a Password of at least six bytes unless the Name is
// exactly "anonymous".
std::string newUserRefusal(const Container& user);
// The same for an update body: a Password, when given, of at least six bytes; a Name that differs
// from the stored one (storedName null: no such user) must be a user name.
std::string updateRefusal(const Container& user, const std::string* storedName);
// Every child names one camera by a 32-bit Id (0: all cameras); one that does not leaves the
// body unread.
bool hasCameraIds(const Container& user);

// A body read with the list and its "children"; null when it is not a JSON object of that form.
AutoContainer readBody(const std::string& body, const std::vector<ParamName>& params);

}  // namespace UserChecks

class UsersCRUD : public BaseCrud {
public:
    explicit UsersCRUD(Recorder::CRUD::IRecorderUsers* users) : users_(users) {}

    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderUsers* users_;
};

}  // namespace QNLib::HttpServer
