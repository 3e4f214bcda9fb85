/* Device-side flash applet: the parameter block it reads and its routines.
 * Built bare-metal for the units' ARM core; with APPLET_HOST the same source builds on the host with
 * register and memory access routed through the applet_host_* hooks, for unit tests. */
#ifndef ZR_CHIP_APPLET_APPLET_H
#define ZR_CHIP_APPLET_APPLET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter block, written by the host at the load address + RECOVERY_DATA_OFFSET; little-endian. */
#define RECOVERY_DATA_OFFSET 0x3F00u
#define RECOVERY_DATA_ENTRIES 8u
#define RECOVERY_NO_DATA 0xFFFFFFFFu /* dataAddress of an erase-only entry */

#define RECOVERY_FLAG_SPI 0x1u       /* SPI NOR flash; clear: parallel NOR */
#define RECOVERY_FLAG_PROGRAM 0x2u   /* run the check and program passes */
#define RECOVERY_FLAG_READBACK 0x4u  /* run the SPI read-back pass */

typedef struct RecoveryDataEntry {
    uint32_t dataAddress;
    uint32_t flashOffset;
    uint32_t size;
    uint32_t crc;
} RecoveryDataEntry;

typedef struct RecoveryData {
    uint32_t flags;
    uint32_t eraseBlockSize;
    uint32_t eraseBlockCount;
    uint32_t reserved;
    RecoveryDataEntry entries[RECOVERY_DATA_ENTRIES];
    uint32_t unused[28];
} RecoveryData;

#ifdef __cplusplus
static_assert(sizeof(RecoveryDataEntry) == 16, "RecoveryDataEntry is four words");
static_assert(sizeof(RecoveryData) == 256, "RecoveryData is 256 bytes");
#else
_Static_assert(sizeof(RecoveryDataEntry) == 16, "RecoveryDataEntry is four words");
_Static_assert(sizeof(RecoveryData) == 256, "RecoveryData is 256 bytes");
#endif

/* Flash geometry fixed in the applet. */
#define NOR_BASE 0x10000000u
#define NOR_BLOCK_SIZE 0x20000u
#define NOR_BLOCK_COUNT 128u
#define SPI_SECTOR_SIZE 0x10000u
#define SPI_PAGE_SIZE 256u

#define APPLET_REPORT_SIZE 64u /* bound of one report line, terminator included */

int applet_main(void);
void applet_report(const char *prefix, uint32_t value);
void applet_format_report(char *buf, const char *prefix, uint32_t value);
void applet_puts(const char *text);
uint32_t applet_crc32(uint32_t crc, const uint8_t *data, uint32_t length);

int usb_detect(void);
int usb_puts(const char *text);
void dbgu_puts(const char *text);
void dbgu_hexdump(uint32_t address, uint32_t length);

void nor_init_smc(void);
void nor_read_array(void);
void nor_read_lock_bits(uint8_t *lockBits);
uint16_t nor_wait_ready(void);
int nor_lock_block(uint32_t block);
int nor_unlock_all(void);
int nor_erase_block(uint32_t block);
int nor_write_block(uint32_t block, const uint16_t *source);
int nor_write_word(uint32_t address, uint16_t value);

void spi_init(void);
int spi_transfer(const uint8_t *tx, uint32_t txLen, uint8_t *rx, uint32_t rxLen);
int spi_write_enable(void);
int spi_read_status(uint8_t *status);
int spi_wait_ready(void);
int spi_sector_erase(uint32_t address);
int spi_page_program(uint32_t address, uint8_t *buffer, uint32_t length);
int spi_fast_read(uint32_t address, uint8_t *buffer, uint32_t length);
int spi_read_id(uint8_t *buffer);

#ifdef APPLET_HOST
/* Supplied by the host test: device bus accesses and the translation of device memory addresses
 * (SDRAM, parameter block) to host memory. */
uint32_t applet_host_read32(uint32_t address);
uint16_t applet_host_read16(uint32_t address);
uint8_t applet_host_read8(uint32_t address);
void applet_host_write32(uint32_t address, uint32_t value);
void applet_host_write16(uint32_t address, uint16_t value);
void applet_host_write8(uint32_t address, uint8_t value);
void *applet_host_mem(uint32_t address);
#endif

#ifdef __cplusplus
}
#endif

#endif
