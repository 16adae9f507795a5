// The preset store: the JSON form of a preset, the commands a recall runs, the file written
// atomically (a restart and a process killed mid-write keep the presets), a damaged file set
// aside and reported.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <random>

#include "gateway/Presets.h"
#include "protocol/FixedEdid.h"

using namespace hmc::gw;

namespace {

// Touches every field kind, and uses a name that is not ASCII. EDID is set for inputs 1 and 3
// only, so the tests can check what an unset entry turns into.
SPreset Meeting() {
    SPreset p;
    p.name = "会議 (meeting)";
    p.route = {3, 1};
    p.arc = {false, true};
    p.enable = {true, true};
    p.edid = {4, std::nullopt, 0, std::nullopt};
    return p;
}

// Returns an empty string when the file cannot be opened.
std::string ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// A failed ASSERT here returns only from this helper, and the calling test goes on.
void WriteAll(const QString& path, const std::string& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data.data(), qint64(data.size()));
}

}  // namespace

TEST(PresetJson, RoundTripKeepsEveryFieldAndLeavesOutEmptyOnes) {
    const SPreset p = Meeting();
    const QJsonObject o = PresetToJson(p);
    // JSON keys are 1-based, so the unset edid[1] would have been key "2".
    EXPECT_FALSE(o.value("edid").toObject().contains("2"));
    std::string error;
    auto back = PresetFromJson(o, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, p);
}

TEST(PresetJson, BadPresetsAreRefusedWithAMessage) {
    struct Case {
        const char* json;
        const char* expect;  // part of the message
    };
    // Ranges implied by the cases: routes 1..4 on outputs A and B, EDID positions 0..15 on inputs
    // "1".."4", and names that are non-blank and free of control characters.
    const Case cases[] = {
        {R"({"route":{"A":1}})", "name"},
        {R"({"name":"","route":{"A":1}})", "name"},
        {R"({"name":"   ","route":{"A":1}})", "name"},
        {R"({"name":"x"})", "sets nothing"},
        {R"({"name":"x","route":{"A":5}})", "out of range"},
        {R"({"name":"x","route":{"A":0}})", "out of range"},
        {R"({"name":"x","route":{"A":1.5}})", "bad value"},
        {R"({"name":"x","route":{"A":"1"}})", "bad value"},
        {R"({"name":"x","route":{"C":1}})", "unknown key"},
        {R"({"name":"x","route":[1,2]})", "must be an object"},
        {R"({"name":"x","arc":{"A":1}})", "bad value"},
        {R"({"name":"x","enable":{"B":"on"}})", "bad value"},
        {R"({"name":"x","edid":{"1":16}})", "out of range 0..15"},
        {R"({"name":"x","edid":{"5":1}})", "unknown key"},
        {R"({"name":"x","route":{"A":1},"colour":"red"})", "unknown field"},
        {R"({"name":"a\u0007b","route":{"A":1}})", "control character"},
        {R"({"name":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","route":{"A":1}})",
         "longer than 64"},
    };
    for (const auto& c : cases) {
        const QJsonObject o = QJsonDocument::fromJson(c.json).object();
        std::string error;
        EXPECT_FALSE(PresetFromJson(o, &error)) << c.json;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.json << " -> " << error;
    }
}

// Each 会 takes three UTF-8 bytes, so 192 bytes pass: the limit counts characters. A 65th character
// is refused, and so are bytes that are not valid UTF-8.
TEST(PresetJson, SixtyFourJapaneseCharactersAreAName) {
    std::string name;
    for (int i = 0; i < 64; ++i) name += "会";
    EXPECT_EQ(ValidatePresetName(name), "");
    EXPECT_NE(ValidatePresetName(name + "議"), "");
    EXPECT_NE(ValidatePresetName("\xff\xfe"), "");
}

// Inputs without an EDID entry produce no command. Index 0 becomes "edid 1", and index 2 becomes
// "edid 3".
TEST(PresetCommands, RecallRunsEdidThenEnableThenRoutingThenArc) {
    const auto cmds = PresetCommands(Meeting());
    std::vector<std::string> seen;
    for (const auto& c : cmds) seen.push_back(c.Describe());
    const std::vector<std::string> expected = {"edid 1 fixed 4", "edid 3 fixed 0", "output A on",
                                               "output B on",    "route 3->A",     "route 1->B",
                                               "arc A off",      "arc B on"};
    EXPECT_EQ(seen, expected);
    for (const auto& c : cmds) EXPECT_EQ(c.Validate(), "");
}

