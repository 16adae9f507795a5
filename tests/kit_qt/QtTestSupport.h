#pragma once
// Shared pieces of the Qt kit tests: a QApplication for the whole binary (offscreen), a
// recording window handler, small templates and bounded waiting.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/Window.h"
#include "kit/qt/QtKit.h"
#include "kit/qt/QtWindow.h"
#include "resources/DialogTemplate.h"
#include "tests/support/QtWait.h"

namespace kit::qt::test {

using ::hmc::test::PollUntil;
using ::hmc::test::ProcessEventsFor;

// Records what the window reports; hooks let a test act inside the callbacks.
struct RecordingHandler : WindowHandler {
    std::vector<std::pair<int, Notify>> commands;
    std::vector<int> timers;
    std::vector<unsigned> messages;
    std::vector<std::pair<int, int>> presses;
    std::vector<int> sysCommands;
    int destroyed = 0;
    bool closeHandled = false;

    std::function<void(Window&)> onInit;
    std::function<void(int, Notify)> onCommand;
    std::function<void(int)> onTimer;
    std::function<LResult(unsigned, WParam, LParam)> onMessage;

    void OnInitDialog(Window& w) override {
        if (onInit) onInit(w);
    }
    void OnCommand(int id, Notify code) override {
        commands.emplace_back(id, code);
        if (onCommand) onCommand(id, code);
    }
    void OnTimer(int id) override {
        timers.push_back(id);
        if (onTimer) onTimer(id);
    }
    LResult OnMessage(unsigned msg, WParam w, LParam l) override {
        messages.push_back(msg);
        return onMessage ? onMessage(msg, w, l) : 0;
    }
    void OnLButtonDown(int x, int y) override { presses.emplace_back(x, y); }
    void OnSysCommand(int id) override { sysCommands.push_back(id); }
    bool OnClose() override { return closeHandled; }
    void OnDestroy() override { ++destroyed; }
};

res::ControlDef Control(res::ControlKind kind, int id, int x, int y, int w, int h,
                        std::string text = {});
// A frameless top-level dialog of w x h dialog units.
res::DialogTemplate Template(int id, std::vector<res::ControlDef> controls, int w = 160,
                             int h = 100);

// One kit and a handler per test.
class QtKitTest : public ::testing::Test {
protected:
    std::unique_ptr<QtWindow> Make(const res::DialogTemplate& tpl, Window* parent = nullptr,
                                   bool child = false) {
        return kit.CreateDialogFrom(tpl, handler, parent, child);
    }

    QtKit kit;
    RecordingHandler handler;
};

}  // namespace kit::qt::test
