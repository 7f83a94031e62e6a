// The model tree: inherited parameters, locale-independent numbers, children and named slots,
// resolutions, device types and capabilities, the deep copy, and pictures loaded from files that
// ffmpeg makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "tests/model/ContainerTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using QNTest::TreeGuard;

namespace {

// Two children under a recorder, the first with presets, plus a cameras slot.
TreeGuard makeSmallTree() {
    // Each call gives an equal tree whose containers carry their own fresh UUIDs, so two results
    // can be compared only with the UUIDs left out.
    TreeGuard root(Container::create());
    root->setParam(Name, "recorder");
    root->setParam(Address, "10.0.0.2");
    Container* first = root->addNewChild();
    first->setParam(Name, "Garden");
    first->setParamInt(Id, 1);
    first->addNewChild()->setParam(Name, "preset A");
    Container* second = root->addNewChild();
    second->setParam(Name, "Door");
    second->setParamInt(Id, 2);
    // The slot filled here is ctUsers. Its child admin lies below the root but is reached only
    // through the slot, which the copy tests use as a second kind of path into the source.
    root->obtainNamedChild(ctUsers)->addNewChild()->setParam(UserName, "admin");
    // One size and one own capability, so that a copy of this tree has something to carry over
    // besides parameters and nodes.
    root->addResolutionSize(640, 480);
    CapabilityList caps;
    caps.addPortCapability();
    root->setCapabilities(caps);
    return root;
}

TEST(ContainerTest, NewContainerGetsFreshUuidAfterItsPairs) {
    // The pair list names a UUID on purpose. The pairs are stored first and the generated UUID
    // replaces "given", while Name stays as passed.
    const ParamPair pairs[] = {{UUID, "given"}, {Name, "cam"}};
    TreeGuard a(Container::create(nullptr, pairs, 2));
    TreeGuard b(Container::create());
    EXPECT_EQ(a->getParam(Name, false), "cam");
    EXPECT_NE(a->getParam(UUID, false), "given");
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(a->getParam(UUID, false).size(), 36u);
    EXPECT_EQ(a->getParam(UUID, false), a->getParam(CurrentUUID, false));
    EXPECT_NE(a->getParam(UUID, false), b->getParam(UUID, false));
}

TEST(ContainerTest, InheritedLookupStopsAtNearestHolderEvenWhenEmpty) {
    TreeGuard root(Container::create());
    root->setParam(UserName, "admin");
    root->setParam(Port, "8080");
    Container* camera = root->addNewChild();
    // An empty value still counts as set. The inherited lookup ends at the camera with "" and
    // never reaches the root's "admin"; to inherit again, the parameter would have to be absent,
    // not empty.
    camera->setParam(UserName, "");

    EXPECT_EQ(camera->getParam(UserName, true), "");
    EXPECT_TRUE(camera->hasParam(UserName, false));
    EXPECT_EQ(camera->getParam(Port, true), "8080");
    EXPECT_EQ(camera->getParamInt(Port, true), 8080);
    EXPECT_EQ(camera->getParam(Port, false), "");
    EXPECT_FALSE(camera->hasParam(Port, false));
    EXPECT_TRUE(camera->hasParam(Port, true));
    // Address is set nowhere on the chain, so the number reads as 0. A stored "0" would read the
    // same; hasParam tells the two apart.
    EXPECT_EQ(camera->getParamInt(Address, true), 0);

    // copyParam stores the value in the camera itself, so the lookup without inheritance that gave
    // "" above now finds 8080.
    camera->copyParam(camera->getParent(), Port);
    EXPECT_EQ(camera->getParam(Port, false), "8080");
    Container* other = root->addNewChild();
    // Names outside the list are left alone: the root also holds UserName, yet the target must not
    // get one.
    other->copyListedParams(root.get(), {Port});
    EXPECT_EQ(other->getParam(Port, false), "8080");
    EXPECT_FALSE(other->hasParam(UserName, false));
}

// The viewer sets the user's locale in the same process; a decimal comma must never reach the
// stored text, nor change how stored text reads back.
TEST(ContainerTest, NumbersIgnoreTheProcessLocale) {
    // These outlive the block so that the checks run after the locale guard is gone, and the
    // comparisons themselves do not happen under the comma locale.
    std::string stored;
    double readBack = 0;
    {
        const QNTest::CommaLocale locale;
        // The skip returns from the whole test, so a machine without the locale reports a skip and
        // not a pass that proved nothing.
        if (!locale.active()) GTEST_SKIP() << "localedef cannot build de_DE with its decimal comma";
        TreeGuard c(Container::create());
        c->setParamDouble(Width, 1.5);
        // The leading blank is skipped and the number ends at the x, which gives 2.25. A read that
        // followed the comma locale would stop at the point and give 2.
        c->setParam(Height, " 2.25xyz");
        stored = c->getParam(Width, false);
        readBack = c->getParamDouble(Height, false);
    }

    // Doubles are stored with six decimals, so 1.5 becomes "1.500000" and not "1.5".
    EXPECT_EQ(stored, "1.500000");
    EXPECT_DOUBLE_EQ(readBack, 2.25);
}

TEST(ContainerTest, FindsChildrenByTextAndDecimalValue) {
    TreeGuard root(Container::create());
    Container* padded = root->addNewChild();
    padded->setParam(Id, "05");
    Container* plain = root->addNewChild();
    plain->setParam(Id, "5");
    plain->addNewChild()->setParam(Name, "preset");

    // The number is turned into the text "5" and compared as text. The padded child comes first
    // but holds "05", so it is passed over although its numeric value is 5 too.
    EXPECT_EQ(root->findChildByIntParam(Id, 5), plain);
    EXPECT_EQ(root->findChildByParam(Id, "05"), padded);
    EXPECT_EQ(root->findChildByParam(Id, "6"), nullptr);
    EXPECT_EQ(root->findGrandchildByParam(Name, "preset"), plain->getChildAt(0));
    EXPECT_EQ(root->indexOfChild(plain), 1);
    EXPECT_EQ(root->indexOfChild(root.get()), -1);
    // With two children the valid indexes are 0 and 1. An index past either end gives a null
    // pointer, so callers can probe without checking the count.
    EXPECT_EQ(root->getChildAt(2), nullptr);
    EXPECT_EQ(root->getChildAt(-1), nullptr);
}

TEST(ContainerTest, DescendantSearchVisitsChildrenBeforeNamedSlots) {
    TreeGuard root(Container::create());
    // The slot child is created first and holds the same Comment as the grandchild, so the order
    // of creation cannot explain why the grandchild is found.
    Container* slotChild = root->obtainNamedChild(ctCameras)->addNewChild();
    slotChild->setParam(Comment, "x");
    Container* child = root->addNewChild();
    Container* grandchild = child->addNewChild();
    grandchild->setParam(Comment, "x");

    EXPECT_EQ(root->findDescendantByParam(Comment, "x"), grandchild);
    EXPECT_EQ(root->findDescendantWithParam(Comment), grandchild);
    EXPECT_TRUE(root->hasDescendant(grandchild));
    // The plain check follows ordinary children only; the deep one also goes through named slots.
    // Choosing the wrong one hides everything kept in a slot.
    EXPECT_FALSE(root->hasDescendant(slotChild));
    EXPECT_TRUE(root->hasDescendantDeep(slotChild));
    EXPECT_TRUE(root->isNamedChild(root->getNamedChild(ctCameras)));
    EXPECT_FALSE(root->isNamedChild(child));

    // An inherited value matches at the first container that sees it.
    root->setParam(State, "on");
    // The container the search is called on is itself a candidate, so the result can be the
    // receiver and not something below it.
    EXPECT_EQ(root->findDescendantByParam(State, "on"), root.get());
}

TEST(ContainerTest, CountsMatchesUntilTheStopContainer) {
    TreeGuard root(Container::create());
    root->setParam(State, "1");
    Container* a = root->addNewChild();
    a->setParam(State, "1");
    Container* stop = a->addNewChild();
    stop->setParam(State, "1");
    root->addNewChild()->setParam(State, "1");  // after the stop: not counted

    bool reached = false;
    // The walk counts the root and a, then meets the stop container, which is not counted itself
    // although its State matches too.
    EXPECT_EQ(root->countParamMatchesBefore(State, "1", stop, reached), 2);
    EXPECT_TRUE(reached);
    // Reset by hand so that the last check shows the second walk leaving the flag alone. With no
    // stop container all four matches count: root, a, stop and the last child.
    reached = false;
    EXPECT_EQ(root->countParamMatchesBefore(State, "1", nullptr, reached), 4);
    EXPECT_FALSE(reached);
}

TEST(ContainerTest, SortsChildrenByNameBytes) {
    TreeGuard root(Container::create());
    // The order is that of unsigned bytes: B (0x42) comes before a (0x61), and the two-byte letter
    // starting with 0xc3 comes last. Compared as signed characters it would come first.
    for (const char* name : {"b", "\xc3\xa4", "B", "ab", "a"}) root->addNewChild()->setParam(Name, name);
    root->addNewChild();  // no own Name: sorts by the inherited one
    // Set after the children exist, because the nameless child takes its sort key from here at
    // sorting time: "aa" puts it between "a" and "ab".
    root->setParam(Name, "aa");
    root->sortChildrenByName();
    std::vector<std::string> names;
    for (int i = 0; i < root->getChildrenCount(); ++i)
        names.push_back(root->getChildAt(i)->getParam(Name, true));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "aa", "ab", "b", "\xc3\xa4"}));
}

