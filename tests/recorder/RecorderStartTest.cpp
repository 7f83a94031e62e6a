// The recorder's start on a data folder: the defaults of a fresh installation, what loading a
// saved configuration mends (ports, accounts, schedule references, older versions, the users of
// an older database) and what saving keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "QNLib/Container/QNContainerArchive.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/model/ContainerTestSupport.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;

// A container taken from the tree belongs to the recorder that was running at the time. After a
// restart the checks therefore go through slot or recorder_ again and keep no pointer from the
// edit, and what they see has been through the file on disk.
class RecorderStartTest : public QNTest::RecorderGraphFixture {
protected:
    Container* slot(ContainerType type) { return recorder_->getConfiguration()->obtainNamedChild(type); }
    // A camera of the RTSP type that points at a closed port: its graph runs and retries.
    Container* addCamera(int id) {
        // The camera is only entered in the tree; no graph is asked for here. Its graph comes with
        // the next start, so a test looks for getGraph(id) after a restart and not straight after
        // this call.
        Container* camera = slot(ctCameras)->addNewChild();
        camera->setApi(RtspIpCamera::instance());
        camera->setParamInt(Id, id);
        camera->setParam(Name, "Cam " + std::to_string(id));
        camera->setParam(StreamUri, "rtsp://127.0.0.1:9/none");
        // Schedule 1 is the default one that is on at all hours.
        camera->setParamInt(Schedule, 1);
        return camera;
    }
    // The Name of the saved file's root, read back on its own.
    static std::string savedName(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        AutoContainer root = Container::create();
        loadContainerArchive(in, root);
        // The name is copied out before the tree is taken apart below.
        const std::string name = root->getParam(Name, false);
        // The extra references have to go while the tree still links its children. Once emptyTree
        // has run there is no way left to reach them from the root.
        dropLoadReference(root.get());
        QNTest::emptyTree(root.get());
        return name;
    }
    // A loaded plain child holds one reference more than its parent (the trees here share none).
    static void dropLoadReference(Container* c) {
        // Named containers are walked through but not released, because the extra reference
        // belongs to the plain children alone.
        for (int i = 0; i < c->getNamedChildrenCount(); ++i) {
            ContainerType type{};
            Container* named = nullptr;
            if (c->getNamedChildAt(i, type, named) == 0 && named) dropLoadReference(named);
        }
        for (int i = 0; i < c->getChildrenCount(); ++i) {
            // Depth first: the child's own subtree is done while both the parent's and the load's
            // reference hold it. The release that follows takes off the load's one and leaves the
            // parent's.
            dropLoadReference(c->getChildAt(i));
            c->getChildAt(i)->release();
        }
    }
    // Saves what edit made of the running recorder's tree and starts a new recorder on it.
    void restartWith(const std::function<void()>& edit) {
        // The order matters. The edit changes the running recorder's tree, save writes that tree,
        // and the new recorder then starts from the saved file, so its loading step meets exactly
        // what the edit left.
        edit();
        ASSERT_EQ(0, recorder_->save());
        stopRecorder();
        ASSERT_EQ(0, startRecorder());
    }
};

