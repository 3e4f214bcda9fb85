// Emulated programming of a whole 16 MiB flash by the real applet on the
// simulated unit's core: host time per run, with the applet's instruction
// count and the emulator's speed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "chip/applet/applet_images.h"
#include "tests/sim/Bus.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/cpu/RealApplet.h"

namespace {

// 16 MiB of test data is staged in simulated SDRAM at kSdram, and the applet copies it into the
// whole flash.
constexpr uint32_t kFlashSize = 0x1000000;
constexpr uint32_t kSdram = 0x20000000;
constexpr uint32_t kFlagSpi = 1, kFlagProgram = 2;

// This is the reflected CRC-32 with polynomial 0xEDB88320, an all-ones start and a final
// inversion. The expression 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so
// the polynomial is XORed in without a branch.
uint32_t crc32(const std::vector<uint8_t>& data)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        table[i] = c;
    }
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The applet image is written at load, and execution starts there. spi chooses whether the SPI
// flash or the parallel NOR flash is compared after the run. size is a pointer because the applet
// size is a separate object from the image.
struct Target {
    sim::ChipKind kind;
    uint32_t load;
    const uint8_t* image;
    const uint32_t* size;
    bool spi;
};

// state.range(0) indexes these entries, and DenseRange(0, 2) runs each entry once.
const Target kTargets[] = {
    {sim::ChipKind::At91Sam9g20, 0x200000, at91_applet, &at91_applet_size, true},
    {sim::ChipKind::At91Sam9g20, 0x200000, at91_applet, &at91_applet_size, false},
    {sim::ChipKind::SamA5D3, 0x300000, sama5d3_applet, &sama5d3_applet_size, true},
};

void BM_ProgramWholeFlash(benchmark::State& state)
{
    const Target& t = kTargets[state.range(0)];
    // A linear congruential generator seeded with 12345 fills the buffer with bits 16 to 23 of
    // each state. The data is deterministic, so its CRC is computed once, outside the loop.
    std::vector<uint8_t> data(kFlashSize);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    const uint32_t crc = crc32(data);
    uint64_t instructions = 0;
    bool ok = true;

    for (auto _ : state) {
        // A fresh bus, chip model and applet are built on every iteration with timing paused, so
        // only applet.run is measured.
        state.PauseTiming();
        sim::Bus bus;
        std::unique_ptr<sim::ChipModel> model = sim::makeChipModel(t.kind, 0);
        model->install(bus);
        bus.findMemory("SDRAM")->setEnabled(true);
        sim::RealApplet applet(t.kind, bus, nullptr, sim::Monitor::Link::Usb);
        bus.writeBlock(t.load, t.image, *t.size);
        bus.writeBlock(kSdram, data.data(), kFlashSize);
        // For SPI the first word is 3 (both flags), and for parallel NOR it is 2. Word 4 holds the
        // SDRAM source, word 6 the length, word 7 the CRC, and the remaining words stay zero.
        uint32_t params[64] = {t.spi ? kFlagSpi | kFlagProgram : kFlagProgram, t.spi ? 0x10000u : 0x20000u,
                               t.spi ? 256u : 128u, 0, kSdram, 0, kFlashSize, crc};
        // The parameter block goes at load | 0x3F00. For the AT91 entries that is 0x200000 |
        // 0x3F00 = 0x203F00.
        bus.writeBlock(t.load | 0x3F00, reinterpret_cast<const uint8_t*>(params), sizeof params);
        state.ResumeTiming();

        applet.run(t.load);

        state.PauseTiming();
        const sim::Cpu::Result r = applet.lastRun();
        instructions = r.instructions;
        const std::vector<uint8_t>& flash = t.spi ? applet.spiFlash().contents() : applet.norFlash()->contents();
        // ok only ever goes from true to false. A run counts only if it returned, the flash
        // matches the data byte for byte, and "SUCCESS" appeared on the USB text.
        ok = ok && r.returned && flash == data && applet.usbText().find("SUCCESS") != std::string::npos;
        state.ResumeTiming();
    }
    if (!ok)
        state.SkipWithError("the applet did not program the flash");
    state.SetLabel(t.spi ? (t.kind == sim::ChipKind::SamA5D3 ? "SAMA5D3 SPI" : "AT91SAM9G20 SPI")
                         : "AT91SAM9G20 parallel NOR");
    state.counters["instructions"] = double(instructions);
    // kIsRate divides this value by the elapsed time, so instructions times 1e-6 times iterations
    // becomes millions of instructions per second.
    state.counters["MIPS"] = benchmark::Counter(double(instructions) * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFlashSize);
}

BENCHMARK(BM_ProgramWholeFlash)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
