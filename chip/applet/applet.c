/* Device-side flash applet: checks the CRC-32 of every partition that the recovery tool left in
 * SDRAM, then erases and programs the unit's parallel NOR or SPI NOR flash block by block and
 * reports each step as a text line over USB or the debug UART. One source for three chips, chosen
 * by APPLET_CHIP_AT91, APPLET_CHIP_SAMA5D2 or APPLET_CHIP_SAMA5D3; everything is polled. */
#include "chip/applet/applet.h"

#include <stddef.h>

#ifndef APPLET_LOAD_ADDRESS
#error "APPLET_LOAD_ADDRESS must be defined"
#endif

/* ---- Bounds of the device waits (polls of a status register) ---- */

/* NOR status polls until ready: block erase takes up to 5 s, one poll at least 120 ns. */
#define NOR_READY_POLLS 50000000u
/* Write-to-buffer requests until the NOR write buffer is available. */
#define NOR_BUFFER_POLLS 1000000u
/* SPI flash status reads until write-in-progress clears. */
#define SPI_WAIT_READY_READS 10000000u
/* SPI_SR reads without a byte moving, and until the transmitter is empty. */
#define SPI_CONTROLLER_POLLS 1000000u
/* Debug UART status reads per character until the transmitter is ready. */
#define UART_TX_POLLS 1000000u
/* USB status reads per wait until the controller has taken or sent a packet. */
#define USB_TX_POLLS 20000000u
/* Bytes of a damaged entry shown after a CRC failure: at 115200 baud a whole
   16 MiB entry would take two hours to dump; 4 KiB takes about two seconds. */
#define CRC_DUMP_MAX_BYTES 4096u

/* ---- Bus access ---- */

#ifdef APPLET_HOST
#define rd32 applet_host_read32
#define rd16 applet_host_read16
#define rd8 applet_host_read8
#define wr32 applet_host_write32
#define wr16 applet_host_write16
#define wr8 applet_host_write8
/* On the host, device addresses are translated into the host's buffer; on the target, the address
   is used directly. */
static void *mem_ptr(uint32_t address) { return applet_host_mem(address); }
#else
/* Every access is a volatile dereference, so each status poll really reads the register again
   instead of reusing an earlier value. */
static inline uint32_t rd32(uint32_t a) { return *(volatile uint32_t *)(uintptr_t)a; }
static inline uint16_t rd16(uint32_t a) { return *(volatile uint16_t *)(uintptr_t)a; }
static inline uint8_t rd8(uint32_t a) { return *(volatile uint8_t *)(uintptr_t)a; }
static inline void wr32(uint32_t a, uint32_t v) { *(volatile uint32_t *)(uintptr_t)a = v; }
static inline void wr16(uint32_t a, uint16_t v) { *(volatile uint16_t *)(uintptr_t)a = v; }
static inline void wr8(uint32_t a, uint8_t v) { *(volatile uint8_t *)(uintptr_t)a = v; }
static inline void *mem_ptr(uint32_t address) { return (void *)(uintptr_t)address; }
#endif

/* ---- Chip peripherals ---- */

#if defined(APPLET_CHIP_AT91)
/* AT91SAM9G20 */
#define DBGU_SR 0xFFFFF214u
#define DBGU_THR 0xFFFFF21Cu
#define CONSOLE_SR DBGU_SR
#define CONSOLE_THR DBGU_THR
#define UDP_GLB_STAT 0xFFFA4004u
#define UDP_CSR2 0xFFFA4038u
#define UDP_FDR2 0xFFFA4058u
#define SPI_BASE 0xFFFC8000u
#define PIOA_PER 0xFFFFF400u
#define PIOA_PDR 0xFFFFF404u
#define PIOA_OER 0xFFFFF410u
#define PIOA_SODR 0xFFFFF430u
#define PIOA_CODR 0xFFFFF434u
#define PMC_PCER 0xFFFFFC10u
/* The chip select is a plain GPIO driven by spi_select and spi_deselect, so it stays low across a
   whole command and its data, not just one byte. */
#define SPI_CS_PIN (1u << 3) /* PA3 */
#elif defined(APPLET_CHIP_SAMA5D2)
/* SAMA5D2: the ROM monitor's console is UART1 (PD2/PD3, I/O set 1). */
#define UART1_SR 0xF8020014u
#define UART1_THR 0xF802001Cu
#define CONSOLE_SR UART1_SR
#define CONSOLE_THR UART1_THR
#define UDPHS_BASE 0xFC02C000u
#define SPI_BASE 0xFC000000u
#define PIO_MSKR2 0xFC038080u
#define PIO_CFGR2 0xFC038084u
#define PIO_SODR2 0xFC038090u
#define PIO_CODR2 0xFC038094u
#define PMC_PCER1 0xF0014100u
#define SPI_CS_PIN (1u << 4) /* PC4 */
#elif defined(APPLET_CHIP_SAMA5D3)
/* SAMA5D3: the ROM monitor's console is the debug unit. */
#define DBGU_SR 0xFFFFEE14u
#define DBGU_THR 0xFFFFEE1Cu
#define CONSOLE_SR DBGU_SR
#define CONSOLE_THR DBGU_THR
#define UDPHS_BASE 0xF8030000u
#define SPI_BASE 0xF0004000u
#define PIOD_PER 0xFFFFF800u
#define PIOD_PDR 0xFFFFF804u
#define PIOD_OER 0xFFFFF810u
#define PIOD_SODR 0xFFFFF830u
#define PIOD_CODR 0xFFFFF834u
#define PMC_PCER0 0xFFFFFC10u
#define SPI_CS_PIN (1u << 13) /* PD13 */
#else
#error "define APPLET_CHIP_AT91, APPLET_CHIP_SAMA5D2 or APPLET_CHIP_SAMA5D3"
#endif

