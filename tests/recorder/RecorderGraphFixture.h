// A recorder whose cameras get graphs: as the service thread does, the device types are
// registered (saved cameras find theirs) and the loaders, and so the graphs, run on the loop.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>

#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "tests/recorder/RecorderFixture.h"

namespace QNTest {

class RecorderGraphFixture : public RecorderFixture {
protected:
    void SetUp() override {
        QNLib::registerDeviceTypes();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
    }
    void TearDown() override {
        RecorderFixture::TearDown();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(
            std::make_shared<boost::asio::io_context>());
    }
};

}  // namespace QNTest