TEST(ContainerTest, NamedSlotsHoldOneReferenceAndTakeTheTypeName) {
    TreeGuard root(Container::create());
    Container* cameras = root->obtainNamedChild(ctCameras);
    EXPECT_EQ(cameras->getParam(Name, false), "Cameras");
    EXPECT_EQ(cameras->getParent(), root.get());
    // A second request returns the container already in the slot, so pointers obtained earlier
    // stay good.
    EXPECT_EQ(root->obtainNamedChild(ctCameras), cameras);

    // setNamedChild adds its own reference and releases the slot's previous container.
    QNLib::AutoContainer users = Container::create(root.get());
    // From here on the container has two references, the local one and the slot's. Replacing it
    // below must give back only the slot's.
    root->setNamedChild(ctUsers, users.get());
    EXPECT_EQ(users->getParam(Name, false), "Users");
    QNLib::AutoContainer replacement = Container::create(root.get());
    root->setNamedChild(ctUsers, replacement.get());
    EXPECT_EQ(root->getNamedChild(ctUsers), replacement.get());
    users.reset();  // its last reference: ASan reports a double release here if the slot kept one

    // The temporary holder drops its reference at the end of this statement. The container lives
    // on only because the slot has taken one of its own.
    root->appendNamedChild(ctSchedules, Container::create().get());
    root->obtainNamedChild(ctMaps);
    ContainerType type{};
    Container* child = nullptr;
    std::vector<int> types;
    for (int i = 0; root->getNamedChildAt(i, type, child) == 0; ++i) types.push_back(type);
    // The slots do not come in the order they were made: Maps was created last and is listed
    // first.
    EXPECT_EQ(types, (std::vector<int>{ctMaps, ctCameras, ctUsers, ctSchedules}));
    // Four slots are filled, so index 4 is the first one refused. The same nonzero result ends the
    // loop above.
    EXPECT_EQ(root->getNamedChildAt(4, type, child), -1);

    cameras->addNewChild();
    cameras->addNewChild();
    root->addNewChild()->obtainNamedChild(ctCameras)->addNewChild();
    // The count covers the whole tree and takes the items, not the slots: two in the root's
    // Cameras slot and one in the slot of its new child.
    EXPECT_EQ(root->countNamedChildItems(ctCameras), 3);

    // removeChild also finds named children.
    root->removeChild(root->getNamedChild(ctMaps));
    EXPECT_FALSE(root->hasNamedChild(ctMaps));

    // 14 is a type value without a name. The slot is still created and usable; it just gets no
    // text in Name, so callers must allow for a null type name.
    Container* nameless = root->obtainNamedChild(static_cast<ContainerType>(14));
    EXPECT_EQ(nameless->getParam(Name, false), "");
    EXPECT_EQ(containerTypeName(static_cast<ContainerType>(14)), nullptr);
}

