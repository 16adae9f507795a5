// Bytes per second through the reply path, serial (byte by byte, with dispatch to a page
// handler) and TCP (in batches), and the number of heap allocations per frame, which must be 0.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "protocol/CReplyDispatcher.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/PageIds.h"
#include "protocol/SRxAssembler.h"

// Every heap allocation of the process is counted. Kept out of line so that the compiler does
// not pair an inlined malloc with a free at the call sites.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace hmc;

struct CountingHandler : IReplyHandler {
    std::uint64_t replies = 0;
    void HandleReply(const SCmdFrame& reply) override { replies += reply.Code2(); }
};

// A reply stream: frames with a stray byte now and then, as a noisy line gives them.
std::vector<std::uint8_t> MakeStream(std::size_t frames, std::size_t* frameCount) {
    std::vector<std::uint8_t> s;
    SCmdFrame f;
    for (std::size_t i = 0; i < frames; ++i) {
        BuildInputStatus(f, static_cast<std::uint8_t>(1 + i % 4));
        f.CompleteChecksum();
        if (i % 8 == 0) s.push_back(0x00);
        s.insert(s.end(), f.bytes.begin(), f.bytes.end());
    }
    *frameCount = frames;
    return s;
}

struct Path {
    std::uint8_t curPage = PAGE_MATRIX;
    CountingHandler handler;
    CReplyDispatcher dispatcher{&curPage};
    SRxAssembler rx{&dispatcher};
    Path() { dispatcher.SetPageHandler(PAGE_MATRIX, &handler); }
};

void Report(benchmark::State& state, std::size_t streamBytes, std::size_t frames,
            std::uint64_t allocations, const Path& path) {
    const auto iterations = static_cast<std::uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(iterations * streamBytes));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(iterations * frames), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) / static_cast<double>(iterations * frames);
    if (path.dispatcher.DroppedCount() != 0) state.SkipWithError("frames were dropped");
    if (allocations != 0) state.SkipWithError("the reply path allocated");
}

void BM_SerialAssembleAndDispatch(benchmark::State& state) {
    std::size_t frames = 0;
    const std::vector<std::uint8_t> stream = MakeStream(256, &frames);
    Path path;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        for (std::uint8_t b : stream) path.rx.AssembleSerialByte(b);
        benchmark::DoNotOptimize(path.handler.replies);
    }
    Report(state, stream.size(), frames, g_allocations.load() - before, path);
}
BENCHMARK(BM_SerialAssembleAndDispatch);

void BM_TcpAssembleAndDispatch(benchmark::State& state) {
    std::size_t frames = 0;
    const std::vector<std::uint8_t> stream = MakeStream(256, &frames);
    const auto batch = static_cast<std::size_t>(state.range(0));
    Path path;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += batch)
            path.rx.AssembleTcpBytes(stream.data() + at, std::min(batch, stream.size() - at));
        benchmark::DoNotOptimize(path.handler.replies);
    }
    Report(state, stream.size(), frames, g_allocations.load() - before, path);
}
BENCHMARK(BM_TcpAssembleAndDispatch)->Arg(1)->Arg(13)->Arg(100)->Arg(1460)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
