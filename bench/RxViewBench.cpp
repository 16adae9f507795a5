// The cost of logging one search datagram in the receive view on the Qt kit (offscreen): the
// capped log that appends only, against rewriting the whole text, as a flood grows the view.
//   build/default/bench/hmc_bench_rxview

#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <string>

#include "kit/qt/QtKit.h"
#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"

namespace {

struct NoHandler : kit::WindowHandler {};

// The hex dump of one 50-byte reply, as the main window writes it: three lines and a partial.
std::string Dump() {
    std::string s;
    for (int i = 0; i < 50; ++i) {
        s += "A5 ";
        if ((i + 1) % 13 == 0) s += "\r\n";
    }
    return s;
}

struct MainWindow {
    kit::qt::QtKit kit;
    NoHandler handler;
    std::unique_ptr<kit::Window> w = kit.CreateDialog(hmc::IDD_MAIN, handler, nullptr, false);
};

// Capped and appended: the view already holds its last 500 lines, as after any flood.
void AppendCapped(benchmark::State& state) {
    MainWindow m;
    const std::string dump = Dump();
    for (int k = 0; k < 1000; ++k) m.w->AppendLog(hmc::IDC_RX_VIEW, dump, hmc::RX_VIEW_MAX_LINES);
    for (auto _ : state) m.w->AppendLog(hmc::IDC_RX_VIEW, dump, hmc::RX_VIEW_MAX_LINES);
}
BENCHMARK(AppendCapped)->Unit(benchmark::kMicrosecond);

// The whole text read and written again for every datagram, with a view of range(0) KiB.
void RewriteWhole(benchmark::State& state) {
    MainWindow m;
    const std::string dump = Dump();
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0)) * 1024) text += dump;
    m.w->SetText(hmc::IDC_RX_VIEW, text);
    for (auto _ : state) {
        state.PauseTiming();
        m.w->SetText(hmc::IDC_RX_VIEW, text);  // the same size in every round
        state.ResumeTiming();
        m.w->SetText(hmc::IDC_RX_VIEW, m.w->Text(hmc::IDC_RX_VIEW) + dump);
    }
}
BENCHMARK(RewriteWhole)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