TEST_F(RecorderStartTest, FreshFolderGetsTheDefaultsSavedAtOnce) {
    ASSERT_EQ(0, startRecorder());
    ASSERT_TRUE(std::filesystem::exists(configFile()));
    // Port2 and the Id are kept from the first start to show that the second start loads them
    // again and doesn't make new ones.
    const int port2 = recorder_->getHttpsPort();
    const std::string id = recorder_->getConfiguration()->getParam(Id, false);
    EXPECT_FALSE(id.empty());
    stopRecorder();

    // Secrets at rest: only the recorder's user reads the files, and their folders.
    EXPECT_EQ(mode(configFile()), "600");
    EXPECT_EQ(mode(databasePath()), "600");
    EXPECT_EQ(mode(storageFolder()), "700");
    EXPECT_EQ(mode(databaseFolder()), "700");

    // Loaded back: the same recorder, with the backup made from the main file.
    ASSERT_EQ(0, startRecorder());
    EXPECT_EQ(mode(backupPath()), "600");
    // SQLite keeps these companions beside an open database in write-ahead mode and normally
    // removes them on a clean close. They are looked at while the recorder runs, and only if they
    // are there.
    for (const char* companion : {"-wal", "-shm"})
        if (std::filesystem::exists(databasePath() + companion))
            EXPECT_EQ(mode(databasePath() + companion), "600");
    EXPECT_EQ(recorder_->getHttpPort(), 0);
    EXPECT_EQ(recorder_->getHttpsPort(), port2);
    // The port isn't a fixed number, so a range is checked, both ends included. The HTTP port of a
    // fresh installation is 0.
    EXPECT_GE(port2, 17001);
    EXPECT_LE(port2, 56999);
    EXPECT_EQ(recorder_->getConfiguration()->getParam(Id, false), id);
    EXPECT_EQ(recorder_->getConfiguration()->getParamInt(V, false), 4);

    Container* schedules = slot(ctSchedules);
    // The Id of the slot itself is a counter holding the last Id given out. With five defaults it
    // stands at 5, and the next schedule gets 6.
    EXPECT_EQ(schedules->getParamInt(Id, false), 5);
    // Hours on per schedule: (weekday, hour) pairs.
    auto on = [](int day, int hour, int id) {
        // Day 0 and day 6 are the weekend, so the week starts on Sunday. For schedule 3 the hour
        // from 17 to 18 is the last one on, as hour 18 is already excluded.
        switch (id) {
            case 1:
                return true;
            case 2:
                return false;
            case 3:
                return day >= 1 && day <= 5 && hour >= 8 && hour < 18;
            case 4:
                return day >= 1 && day <= 5;
            default:
                return day == 0 || day == 6;
        }
    };
    const char* names[] = {"Always", "Never", "Monday-Friday, 8am-6pm", "Monday-Friday",
                           "Saturday and Sunday"};
    ASSERT_EQ(schedules->getChildrenCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const Container* s = schedules->getChildAt(i);
        EXPECT_EQ(s->getParamInt(Id, false), i + 1);
        EXPECT_EQ(s->getParam(Name, false), names[i]);
        // Schedules added later carry Optional; the built-in ones must not.
        EXPECT_FALSE(s->hasParam(Optional, false));
        const std::string week = s->getParam(Schedule, false);
        // One character per hour, 7 * 24 = 168. The length is asserted first because the loop
        // below indexes the text: Monday 8am is 1 * 24 + 8 = 32, and the last hour of Saturday is
        // 6 * 24 + 23 = 167.
        ASSERT_EQ(week.size(), 168u);
        for (int day = 0; day < 7; ++day)
            for (int hour = 0; hour < 24; ++hour)
                EXPECT_EQ(week[day * 24 + hour], on(day, hour, i + 1) ? '1' : '0')
                    << names[i] << " day " << day << " hour " << hour;
    }
    for (ContainerType type : {ctMailAccounts, ctFtpAccounts}) {
        ASSERT_EQ(slot(type)->getChildrenCount(), 1);
        EXPECT_EQ(slot(type)->getChildAt(0)->getParamInt(Id, false), 1);
    }
}

// A save keeps the previous file under the suffix .2. After the two saves the main file holds
// "second" and the copy "first", and both must be readable by their owner alone.
TEST_F(RecorderStartTest, SavingTwiceKeepsTheFirstInTheCopy) {
    ASSERT_EQ(0, startRecorder());
    recorder_->getConfiguration()->setParam(Name, "first");
    ASSERT_EQ(0, recorder_->save());
    recorder_->getConfiguration()->setParam(Name, "second");
    ASSERT_EQ(0, recorder_->save());
    EXPECT_EQ(savedName(configFile()), "second");
    EXPECT_EQ(savedName(configFile() + ".2"), "first");
    EXPECT_EQ(mode(configFile() + ".2"), "600");
    EXPECT_EQ(mode(configFile()), "600");
    // The .new name must not stay behind once save has returned 0.
    EXPECT_FALSE(std::filesystem::exists(configFile() + ".new"));
}

