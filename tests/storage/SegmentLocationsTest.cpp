// The output stream over the real storage manager: each segment goes to the location with the
// most room, a location whose folder went away is passed over and never re-created, and it is
// recorded to again once its folder is back.
#include "QNLib/Recorder/Storage/VideoFolderManager.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;
using QNLib::Recorder::VideoFolderManager;

namespace {

TEST_F(SegmentOutputTest, SegmentsMoveOffAMissingLocationAndBack) {
    const std::string roomy = (dir_.path() / "roomy").string(), other = (dir_.path() / "other").string();
    auto manager = std::make_shared<VideoFolderManager>(Container::create(), loop_, "Sorvane4",
                                                        (dir_.path() / "home").string());
    manager->setSpaceHook([&](const std::string& folder, VideoFolderManager::Space& space) {
        space.capacity = 4e12;
        space.available = folder.rfind(roomy, 0) == 0 ? 2e12 : 1e12;
    });
    int roomyKey = 0, otherKey = 0;
    ASSERT_EQ(DB::DBLocation::insertPath(roomy, roomyKey), 0);
    ASSERT_EQ(DB::DBLocation::insertPath(other, otherKey), 0);
    ASSERT_FALSE(manager->addLocation(roomyKey));
    ASSERT_FALSE(manager->addLocation(otherKey));
    context_.locations = std::make_shared<VideoFolderLocations<VideoFolderManager>>(manager);

    const QtTest::H264Stream& s = stream();
    auto out = makeStream(SegmentRules());
    // Bursts 20 s apart (more than the gap): one segment each.
    auto burst = [&](double offset) {
        feedPictures(*out, s, 0, 25, [&](int k) { return kBase + offset + 0.04 * k; });
        out->closeFile();
        drain();
    };
    burst(0);
    fs::rename(roomy, roomy + ".away");  // the disk is unplugged
    burst(20);
    EXPECT_FALSE(fs::exists(roomy)) << "a missing location folder was re-created";
    fs::rename(roomy + ".away", roomy);
    burst(40);
    std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].pathKey, roomyKey);
    EXPECT_EQ(files[1].pathKey, otherKey);
    EXPECT_EQ(files[2].pathKey, roomyKey);
    EXPECT_EQ(files[1].path.rfind(other, 0), 0u);
    checkFiles(files, 0.04);
}

}  // namespace