// The owner of a tree lets go of its nodes explicitly; dropping a parent leaves the children's
// references as they were, and removing a stranger releases nothing.
TEST(ContainerTest, ReferencesFollowTheOwnershipRules) {
    QNLib::AutoContainer child = Container::create();
    {
        QNLib::AutoContainer parent = Container::create();
        // The child now has two references, the local one and the parent's. The parent's is not
        // returned when the parent is destroyed, which is why the test releases it by hand further
        // down.
        parent->addChild(child.get());
        EXPECT_EQ(child->getParent(), parent.get());
        QNLib::AutoContainer stranger = Container::create();
        // Releasing a container that was never a child would take away the stranger's only
        // reference, and its holder would then release it a second time at the end of the block.
        parent->removeChild(stranger.get());
        EXPECT_EQ(parent->getChildrenCount(), 1);
    }                  // the parent goes; its reference to the child stays taken
    child->release();  // the parent's reference, given back by hand
    // Reading a parameter here shows that the child is still alive on the local reference alone,
    // after both the parent and its reference are gone.
    EXPECT_EQ(child->getParam(UUID, false).size(), 36u);

    QNLib::AutoContainer self = Container::create();
    QNLib::AutoContainer& alias = self;
    // This holder has the only reference. An assignment that released the old pointer before
    // taking the new one would destroy the container it is about to keep.
    self = alias;  // self-assignment keeps the container
    EXPECT_TRUE(self);

    TreeGuard root(Container::create());
    root->addNewChild();
    root->addNewChild();
    root->removeAllChildren();
    EXPECT_EQ(root->getChildrenCount(), 0);
}

