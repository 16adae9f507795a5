// The watched port list: a refresh recomputes only after something that decides the list has
// changed, and then once more; otherwise it costs nothing but a look at the notifications.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TempTree.h"
#include "links/CWatchedPortEnumerator.h"

namespace hmc {
namespace {

// Counts the real enumerations and reports one port per call.
struct CountingEnumerator : IPortEnumerator {
    int calls = 0;     // every look, full or not
    int rechecks = 0;  // the looks at the ports' nodes only
    bool fails = false;
    bool Recheck(std::vector<SSerInfo>& out, std::string& error) override {
        ++rechecks;
        return Enumerate(out, error);
    }
    bool Enumerate(std::vector<SSerInfo>& out, std::string& error) override {
        ++calls;
        out.clear();
        if (fails) {
            error = "no";
            return false;
        }
        out.push_back({"/dev/ttyUSB0", "COM33", "USB Serial Port (COM33)", true, ""});
        return true;
    }
};

class PortWatch : public ::testing::Test {
protected:
    void SetUp() override {
        tree.File("dev/ttyUSB0");
        tree.File("dev/null");
        // What an alias leads to: a pseudo-terminal, as a simulator makes one.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        char name[128] = {};
        ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
        target = name;
        tree.Dir("ports");
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
    }
    // Refreshes until the change has been taken in and the list is quiet again.
    int RecomputesFor(const std::function<void()>& change) {
        const int before = inner.calls;
        change();
        for (int i = 0; i < 5; ++i) Refresh();
        return inner.calls - before;
    }
    void Refresh() {
        std::vector<SSerInfo> out;
        std::string error;
        ASSERT_TRUE(watched.Enumerate(out, error));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].portName, "COM33");
    }

    test::TempTree tree;
    int master = -1;
    std::string target;
    CountingEnumerator inner;
    CWatchedPortEnumerator watched{inner, tree.Path("dev"), tree.Path("ports")};
};

TEST_F(PortWatch, AQuietMachineIsEnumeratedOnlyAtTheStart) {
    ASSERT_TRUE(watched.Watching());
    for (int i = 0; i < 50; ++i) Refresh();
    EXPECT_EQ(inner.calls, 2);  // the first refresh, and the one look more after it
}

TEST_F(PortWatch, EveryKindOfChangeLeadsToAFreshList) {
    for (int i = 0; i < 3; ++i) Refresh();
    const std::string dev = tree.Path("dev/ttyUSB0");
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a device node appears", [&] { tree.File("dev/ttyACM0"); }},
        {"a device node goes", [&] { std::filesystem::remove(tree.Path("dev/ttyACM0")); }},
        {"an alias appears", [&] { tree.Link("ports/COM200", target); }},
        {"a program opens a port",
         [&] {
             const int fd = ::open(dev.c_str(), O_RDONLY);
             ASSERT_GE(fd, 0);
             ::close(fd);
         }},
        {"a program opens an alias's target",
         [&] {
             const int fd = ::open(tree.Path("ports/COM200").c_str(), O_RDONLY);
             ASSERT_GE(fd, 0);
             ::close(fd);
         }},
        {"access rights change", [&] { ::chmod(dev.c_str(), 0600); }},
        {"an alias goes", [&] { std::filesystem::remove(tree.Path("ports/COM200")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = RecomputesFor(c.change);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 3);
    }
    // Other devices do not count.
    EXPECT_EQ(RecomputesFor([&] { tree.File("dev/sda1"); }), 0);
}

TEST_F(PortWatch, TheAliasFolderIsNoticedWhenItAppearsLater) {
    std::filesystem::remove_all(tree.Path("ports"));
    for (int i = 0; i < 3; ++i) Refresh();
    EXPECT_GE(RecomputesFor([&] { tree.Dir("ports"); }), 1);
    EXPECT_GE(RecomputesFor([&] { tree.Link("ports/COM201", target); }), 1);
}

TEST_F(PortWatch, AFailedEnumerationIsTriedAgainAtTheNextRefresh) {
    Refresh();
    inner.fails = true;
    tree.File("dev/ttyUSB1");
    std::vector<SSerInfo> out;
    std::string error;
    EXPECT_FALSE(watched.Enumerate(out, error));
    inner.fails = false;
    const int before = inner.calls;
    Refresh();
    EXPECT_EQ(inner.calls, before + 1);
}

TEST_F(PortWatch, AnOpenOrCloseLooksAtThePortsNodesOnly) {
    for (int i = 0; i < 3; ++i) Refresh();
    const int calls = inner.calls, rechecks = inner.rechecks;
    const int fd = ::open(tree.Path("dev/ttyUSB0").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (int i = 0; i < 5; ++i) Refresh();
    EXPECT_GE(inner.rechecks - rechecks, 1);
    EXPECT_EQ(inner.calls - calls, inner.rechecks - rechecks) << "no full enumeration";
}

// An alias that leads to something other than a serial device is never listed, so whatever
// other programs do with its target costs nothing.
TEST_F(PortWatch, AnAliasToDevNullThatOthersOpenAllTheTimeCostsNothing) {
    tree.Link("ports/COM202", "/dev/null");
    for (int i = 0; i < 5; ++i) Refresh();
    const int before = inner.calls;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 20; ++i) {
            const int fd = ::open("/dev/null", O_RDWR);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        Refresh();
    }
    EXPECT_EQ(inner.calls, before);
}

}  // namespace
}  // namespace hmc
