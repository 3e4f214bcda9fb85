// The flash models and the SPI controller as the applet's drivers use them.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/periph/NorFlash.h"
#include "tests/sim/periph/SpiController.h"
#include "tests/sim/periph/SpiNorFlash.h"
#include "tests/sim/periph/Udp.h"

namespace {

using sim::NorFlash;
using sim::SpiController;
using sim::SpiNorFlash;

constexpr uint32_t kNor = NorFlash::kBase;
constexpr uint32_t kBlock = NorFlash::kBlockSize;

class Nor : public ::testing::Test {
protected:
    void cmd(uint32_t offset, uint16_t value) { nor.write(kNor + offset, 2, value); }
    uint16_t rd(uint32_t offset) { return uint16_t(nor.read(kNor + offset, 2)); }

    // The driver's buffered write of 16 half-words at offset; returns the status.
    uint16_t bufferedWrite(uint32_t offset, uint16_t value)
    {
        cmd(offset, 0xE8);
        EXPECT_EQ(NorFlash::kReady, rd(0) & NorFlash::kReady);
        cmd(offset, 0x0F);
        for (uint32_t i = 0; i < 16; ++i)
            cmd(offset + 2 * i, value);
        cmd(offset, 0xD0);
        return rd(0);
    }

    NorFlash nor;
};

TEST_F(Nor, IdentifierShowsLockConfigurationPerBlock)
{
    nor.setLocked(7, true);
    cmd(0, 0x90);
    EXPECT_EQ(NorFlash::kManufacturerId, rd(0));
    EXPECT_EQ(NorFlash::kDeviceId, rd(2));
    EXPECT_EQ(1, rd(7 * kBlock + 4));
    EXPECT_EQ(0, rd(8 * kBlock + 4));
    cmd(0, 0xFF);
    EXPECT_EQ(0xFFFFFFFFu, nor.read(kNor + 7 * kBlock + 4, 4));
}

TEST_F(Nor, EraseWriteLockAndUnlockAll)
{
    nor.load(kBlock, std::vector<uint8_t>(kBlock, 0x5A));
    cmd(kBlock, 0x20);
    cmd(kBlock, 0xD0);
    EXPECT_EQ(0x80, rd(0));
    cmd(0, 0x50);
    EXPECT_EQ(0x80, bufferedWrite(kBlock + 32, 0x1234));
    cmd(kBlock, 0x60);
    cmd(kBlock, 0x01);
    EXPECT_EQ(0x80, rd(0));
    EXPECT_TRUE(nor.locked(1));
    cmd(0, 0xFF);
    EXPECT_EQ(0xFFFFu, rd(kBlock + 30));
    EXPECT_EQ(0x1234u, rd(kBlock + 32));
    EXPECT_EQ(0x12341234u, nor.read(kNor + kBlock + 60, 4));

    // Locked: erase and write fail with the lock bit; the error stays until cleared.
    cmd(kBlock, 0x20);
    cmd(kBlock, 0xD0);
    EXPECT_EQ(0xA2, rd(0));
    cmd(0, 0x50);
    EXPECT_EQ(0x92, bufferedWrite(kBlock, 0));
    cmd(0, 0x50);
    cmd(0, 0x60);
    cmd(0, 0xD0);
    EXPECT_EQ(0x80, rd(0));
    EXPECT_FALSE(nor.locked(1));
}

TEST_F(Nor, ProgrammingOnlyClearsBitsAndFaultsAreInjected)
{
    EXPECT_EQ(0x80, bufferedWrite(0, 0xF0F0));
    cmd(0, 0x50);
    EXPECT_EQ(0x80, bufferedWrite(0, 0x0FFF));
    cmd(0, 0xFF);
    EXPECT_EQ(0x00F0, rd(0));

    nor.failErase(3, NorFlash::kEraseError);
    cmd(3 * kBlock, 0x20);
    cmd(3 * kBlock, 0xD0);
    EXPECT_EQ(0xA0, rd(0));
    cmd(0, 0x50);
    cmd(3 * kBlock, 0x20);
    cmd(3 * kBlock, 0x00); // no confirm
    EXPECT_EQ(0xB0, rd(0));
}

// The SPI controller's byte exchange as the applet's transfer loop does it.
class Spi : public ::testing::Test {
protected:
    Spi() : spi("SPI", kBase, flash)
    {
        spi.write32(kBase + SpiController::CR, SpiController::kCrEnable);
    }

