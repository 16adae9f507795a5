// firmware upgrade: the controller's handshake of 20 01 frames and 257-byte data blocks, then
// the wait for the switch's restart.

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/CliApp.h"
#include "cli/FrameText.h"
#include "formats/FirmwareFile.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FirmwareScramble.h"
#include "protocol/FirmwareTransfer.h"

namespace hmc::cli {

namespace {

// Each guarded exchange of the upgrade waits this long per send.
constexpr int FW_WAIT_MS = 6000;        // every guarded step of the upgrade
constexpr int FW_BLOCK_DELAY_MS = 500;  // a data block follows its header after this
constexpr int FW_MODE_REPEAT_MS = 500;  // the upgrade-mode command goes out twice
constexpr int FW_RESTART_QUERIES = 6;   // restart query: six sends, 6 s apart

// True for any reply that carries the firmware command code.
bool IsFw(const SCmdFrame& f) { return HasCode(f, CMD_FIRMWARE); }

// Progress: a bar redrawn in place on a terminal, otherwise a line per tenth.
class Progress {
public:
    Progress(long total, bool bar, bool lines) : m_total(total), m_bar(bar), m_lines(lines) {}
    void Show(long done) {
        done = std::min(done, m_total);
        // Integer percentage, and a total of 0 shows 100%: for 3000 of 65536 bytes, 300000 / 65536
        // = 4%.
        const int pct = m_total > 0 ? static_cast<int>(done * 100 / m_total) : 100;
        if (m_bar) {
            // At 4% the 40-column bar gets 4 * 40 / 100 = 1 '#' and 39 spaces; the leading '\r'
            // redraws the same line.
            const int width = 40, filled = pct * width / 100;
            std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                      << std::string(static_cast<std::size_t>(width - filled), ' ') << "] " << pct
                      << "% " << done << "/" << m_total << " bytes" << std::flush;
        } else if (m_lines && pct / 10 > m_lastTenth) {
            m_lastTenth = pct / 10;
            std::cout << "progress " << pct << "% (" << done << "/" << m_total << " bytes)"
                      << std::endl;
        }
    }
    void End() {
        if (m_bar) std::cerr << '\n';
    }

private:
    long m_total;
    bool m_bar;
    bool m_lines;
    int m_lastTenth = -1;
};

}  // namespace

int CliApp::Firmware() {
    const std::string& path = m_opt.args[2];
    std::vector<std::uint8_t> image;
    // The scramble key from the options goes to the loader; every result except Loaded ends as a
    // usage error before any link is opened.
    switch (LoadFirmwareFile(path, image, m_opt.scrambleKey)) {
        case FirmwareFileResult::CannotRead:
            return UsageError("cannot read " + path + " (a plain file)");
        case FirmwareFileResult::Empty:
            return UsageError(path + " is empty");
        case FirmwareFileResult::TooLarge:
            return UsageError(path + " is larger than " + std::to_string(FW_IMAGE_CAPACITY) +
                              " bytes; it is not firmware for this switch");
        case FirmwareFileResult::Loaded:
            break;
    }
    const auto length = static_cast<std::int32_t>(image.size());
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    const bool tty = ::isatty(STDERR_FILENO) != 0;
    // The bar is drawn only when stderr is a terminal and no trace is printed; lines are printed
    // only for text output to a non-terminal; otherwise progress stays silent.
    Progress progress(length, tty && !m_opt.trace, !m_opt.json && !tty);
    const auto say = [&](const std::string& text) {
        if (!m_opt.json) std::cout << text << std::endl;
    };
    say("upgrading the firmware from " + path + " (" + std::to_string(length) + " bytes)");

    SCmdFrame f, r;
    BuildFirmwareStart(f);
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return IsFw(x) && x.P(0) == FW_ACCEPTED; }, nullptr,
            SStepTiming{FW_WAIT_MS, FW_WAIT_MS}, "upgrade start (20 01 01)"))
        return SwitchFailure(d);

    // The upgrade-mode command goes out twice, 500 ms apart; its echo may answer either one.
    BuildFirmwareUpgradeMode(f);
    const auto modeEcho = [](const SCmdFrame& x) {
        return IsFw(x) && x.P(0) == 0 && x.P(2) == 0 && x.P(3) == 0 && x.P(4) == 0 &&
               x.P(6) == MARKER_FW_MODE;
    };
    // The first send waits only 500 ms; a lost link stops at once, but silence only means the echo
    // may still come after the second send.
    const bool echoed = d.Exchange(f, modeEcho, nullptr, SStepTiming{FW_MODE_REPEAT_MS, 0},
                                   "upgrade mode (20 01 80)");
    if (d.Failure() == StepFailure::LinkLost) return SwitchFailure(d);
    // If the first send was echoed, the second waits 1 ms and its failure counts only when the
    // link is lost; if not, the second send gets the full 6 s and must be echoed.
    if (!d.Exchange(f, modeEcho, nullptr, SStepTiming{echoed ? 1 : FW_WAIT_MS, 0},
                    "upgrade mode (20 01 80)") &&
        (!echoed || d.Failure() == StepFailure::LinkLost))
        return SwitchFailure(d);

    BuildFirmwarePrepare(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                // P6 tells the prepare reply apart from a late echo of the mode command, which
                // carries MARKER_FW_MODE.
                return IsFw(x) && x.P(0) == 0 && x.P(2) == 0 && x.P(3) == 0 && x.P(4) == 0 &&
                       x.P(6) != MARKER_FW_MODE;
            },
            nullptr, SStepTiming{FW_WAIT_MS, FW_WAIT_MS}, "prepare (20 01 10)"))
        return SwitchFailure(d);

    std::int32_t offset = 0, seq = 0;
    int blocks = 0;
    // Only the first header is built here; NextFirmwareBlock fills f for each later block.
    BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 0);
    for (;;) {
        SDataBlock block;
        FillFirmwareBlock(image.data(), length, offset, block);
        const std::string step = "block " + std::to_string(blocks + 1) + " at offset " +
                                 std::to_string(offset) + " (20 01 " + HexBytes(&f.bytes[4], 1) +
                                 ")";
        if (!d.Exchange(
                f,
                [](const SCmdFrame& x) {
                    return IsFw(x) && x.P(0) == 0 && x.P(3) == 1 && x.P(4) == 1;
                },
                nullptr, SStepTiming{FW_WAIT_MS, FW_WAIT_MS}, step, &r,
                [&] {
                    d.Idle(FW_BLOCK_DELAY_MS);
                    if (!d.SendBlock(block, step)) return false;
                    // Shows the offset at which this block starts, so the count trails by one
                    // block until the final Show(length).
                    progress.Show(offset);
                    return true;
                })) {
            progress.End();
            return SwitchFailure(d);
        }
        ++blocks;
        // Gets the reply's P6 together with offset, seq, length and the frame to fill; a false
        // return ends the block loop.
        if (!NextFirmwareBlock(offset, seq, length, r.P(6), f)) break;
    }
    progress.Show(length);
    progress.End();
    say("all blocks sent; waiting for the switch to restart");

    BuildRestartQuery(f);
    bool restarted = false;
    // Up to six queries, each a single send with a 6 s wait, about 36 s in all; the loop stops at
    // the first matching reply or on a lost link.
    for (int k = 0; k < FW_RESTART_QUERIES && !restarted; ++k) {
        restarted = d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return HasCode(x, CMD_DEVICE_TYPE) && x.P(3) == 0 && x.P(4) == 0 && x.P(6) == 0;
            },
            nullptr, SStepTiming{FW_WAIT_MS, 0}, "restart (01 01)");
        if (d.Failure() == StepFailure::LinkLost) break;
    }
    // SwitchFailure reports the failure of the last query.
    if (!restarted) return SwitchFailure(d);
    say("firmware upgrade done");
    if (m_opt.json)
        BeginJson()
            .Field("file", path)
            .Field("bytes", static_cast<long>(length))
            .Field("blocks", blocks)
            .Field("restarted", true);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

}  // namespace hmc::cli