#define UART_SR_TXRDY 0x02u

#define UDP_GLB_STAT_CONFG 0x02u
#define UDP_CSR_TXCOMP 0x01u
#define UDP_CSR_TXPKTRDY 0x10u
/* Flags cleared by writing 0; written as 1 they keep their state. */
#define UDP_CSR_NO_EFFECT 0x4Fu /* TXCOMP, RX_DATA_BK0, RXSETUP, STALLSENT, RX_DATA_BK1 */
/* usb_puts splits text into packets of at most this size; 150 bytes go out as 64, 64 and 22. */
#define UDP_EP2_SIZE 64u

#ifdef UDPHS_BASE
#define UDPHS_CTRL (UDPHS_BASE + 0x000u)
#define UDPHS_DMAADDRESS2 (UDPHS_BASE + 0x324u)
#define UDPHS_DMACONTROL2 (UDPHS_BASE + 0x328u)
#define UDPHS_DMASTATUS2 (UDPHS_BASE + 0x32Cu)
#define UDPHS_CTRL_DETACH (1u << 9)
#define UDPHS_DMACONTROL_START 0x0Du /* CHANN_ENB, END_TR_EN, END_B_EN */
#define UDPHS_DMASTATUS_CHANN_ENB 0x01u
#endif

#define SPI_CR (SPI_BASE + 0x00u)
#define SPI_MR (SPI_BASE + 0x04u)
#define SPI_RDR (SPI_BASE + 0x08u)
#define SPI_TDR (SPI_BASE + 0x0Cu)
#define SPI_SR (SPI_BASE + 0x10u)
#define SPI_CSR0 (SPI_BASE + 0x30u)
#define SPI_SR_RDRF 0x001u
#define SPI_SR_TDRE 0x002u
#define SPI_SR_OVRES 0x008u
#define SPI_SR_TXEMPTY 0x200u

#define SMC_SETUP0 0xFFFFEC00u
#define SMC_PULSE0 0xFFFFEC04u
#define SMC_CYCLE0 0xFFFFEC08u
#define SMC_MODE0 0xFFFFEC0Cu

#define NOR_STATUS_READY 0x0080u

/* ---- Zeroed variables ---- */

#define LOCK_BITS_COUNT 256u

/* These globals have no initialiser. applet_main sets both modes before run uses them, and
   lockBits is filled by nor_read_lock_bits in NOR mode only. */
uint32_t usbMode;
uint32_t spiMode;
uint8_t lockBits[LOCK_BITS_COUNT];

static const RecoveryData *recovery_data(void)
{
    /* The recovery data is read in place at a fixed offset from the applet's load address; it is
       never copied. */
    return (const RecoveryData *)mem_ptr(APPLET_LOAD_ADDRESS + RECOVERY_DATA_OFFSET);
}

/* ---- Freestanding helpers ---- */

#ifndef APPLET_HOST
void *memcpy(void *dst, const void *src, size_t n)
{
    /* Copies byte by byte with no alignment assumptions. The host build uses its own library
       instead. */
    uint8_t *d = dst;
    const uint8_t *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    uint8_t *d = dst;
    while (n--)
        *d++ = (uint8_t)c;
    return dst;
}
#endif

static const char hex_digits[] = "0123456789abcdef";

/* Counts characters up to the terminator, which is not counted; usb_puts uses it to size packets
   and the DMA transfer. */
static uint32_t text_length(const char *text)
{
    uint32_t n = 0;
    while (text[n])
        n++;
    return n;
}

/* ---- CRC-32 ---- */

