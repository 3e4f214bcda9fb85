#include "tests/sim/chips/At91Sam9g20Model.h"

#include <atomic>

#include "tests/sim/chips/Registers.h"

namespace sim {

// What the peripherals share: the port C pins and clock, and the SDRAM that the
// controller switches on.
struct At91Sam9g20Model::State {
    uint32_t pins = 0;             // port C input levels
    uint32_t peripheralClocks = 0; // PMC_PCSR
    Memory* sdram = nullptr;
    std::atomic<bool> sdramReady{false};
};

namespace {

// Port C: PDSR samples the pins only while the controller's clock runs. PC5 comes
// out of reset under peripheral control, held low until PIOC_PER gives it back;
// the PC2 strap is weak, so PC2 reads high while its pull-up is enabled.
class PortC : public StoredRegisters {
public:
    static constexpr uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08, PDSR = 0x3C, PUDR = 0x60,
                              PUER = 0x64, PUSR = 0x68, ASR = 0x70, BSR = 0x74, ABSR = 0x78;
    static constexpr uint32_t kPc2 = 1u << 2;
    static constexpr uint32_t kPc5 = 1u << 5;

    PortC(uint32_t base, std::shared_ptr<At91Sam9g20Model::State> state)
        : StoredRegisters("PIOC", base, 0x200), state_(std::move(state))
    {
        preset(PSR, ~kPc5);
        preset(PUSR, 0); // every pull-up enabled
        preset(ABSR, 0);
        makeReadOnly(PSR);
        makeReadOnly(PDSR);
        makeReadOnly(PUSR);
        makeReadOnly(ABSR);
    }

protected:
    bool readHook(uint32_t offset, uint32_t& value) override
    {
        if (offset != PDSR)
            return false;
        if ((state_->peripheralClocks & (1u << At91Sam9g20Model::kPiocPeripheralId)) != 0)
            sampled_ = levels();
        value = sampled_;
        return true;
    }

    bool writeHook(uint32_t offset, uint32_t value) override
    {
        switch (offset) {
        case PER: store(PSR, stored(PSR) | value); return true;
        case PDR: store(PSR, stored(PSR) & ~value); return true;
        case PUDR: store(PUSR, stored(PUSR) | value); return true;
        case PUER: store(PUSR, stored(PUSR) & ~value); return true;
        case ASR: store(ABSR, stored(ABSR) & ~value); return true;
        case BSR: store(ABSR, stored(ABSR) | value); return true;
        default: return false;
        }
    }

private:
    uint32_t levels() const
    {
        uint32_t v = state_->pins;
        if ((stored(PUSR) & kPc2) == 0)
            v |= kPc2;
        if ((stored(PSR) & kPc5) == 0)
            v &= ~kPc5;
        return v;
    }

    std::shared_ptr<At91Sam9g20Model::State> state_;
    uint32_t sampled_ = 0;
};

class Pmc : public StoredRegisters {
public:
    static constexpr uint32_t PCER = 0x10, PCDR = 0x14, PCSR = 0x18;

    Pmc(uint32_t base, std::shared_ptr<At91Sam9g20Model::State> state)
        : StoredRegisters("PMC", base, 0x100), state_(std::move(state))
    {
        makeReadOnly(PCSR);
    }

protected:
    bool readHook(uint32_t offset, uint32_t& value) override
    {
        if (offset != PCSR)
            return false;
        value = state_->peripheralClocks;
        return true;
    }

    bool writeHook(uint32_t offset, uint32_t value) override
    {
        if (offset == PCER)
            state_->peripheralClocks |= value;
        else if (offset == PCDR)
            state_->peripheralClocks &= ~value;
        else
            return false;
        return true;
    }

private:
    std::shared_ptr<At91Sam9g20Model::State> state_;
};

// RSTC_MR takes a write only with its key.
class Rstc : public StoredRegisters {
public:
    static constexpr uint32_t MR = 0x08;
    static constexpr uint32_t kKey = 0xA5000000;