    std::vector<uint8_t> transfer(const std::vector<uint8_t>& tx, size_t rxLen)
    {
        std::vector<uint8_t> rx;
        const size_t total = tx.size() + rxLen;
        size_t sent = 0, received = 0;
        spi.setChipSelect(true);
        while (received < total) {
            const uint32_t sr = spi.read32(kBase + SpiController::SR);
            EXPECT_EQ(0u, sr & SpiController::kSrOverrun);
            if ((sr & SpiController::kSrTdre) && sent < total)
                spi.write32(kBase + SpiController::TDR, sent < tx.size() ? tx[sent] : 0xFF), ++sent;
            if (sr & SpiController::kSrRdrf) {
                const uint8_t b = uint8_t(spi.read32(kBase + SpiController::RDR));
                if (received++ >= tx.size())
                    rx.push_back(b);
            }
        }
        EXPECT_NE(0u, spi.read32(kBase + SpiController::SR) & SpiController::kSrTxEmpty);
        spi.setChipSelect(false);
        return rx;
    }

    uint8_t status() { return transfer({0x05}, 1)[0]; }

    static constexpr uint32_t kBase = 0xFFFC8000;
    SpiNorFlash flash;
    SpiController spi;
};

TEST_F(Spi, PageProgramAndsAndWrapsInsideItsPage)
{
    flash.load(0x1000, std::vector<uint8_t>(256, 0x0F));
    // From the page's last two bytes on.
    const std::vector<uint8_t> cmd = {0x02, 0x00, 0x10, 0xFE, 0x3C, 0x3C, 0xAA};
    transfer(cmd, 0); // not write-enabled: ignored
    EXPECT_EQ(0x0F, flash.contents()[0x10FE]);
    transfer({0x06}, 0);
    EXPECT_EQ(0x02, status());
    transfer(cmd, 0);
    EXPECT_EQ(0x0C, flash.contents()[0x10FE]);
    EXPECT_EQ(0x0C, flash.contents()[0x10FF]);
    EXPECT_EQ(0x0A, flash.contents()[0x1000]); // wrapped to the page's start
    EXPECT_EQ(0xFF, flash.contents()[0x1100]);
    EXPECT_EQ(std::vector<uint8_t>({0x0C, 0x0C, 0xFF}), transfer({0x0B, 0x00, 0x10, 0xFE, 0x00}, 3)); // reads run on
    EXPECT_EQ(std::vector<uint8_t>({0x20, 0x20, 0x18}), transfer({0x9F}, 3));
}

TEST_F(Spi, WriteInProgressClearsAfterTheSetReads)
{
    flash.setBusyReads(3);
    transfer({0x06}, 0);
    transfer({0xD8, 0x01, 0x00, 0x00}, 0);
    EXPECT_EQ(1u, flash.sectorErases());
    EXPECT_EQ(0x01, status());
    EXPECT_EQ(0x01, status());
    transfer({0x06}, 0); // ignored while busy
    EXPECT_EQ(0x01, status());
    EXPECT_EQ(0x00, status());

    flash.setBusyReads(SpiNorFlash::kNeverReady);
    transfer({0x06}, 0);
    transfer({0xD8, 0x02, 0x00, 0x00}, 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0x01, status());
}

// A USB IN packet goes out once TXPKTRDY has been seen set.
TEST(UdpEndpoint2, PacketHandshake)
{
    sim::Udp udp(true, nullptr);
    const uint32_t csr = sim::Udp::kBase + sim::Udp::CSR2;
    EXPECT_EQ(sim::Udp::kGlbStatConfigured, udp.read32(sim::Udp::kBase + sim::Udp::GLB_STAT));
    for (char c : std::string("OK 1\r\n"))
        udp.write32(sim::Udp::kBase + sim::Udp::FDR2, uint8_t(c));
    udp.write32(csr, sim::Udp::kCsrTxPktRdy | 0x4F);
    EXPECT_EQ("", udp.sent().text());
    EXPECT_EQ(sim::Udp::kCsrTxPktRdy, udp.read32(csr) & sim::Udp::kCsrTxPktRdy);
    EXPECT_EQ("OK 1\r\n", udp.sent().text());
    EXPECT_EQ(sim::Udp::kCsrTxComp, udp.read32(csr));
    udp.write32(csr, 0x4E);
    EXPECT_EQ(0u, udp.read32(csr));
}

} // namespace