static const uint32_t crc32_table[256] = {
    0x00000000u, 0x77073096u, 0xee0e612cu, 0x990951bau, 0x076dc419u, 0x706af48fu,
    0xe963a535u, 0x9e6495a3u, 0x0edb8832u, 0x79dcb8a4u, 0xe0d5e91eu, 0x97d2d988u,
    0x09b64c2bu, 0x7eb17cbdu, 0xe7b82d07u, 0x90bf1d91u, 0x1db71064u, 0x6ab020f2u,
    0xf3b97148u, 0x84be41deu, 0x1adad47du, 0x6ddde4ebu, 0xf4d4b551u, 0x83d385c7u,
    0x136c9856u, 0x646ba8c0u, 0xfd62f97au, 0x8a65c9ecu, 0x14015c4fu, 0x63066cd9u,
    0xfa0f3d63u, 0x8d080df5u, 0x3b6e20c8u, 0x4c69105eu, 0xd56041e4u, 0xa2677172u,
    0x3c03e4d1u, 0x4b04d447u, 0xd20d85fdu, 0xa50ab56bu, 0x35b5a8fau, 0x42b2986cu,
    0xdbbbc9d6u, 0xacbcf940u, 0x32d86ce3u, 0x45df5c75u, 0xdcd60dcfu, 0xabd13d59u,
    0x26d930acu, 0x51de003au, 0xc8d75180u, 0xbfd06116u, 0x21b4f4b5u, 0x56b3c423u,
    0xcfba9599u, 0xb8bda50fu, 0x2802b89eu, 0x5f058808u, 0xc60cd9b2u, 0xb10be924u,
    0x2f6f7c87u, 0x58684c11u, 0xc1611dabu, 0xb6662d3du, 0x76dc4190u, 0x01db7106u,
    0x98d220bcu, 0xefd5102au, 0x71b18589u, 0x06b6b51fu, 0x9fbfe4a5u, 0xe8b8d433u,
    0x7807c9a2u, 0x0f00f934u, 0x9609a88eu, 0xe10e9818u, 0x7f6a0dbbu, 0x086d3d2du,
    0x91646c97u, 0xe6635c01u, 0x6b6b51f4u, 0x1c6c6162u, 0x856530d8u, 0xf262004eu,
    0x6c0695edu, 0x1b01a57bu, 0x8208f4c1u, 0xf50fc457u, 0x65b0d9c6u, 0x12b7e950u,
    0x8bbeb8eau, 0xfcb9887cu, 0x62dd1ddfu, 0x15da2d49u, 0x8cd37cf3u, 0xfbd44c65u,
    0x4db26158u, 0x3ab551ceu, 0xa3bc0074u, 0xd4bb30e2u, 0x4adfa541u, 0x3dd895d7u,
    0xa4d1c46du, 0xd3d6f4fbu, 0x4369e96au, 0x346ed9fcu, 0xad678846u, 0xda60b8d0u,
    0x44042d73u, 0x33031de5u, 0xaa0a4c5fu, 0xdd0d7cc9u, 0x5005713cu, 0x270241aau,
    0xbe0b1010u, 0xc90c2086u, 0x5768b525u, 0x206f85b3u, 0xb966d409u, 0xce61e49fu,
    0x5edef90eu, 0x29d9c998u, 0xb0d09822u, 0xc7d7a8b4u, 0x59b33d17u, 0x2eb40d81u,
    0xb7bd5c3bu, 0xc0ba6cadu, 0xedb88320u, 0x9abfb3b6u, 0x03b6e20cu, 0x74b1d29au,
    0xead54739u, 0x9dd277afu, 0x04db2615u, 0x73dc1683u, 0xe3630b12u, 0x94643b84u,
    0x0d6d6a3eu, 0x7a6a5aa8u, 0xe40ecf0bu, 0x9309ff9du, 0x0a00ae27u, 0x7d079eb1u,
    0xf00f9344u, 0x8708a3d2u, 0x1e01f268u, 0x6906c2feu, 0xf762575du, 0x806567cbu,
    0x196c3671u, 0x6e6b06e7u, 0xfed41b76u, 0x89d32be0u, 0x10da7a5au, 0x67dd4accu,
    0xf9b9df6fu, 0x8ebeeff9u, 0x17b7be43u, 0x60b08ed5u, 0xd6d6a3e8u, 0xa1d1937eu,
    0x38d8c2c4u, 0x4fdff252u, 0xd1bb67f1u, 0xa6bc5767u, 0x3fb506ddu, 0x48b2364bu,
    0xd80d2bdau, 0xaf0a1b4cu, 0x36034af6u, 0x41047a60u, 0xdf60efc3u, 0xa867df55u,
    0x316e8eefu, 0x4669be79u, 0xcb61b38cu, 0xbc66831au, 0x256fd2a0u, 0x5268e236u,
    0xcc0c7795u, 0xbb0b4703u, 0x220216b9u, 0x5505262fu, 0xc5ba3bbeu, 0xb2bd0b28u,
    0x2bb45a92u, 0x5cb36a04u, 0xc2d7ffa7u, 0xb5d0cf31u, 0x2cd99e8bu, 0x5bdeae1du,
    0x9b64c2b0u, 0xec63f226u, 0x756aa39cu, 0x026d930au, 0x9c0906a9u, 0xeb0e363fu,
    0x72076785u, 0x05005713u, 0x95bf4a82u, 0xe2b87a14u, 0x7bb12baeu, 0x0cb61b38u,
    0x92d28e9bu, 0xe5d5be0du, 0x7cdcefb7u, 0x0bdbdf21u, 0x86d3d2d4u, 0xf1d4e242u,
    0x68ddb3f8u, 0x1fda836eu, 0x81be16cdu, 0xf6b9265bu, 0x6fb077e1u, 0x18b74777u,
    0x88085ae6u, 0xff0f6a70u, 0x66063bcau, 0x11010b5cu, 0x8f659effu, 0xf862ae69u,
    0x616bffd3u, 0x166ccf45u, 0xa00ae278u, 0xd70dd2eeu, 0x4e048354u, 0x3903b3c2u,
    0xa7672661u, 0xd06016f7u, 0x4969474du, 0x3e6e77dbu, 0xaed16a4au, 0xd9d65adcu,
    0x40df0b66u, 0x37d83bf0u, 0xa9bcae53u, 0xdebb9ec5u, 0x47b2cf7fu, 0x30b5ffe9u,
    0xbdbdf21cu, 0xcabac28au, 0x53b39330u, 0x24b4a3a6u, 0xbad03605u, 0xcdd70693u,
    0x54de5729u, 0x23d967bfu, 0xb3667a2eu, 0xc4614ab8u, 0x5d681b02u, 0x2a6f2b94u,
    0xb40bbe37u, 0xc30c8ea1u, 0x5a05df1bu, 0x2d02ef8du,
};

uint32_t applet_crc32(uint32_t crc, const uint8_t *data, uint32_t length)
{
    /* This is the table-driven reflected form, one byte per step. The caller supplies the start
       value and does any final inversion, so a running value can be passed back in to continue
       over more data. A length of 0 returns crc unchanged. */
    while (length--)
        crc = crc32_table[(crc ^ *data++) & 0xFFu] ^ (crc >> 8);
    return crc;
}

/* ---- Debug UART ---- */

