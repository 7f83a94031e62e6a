// The model archive ("qnnvr.config"): a saved tree loads back equal, links and references are
// restored, and the committed fixtures keep loading.
//
// QN_REGENERATE_FIXTURES=1 rewrites the two fixtures in tests/model/data (only on a deliberate
// change of the stored form).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "QNLib/Container/QNContainerArchive.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "tests/model/ArchiveTestTree.h"
#include "tests/model/ContainerTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using QNTest::fixUuid;
using QNTest::gCameraType;
using QNTest::makeRecorderTree;
using QNTest::TreeGuard;

// Loaded plain children keep one extra reference, and the leak suppression for them names the
// function they are loaded under. Boost's library has no frame pointers, so only the slow unwinder
// sees that frame, some 150 frames up from the allocation.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=255";
}

namespace {

constexpr const char* kFixture = "recorder.qnnvr.config";
constexpr const char* kVersion0Fixture = "recorder-capabilities-v0.qnnvr.config";

std::string save(const AutoContainer& root) {
    return QNTest::saveTree(root);
}

// Loads into a fresh root; the caller frees the tree.
TreeGuard load(const std::string& bytes) {
    TreeGuard root(Container::create());
    std::istringstream in(bytes);
    AutoContainer holder = root.root();
    loadContainerArchive(in, holder);
    return root;
}

class ArchiveTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        DeviceApiFactory::registerHiddenApi(gCameraType.getDeviceType(), &gCameraType);
        setDeviceApiLookup(&DeviceApiFactory::getApiByType);
    }
    static void TearDownTestSuite() { setDeviceApiLookup(nullptr); }
};

TEST_F(ArchiveTest, SavedTreeLoadsBackEqualWithLinksAndTypes) {
    TreeGuard original = makeRecorderTree();
    TreeGuard loaded = load(save(original.root()));

    EXPECT_EQ(QNTest::dumpTree(loaded.get()), QNTest::dumpTree(original.get()));
    EXPECT_TRUE(QNTest::parentLinksHold(loaded.get()));
    EXPECT_EQ(loaded->getChildAt(0)->getApi(), &gCameraType);
    EXPECT_EQ(loaded->getApi(), nullptr);
    EXPECT_EQ(loaded->getChildAt(1)->getChildAt(1)->getApi(), &gCameraType);  // through its camera
    const Capability* ftp = nullptr;
    ASSERT_EQ(loaded->getOwnCapabilities().find(FtpUpload, ftp), 0);
    EXPECT_EQ(ftp->getValuesCount(), 3);
    EXPECT_EQ(ftp->getLabel(0), "Upload Events only");
}

// Plain children come back with one reference more than their parent's: removing one from the
// tree leaves it alive for whoever still holds it.
TEST_F(ArchiveTest, LoadedPlainChildrenCarryAnExtraReference) {
    TreeGuard original = makeRecorderTree();
    TreeGuard loaded = load(save(original.root()));
    Container* camera = loaded->getChildAt(0);
    QNTest::emptyTree(camera);
    loaded->removeChild(camera);
    EXPECT_EQ(camera->getParam(Name, false), "Camera 1");  // ASan: still allocated
    EXPECT_EQ(camera->getParent(), nullptr);
    camera->release();  // the extra one, given back by hand

    // Named slots get none: removing the slot frees it at once (ASan would see a leak otherwise,
    // since slots are not under the suppressed allocation site).
    Container* users = loaded->getNamedChild(ctUsers);
    QNTest::emptyTree(users);
    loaded->removeNamedChild(ctUsers);
}

TEST_F(ArchiveTest, ContainerReachedTwiceLoadsAsOneObject) {
    TreeGuard root(Container::create());
    AutoContainer shared = Container::create();
    shared->setParam(Name, "shared");
    root->addNewChild()->addChild(shared.get());
    root->addChild(shared.get());
    shared.reset();
    TreeGuard loaded = load(save(root.root()));
    ASSERT_EQ(loaded->getChildrenCount(), 2);
    EXPECT_EQ(loaded->getChildAt(1), loaded->getChildAt(0)->getChildAt(0));
    EXPECT_EQ(loaded->getChildAt(1)->getParam(Name, false), "shared");
    // emptyTree would release the shared one through both parents and then reach it again.
    loaded->getChildAt(0)->releaseChildren(false);
}

