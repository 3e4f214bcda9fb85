// A minimal AT91SAM9G20 unit behind the applet's host bus hooks: SDRAM, the parameter block, the
// debug UART, the UDP endpoint 2, the SPI controller with an SPI NOR flash on chip select PA3, and
// a 16-bit Intel-style parallel NOR flash. Just enough for the applet's passes to run on the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/applet/applet.h"

class FakeUnit {
public:
    static constexpr uint32_t kSdramBase = 0x20000000;
    static constexpr uint32_t kSdramSize = 4u << 20;
    static constexpr uint32_t kSpiFlashSize = 1u << 20;  // addresses wrap
    static constexpr uint32_t kNorSize = NOR_BLOCK_COUNT * NOR_BLOCK_SIZE;

    FakeUnit();   // installs itself as the bus behind the hooks
    ~FakeUnit();

    RecoveryData params{};
    std::vector<uint32_t> sdram;      // word-aligned backing of SDRAM
    std::vector<uint8_t> spiFlash;
    std::vector<uint16_t> nor;
    std::vector<uint8_t> norLocked;   // one per block

    std::string uart;                 // bytes written to the debug UART
    std::string usb;                  // bytes sent on UDP endpoint 2
    bool usbConfigured = false;

    // SPI knobs and observations.
    bool spiStuckBusy = false;        // WIP never clears
    bool spiControllerDead = false;   // SPI_SR reads 0
    uint64_t spiStatusReads = 0;
    std::vector<std::pair<uint8_t, uint32_t>> spiCommands;  // opcode and address, in order

    // NOR knobs and observations.
    uint16_t norEraseStatus = 0x80;   // status reported after a block erase
    bool norNeverReady = false;
    std::vector<std::string> norLog;  // "unlock-all", "lock 5", "erase 5", "write 5"

    uint8_t* sdramBytes(uint32_t address);
    void fillSdram(uint32_t address, uint32_t length, uint32_t seed);
    uint32_t crcOf(uint32_t address, uint32_t length);

    // Bus.
    uint32_t read32(uint32_t address);
    uint16_t read16(uint32_t address);
    uint8_t read8(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    void write16(uint32_t address, uint16_t value);
    void write8(uint32_t address, uint8_t value);
    void* mem(uint32_t address);

private:
    uint8_t spiExchange(uint8_t out);
    void spiEndCommand();
    void norCommand(uint32_t address, uint16_t value);
    uint16_t norRead(uint32_t address);

    // SPI state.
    bool csLow_ = false;
    std::vector<uint8_t> spiCmd_;
    bool spiWel_ = false;
    uint8_t tdr_ = 0;
    bool tdrFull_ = false;
    uint8_t rdr_ = 0;
    bool rdrFull_ = false;

    // NOR state.
    enum class NorMode { Array, Id, Status, BufferCount, BufferData, Confirm, Setup60, Setup20, Word };
    NorMode norMode_ = NorMode::Array;
    uint16_t norStatus_ = 0x80;
    uint32_t norBufAddr_ = 0;
    uint32_t norBufLeft_ = 0;
    std::vector<std::pair<uint32_t, uint16_t>> norBuf_;

    // UDP endpoint 2.
    std::string udpFifo_;
    uint32_t udpCsr_ = 0;
};