void dbgu_puts(const char *text)
{
    for (; *text; text++) {
        uint32_t polls = 0;
        /* If one character waits UART_TX_POLLS reads, the rest of the string is dropped without a
           signal, so a dead console cannot stall flashing. */
        while (!(rd8(CONSOLE_SR) & UART_SR_TXRDY)) {
            if (++polls >= UART_TX_POLLS)
                return;
        }
        wr8(CONSOLE_THR, (uint8_t)*text);
    }
}

void dbgu_hexdump(uint32_t address, uint32_t length)
{
    const uint8_t *data = mem_ptr(address);
    /* The longest line is 8 address digits, 2 spaces, 48 hex columns, 3 separators, 16 characters,
       a bar, CR and LF: 80 characters plus the terminator. */
    char line[84];
    uint32_t offset;

    /* Each line covers 16 bytes. A length of 20 gives two lines, and the second pads its twelve
       missing hex columns with spaces so the character column stays aligned. */
    for (offset = 0; offset < length; offset += 16) {
        uint32_t pos = 0;
        uint32_t i;
        int shift;

        for (shift = 28; shift >= 0; shift -= 4)
            line[pos++] = hex_digits[((address + offset) >> shift) & 0xFu];
        line[pos++] = ' ';
        line[pos++] = ' ';
        for (i = 0; i < 16; i++) {
            if (i != 0)
                line[pos++] = ' ';
            /* The extra space before the ninth byte splits each line into two groups of eight. */
            if (i == 8)
                line[pos++] = ' ';
            if (offset + i < length) {
                line[pos++] = hex_digits[data[offset + i] >> 4];
                line[pos++] = hex_digits[data[offset + i] & 0xFu];
            } else {
                line[pos++] = ' ';
                line[pos++] = ' ';
            }
        }
        line[pos++] = ' ';
        line[pos++] = ' ';
        line[pos++] = '|';
        for (i = 0; i < 16 && offset + i < length; i++) {
            uint8_t c = data[offset + i];
            /* Bytes outside printable ASCII show as '.', so control bytes never reach the console. */
            line[pos++] = (c >= 0x20 && c <= 0x7E) ? (char)c : '.';
        }
        line[pos++] = '|';
        line[pos++] = '\r';
        line[pos++] = '\n';
        line[pos] = '\0';
        dbgu_puts(line);
    }
}

/* ---- USB device port ---- */

#if defined(APPLET_CHIP_AT91)
/* Waits until the bits of mask in UDP_CSR2 read as value. */
static int udp_wait_csr(uint32_t mask, uint32_t value)
{
    uint32_t polls;
    /* Returns 0 as soon as the masked bits match value, or -1 after USB_TX_POLLS reads. */
    for (polls = 0; polls < USB_TX_POLLS; polls++) {
        if ((rd32(UDP_CSR2) & mask) == value)
            return 0;
    }
    return -1;
}

int usb_detect(void)
{
    /* USB is chosen only once the host has configured the device; the result of the opening line
       is ignored, so detection still returns 1 if it fails to send. */
    if (!(rd32(UDP_GLB_STAT) & UDP_GLB_STAT_CONFG))
        return 0;
    usb_puts("\n\r");
    return 1;
}

int usb_puts(const char *text)
{
    uint32_t length = text_length(text);
    uint32_t offset = 0;

    while (offset < length) {
        uint32_t n = length - offset;
        uint32_t i;
        if (n > UDP_EP2_SIZE)
            n = UDP_EP2_SIZE;
        /* The FIFO may only be refilled once the previous packet has left it. */
        if (udp_wait_csr(UDP_CSR_TXPKTRDY, 0))
            return -1;
        for (i = 0; i < n; i++)
            wr32(UDP_FDR2, (uint8_t)text[offset + i]);
        /* Writing the write-zero-to-clear flags as 1 keeps their state, while TXPKTRDY is raised
           to hand the packet over. */
        wr32(UDP_CSR2, rd32(UDP_CSR2) | UDP_CSR_NO_EFFECT | UDP_CSR_TXPKTRDY);
        if (udp_wait_csr(UDP_CSR_TXPKTRDY, UDP_CSR_TXPKTRDY))
            return -1;
        if (udp_wait_csr(UDP_CSR_TXCOMP, UDP_CSR_TXCOMP))
            return -1;
        /* Only TXCOMP is written as 0, which acknowledges it; the wait that follows makes sure the
           next packet's completion is not mistaken for this one. */
        wr32(UDP_CSR2, (rd32(UDP_CSR2) | UDP_CSR_NO_EFFECT) & ~UDP_CSR_TXCOMP);
        if (udp_wait_csr(UDP_CSR_TXCOMP, 0))
            return -1;
        offset += n;
    }
    return 0;
}
#else
int usb_detect(void)
{
    /* A set detach bit means the device is not on the bus, so reports go to the console. */
    if (rd32(UDPHS_CTRL) & UDPHS_CTRL_DETACH)
        return 0;
    usb_puts("\n\r");
    return 1;
}

int usb_puts(const char *text)
{
    uint32_t length = text_length(text);
    uint32_t polls;

    /* Empty text returns success without starting the DMA channel. */
    if (length == 0)
        return 0;
    /* The channel reads straight from the caller's text, so that buffer must stay valid until the
       channel stops; applet_report's line lives on the stack. */
    wr32(UDPHS_DMAADDRESS2, (uint32_t)(uintptr_t)text);
    wr32(UDPHS_DMACONTROL2, (length << 16) | UDPHS_DMACONTROL_START);
    for (polls = 0; polls < USB_TX_POLLS; polls++) {
        if (!(rd32(UDPHS_DMASTATUS2) & UDPHS_DMASTATUS_CHANN_ENB))
            return 0;
    }
    /* Stop the channel so that it no longer reads a buffer that is about to go away. */
    wr32(UDPHS_DMACONTROL2, 0);
    return -1;
}
#endif

