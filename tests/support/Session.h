#pragma once
// One fixture for the controller's sessions: the main window on the virtual kit, a serial link
// whose far end is scripted (or a simulated switch), and a scripted port list. A test reads like
// an operator's session: connect, click, let virtual time pass, look at the window.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"
#include "links/IPortEnumerator.h"
#include "links/ISerialPort.h"
#include "links/LinkMessages.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "tests/support/Hex.h"

namespace hmc::test {

inline std::string Hex(const std::uint8_t* p, std::size_t n) { return ToHex(p, n); }
inline std::string Hex(const std::vector<std::uint8_t>& v) { return ToHex(v); }

// A frame from its code and parameters, checksum included.
inline std::vector<std::uint8_t> Frame(std::uint8_t c1, std::uint8_t c2,
                                       std::array<std::uint8_t, 8> p = {}) {
    SCmdFrame f;
    f.bytes[2] = c1;
    f.bytes[3] = c2;
    for (int i = 0; i < 8; ++i) f.SetP(i, p[static_cast<std::size_t>(i)]);
    f.CompleteChecksum();
    return {f.bytes.begin(), f.bytes.end()};
}

// The serial link as the main window sees it; what is written goes to `far`.
struct ScriptedSerial : ISerialPort {
    struct Write {
        std::int64_t atMs;
        std::vector<std::uint8_t> bytes;
    };
    kit::virt::VirtualKit* kit = nullptr;
    std::vector<Write> writes;
    bool openSucceeds = true;
    int openedCom = -1;
    int opens = 0, stops = 0, monitors = 0;
    kit::MessageTarget* owner = nullptr;
    std::function<void(const std::uint8_t*, std::size_t)> far;

    bool Open(kit::MessageTarget* o, int com, int, char16_t, int, int, std::uint32_t) override {
        ++opens;
        if (!openSucceeds || com <= 0) return false;  // port 0 never exists
        owner = o;
        openedCom = com;
        return true;
    }
    void StartMonitorThread() override { ++monitors; }
    void RequestStop() override { ++stops; }
    void QueueWrite(const std::uint8_t* b, std::size_t n) override {
        writes.push_back({kit->NowMs(), {b, b + n}});
        if (far) far(b, n);
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> v;
        for (const auto& w : writes) v.push_back(Hex(w.bytes));
        return v;
    }
};

struct ScriptedPorts : IPortEnumerator {
    std::vector<std::string> names;  // display names
    bool fails = false;
    int calls = 0;
    bool Enumerate(std::vector<SSerInfo>& out, std::string& error) override {
        ++calls;
        if (fails) {
            error = "enumeration failed";
            return false;
        }
        for (const auto& n : names) out.push_back({"/dev/null", "", n, false, n});
        return true;
    }
};

class Session : public ::testing::Test {
protected:
    kit::virt::VirtualKit kit;
    ScriptedSerial serial;
    ScriptedPorts ports;
    std::unique_ptr<CHDMIMatrixApp> app;
    std::unique_ptr<CHDMIMatrixDlg> dlg;
    kit::virt::VirtualWindow* main = nullptr;

    void SetUp() override {
        serial.kit = &kit;
        ports.names = {"Virtual serial port (COM3)"};
        app = std::make_unique<CHDMIMatrixApp>(kit, serial, ports);
        dlg = std::make_unique<CHDMIMatrixDlg>(app->Parts());
        ASSERT_TRUE(dlg->Create());
        main = kit.Find(IDD_MAIN);
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override { EXPECT_FALSE(kit.Stuck()) << "a modal run had nothing to end it"; }

    SDeviceState& state() { return app->state; }

    void Connect() {
        ASSERT_TRUE(main->Click(IDC_COM_CONNECT));
        ASSERT_EQ(state().serialConnected, 1);
    }
    // The switch's bytes arriving, one message per byte as the serial monitor sends them.
    void Receive(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) main->PostMessage(WM_SERIAL_RXCHAR, b, serial.openedCom);
    }
    // The far end answers each frame that `match` accepts with `reply`, after delayMs.
    void Answer(std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> reply,
                std::int64_t delayMs = 5) {
        serial.far = [this, reply, delayMs](const std::uint8_t* b, std::size_t n) {
            auto r = reply({b, b + n});
            if (!r.empty()) kit.After(delayMs, [this, r] { Receive(r); });
        };
    }
    // The open busy or message popup, if any.
    kit::virt::VirtualWindow* Popup(int id) { return kit.Find(id); }
    // Closes the message popup with "Ok" at virtual time ms.
    void OkMessageAt(std::int64_t ms) {
        kit.At(ms, [this] {
            if (auto* p = kit.Find(135)) p->Click(1058);
        });
    }
    int MessagesShown() const {
        int n = 0;
        for (auto& r : kit.ModalHistory()) n += r.templateId == 135;
        return n;
    }
};

}  // namespace hmc::test