    explicit Rstc(uint32_t base) : StoredRegisters("RSTC", base, 0x10) {}

protected:
    bool writeHook(uint32_t offset, uint32_t value) override
    {
        if (offset == MR && (value & 0xFF000000) != kKey)
            return true;
        return false;
    }
};

// The SDRAM answers only after the power-up sequence: configuration, then the
// modes no-operation, precharge, auto-refresh and load mode register in that
// order, a refresh period, and normal mode. Any other mode order starts over.
class Sdramc : public StoredRegisters {
public:
    static constexpr uint32_t MR = 0x00, TR = 0x04, CR = 0x08;
    static constexpr uint32_t kModeMask = 0x7;

    Sdramc(uint32_t base, std::shared_ptr<At91Sam9g20Model::State> state)
        : StoredRegisters("SDRAMC", base, 0x200), state_(std::move(state))
    {
        preset(CR, 0x852372C0); // the controller's reset configuration
    }

protected:
    bool writeHook(uint32_t offset, uint32_t value) override
    {
        if (offset == CR)
            configured_ = true;
        if (offset == MR)
            stepMode(value & kModeMask);
        return false;
    }

private:
    void stepMode(uint32_t mode)
    {
        static constexpr uint32_t kSequence[] = {1, 2, 4, 3, 0}; // NOP, PALL, AR, LMR, normal
        static constexpr int kSteps = sizeof(kSequence) / sizeof(kSequence[0]);
        if (state_->sdramReady)
            return;
        if (step_ > 0 && mode == kSequence[step_ - 1])
            return;
        const bool ready = (step_ != 0 || configured_) && (step_ != kSteps - 1 || stored(TR) != 0);
        if (mode == kSequence[step_] && ready) {
            if (++step_ == kSteps) {
                state_->sdram->setEnabled(true);
                state_->sdramReady = true;
            }
            return;
        }
        step_ = (mode == kSequence[0] && configured_) ? 1 : 0;
    }

    std::shared_ptr<At91Sam9g20Model::State> state_;
    bool configured_ = false;
    int step_ = 0;
};

} // namespace

At91Sam9g20Model::At91Sam9g20Model(const Options& options)
    : options_(options), state_(std::make_shared<State>())
{
    state_->pins = strapLevels(options.hardwareId, options.pc4);
}

uint32_t At91Sam9g20Model::strapLevels(uint8_t hardwareId, bool pc4)
{
    return (hardwareId & 0x0Fu) | ((hardwareId & 0x70u) << 1) | (pc4 ? 0x10u : 0u);
}

uint32_t At91Sam9g20Model::sdramSize(uint8_t hardwareId)
{
    return (hardwareId == 0x04 || hardwareId == 0x10) ? 0x8000000 : 0x4000000;
}

bool At91Sam9g20Model::sdramReady() const
{
    return state_->sdramReady;
}

void At91Sam9g20Model::install(Bus& bus)
{
    addBootRom(bus);
    bus.addMemory("SRAM", kSramBase, kSramSize);
    state_->sdram =
        &bus.addMemory("SDRAM", kSdramBase, sdramSize(options_.hardwareId), kSdramGarbage);
    state_->sdram->setEnabled(false);

    auto& dbgu = bus.emplaceBlock<StoredRegisters>("DBGU", kDbguBase, 0x200);
    dbgu.preset(0x40, kChipId | (options_.revision & 0x1F)); // DBGU_CIDR
    dbgu.makeReadOnly(0x40);
    dbgu.makeReadOnly(0x44); // DBGU_EXID, 0

    auto& matrix = bus.emplaceBlock<StoredRegisters>("MATRIX", kMatrixBase, 0x200);
    matrix.preset(0x11C, options_.ebiCsaReset); // EBI_CSA

    bus.emplaceBlock<PortC>(kPiocBase, state_);
    bus.emplaceBlock<Pmc>(kPmcBase, state_);
    bus.emplaceBlock<Rstc>(kRstcBase);
    bus.emplaceBlock<Sdramc>(kSdramcBase, state_);
    bus.emplaceBlock<StoredRegisters>("SMC", kSmcBase, 0x200);
}

} // namespace sim
