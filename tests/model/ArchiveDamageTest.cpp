// Damaged model archives: every truncation of a saved tree, and a wrong signature, end in the
// library's exception and leave the root as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/archive/archive_exception.hpp>

#include "QNLib/Container/QNContainerArchive.h"
#include "tests/model/ArchiveTestTree.h"
#include "tests/model/ContainerTestSupport.h"

using namespace QNLib;
using QNTest::TreeGuard;

namespace {

// A damaged configuration file must surface as the library's exception, never as a crash, and
// leave the root as it was (the recorder then tries its backup copy).
TEST(ArchiveDamageTest, EveryTruncationThrowsAndLeavesTheRootAlone) {
    TreeGuard original = QNTest::makeRecorderTree();
    const std::string bytes = QNTest::saveTree(original.root());
    TreeGuard root(Container::create());
    root->setParam(Name, "before");
    root->addNewChild()->setParam(Name, "kept child");
    const std::string before = QNTest::dumpTree(root.get());
    AutoContainer holder = root.root();
    int exceptions = 0;
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::istringstream in(bytes.substr(0, length));
        try {
            loadContainerArchive(in, holder);
            ADD_FAILURE() << "a truncation to " << length << " bytes loaded";
        } catch (const boost::archive::archive_exception&) {
            ++exceptions;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "truncation to " << length << " bytes: " << e.what();
        }
        ASSERT_EQ(QNTest::dumpTree(root.get()), before) << "after a truncation to " << length << " bytes";
    }
    EXPECT_EQ(exceptions, static_cast<int>(bytes.size()));

    std::string wrongSignature = bytes;
    wrongSignature[10] = 'X';  // inside "serialization::archive"
    std::istringstream in(wrongSignature);
    EXPECT_THROW(loadContainerArchive(in, holder), boost::archive::archive_exception);
}

}  // namespace
