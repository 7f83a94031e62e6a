// The configuration resources' tests: a real recorder on a temporary data folder with the five
// kinds of caller the tables name, and a call of one handler operation as the API object makes it
// (its conversion errors answered "unexpected request"), the reply kept as the connection got it,
// and in the run's reply ledger (ReplyLedger.h).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/HttpServer/CRUD/ICRUD.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "tests/api/RecordingConnection.h"
#include "tests/api/ReplyLedger.h"
#include "tests/recorder/RecorderFixture.h"

namespace QNTest {

enum class Op { List, Create, Get, Update, Remove };

// The token (full rights, no user), an administrator, read-only users who see camera 3 or every
// camera (a child with Id 0), and the password-less "anonymous".
enum class Caller { Token, Admin, Viewer3, ViewerAll, Anonymous };

inline const char* callerName(Caller caller) {
    switch (caller) {
        case Caller::Token:
            return "token";
        case Caller::Admin:
            return "admin";
        case Caller::Viewer3:
            return "viewer3";
        case Caller::ViewerAll:
            return "viewerall";
        case Caller::Anonymous:
            return "anonymous";
    }
    return "";
}

struct Reply {
    int status = 0;
    std::string body;
};

// The bytes of the responder's two envelopes.
inline std::string errorBody(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}
inline std::string successBody(const std::string& message, const std::string& id = "") {
    std::string body = "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\"";
    if (!id.empty()) body += ",\n    \"id\": \"" + id + "\"";
    return body + "\n}\n";
}

// A committed recording of the channel in the open database, as a closed segment leaves it.
inline void addRecording(int channel, int pathKey, const std::string& folder, uint64_t start, uint64_t end,
                         int64_t size) {
    QNLib::DB::FileRecord file;
    file.channel = channel;
    file.pathKey = pathKey;
    file.folder = folder;
    file.start = start;
    int64_t id = 0;
    ASSERT_EQ(QNLib::DB::RecFileDB::insertMarkedFile(file, id), 0);
    ASSERT_EQ(QNLib::DB::RecFileDB::commitFile(id, start, folder, end, size, false), 0);
}

class ConfigFixture : public RecorderFixture {
protected:
    static constexpr const char* kPassword = "secret77";

    void SetUp() override {
        ASSERT_EQ(startRecorder(), 0);
        addUser("admin", kPassword, 0, {});
        addUser("viewer3", kPassword, 1, {3});
        addUser("viewerall", kPassword, 1, {0});
        addUser("anonymous", "", 1, {0});
    }

    void TearDown() override {
        if (recorder_) keepSecrets(recorder_->getConfiguration());
        RecorderFixture::TearDown();
    }

    void addUser(const std::string& name, const std::string& password, int role,
                 const std::vector<int>& cameras) {
        QNLib::AutoContainer user = QNLib::Container::create();
        user->setParam(QNLib::Name, name);
        if (!password.empty()) user->setParam(QNLib::Password, password);
        user->setParamInt(QNLib::Role, role);
        for (int camera : cameras) user->addNewChild()->setParamInt(QNLib::Id, camera);
        ASSERT_EQ(recorder_->addUser(user.get()), 0) << name;
        user->releaseChildren(true);
    }

    // The request as access control leaves it for the caller.
    QNLib::HttpServer::Request requestAs(Caller caller) {
        QNLib::HttpServer::Request request;
        request.protocol = "HTTPS";
        request.remoteAddress = "127.0.0.2";
        if (caller == Caller::Token) {
            request.userId = 0;
            return request;
        }
        const std::string name = callerName(caller);
        QNLib::Container* user =
            recorder_->authenticateUser(name, caller == Caller::Anonymous ? "" : kPassword);
        EXPECT_NE(user, nullptr) << name;
        if (!user) return request;
        request.userId = user->getParamInt(QNLib::Id, true);
        request.role = user->getParamInt(QNLib::Role, true);
        request.user = QNLib::AutoContainer(user);
        return request;
    }

    static Reply call(QNLib::HttpServer::ICRUD& handler, Op op, QNLib::HttpServer::Request request,
                      const std::string& id = "") {
        auto connection = std::make_shared<RecordingConnection>();
        auto responder = std::make_shared<QNLib::HttpServer::Responder>(connection);
        try {
            switch (op) {
                case Op::List:
                    handler.list(request, responder);
                    break;
                case Op::Create:
                    handler.create(request, responder);
                    break;
                case Op::Get:
                    handler.get(request, responder, id);
                    break;
                case Op::Update:
                    handler.update(request, responder, id);
                    break;
                case Op::Remove:
                    handler.remove(request, responder, id);
                    break;
            }
        } catch (const std::exception&) {
            responder->sendError("unexpected request");
        }
        EXPECT_EQ(connection->headCount, 1) << "one reply per call";
        keepReply(connection->body, request.role == 0 ? ReplyReader::Administrator : ReplyReader::Other);
        return {connection->status, connection->body};
    }

    Reply call(QNLib::HttpServer::ICRUD& handler, Op op, Caller caller, const std::string& id = "",
               const std::string& body = "", const QNLib::HttpServer::QueryParams& query = {}) {
        QNLib::HttpServer::Request request = requestAs(caller);
        request.body = body;
        request.queryParams = query;
        Reply reply = call(handler, op, std::move(request), id);
        keepSecrets(recorder_->getConfiguration());
        return reply;
    }
};

}  // namespace QNTest