TEST(ContainerTest, ResolutionsAreOrderedByAreaAndKeepTheFirstOfEqualArea) {
    TreeGuard c(Container::create());
    c->addResolutionSize(640, 480);
    // 480x640 has the same area as 640x480, 307200, so it is dropped although its shape differs.
    c->addResolutionSize(480, 640);
    // Added last but listed first, since its area of 76800 is the smallest. The given name is
    // kept; a size added without one is named after its numbers, like "640x480".
    c->addNamedResolution(320, 240, "qvga");
    ASSERT_EQ(c->getResolutionsCount(), 2);
    EXPECT_EQ(c->getResolutionAt(0).name, "qvga");
    EXPECT_EQ(c->getResolutionAt(1).width, 640);
    EXPECT_EQ(c->getResolutionAt(1).name, "640x480");
    // An index past the end gives a 0x0 size and not an error, so callers have to look at the
    // dimensions.
    const Resolution outside = c->getResolutionAt(2);
    EXPECT_EQ(outside.width, 0);
    EXPECT_EQ(outside.height, 0);
    EXPECT_EQ(outside.name, "0x0");
}

struct ClosestCase {
    const char* name;
    std::vector<Resolution> sizes;
    int wantedWidth;
    int wantedHeight;
    std::string width;  // "" when nothing is written
    std::string height;
    std::string command;
};

class ClosestResolution : public testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestResolution, WritesTheNearestArea) {
    const ClosestCase& tc = GetParam();
    TreeGuard c(Container::create());
    for (const Resolution& r : tc.sizes) c->addResolution(r);
    c->setParamInt(Width, tc.wantedWidth);
    c->setParamInt(Height, tc.wantedHeight);
    c->selectClosestResolution();
    // An empty expected width marks the cases where nothing may be written: the wanted Width stays
    // as it was and no ResolutionCmd appears.
    if (tc.width.empty()) {
        EXPECT_EQ(c->getParamInt(Width, false), tc.wantedWidth);
        EXPECT_FALSE(c->hasParam(ResolutionCmd, false));
        return;
    }
    EXPECT_EQ(c->getParam(Width, false), tc.width);
    EXPECT_EQ(c->getParam(Height, false), tc.height);
    // The command is the name of the chosen size, so a size with its own name gives "4k" here and
    // not "3840x2160".
    EXPECT_EQ(c->getParam(ResolutionCmd, false), tc.command);
}

// Only areas are compared, not shapes. In the first case 480x360 is 172800, against 76800 and
// 307200. In the tie 200x100 is 20000, exactly between 10000 and 30000. A wanted height of 0 stops
// the choice even though a size is there.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ClosestResolution,
    testing::Values(
        // distances 96000 and 134400
        ClosestCase{"SmallerWins", {{320, 240}, {640, 480}}, 480, 360, "320", "240", "320x240"},
        // equal distances: the smaller size stays
        ClosestCase{"TieKeepsSmaller", {{100, 100}, {300, 100}}, 200, 100, "100", "100", "100x100"},
        // 100000 x 100000 overflows 32 bits; in 64 bits the largest size is nearest
        ClosestCase{
            "HugeWantedSize", {{1920, 1080}, {3840, 2160, "4k"}}, 100000, 100000, "3840", "2160", "4k"},
        ClosestCase{"NoWantedHeight", {{320, 240}}, 320, 0, "", "", ""},
        ClosestCase{"NoSizesNoType", {}, 320, 240, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceTypeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        api_.resolutions_ = {{352, 288}, {704, 576}};
        api_.capabilities_.addPortCapability();
        api_.capabilities_.addNameCapability();
        // The factory is handed a pointer, not a copy, so the type object is a static member and
        // outlives the tests of the suite.
        DeviceApiFactory::registerHiddenApi(api_.getDeviceType(), &api_);
        // This hook is process-wide. Through it a container turns the text in DeviceType into a
        // type object, and the deep copy test depends on it.
        setDeviceApiLookup(&DeviceApiFactory::getApiByType);
    }
    // Clears the hook so that tests running later do not resolve type names through it.
    static void TearDownTestSuite() { setDeviceApiLookup(nullptr); }
    static QNTest::FakeDeviceApi api_;
};
QNTest::FakeDeviceApi DeviceTypeTest::api_("Test.Container.Camera");