/* ---- Report lines ---- */

void applet_puts(const char *text)
{
    /* usbMode is fixed once in applet_main, so every report line goes one way. A USB send failure
       is not retried on the console. */
    if (usbMode)
        usb_puts(text);
    else
        dbgu_puts(text);
}

void applet_format_report(char *buf, const char *prefix, uint32_t value)
{
    /* For example, prefix "OK" with value 5 gives "OK 00000005\r\n". An over-long prefix is cut at
       limit, and the hex digits stop there too, so the low-order digits are the first to be lost. */
    const uint32_t limit = APPLET_REPORT_SIZE - 3; /* room for "\r\n" and the terminator */
    uint32_t pos = 0;
    int shift;

    while (pos < limit && prefix[pos]) {
        buf[pos] = prefix[pos];
        pos++;
    }
    if (pos < limit)
        buf[pos++] = ' ';
    for (shift = 28; shift >= 0 && pos < limit; shift -= 4)
        buf[pos++] = hex_digits[(value >> shift) & 0xFu];
    /* There is always room for these three characters, because pos never passes limit above. */
    buf[pos++] = '\r';
    buf[pos++] = '\n';
    buf[pos] = '\0';
}

void applet_report(const char *prefix, uint32_t value)
{
    char line[APPLET_REPORT_SIZE];
    applet_format_report(line, prefix, value);
    applet_puts(line);
}

/* Writes the failure's report line; the caller then ends the run. */
static int report_failure(const char *prefix, uint32_t value)
{
    applet_report(prefix, value);
    return -1;
}

/* ---- Parallel NOR flash ---- */

static uint32_t nor_block_address(uint32_t block)
{
    return NOR_BASE + block * NOR_BLOCK_SIZE;
}

/* Writes the driver's failure text with the status's low byte. */
static int nor_failed(const char *text, uint16_t status)
{
    /* The status's low byte becomes two digits, so an erase status of 0x00B0 prints "Block erase
       failed (status = b0)". These lines go to the debug UART even in USB mode. */
    char tail[6];
    tail[0] = hex_digits[(status >> 4) & 0xFu];
    tail[1] = hex_digits[status & 0xFu];
    tail[2] = ')';
    tail[3] = '\r';
    tail[4] = '\n';
    tail[5] = '\0';
    dbgu_puts(text);
    dbgu_puts(tail);
    return -1;
}

void nor_init_smc(void)
{
    wr32(SMC_SETUP0, 0x02040204u);
    wr32(SMC_PULSE0, 0x0A080A08u);
    wr32(SMC_CYCLE0, 0x00100010u);
    wr32(SMC_MODE0, 0x00011103u);
}

void nor_read_array(void)
{
    /* Returns the flash to reading data; after a command or status mode, reads of the array would
       not return its contents. */
    wr16(NOR_BASE, 0x00FFu);
}

void nor_read_lock_bits(uint8_t *bits)
{
    uint32_t b;
    /* While the flash is in the mode this write selects, the halfword at offset 4 of each block is
       read. Its low byte is stored, and lock_bit treats any nonzero value as locked. */
    wr16(NOR_BASE, 0x0090u);
    for (b = 0; b < NOR_BLOCK_COUNT; b++)
        bits[b] = (uint8_t)rd16(nor_block_address(b) + 4u);
}

/* Returns the status once ready (after clearing it), or the last busy status when the flash never
 * became ready; only 0x0080 means success. */
uint16_t nor_wait_ready(void)
{
    uint16_t status = 0;
    uint32_t polls;
    /* 50,000,000 polls at 120 ns or more each give at least 6 s, which covers a 5 s block erase. */
    for (polls = 0; polls < NOR_READY_POLLS; polls++) {
        status = rd16(NOR_BASE);
        /* Callers succeed only on exactly 0x0080. A status such as 0x00A0 is ready but carries
           another bit, so it is reported as failure "a0". The status is cleared so its bits do not
           carry over into the next operation. */
        if (status & NOR_STATUS_READY) {
            wr16(NOR_BASE, 0x0050u);
            return status;
        }
    }
    /* A timeout returns a status with the ready bit clear, which never equals 0x0080, so every
       caller reports failure. */
    return status;
}

int nor_lock_block(uint32_t block)
{
    uint32_t address = nor_block_address(block);
    uint16_t status;
    wr16(address, 0x0060u);
    wr16(address, 0x0001u);
    status = nor_wait_ready();
    return status == NOR_STATUS_READY ? 0 : nor_failed("Lock failed (status = ", status);
}

int nor_unlock_all(void)
{
    uint16_t status;
    /* A single unlock at NOR_BASE releases every block, which is why nor_program_entry relocks the
       others afterwards. */
    wr16(NOR_BASE, 0x0060u);
    wr16(NOR_BASE, 0x00D0u);
    status = nor_wait_ready();
    return status == NOR_STATUS_READY ? 0 : nor_failed("Unlock failed (status = ", status);
}

int nor_erase_block(uint32_t block)
{
    uint32_t address = nor_block_address(block);
    uint16_t status;
    wr16(address, 0x0020u);
    wr16(address, 0x00D0u);
    status = nor_wait_ready();
    return status == NOR_STATUS_READY ? 0 : nor_failed("Block erase failed (status = ", status);
}

