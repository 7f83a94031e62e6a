// A cloud server link for tests: it records every call, answers with the results it is set to
// give, and delivers the outcomes the test asks for later, from a timer on the loop, as the real
// link does when the cloud service answers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/Recorder/ICloudServerLink.h"

namespace QNTest {

class ScriptedCloudLink : public QNLib::Recorder::ICloudServerLink {
public:
    struct PlanCall {
        int camera;
        int plan;
        int requestNumber;
        std::shared_ptr<QNLib::Recorder::CRUD::IRecorderCloudCameraCallback> callback;
    };

    explicit ScriptedCloudLink(std::shared_ptr<boost::asio::io_context> loop) : loop_(std::move(loop)) {}

    int createPairingCode(
        std::shared_ptr<QNLib::Recorder::CRUD::ICreatePairingCodeCallback> callback) override {
        pairingCallbacks.push_back(std::move(callback));
        return createPairingResult;
    }
    int pairingRequestStatus() override { return pairingStatus; }
    std::string cloudAccount() const override { return account; }
    std::string planName() const override { return plan; }
    int cloudId() const override { return id; }
    int pairingCode() const override { return code; }
    void removeRecorder() override { ++removeRecorderCalls; }
    void removeToken(const std::string& sharedUserId) override { removedTokens.push_back(sharedUserId); }
    void setCloudTokens(const std::string& token, const std::string& refreshToken) override {
        cloudTokens.emplace_back(token, refreshToken);
    }
    int updatePlan(int camera, int plan, int requestNumber,
                   std::shared_ptr<QNLib::Recorder::CRUD::IRecorderCloudCameraCallback> callback) override {
        planCalls.push_back({camera, plan, requestNumber, std::move(callback)});
        return updatePlanResult;
    }
    void updateRecorder(bool force) override { ++(force ? forcedUpdates : updates); }

    // The pairing code for the index-th request, after delay on the loop.
    void deliverPairingCode(size_t index, int pairingCode, std::chrono::milliseconds delay) {
        after(delay,
              [callback = pairingCallbacks.at(index), pairingCode] { callback->onPairingCode(pairingCode); });
    }
    // The outcome of the index-th plan change, after delay on the loop.
    void deliverPlanOutcome(size_t index, std::optional<std::string> error, std::chrono::milliseconds delay) {
        const PlanCall& call = planCalls.at(index);
        after(delay, [callback = call.callback, number = call.requestNumber, error = std::move(error)] {
            callback->onCloudPlanUpdated(number, error);
        });
    }

    // What the link gives.
    std::string account = "owner@example.test";
    std::string plan = "Basic";
    int id = 4242;
    int code = 0;
    int pairingStatus = 0;
    int createPairingResult = 0;
    int updatePlanResult = 0;

    // What it was asked.
    int updates = 0;
    int forcedUpdates = 0;
    int removeRecorderCalls = 0;
    std::vector<std::string> removedTokens;
    std::vector<std::pair<std::string, std::string>> cloudTokens;
    std::vector<std::shared_ptr<QNLib::Recorder::CRUD::ICreatePairingCodeCallback>> pairingCallbacks;
    std::vector<PlanCall> planCalls;

private:
    template <class F>
    void after(std::chrono::milliseconds delay, F f) {
        auto timer = std::make_shared<boost::asio::steady_timer>(*loop_, delay);
        timer->async_wait([timer, f = std::move(f)](const boost::system::error_code& ec) {
            if (!ec) f();
        });
    }

    std::shared_ptr<boost::asio::io_context> loop_;
};

}  // namespace QNTest