TEST_F(ArchiveTest, NullRootWritesAndReadsNothing) {
    const std::string empty = save(AutoContainer());
    TreeGuard original = makeRecorderTree();
    EXPECT_LT(empty.size(), save(original.root()).size());
    AutoContainer none;
    std::istringstream in(empty);
    loadContainerArchive(in, none);
    EXPECT_FALSE(none);
}

// Writing the fixed tree must give the committed bytes, and the committed bytes must load as that
// tree: together they hold the member order and the class versions.
TEST_F(ArchiveTest, CommittedArchiveKeepsLoading) {
    TreeGuard expected = makeRecorderTree();
    const std::string bytes = save(expected.root());
    const auto path = QNTest::dataFile("model", kFixture);
    if (std::getenv("QN_REGENERATE_FIXTURES")) std::ofstream(path, std::ios::binary) << bytes;

    const std::string committed = QNTest::readText(path);
    TreeGuard loaded = load(committed);
    EXPECT_EQ(QNTest::dumpTree(loaded.get()), QNTest::dumpTree(expected.get()));
    EXPECT_EQ(loaded->getChildAt(1)->getApi(), &gCameraType);
    EXPECT_TRUE(bytes == committed) << "the writer no longer gives the committed bytes";
}

// Archives of class version 0 keyed the leading codes by their index minus 18. Such a list is
// re-keyed on loading. The fixture is a saved tree whose list holds Name under -18 and Quality
// under 7, with the list's class version patched to 0 in the bytes.
TEST_F(ArchiveTest, Version0CapabilityListsGetTheirKeysUpgraded) {
    const auto path = QNTest::dataFile("model", kVersion0Fixture);
    if (std::getenv("QN_REGENERATE_FIXTURES")) {
        TreeGuard root(Container::create());
        fixUuid(root.get(), "00000000-0000-4000-8000-000000000400");
        root->setParam(Name, "old recorder");
        Capability name;
        name.setKind(Capability::Kind::String);
        Capability quality;
        quality.setKind(Capability::Kind::StringEnum);
        quality.setDefaultString("50");
        quality.addValue("Good", "50");
        CapabilityList old;
        old.keyedEntries()[-18] = name;
        old.keyedEntries()[7] = quality;
        root->setCapabilities(old);
        std::string bytes = save(root.root());
        // The list's class record (tracking byte, 32-bit version) comes right before its map's:
        // map class record (5 bytes), entry count (8), item version (4), entry class record (5),
        // then the first key.
        const size_t firstKey = bytes.find(std::string("\xee\xff\xff\xff", 4));
        ASSERT_NE(firstKey, std::string::npos);
        ASSERT_GE(firstKey, 26u);
        const size_t version = firstKey - 26;
        ASSERT_EQ(bytes.substr(version, 4), std::string("\x01\x00\x00\x00", 4));
        bytes[version] = '\0';
        std::ofstream(path, std::ios::binary) << bytes;
    }
    TreeGuard loaded = load(QNTest::readText(path));
    const CapabilityList& caps = loaded->getOwnCapabilities();
    ParamName code{};
    const Capability* capability = nullptr;
    ASSERT_EQ(caps.size(), 2);
    ASSERT_EQ(caps.getAt(0, code, capability), 0);
    EXPECT_EQ(code, Name);
    EXPECT_EQ(capability->getKind(), Capability::Kind::String);
    ASSERT_EQ(caps.getAt(1, code, capability), 0);
    EXPECT_EQ(code, Quality);
    EXPECT_EQ(capability->getDefaultString(), "50");
    EXPECT_EQ(caps.keyedEntries().begin()->first, 2);
    EXPECT_EQ(caps.keyedEntries().rbegin()->first, 30007);
}

}  // namespace