int nor_write_block(uint32_t block, const uint16_t *source)
{
    static const char failed[] = "Buffered write failed (status = ";
    uint32_t k;

    /* The block is written in 32-byte chunks of 16 halfwords; chunk 3 writes bytes 96 to 127 from
       source[48] to source[63]. */
    for (k = 0; k < NOR_BLOCK_SIZE / 32u; k++) {
        uint32_t address = nor_block_address(block) + 32u * k;
        uint16_t status = 0;
        uint32_t polls;
        uint32_t i;

        /* The buffer request is repeated until the status read shows ready, at most
           NOR_BUFFER_POLLS times. */
        for (polls = 0; polls < NOR_BUFFER_POLLS; polls++) {
            wr16(address, 0x00E8u);
            status = rd16(NOR_BASE);
            if (status & NOR_STATUS_READY)
                break;
        }
        if (!(status & NOR_STATUS_READY))
            return nor_failed(failed, status);
        wr16(address, 0x000Fu);
        for (i = 0; i < 16u; i++)
            wr16(address + 2u * i, source[16u * k + i]);
        wr16(address, 0x00D0u);
        status = nor_wait_ready();
        if (status != NOR_STATUS_READY)
            return nor_failed(failed, status);
    }
    return 0;
}

int nor_write_word(uint32_t address, uint16_t value)
{
    uint16_t status;
    wr16(NOR_BASE, 0x0040u);
    wr16(address, value);
    status = nor_wait_ready();
    return status == NOR_STATUS_READY ? 0 : nor_failed("Word write failed (status = ", status);
}

/* ---- SPI NOR flash ---- */

static void spi_select(void)
{
#if defined(APPLET_CHIP_AT91)
    wr32(PIOA_CODR, SPI_CS_PIN);
#elif defined(APPLET_CHIP_SAMA5D2)
    wr32(PIO_CODR2, SPI_CS_PIN);
#else
    wr32(PIOD_CODR, SPI_CS_PIN);
#endif
}

static void spi_deselect(void)
{
#if defined(APPLET_CHIP_AT91)
    wr32(PIOA_SODR, SPI_CS_PIN);
#elif defined(APPLET_CHIP_SAMA5D2)
    wr32(PIO_SODR2, SPI_CS_PIN);
#else
    wr32(PIOD_SODR, SPI_CS_PIN);
#endif
}

void spi_init(void)
{
#if defined(APPLET_CHIP_AT91)
    wr32(PIOA_PDR, 0x07u);       /* PA0-PA2: MISO, MOSI, SPCK */
    wr32(PIOA_PER, SPI_CS_PIN);
    /* The pin is driven high before its output is enabled, so the flash never sees a spurious
       select. */
    wr32(PIOA_SODR, SPI_CS_PIN);
    wr32(PIOA_OER, SPI_CS_PIN);
    wr32(PMC_PCER, 0x1004u);     /* PIOA, SPI0 */
#elif defined(APPLET_CHIP_SAMA5D2)
    wr32(PIO_MSKR2, 0x0Eu);      /* PC1-PC3 */
    wr32(PIO_CFGR2, 0x04u);      /* peripheral function D */
    wr32(PIO_MSKR2, SPI_CS_PIN);
    wr32(PIO_CFGR2, 0x100u);     /* general-purpose output */
    wr32(PMC_PCER1, 0x04u);      /* SPI1 */
#else
    wr32(PIOD_PDR, 0x1C00u);     /* PD10-PD12 */
    wr32(PIOD_PER, SPI_CS_PIN);
    wr32(PIOD_SODR, SPI_CS_PIN);
    wr32(PIOD_OER, SPI_CS_PIN);
    wr32(PMC_PCER0, 0x1000200u); /* PIOD, SPI0 */
#endif
    wr32(SPI_CR, 0x80u);         /* SWRST */
    wr32(SPI_CR, 0x80u);
    wr32(SPI_MR, 0xE0011u);      /* MSTR, MODFDIS, PCS = chip select 0 */
    wr32(SPI_CSR0, 0x1002u);     /* 8 bits, mode 0, SCBR = 16 */
    wr32(SPI_CR, 0x01u);         /* SPIEN */
}

static int spi_controller_timeout(void)
{
    spi_deselect();
    dbgu_puts("Timeout waiting for SPI controller\r\n");
    return -1;
}

/* Full duplex: txLen command bytes, then rxLen data bytes that are sent from rx and replaced by the
 * bytes received meanwhile; the bytes received during the command are dropped. */
int spi_transfer(const uint8_t *tx, uint32_t txLen, uint8_t *rx, uint32_t rxLen)
{
    /* With rxLen 0, rx is never touched and may be NULL. With data, rx is both source and
       destination, so after spi_page_program that SDRAM page holds the bytes that came back from
       the flash, not the image; check_pass therefore has to run first. */
    const uint32_t total = txLen + rxLen;
    uint32_t sent = 0;
    uint32_t received = 0;
    uint32_t idle = 0;
    uint32_t polls;

    spi_select();
    while (received < total) {
        uint32_t sr = rd32(SPI_SR);
        int moved = 0;
        if (sr & SPI_SR_OVRES) {
            dbgu_puts("Overrun error\r\n");
            return -1;
        }
        /* A byte is written only when the transmit register is empty, and the loop ends only when
           all total bytes have been received. */
        if ((sr & SPI_SR_TDRE) && sent < total) {
            wr32(SPI_TDR, sent < txLen ? tx[sent] : rx[sent - txLen]);
            sent++;
            moved = 1;
        }
        if (sr & SPI_SR_RDRF) {
            uint8_t byte = (uint8_t)rd32(SPI_RDR);
            if (received >= txLen)
                rx[received - txLen] = byte;
            received++;
            moved = 1;
        }
        /* The idle count restarts whenever a byte moves, so a long transfer is bounded only by
           SPI_CONTROLLER_POLLS reads in a row without progress. */
        if (moved)
            idle = 0;
        else if (++idle >= SPI_CONTROLLER_POLLS)
            return spi_controller_timeout();
    }
    /* Waiting for TXEMPTY lets the last bit leave before the chip select rises. */
    for (polls = 0; !(rd32(SPI_SR) & SPI_SR_TXEMPTY); polls++) {
        if (polls >= SPI_CONTROLLER_POLLS)
            return spi_controller_timeout();
    }
    spi_deselect();
    return 0;
}