TEST(PresetCommands, OnlyWhatThePresetNamesIsSent) {
    SPreset p;
    p.name = "B only";
    p.route[1] = 2;
    const auto cmds = PresetCommands(p);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].Describe(), "route 2->B");
}

// An unknown arcOn stays unset in the preset. The position of a fixed EDID is recovered from its
// reported value: position 5 here. Passing false drops EDID entries.
TEST(PresetFromStateTest, TakesWhatTheCacheKnowsAndOnlyFixedEdids) {
    SSwitchState s;
    s.route = {2, 4};
    s.arcOn = {true, std::nullopt};
    s.outputEnabled = {true, false};
    s.edidReported[0] = hmc::EDID_COPY_TX_A;
    s.edidReported[2] = hmc::FixedEdidAt(5)->reported;
    s.edidReported[3] = hmc::EDID_AUTO_REPORTED;
    const SPreset p = PresetFromState("now", s, true);
    EXPECT_EQ(p.route[0], 2);
    EXPECT_EQ(p.route[1], 4);
    EXPECT_EQ(p.arc[0], true);
    EXPECT_FALSE(p.arc[1]);
    EXPECT_EQ(p.enable[1], false);
    EXPECT_FALSE(p.edid[0]);  // a copied EDID cannot be recalled
    EXPECT_FALSE(p.edid[1]);
    EXPECT_EQ(p.edid[2], 5);
    EXPECT_EQ(p.edid[3], hmc::FixedEdidPositionFromReport(hmc::EDID_AUTO_REPORTED));
    EXPECT_FALSE(PresetFromState("now", s, false).edid[2]);
}

// Each test gets an empty temporary folder, and the store's file does not exist until a save
// creates it.
class PresetStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("presets.json"); }
    std::string spath() const { return path().toStdString(); }
};

TEST_F(PresetStoreTest, MissingFileIsAnEmptyStore) {
    CPresetStore store(spath());
    std::string error;
    EXPECT_TRUE(store.Load(&error)) << error;
    EXPECT_TRUE(store.List("hall").empty());
}

// The inner scope destroys the first store, so the second store can only see what reached the
// disk. Saving "B" again replaces it and keeps it second. A second delete reports NotFound.
TEST_F(PresetStoreTest, PresetsSurviveARestartPerSwitch) {
    {
        CPresetStore store(spath());
        ASSERT_TRUE(store.Load(nullptr));
        std::string error;
        ASSERT_EQ(store.Save("hall", Meeting(), &error), CPresetStore::Result::Ok) << error;
        SPreset b = Meeting();
        b.name = "B";
        b.route = {4, 4};
        ASSERT_EQ(store.Save("hall", b, &error), CPresetStore::Result::Ok);
        ASSERT_EQ(store.Save("studio", b, &error), CPresetStore::Result::Ok);
        b.route = {2, 2};  // replaces, keeps its place
        ASSERT_EQ(store.Save("hall", b, &error), CPresetStore::Result::Ok);
        ASSERT_EQ(store.Delete("studio", "B", &error), CPresetStore::Result::Ok);
        EXPECT_EQ(store.Delete("studio", "B", &error), CPresetStore::Result::NotFound);
    }
    CPresetStore again(spath());
    std::string error;
    ASSERT_TRUE(again.Load(&error)) << error;
    const auto hall = again.List("hall");
    ASSERT_EQ(hall.size(), 2u);
    EXPECT_EQ(hall[0], Meeting());
    EXPECT_EQ(hall[1].name, "B");
    EXPECT_EQ(hall[1].route[0], 2);
    EXPECT_TRUE(again.List("studio").empty());
    EXPECT_EQ(again.Find("hall", "B")->route[1], 2);
    EXPECT_FALSE(again.Find("studio", "B"));
}

TEST_F(PresetStoreTest, InvalidPresetAndFullSwitchChangeNothing) {
    CPresetStore store(spath());
    ASSERT_TRUE(store.Load(nullptr));
    SPreset bad = Meeting();
    bad.route[0] = 9;
    std::string error;
    EXPECT_EQ(store.Save("hall", bad, &error), CPresetStore::Result::Invalid);
    // A refused save writes nothing, not even an empty file.
    EXPECT_FALSE(QFile::exists(path()));
    for (int i = 0; i < MAX_PRESETS_PER_SWITCH; ++i) {
        SPreset p = Meeting();
        p.name = "p" + std::to_string(i);
        ASSERT_EQ(store.Save("hall", p, &error), CPresetStore::Result::Ok);
    }
    SPreset extra = Meeting();
    extra.name = "one more";
    EXPECT_EQ(store.Save("hall", extra, &error), CPresetStore::Result::Full);
    EXPECT_EQ(store.List("hall").size(), std::size_t(MAX_PRESETS_PER_SWITCH));
}

