#include "QtTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace kit::qt::test {

namespace {

// The QApplication of the test binary, made before the first test and deleted after the last.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "kit_qt_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

void RunSlice(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

bool PollUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        RunSlice(5);
    }
    return true;
}

void ProcessEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) RunSlice(5);
}

res::ControlDef Control(res::ControlKind kind, int id, int x, int y, int w, int h,
                        std::string text) {
    res::ControlDef def;
    def.kind = kind;
    def.id = id;
    def.x = x;
    def.y = y;
    def.w = w;
    def.h = h;
    def.text = std::move(text);
    return def;
}

res::DialogTemplate Template(int id, std::vector<res::ControlDef> controls, int w, int h) {
    res::DialogTemplate tpl;
    tpl.id = id;
    tpl.w = w;
    tpl.h = h;
    tpl.caption = "テスト";
    tpl.fontFamily = "微软雅黑";
    tpl.frameless = true;
    tpl.controls = std::move(controls);
    return tpl;
}

}  // namespace kit::qt::test