static void spi_address(uint8_t *cmd, uint8_t opcode, uint32_t address)
{
    /* The address goes out as three bytes, most significant first: 0x012345 becomes 01 23 45, and
       bits above 23 are dropped. */
    cmd[0] = opcode;
    cmd[1] = (uint8_t)(address >> 16);
    cmd[2] = (uint8_t)(address >> 8);
    cmd[3] = (uint8_t)address;
}

int spi_write_enable(void)
{
    static const uint8_t cmd[1] = {0x06};
    return spi_transfer(cmd, 1, NULL, 0);
}

int spi_read_status(uint8_t *status)
{
    static const uint8_t cmd[1] = {0x05};
    return spi_transfer(cmd, 1, status, 1);
}

int spi_wait_ready(void)
{
    /* Starting one above the bound and pre-decrementing gives exactly SPI_WAIT_READY_READS status
       reads before the timeout. */
    uint32_t remaining = SPI_WAIT_READY_READS + 1u;
    uint8_t status = 0;

    while (--remaining != 0) {
        if (spi_read_status(&status))
            return -1;
        if (!(status & 0x01u))
            return 0;
    }
    dbgu_puts("Timeout waiting for !WIP\r\n");
    return -1;
}

int spi_sector_erase(uint32_t address)
{
    uint8_t cmd[4];
    spi_address(cmd, 0xD8, address);
    return spi_transfer(cmd, 4, NULL, 0);
}

int spi_page_program(uint32_t address, uint8_t *buffer, uint32_t length)
{
    uint8_t cmd[4];
    spi_address(cmd, 0x02, address);
    return spi_transfer(cmd, 4, buffer, length);
}

int spi_fast_read(uint32_t address, uint8_t *buffer, uint32_t length)
{
    uint8_t cmd[5];
    spi_address(cmd, 0x0B, address);
    /* This extra command byte sits between the address and the data. The byte received during it
       is dropped like the rest of the command. */
    cmd[4] = 0x00; /* dummy */
    return spi_transfer(cmd, 5, buffer, length);
}

int spi_read_id(uint8_t *buffer)
{
    static const uint8_t cmd[1] = {0x9F};
    return spi_transfer(cmd, 1, buffer, 3);
}

/* ---- Passes ---- */

static uint32_t entry_count(const RecoveryData *rd)
{
    uint32_t n = 0;
    /* Entries are contiguous, and the first zero size ends the list: sizes 4, 8, 0, 16 count as 2
       entries. */
    while (n < RECOVERY_DATA_ENTRIES && rd->entries[n].size != 0)
        n++;
    return n;
}

static int lock_bit(uint32_t block)
{
    /* Blocks at or beyond LOCK_BITS_COUNT are treated as unlocked. */
    return block < LOCK_BITS_COUNT && lockBits[block] != 0;
}

static int check_pass(const RecoveryData *rd)
{
    uint32_t count = entry_count(rd);
    uint32_t i;

    for (i = 0; i < count; i++) {
        const RecoveryDataEntry *e = &rd->entries[i];
        /* Entries without data are skipped, since they are only erased and have nothing in SDRAM
           to check. */
        if (e->dataAddress == RECOVERY_NO_DATA)
            continue;
        /* Starting at all ones and inverting the result gives the usual CRC-32. A mismatch reports
           the entry index and dumps at most 4 KiB from the entry's start. */
        if (~applet_crc32(0xFFFFFFFFu, mem_ptr(e->dataAddress), e->size) != e->crc) {
            applet_report("ERR crc", i);
            dbgu_hexdump(e->dataAddress, e->size < CRC_DUMP_MAX_BYTES ? e->size : CRC_DUMP_MAX_BYTES);
            return -1;
        }
    }
    return 0;
}

static int nor_verify_block(uint32_t block, const uint32_t *source)
{
    uint32_t address = nor_block_address(block);
    uint32_t i;
    /* Reads through rd32 compare 32-bit words, so this must follow nor_read_array. */
    for (i = 0; i < NOR_BLOCK_SIZE / 4u; i++) {
        if (rd32(address + 4u * i) != source[i])
            return -1;
    }
    return 0;
}

