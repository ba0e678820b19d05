// Receive path throughput (one notification holding many frames) and heap
// allocations per notification, which must stay 0. Compare with the line
// rate: 921600 bit/s = 92,160 bytes/s.
#include <QCoreApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "control/link/CamImage.h"
#include "control/link/CamPicture.h"
#include "control/link/ComFilter.h"
#include "control/port/ComPort.h"

// Every operator new of the process is counted.
namespace {
std::atomic<std::uint64_t> allocations {0};
}

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double LineRate = 92160.0;   // bytes/s at 921600 bit/s

std::vector<std::uint8_t> Stream(std::size_t frames)
{
    std::vector<std::uint8_t> s;
    for (std::size_t i = 0; i < frames; ++i) {
        s.push_back(0xDB);
        s.push_back(std::uint8_t(i % 3 ? 0x40 + i % 32 : 0xA0 + i % 32));
        for (int k = 0; k < 25; ++k)
            s.push_back(std::uint8_t((i + k) % 200));
        s.push_back(0x00);
    }
    return s;
}

struct TSink {
    std::uint64_t packets = 0;
    std::uint64_t sum = 0;
    void Attach(TOCDataFilter& f)
    {
        f.OnImageData().Set(this, [this](platform::TObject*, const TDataBlock& d, std::uint16_t) { ++packets; sum += d[1]; });
        f.OnConsoleData().Set(this, [this](platform::TObject*, const TDataBlock& d, std::uint16_t) { ++packets; sum += d[2]; });
    }
};

void Report(benchmark::State& state, std::uint64_t bytes, std::uint64_t packets, std::uint64_t notifications,
            std::uint64_t allocs, double seconds)
{
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / seconds / 1e6);
    state.counters["ns/packet"] = benchmark::Counter(packets ? seconds * 1e9 / double(packets) : 0);
    state.counters["x line rate"] = benchmark::Counter(double(bytes) / seconds / LineRate);
    state.counters["allocs/notification"] = benchmark::Counter(notifications ? double(allocs) / double(notifications) : 0);
}

// Framing alone: one 8193-byte read per notification, frames cut at the edges.
void BM_Framing(benchmark::State& state)
{
    TOCDataFilter filter;
    TSink sink;
    sink.Attach(filter);
    const auto stream = Stream(4000);
    std::size_t at = 0;
    auto next = [&] {
        if (at + TOCDataFilter::ReadCap > stream.size())
            at = (at + TOCDataFilter::ReadCap) % 28;   // keep the frames cut at varying places
        const auto* p = stream.data() + at;
        at += TOCDataFilter::ReadCap;
        return p;
    };
    filter.ProcessBytes(next(), TOCDataFilter::ReadCap);   // arms the packet timer once
    const auto startPackets = sink.packets;
    const auto startAllocs = allocations.load();
    std::uint64_t notifications = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        filter.ProcessBytes(next(), TOCDataFilter::ReadCap);
        ++notifications;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, notifications * TOCDataFilter::ReadCap, sink.packets - startPackets, notifications,
           allocations.load() - startAllocs, seconds);
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_Framing);

// A listener of the picture that does nothing.
struct TPictureSink final : TOCCamPicture::TListener {
    std::uint64_t told = 0;
    void PictureChange(int) override { ++told; }
    void PictureEnd(bool, int) override { ++told; }
};

// The whole receive path: ComReceive reads the waiting bytes from a real port
// (a pseudo-terminal) and frames them. Only ComReceive is timed. With
// `picture`, the packets go on as in the control: drawn by the image
// component and counted by the picture component, a request always open and
// a listener told of every segment change (in this stream every packet
// changes the segment).
void ComReceive(benchmark::State& state, bool picture)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    termios tio {};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    ::setenv("PIXWELL_COM1", name, 1);

    TOCComPort port;
    TOCDataFilter filter;
    TSink sink;
    sink.Attach(filter);
    TOCCamImage image;
    TOCCamPicture pictures;
    TPictureSink told;
    if (picture) {
        pictures.AddListener(&told);
        filter.OnImageData().Set(&image, [&](platform::TObject* sender, const TDataBlock& d, std::uint16_t n) {
            ++sink.packets;
            image.ImageData(sender, d, n);
            if (d[1] <= TOCCamImage::MaxRow)
                pictures.ImagePacket(d[1], d[0] & 0x0F);
        });
    }
    filter.SetComPort(&port);
    if (!port.OpenPort(true)) {
        state.SkipWithError("port did not open");
        return;
    }
    port.OnReceive().Clear();   // the bench calls ComReceive itself
    // 4088 bytes: as much as a pseudo-terminal reports waiting (4095), 146 frames.
    const auto chunk = Stream(std::size_t(state.range(0)));
    const auto size = std::uint16_t(chunk.size());

    auto fill = [&] {
        std::size_t done = 0;
        while (done < chunk.size()) {
            const auto n = ::write(master, chunk.data() + done, chunk.size() - done);
            if (n > 0)
                done += std::size_t(n);
        }
        while (port.RxBufferCount() < size) {
        }
    };
    fill();
    filter.ComReceive(&port, size);   // warm-up
    const auto startPackets = sink.packets;
    std::uint64_t notifications = 0, allocs = 0;
    double seconds = 0;
    for (auto _ : state) {
        fill();
        if (picture && !pictures.Open()) {   // a new request once the last picture is whole
            pictures.RequestSent();
            pictures.RequestDone();
        }
        const auto a0 = allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        filter.ComReceive(&port, size);
        const auto t1 = std::chrono::steady_clock::now();
        allocs += allocations.load() - a0;
        const double s = std::chrono::duration<double>(t1 - t0).count();
        seconds += s;
        state.SetIterationTime(s);
        ++notifications;
    }
    Report(state, notifications * size, sink.packets - startPackets, notifications, allocs, seconds);
    port.ClosePort();
    ::close(master);
    ::close(slave);
    pictures.RemoveListener(&told);
}
void BM_ComReceive(benchmark::State& state) { ComReceive(state, false); }
void BM_ComReceivePicture(benchmark::State& state) { ComReceive(state, true); }
BENCHMARK(BM_ComReceive)->Arg(146)->Arg(10)->UseManualTime();
BENCHMARK(BM_ComReceivePicture)->Arg(146)->UseManualTime();

// What a steady stream costs the packet timer: one re-arm per 200 ms at most.
void BM_PacketTimerRearm(benchmark::State& state)
{
    QTimer timer;
    timer.setSingleShot(true);
    std::uint64_t rearms = 0;
    const auto a0 = allocations.load();
    for (auto _ : state) {
        timer.start(200);
        timer.stop();
        ++rearms;
    }
    state.counters["allocs/rearm"] = benchmark::Counter(double(allocations.load() - a0) / double(rearms));
}
BENCHMARK(BM_PacketTimerRearm);

} // namespace

int main(int argc, char** argv)
{
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