// The cases are: a truncated file, an empty one, a non-object, the wrong format, the wrong
// version, an invalid preset, and a switch whose value is not a list.
TEST_F(PresetStoreTest, DamagedFilesAreSetAsideAndReportedNeverEmptied) {
    const std::string cases[] = {
        "{\"format\":\"hdmi-matrix-presets\",\"version\":1,\"switches\":{\"hall\":[{\"na",
        "",
        "[1,2,3]",
        R"({"format":"something else","version":1,"switches":{}})",
        R"({"format":"hdmi-matrix-presets","version":7,"switches":{}})",
        R"({"format":"hdmi-matrix-presets","version":1,"switches":{"hall":[{"name":"x","route":{"A":9}}]}})",
        R"({"format":"hdmi-matrix-presets","version":1,"switches":{"hall":{}}})",
    };
    for (const auto& content : cases) {
        // The folder is wiped each round, so an earlier set-aside file cannot satisfy the checks.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        WriteAll(path(), content);
        CPresetStore store(spath());
        std::string error;
        EXPECT_FALSE(store.Load(&error)) << content;
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        ASSERT_FALSE(store.SetAside().empty());
        EXPECT_NE(error.find(store.SetAside()), std::string::npos);
        EXPECT_EQ(ReadAll(QString::fromStdString(store.SetAside())), content);
        EXPECT_FALSE(QFile::exists(path()));
        // The next save starts a new file; the damaged one stays where it was put.
        EXPECT_EQ(store.Save("hall", Meeting(), &error), CPresetStore::Result::Ok);
        EXPECT_EQ(ReadAll(QString::fromStdString(store.SetAside())), content);
    }
}

TEST_F(PresetStoreTest, UnreadableFileIsNeverOverwritten) {
    if (geteuid() == 0) {
        // Root reads everything; make the path a folder instead, which no one reads as a file.
        QDir().mkpath(path());
    } else {
        WriteAll(path(), "{}");
        // With only write permission, a non-root user cannot open the file for reading.
        QFile::setPermissions(path(), QFileDevice::WriteOwner);
    }
    CPresetStore store(spath());
    std::string error;
    EXPECT_FALSE(store.Load(&error));
    EXPECT_EQ(store.Save("hall", Meeting(), &error), CPresetStore::Result::WriteFailed);
    EXPECT_NE(error.find("not overwriting"), std::string::npos) << error;
}

// A process that keeps rewriting the file is killed at random moments; every time, the file
// left behind loads and holds at least the presets written before the writer started.
TEST_F(PresetStoreTest, AWriterKilledMidWriteNeverLosesThePresetsHeldBefore) {
    {
        // Meeting is on disk before any writer starts, and every round checks that it survives.
        CPresetStore store(spath());
        ASSERT_TRUE(store.Load(nullptr));
        ASSERT_EQ(store.Save("hall", Meeting(), nullptr), CPresetStore::Result::Ok);
    }
    // The fixed seed repeats the same kill timings on every run.
    std::mt19937 rng(24);
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child rewrites the file in an endless loop. Names cycle through 90 values padded by
        // 40 characters, so the file size keeps changing. Exit codes 3 and 4 mark a failed load or
        // save, and the WIFSIGNALED check then fails.
        if (pid == 0) {
            CPresetStore store(spath());
            if (!store.Load(nullptr)) _exit(3);
            for (int i = 0;; ++i) {
                SPreset p = Meeting();
                p.name = "round " + std::to_string(i % 90) + std::string(40, 'x');
                p.route[0] = 1 + i % 4;
                if (store.Save("hall", p, nullptr) != CPresetStore::Result::Ok) _exit(4);
            }
        }
        // Waits 2,000 to 21,999 microseconds before the kill.
        usleep(2000 + rng() % 20000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

        // A fresh store must load the leftover file and find Meeting unchanged.
        CPresetStore after(spath());
        std::string error;
        ASSERT_TRUE(after.Load(&error)) << "round " << round << ": " << error;
        ASSERT_TRUE(after.Find("hall", Meeting().name)) << "round " << round;
        EXPECT_EQ(*after.Find("hall", Meeting().name), Meeting());
    }
}
