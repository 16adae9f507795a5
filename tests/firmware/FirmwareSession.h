#pragma once
// The firmware page against the simulated switch: files scrambled as the switch's firmware files
// are, the page's window, the frames it sent split into commands, headers and blocks, and an
// operator who closes each message popup a moment after it appears.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pages/CFWDlg.h"
#include "pages/CMessageDlg.h"
#include "protocol/FirmwareScramble.h"
#include "protocol/PageIds.h"
#include "tests/support/SimSession.h"

namespace hmc::test {

// A plain image whose bytes differ from block to block.
inline Bytes PlainImage(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 13 + i / 256 + 1) & 0xFF);
    return b;
}

class FirmwareSession : public SimSession {
protected:
    std::string dir;
    kit::virt::VirtualWindow* page = nullptr;
    // Each message popup: "time text".
    std::vector<std::string> messages;
    std::int64_t okDelayMs = 100;

    void SetUp() override {
        SimSession::SetUp();
        char tmpl[] = "/tmp/hmc-fw-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        Connect();
        Tab(IDC_TAB_FIRMWARE);
        kit.RunFor(200);  // the identification chain
        page = kit.Find(IDD_FIRMWARE);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->IsWindowShown());
        WatchMessages();
    }
    void TearDown() override {
        SimSession::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    CFWDlg& Page() { return app->firmwarePage; }
    bool Tab(int id) {
        kit::Rect r = main->ControlRect(id);
        return main->PressMouse(r.x + r.w / 2, r.y + r.h / 2);
    }
    // Writes bytes as they are to a file of the test's folder.
    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return path;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    // A named pipe that nobody writes to.
    std::string Fifo(const std::string& name) {
        const std::string path = dir + "/" + name;
        ::mkfifo(path.c_str(), 0600);
        return path;
    }
    // A firmware file holding the plain image, scrambled.
    std::string WriteFirmware(const std::string& name, Bytes plain) {
        ScrambleFirmware(plain.data(), plain.size());
        return WriteFile(name, plain);
    }
    // The operator picks path in the file dialog of "開く".
    bool Open(const std::string& path) {
        kit.QueueFileChoice(path);
        return page->Click(IDC_FW_OPEN);
    }
    void WatchMessages() {
        poll = [this] {
            auto* p = kit.Find(IDD_MESSAGE);
            if (!p) seen = nullptr;  // the next popup may reuse the address
            if (p && p->IsWindowShown() && seen != p) {
                seen = p;
                messages.push_back(std::to_string(kit.NowMs()) + " " + state().messageText);
                kit.After(okDelayMs, [p, this] {
                    if (kit.Find(IDD_MESSAGE) == p) p->Click(IDC_MSG_OK);
                });
            }
            kit.After(1, poll);
        };
        kit.After(0, poll);
    }

    struct Sent {
        std::int64_t atMs;
        Bytes bytes;
        bool IsBlock() const { return bytes.size() == BLOCK_SIZE; }
        bool IsHeader() const {
            return bytes.size() == FRAME_SIZE && bytes[2] == 0x20 && bytes[3] == 0x01 &&
                   (bytes[4] == 0xAA || bytes[4] == 0x56) && bytes[7] == 1 && bytes[8] == 1;
        }
    };
    // What the controller wrote from index `from` on.
    std::vector<Sent> SentFrom(std::size_t from) const {
        std::vector<Sent> v;
        for (std::size_t i = from; i < serial.writes.size(); ++i)
            v.push_back({serial.writes[i].atMs, serial.writes[i].bytes});
        return v;
    }
    // Each data block sent with the header that announced it ("AA 40 00": P0 P5 P6).
    struct BlockSent {
        std::string header;
        Bytes data;  // the 256 data bytes
        bool checksumOk;
    };
    std::vector<BlockSent> Blocks(std::size_t from = 0) const {
        std::vector<BlockSent> v;
        std::string header;
        for (const Sent& s : SentFrom(from)) {
            if (s.IsHeader()) header = Hex(Bytes{s.bytes[4], s.bytes[9], s.bytes[10]});
            if (!s.IsBlock()) continue;
            v.push_back({header, Bytes(s.bytes.begin() + 1, s.bytes.end()),
                         BlockChecksum(s.bytes.data() + 1) == s.bytes[0]});
        }
        return v;
    }

    std::function<void()> poll, poll2;
    kit::virt::VirtualWindow* seen = nullptr;
};

}  // namespace hmc::test