static int nor_program_entry(const RecoveryData *rd, uint32_t index)
{
    const RecoveryDataEntry *e = &rd->entries[index];
    /* Blocks are found by integer division: an offset of 3.5 blocks with a size of 2.5 blocks
       covers blocks 3 and 4. */
    const uint32_t first = e->flashOffset / NOR_BLOCK_SIZE;
    const uint32_t end = first + e->size / NOR_BLOCK_SIZE;
    const int hasData = e->dataAddress != RECOVERY_NO_DATA;
    const uint8_t *source = hasData ? mem_ptr(e->dataAddress) : NULL;
    int locked = 0;
    uint32_t b;

    for (b = first; b < end; b++)
        locked |= lock_bit(b);
    if (locked) {
        /* The scan is capped both by the block count in the recovery data and by LOCK_BITS_COUNT. */
        uint32_t scan = rd->eraseBlockCount;
        if (scan > LOCK_BITS_COUNT)
            scan = LOCK_BITS_COUNT;
        if (nor_unlock_all())
            return report_failure("ERR unlock", index);
        for (b = 0; b < scan; b++) {
            /* Blocks of this entry are left unlocked for erasing and writing, and get their locks
               back one at a time at the lock step below. */
            if ((b < first || b >= end) && lockBits[b] && nor_lock_block(b))
                return report_failure("ERR unlock", index);
        }
    }

    for (b = first; b < end; b++) {
        if (nor_erase_block(b))
            return report_failure("ERR erase", b);
        if (hasData && nor_write_block(b, (const uint16_t *)source))
            return report_failure("ERR write", b);
        if (lock_bit(b) && nor_lock_block(b))
            return report_failure("ERR lock", b);
        /* Locking leaves the flash out of read mode, so it is switched back before verifying. */
        nor_read_array();
        if (hasData && nor_verify_block(b, (const uint32_t *)source))
            return report_failure("ERR verify", b);
        applet_report("OK", b);
        if (hasData)
            source += NOR_BLOCK_SIZE;
    }
    return 0;
}

static int spi_program_entry(const RecoveryDataEntry *e)
{
    const uint32_t first = e->flashOffset / SPI_SECTOR_SIZE;
    const uint32_t end = first + e->size / SPI_SECTOR_SIZE;
    const int hasData = e->dataAddress != RECOVERY_NO_DATA;
    uint32_t s;

    for (s = first; s < end; s++) {
        const uint32_t sector = s * SPI_SECTOR_SIZE;
        applet_report("flash", s);
        /* Write enable is sent again before the erase and before every page program; the chain
           stops at the first failure, and the report carries the sector index. */
        if (spi_write_enable() || spi_sector_erase(sector) || spi_wait_ready())
            return report_failure("ERR erase", s);
        if (hasData) {
            /* The data offset is counted from the entry's first sector, so sector first + 2 reads
               two sectors into the image. */
            uint8_t *source = mem_ptr(e->dataAddress + (s - first) * SPI_SECTOR_SIZE);
            uint32_t p;
            for (p = 0; p < SPI_SECTOR_SIZE / SPI_PAGE_SIZE; p++) {
                if (spi_write_enable() ||
                    spi_page_program(sector + p * SPI_PAGE_SIZE, source + p * SPI_PAGE_SIZE,
                                     SPI_PAGE_SIZE) ||
                    spi_wait_ready())
                    return report_failure("ERR write", s);
            }
        }
        applet_report("OK", s);
    }
    return 0;
}

static int program_pass(const RecoveryData *rd)
{
    uint32_t count = entry_count(rd);
    uint32_t i;

    for (i = 0; i < count; i++) {
        /* The mode is chosen once for the whole run. The first failing entry stops the pass, and
           later entries stay untouched. */
        int failed = spiMode ? spi_program_entry(&rd->entries[i]) : nor_program_entry(rd, i);
        if (failed)
            return -1;
    }
    return 0;
}

static int readback_pass(const RecoveryData *rd)
{
    uint32_t count = entry_count(rd);
    uint32_t i;

    for (i = 0; i < count; i++) {
        const RecoveryDataEntry *e = &rd->entries[i];
        const uint32_t first = e->flashOffset / SPI_SECTOR_SIZE;
        uint32_t k;
        if (e->dataAddress == RECOVERY_NO_DATA)
            continue;
        for (k = 0; k < e->size / SPI_SECTOR_SIZE; k++) {
            const uint32_t destination = e->dataAddress + k * SPI_SECTOR_SIZE;
            /* Readback overwrites the entry's SDRAM image with the flash contents; each sector
               reports its SDRAM address, then "OK" with the sector index. */
            applet_report("read", destination);
            if (spi_fast_read(e->flashOffset + k * SPI_SECTOR_SIZE, mem_ptr(destination),
                              SPI_SECTOR_SIZE))
                return report_failure("ERR read", first + k);
            applet_report("OK", first + k);
        }
    }
    return 0;
}

static int run(const RecoveryData *rd)
{
    if (spiMode) {
        spi_init();
    } else {
        nor_init_smc();
        /* Lock bits are read before anything is programmed, so they record the flash's state at
           the start of the run. */
        nor_read_lock_bits(lockBits);
    }
    if (rd->flags & RECOVERY_FLAG_PROGRAM) {
        /* All CRCs are checked before the first erase, so a damaged image leaves the flash
           untouched. */
        if (check_pass(rd) || program_pass(rd))
            return -1;
    }
    /* Readback runs only in SPI mode; in NOR mode the flag has no effect. */
    if (spiMode && (rd->flags & RECOVERY_FLAG_READBACK)) {
        if (readback_pass(rd))
            return -1;
    }
    return 0;
}

int applet_main(void)
{
    const RecoveryData *rd = recovery_data();

    /* Detection has to come before any output, because applet_puts depends on usbMode. */
    usbMode = (uint32_t)usb_detect();
    spiMode = rd->flags & RECOVERY_FLAG_SPI;
    /* The outcome exists only as this final line; applet_main returns 0 either way. */
    applet_puts(run(rd) ? "FAILED\r\n" : "SUCCESS\r\n");
    return 0;
}