// What loading mends in a saved configuration: each case edits the tree of a running recorder,
// saves it, starts again and checks the result and the log.
TEST_F(RecorderStartTest, LoadingMendsWhatTheConfigurationLacks) {
    // The edit runs on the old recorder's tree before the save, the check on the recorder started
    // afterwards. The lambdas capture this and read recorder_ when they are called, so the same
    // capture serves both recorders.
    struct Case {
        const char* what;
        std::function<void()> edit;
        const char* logged;  // "" when nothing need be logged
        std::function<void()> check;
    };
    // Ports taken as missing: Port drawn from 46001 to 47999, Port2 three above it.
    const std::function<void()> drawnPorts = [this] {
        // The draw is random within the range, so the test ties the two ports together instead: a
        // Port of 46001 needs a Port2 of 46004, one of 47999 needs 48002.
        const int port = recorder_->getHttpPort();
        EXPECT_GE(port, 46001);
        EXPECT_LE(port, 47999);
        EXPECT_EQ(recorder_->getHttpsPort(), port + 3);
    };
    const Case cases[] = {
        {"no ports",
         [this] {
             recorder_->getConfiguration()->removeParam(Port);
             recorder_->getConfiguration()->removeParam(Port2);
         },
         "", drawnPorts},
        {"ports out of range",
         [this] {
             // One value lies above 65535 and the other below 0, so both ends of the range are
             // tried in one start. Both ports are then drawn as if they were missing.
             recorder_->getConfiguration()->setParam(Port, "70000");
             recorder_->getConfiguration()->setParam(Port2, "-5");
         },
         "configured port out of range", drawnPorts},
        {"no mail account",
         [this] {
             // The children are released before their slot is taken out of the tree. The camera is
             // there to show that the start still goes on to build graphs after the account has
             // been put back.
             slot(ctMailAccounts)->releaseChildren(true);
             recorder_->getConfiguration()->removeNamedChild(ctMailAccounts);
             addCamera(1);
         },
         "without a mail account",
         [this] {
             ASSERT_EQ(slot(ctMailAccounts)->getChildrenCount(), 1);
             EXPECT_EQ(slot(ctMailAccounts)->getChildAt(0)->getParamInt(Id, false), 1);
             EXPECT_TRUE(recorder_->getGraph(1));
         }},
        {"camera without schedule choices", [this] { addCamera(1); }, "",
         [this] {
             // A setting that is missing gets a default of its own: event recording and phone
             // notices fall to schedule 1 (on at all hours), mail on motion to schedule 2 (never
             // on).
             const Container* camera = slot(ctCameras)->getChildAt(0);
             EXPECT_EQ(camera->getParamInt(ScheduleInEvent, false), 1);
             EXPECT_EQ(camera->getParamInt(ScheduleMailOnMotion, false), 2);
             EXPECT_EQ(camera->getParamInt(ScheduleNotifyiPhoneOnMotion, false), 1);
             EXPECT_TRUE(recorder_->getGraph(1));
         }},
        {"references that name no schedule",
         [this] {
             // A fresh installation has the schedule Ids 1 to 5, so 42 and 77 refer to nothing.
             // They are mended to 1 for recording and 2 for mail, so a broken reference keeps the
             // camera recording but sends no mail.
             Container* camera = addCamera(1);
             camera->setParamInt(Schedule, 42);
             camera->setParamInt(ScheduleMailOnMotion, 77);
         },
         "names no schedule",
         [this] {
             const Container* camera = slot(ctCameras)->getChildAt(0);
             EXPECT_EQ(camera->getParamInt(Schedule, false), 1);
             EXPECT_EQ(camera->getParamInt(ScheduleMailOnMotion, false), 2);
             EXPECT_TRUE(recorder_->getGraph(1));
         }},
        {"schedule text of the wrong length",
         [this] {
             // The schedule goes straight into the tree, because addSchedule would refuse three
             // characters. The camera uses it, so its graph has to be built in spite of the bad
             // text.
             Container* s = slot(ctSchedules)->addNewChild();
             s->setParamInt(Id, 6);
             s->setParam(Schedule, "101");
             addCamera(1)->setParamInt(Schedule, 6);
         },
         "not 168 characters", [this] { EXPECT_TRUE(recorder_->getGraph(1)); }},
        {"unknown device type",
         [this] {
             // The camera with the unknown type comes first, so a start that gave up at it would
             // leave camera 2 without a graph. Camera 1 must stay in the tree all the same, so
             // that its settings aren't lost by the next save.
             addCamera(1)->setParam(DeviceType, " Nobody.makes-this");
             addCamera(2);
         },
         "missing API",
         [this] {
             EXPECT_EQ(slot(ctCameras)->getChildrenCount(), 2);
             EXPECT_FALSE(recorder_->getGraph(1));
             EXPECT_TRUE(recorder_->getGraph(2));
         }},
        {"version 2",
         [this] {
             addCamera(1);
             // Setting V back to 2 makes the next start treat the file as an older one. The check
             // then wants Duration gone from both the capabilities and the parameters, three newer
             // settings present with the value "0", and V raised to 4.
             recorder_->getConfiguration()->setParamInt(V, 2);
         },
         "",
         [this] {
             const Container* camera = slot(ctCameras)->getChildAt(0);
             const CapabilityList& own = camera->getOwnCapabilities();
             EXPECT_FALSE(own.contains(Duration));
             EXPECT_FALSE(camera->hasParam(Duration, false));
             EXPECT_TRUE(own.contains(FtpUpload));
             EXPECT_TRUE(own.contains(iPhoneNotificationCooldown));
             EXPECT_TRUE(own.contains(EmailCooldown));
             EXPECT_EQ(camera->getParam(FtpUpload, false), "0");
             EXPECT_EQ(camera->getParam(iPhoneNotificationCooldown, false), "0");
             EXPECT_EQ(camera->getParam(EmailCooldown, false), "0");
             EXPECT_EQ(recorder_->getConfiguration()->getParamInt(V, false), 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopRecorder();
        // Each case begins from fresh defaults, so no mended value passes from one to the next.
        // The recorder is stopped before its folder is deleted.
        std::filesystem::remove_all(storageFolder());
        ASSERT_EQ(0, startRecorder());
        // The capture begins after the fresh start, so messages from that start can't satisfy the
        // check.
        QNTest::LogCapture log;
        restartWith(c.edit);
        if (*c.logged) EXPECT_TRUE(log.contains(c.logged));
        c.check();
    }
}

TEST_F(RecorderStartTest, UsersOfAnOlderDatabaseAreImported) {
    // A configuration of an older version, which kept its users in the database.
    ASSERT_EQ(0, startRecorder());
    // With the Users slot gone, the saved file looks like one from before users were kept in the
    // configuration, and that is what lets the next start look into the database.
    recorder_->getConfiguration()->removeNamedChild(ctUsers);
    ASSERT_EQ(0, recorder_->save());
    stopRecorder();
    // The table is written while no recorder has the database open. The two rows differ in role,
    // token and friendly name, so that an empty column is covered too.
    QNTest::sqlite(databasePath(),
                   "CREATE TABLE USERS (ID INTEGER, ROLE INTEGER, NAME TEXT, TOKEN TEXT, PASSWORD TEXT, "
                   "FRIENDLY TEXT);"
                   "INSERT INTO USERS VALUES (3, 0, 'ann', '', 'aGLfeGbpa3cdZIWznOJcdR==', 'Ann A');"
                   "INSERT INTO USERS VALUES (7, 1, 'bob', 'tok', 'Ym9iYm9iYm9iYm9iYm9iYg==', '');");
    ASSERT_EQ(0, startRecorder());
    Container* users = recorder_->getConfiguration()->getNamedChild(ctUsers);
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(users->getChildrenCount(), 2);
    const Container* ann = users->getChildAt(0);
    EXPECT_EQ(ann->getParamInt(Id, false), 3);
    EXPECT_EQ(ann->getParam(Name, false), "ann");
    EXPECT_EQ(ann->getParamInt(Role, false), 0);
    EXPECT_EQ(ann->getParam(Password, false), "aGLfeGbpa3cdZIWznOJcdR==");
    EXPECT_EQ(ann->getParam(FriendlyName, false), "Ann A");
    const Container* bob = users->getChildAt(1);
    EXPECT_EQ(bob->getParamInt(Role, false), 1);
    // An empty FRIENDLY column leaves the parameter out altogether and doesn't store an empty
    // text.
    EXPECT_FALSE(bob->hasParam(FriendlyName, false));
    // The next user's Id follows the imported ones.
    EXPECT_EQ(users->getParamInt(Id, false), 7);

    // Imported once: the slot is saved with the next change, and is then the configuration's own.
    ASSERT_EQ(0, recorder_->save());
    stopRecorder();
    // A third row is added to the old table after the slot has been saved. A second import would
    // bring it in and make three users; the count has to stay at two.
    QNTest::sqlite(databasePath(),
                   "INSERT INTO USERS VALUES (9, 0, 'cy', '', 'eHh4eHh4eHh4eHh4eHh4eA==', '');");
    ASSERT_EQ(0, startRecorder());
    EXPECT_EQ(recorder_->getConfiguration()->getNamedChild(ctUsers)->getChildrenCount(), 2);
}

}  // namespace