TEST_F(DeviceTypeTest, TypeGivesSizesAndCapabilitiesThroughTheChain) {
    TreeGuard recorder(Container::create());
    // Setting the type also writes its name into DeviceType. Only the recorder gets it; the camera
    // below finds the same object through its parent.
    recorder->setApi(&api_);
    EXPECT_EQ(recorder->getParam(DeviceType, false), "Test.Container.Camera");
    Container* camera = recorder->addNewChild();
    EXPECT_EQ(camera->getApi(), &api_);

    // 700x570 is 399000. The type's sizes are 101376 and 405504, so 704x576 is nearest. The camera
    // has no sizes of its own at this point, which makes the selection fetch them from the type.
    camera->setParamInt(Width, 700);
    camera->setParamInt(Height, 570);
    camera->selectClosestResolution();
    EXPECT_EQ(camera->getResolutionsCount(), 2);  // copied from the type
    EXPECT_EQ(camera->getParam(ResolutionCmd, false), "704x576");

    CapabilityList own;
    own.addPortCapability();
    Capability* port = nullptr;
    // The pointer leads into the list itself, so the new default of 8080 has to be set before the
    // list is handed to the camera.
    ASSERT_EQ(own.find(Port, port), 0);
    port->setDefaultInt(8080);
    own.addUserNameCapability("root");
    camera->setCapabilities(own);
    CapabilityList all;
    camera->getCapabilities(all);
    std::vector<int> codes;
    const Capability* capability = nullptr;
    ParamName code{};
    for (int i = 0; all.getAt(i, code, capability) == 0; ++i) codes.push_back(code);
    // The type brings Port and Name, the camera Port and UserName. Port is in both but appears
    // once, so the merge gives three entries and not four.
    EXPECT_EQ(codes, (std::vector<int>{Name, Port, UserName}));
    ASSERT_EQ(all.find(Port, capability), 0);
    EXPECT_EQ(capability->getDefaultInt(), 8080);  // the container's own entry wins

    // Without a type up the chain: the own list only.
    TreeGuard loose(Container::create());
    loose->setCapabilities(own);
    CapabilityList ownOnly;
    loose->getCapabilities(ownOnly);
    EXPECT_EQ(ownOnly.size(), 2);
}

TEST_F(DeviceTypeTest, DeepCopyBindsTheTypeNamedByDeviceType) {
    TreeGuard source(Container::create());
    // The type is given only as text here, without setApi, so the copy can get its type object
    // only by looking the name up.
    source->setParam(DeviceType, "Test.Container.Camera");
    TreeGuard copy(Container::create());
    copy->copyFrom(source.get());
    EXPECT_EQ(copy->getApi(), &api_);
    // An unknown name must also clear the type bound by the first copy. Otherwise the container
    // would name one type and act as another.
    source->setParam(DeviceType, "No.Such.Type");
    copy->copyFrom(source.get());
    EXPECT_EQ(copy->getApi(), nullptr);
}

TEST(ContainerTest, AppliesDefaultsOnlyWhereNothingIsSet) {
    TreeGuard root(Container::create());
    root->setParam(Port, "81");
    Container* camera = root->addNewChild();
    CapabilityList caps;
    caps.addPortCapability();                 // Int 80, but the recorder has a Port
    caps.addProtocolCapability("https");      // StringEnum
    caps.addServerFaceDetectionCapability();  // Bool 1
    Capability odd;                           // kind 0: stores nothing
    caps.set(Comment, odd);
    camera->applyCapabilityDefaults(caps);
    // The recorder's 81 is visible to the camera, so the default of 80 is not stored. Storing it
    // would hide the inherited port.
    EXPECT_FALSE(camera->hasParam(Port, false));
    EXPECT_EQ(camera->getParam(Protocol, false), "https");
    EXPECT_EQ(camera->getParam(ServerFaceDetection, false), "1");
    EXPECT_FALSE(camera->hasParam(Comment, false));
}

struct AddressCase {
    const char* name;
    const char* typed;
    const char* stored;
};

class NormalizeAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(NormalizeAddress, KeepsTheBareHost) {
    TreeGuard c(Container::create());
    c->setParam(Address, GetParam().typed);
    c->normalizeAddress();
    EXPECT_EQ(c->getParam(Address, false), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, NormalizeAddress,
    testing::Values(AddressCase{"UpperHttpsWithPortAndSlash", " HTTPS://Cam.Example:8443/ ", "Cam.Example"},
                    AddressCase{"HttpWithPath", "http://10.0.0.5/axis-cgi:81", "10.0.0.5"},
                    AddressCase{"LoneColon", "camera:", "camera"},
                    AddressCase{"WhiteSpace", "\t\v 192.168.1.20 \r\n", "192.168.1.20"},
                    AddressCase{"OnlyLastPortGoes", "a:1:23", "a:1"},
                    AddressCase{"SchemeNotAtStart", "xhttp://host", "xhttp"}, AddressCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerTest, UrlParamUsesOwnAddressAndKeepsOtherRtspPorts) {
    TreeGuard recorder(Container::create());
    recorder->setParam(Address, "192.168.1.9");
    recorder->setParam(Protocol, "http");
    Container* camera = recorder->addNewChild();
    camera->setParam(Port, "80");

    // Host and port of the given URL give way to the container's Address, inherited here, and its
    // Port. Path and query stay as they are.
    EXPECT_EQ(camera->setUrlParam(StreamUri, "rtsp://10.1.1.1:8554/live/ch0?x=1", "rtsp"), 0);
    EXPECT_EQ(camera->getParam(StreamUri, false), "rtsp://192.168.1.9:80/live/ch0?x=1");
    // The rewritten URL no longer shows port 8554, so it is kept in a parameter of its own.
    EXPECT_EQ(camera->getParam(static_cast<ParamName>(96), false), "8554");

    // Removed so that the value left by the first call cannot be mistaken for one stored by the
    // next calls.
    camera->removeParam(static_cast<ParamName>(96));
    // 554 is the standard RTSP port, so there is nothing special to remember and the parameter
    // stays absent.
    EXPECT_EQ(camera->setUrlParam(StreamUri, "rtsp://10.1.1.1:554/live", "rtsp"), 0);
    EXPECT_FALSE(camera->hasParam(static_cast<ParamName>(96), false));

    // A port other than the container's is remembered for rtsp only: 8080 in this http URL is
    // replaced and not stored.
    EXPECT_EQ(camera->setUrlParam(SnapshotUri, "http://10.1.1.1:8080/snap.jpg", ""), 0);
    EXPECT_EQ(camera->getParam(SnapshotUri, false), "http://192.168.1.9:80/snap.jpg");
    EXPECT_FALSE(camera->hasParam(static_cast<ParamName>(96), false));
}

// Copying from a tree that holds the target used to append to the lists the copy walks. The
// result must be what copying from a separate equal tree gives (UUIDs aside: copies keep those of
// their sources).
TEST(ContainerTest, CopyOntoItselfOrIntoItsOwnSubtreeEnds) {
    // The trees under comparison are built separately and so differ in each UUID. Dumps that
    // included them could never match.
    const QNTest::DumpOptions noUuids{false};
    {
        TreeGuard tree = makeSmallTree();
        TreeGuard expected = makeSmallTree();
        TreeGuard twin = makeSmallTree();
        expected->copyFrom(twin.get());

        tree->copyFrom(tree.get());
        EXPECT_EQ(QNTest::dumpTree(tree.get(), noUuids), QNTest::dumpTree(expected.get(), noUuids));
        // Copying appends to what the target has: its two children and a duplicate of each make
        // four.
        EXPECT_EQ(tree->getChildrenCount(), 4);
        EXPECT_TRUE(QNTest::parentLinksHold(tree.get()));
    }
    {
        TreeGuard tree = makeSmallTree();
        TreeGuard expected = makeSmallTree();
        TreeGuard twin = makeSmallTree();
        // The target sits at the same place as the preset copied onto below, so the two whole
        // trees can be compared and not just the copied part.
        expected->getChildAt(0)->getChildAt(0)->copyFrom(twin.get());

        Container* preset = tree->getChildAt(0)->getChildAt(0);
        preset->copyFrom(tree.get());
        EXPECT_EQ(QNTest::dumpTree(tree.get(), noUuids), QNTest::dumpTree(expected.get(), noUuids));
        EXPECT_TRUE(QNTest::parentLinksHold(tree.get()));

        Container* admin = tree->getNamedChild(ctUsers)->getChildAt(0);
        admin->copyFrom(tree.get());  // below the source through a named slot
        // admin had no children, so two means it got the root's ordinary children once each. Those
        // held by the root's slot go into a slot of admin and do not count here.
        EXPECT_EQ(admin->getChildrenCount(), 2);
    }
}

TEST(ContainerTest, DeepCopyDuplicatesEveryStoredMember) {
    TreeGuard tree = makeSmallTree();
    TreeGuard copy(Container::create());
    // Drops the parameters the new container was created with, its UUID included, so whatever is
    // found afterwards came from the source.
    copy->clearParams();
    copy->copyFrom(tree.get());
    ASSERT_EQ(copy->getChildrenCount(), 2);
    EXPECT_NE(copy->getChildAt(0), tree->getChildAt(0));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(QNTest::dumpTree(copy->getChildAt(i)), QNTest::dumpTree(tree->getChildAt(i)));
    // The copy takes over the UUID of its source. A UUID therefore does not tell an original from
    // its copy.
    EXPECT_EQ(copy->getParam(UUID, false), tree->getParam(UUID, false));
    EXPECT_EQ(copy->getResolutionsCount(), 1);
    EXPECT_TRUE(copy->getOwnCapabilities().contains(Port));
    EXPECT_TRUE(QNTest::parentLinksHold(copy.get()));

    // A named child of the source becomes a child of the target's slot of the same type.
    Container* users = copy->getNamedChild(ctUsers);
    ASSERT_NE(users, nullptr);
    // The target's slot container is a new one with its own UUID. The source's slot container lies
    // one level deeper, as its child, with admin below that.
    EXPECT_NE(users->getParam(UUID, false), tree->getNamedChild(ctUsers)->getParam(UUID, false));
    ASSERT_EQ(users->getChildrenCount(), 1);
    EXPECT_EQ(QNTest::dumpTree(users->getChildAt(0)), QNTest::dumpTree(tree->getNamedChild(ctUsers)));
}

// ---- pictures

bool runQuiet(const std::string& command) {
    // The result is 0 only when the shell could run the command and the command succeeded, so a
    // machine without ffmpeg gives false here as well.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class PictureTest : public testing::Test {
protected:
    // A 64 x 48 test picture in the format of the file name, made by ffmpeg.
    std::filesystem::path makePicture(const std::string& name) {
        const auto path = dir_.path() / name;
        const bool made =
            runQuiet("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + path.string());
        // An ASSERT cannot be used in a function that returns a value, so the test goes on after
        // this failure and stops where it needs the picture.
        EXPECT_TRUE(made) << "ffmpeg could not write " << path;
        return path;
    }

    // The stored H.264 form: seven little-endian 32-bit fields ("ascd", version 1, width, height,
    // SPS, PPS and data lengths), then the three byte runs.
    static std::vector<uint8_t> storedKeyFrame() {
        const std::vector<uint8_t> sps{0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80};
        const std::vector<uint8_t> pps{0x68, 0xce, 0x3c, 0x80};
        const std::vector<uint8_t> idr{0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
        std::vector<uint8_t> out{'a', 's', 'c', 'd'};
        // Shifting by 0, 8, 16 and 24 bits writes the lowest byte first whatever the machine: 320
        // becomes 40 01 00 00 in hexadecimal. The header is 28 bytes and the runs are 17, so the
        // frame has 45.
        for (uint32_t v : {1u, 320u, 240u, uint32_t(sps.size()), uint32_t(pps.size()), uint32_t(idr.size())})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        for (const auto* run : {&sps, &pps, &idr}) out.insert(out.end(), run->begin(), run->end());
        return out;
    }

    QNTest::TempDir dir_;
};

TEST_F(PictureTest, LoadsJpegAndPngFromSavedImagePathOnce) {
    struct Case {
        const char* file;
        int type;
    };
    for (const Case& tc : {Case{"snap.jpg", stJPEG}, Case{"snap.png", stPNG}}) {
        SCOPED_TRACE(tc.file);
        const auto path = makePicture(tc.file);
        TreeGuard item(Container::create());
        item->setParam(SavedImagePath, path.string());
        AutoVideoSample picture = item->getPicture();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->sampleType(), tc.type);
        EXPECT_EQ(picture->getWidth(), 64);
        EXPECT_EQ(picture->getHeight(), 48);
        // With the file gone a second read could not succeed, so the picture returned next must be
        // the one already held.
        std::filesystem::remove(path);
        EXPECT_EQ(item->getPicture().get(), picture.get());  // kept, not read again
    }
}

TEST_F(PictureTest, FailedLoadIsTriedAgain) {
    const auto path = dir_.path() / "later.jpg";
    TreeGuard item(Container::create());
    item->setParam(SavedImagePath, path.string());
    EXPECT_FALSE(item->getPicture());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the next load reads it.
    std::ofstream(path) << "not a picture at all, but long enough to be looked through for one";
    EXPECT_FALSE(item->getPicture());
    // The file exists by now, and without the overwrite option copy_file would throw.
    std::filesystem::copy_file(makePicture("real.jpg"), path,
                               std::filesystem::copy_options::overwrite_existing);
    // Neither the missing file nor the unreadable one may be remembered as a final answer.
    EXPECT_TRUE(item->getPicture());
}

TEST_F(PictureTest, LoadsTheKeyFrameStoredInsideAMovie) {
    const std::vector<uint8_t> frame = storedKeyFrame();
    const auto movie = dir_.path() / "clip.mov";
    {
        std::ofstream out(movie, std::ios::binary);
        // The filler puts the frame at offset 1000, and the bytes written after it make sure that
        // the stored length, not the end of the file, ends the read.
        out << std::string(1000, 'm');
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        out << std::string(50, 't');
    }
    TreeGuard group(Container::create());
    group->setParamInt(PreviewFileOffset, 1000);  // inherited by the item
    Container* item = group->addNewChild();
    item->setParam(SavedMoviePath, movie.string());

    item->setParamInt(PreviewFileLen, 0);
    EXPECT_FALSE(item->getPicture());
    // After the offset the file holds 95 bytes, 45 of the frame and 50 of filler. Asking for 145
    // must fail as a whole and not return a shortened read.
    item->setParamInt(PreviewFileLen, static_cast<int>(frame.size()) + 100);  // past the end of the file
    EXPECT_FALSE(item->getPicture());
    item->setParamInt(PreviewFileLen, static_cast<int>(frame.size()));
    AutoVideoSample picture = item->getPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->sampleType(), stH264);
    EXPECT_TRUE(picture->isKeyFrame());
    EXPECT_EQ(picture->getWidth(), 320);

    // An image path wins over the movie.
    TreeGuard both(Container::create());
    both->setParam(SavedImagePath, (dir_.path() / "missing.jpg").string());
    both->setParam(SavedMoviePath, movie.string());
    both->setParamInt(PreviewFileOffset, 1000);
    both->setParamInt(PreviewFileLen, static_cast<int>(frame.size()));
    // The movie parameters here are the ones that worked above. There is no fallback to them when
    // the image file is missing.
    EXPECT_FALSE(both->getPicture());
}

TEST_F(PictureTest, LoadsAPreviewStoredPastTwoGibibytes) {
    // A sparse movie: the key frame 3 GiB in, where a 32-bit offset cannot reach.
    const std::vector<uint8_t> frame = storedKeyFrame();
    const auto movie = dir_.path() / "long.mov";
    // 3221225472, above the 2147483647 that a signed 32-bit number can hold. The 64-bit operand
    // matters, as the shift would overflow an int.
    const int64_t offset = int64_t{3} << 30;
    {
        std::ofstream out(movie, std::ios::binary);
        // Seeking past the end and writing there leaves a hole, which a file system with sparse
        // files does not store, so the test needs little disk space.
        out.seekp(offset);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        out << std::string(50, 't');
    }
    ASSERT_GT(static_cast<int64_t>(std::filesystem::file_size(movie)), offset);
    TreeGuard item(Container::create());
    item->setParam(SavedMoviePath, movie.string());
    // Passed as decimal text because the value does not fit an int.
    item->setParam(PreviewFileOffset, std::to_string(offset));
    item->setParam(PreviewFileLen, std::to_string(frame.size()));
    AutoVideoSample picture = item->getPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->sampleType(), stH264);
    EXPECT_TRUE(picture->isKeyFrame());
}

TEST_F(PictureTest, OnlyPicturesAndKeyFramesReplaceThePicture) {
    const std::vector<uint8_t> frame = storedKeyFrame();
    AutoVideoSample key = deserializeSample(frame.data(), frame.size());
    ASSERT_TRUE(key);
    const uint8_t slice[] = {0x41, 0x9a, 0x02, 0x04};
    // Built with the key frame's own media type, so what sets this sample apart is that its slice
    // is not a key frame.
    AutoVideoSample nonKey = createH264Sample(slice, sizeof slice, key->getMediaType());
    AutoVideoSample audio = VideoSample::create(stAudio, 0, 0, {1, 2, 3});

    TreeGuard item(Container::create());
    item->setPicture(key);
    item->setPicture(nonKey);
    item->setPicture(audio);
    EXPECT_EQ(item->getPicture().get(), key.get());
    // An empty sample is not ignored like the two before it: it removes the picture, and with no
    // path set there is nothing to load in its place.
    item->setPicture(AutoVideoSample());
    EXPECT_FALSE(item->getPicture());
}

}  // namespace
