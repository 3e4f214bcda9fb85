// Writes the seed corpora of fuzz_value_reply and fuzz_report_lines into
// DIR/value_reply and DIR/report_lines: well-formed exchanges and report runs
// for the fuzzer to bend.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes in binary mode and returns false if the file cannot be opened, if fewer bytes are written
// than given, or if closing fails. The file is closed even after a short write.
bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes)
{
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// Mode byte, plan, device bytes (see fuzz_value_reply.cpp).
std::string valueSeed(uint8_t mode, const std::string& plan, const std::string& bytes)
{
    // The plan length goes in as a raw char and fuzz_value_reply keeps only its low 4 bits, so
    // plans must stay under 16 bytes; "\x05\x00" gives length byte 2.
    return std::string(1, char(mode)) + char(plan.size()) + plan + bytes;
}

// Header byte, rows, plan, applet bytes (see fuzz_report_lines.cpp).
std::string reportSeed(bool spi, const std::vector<std::pair<uint8_t, uint8_t>>& rows, const std::string& lines)
{
    // Bit 0 holds spi and the row count sits from bit 2 up, so two rows give 0x08.
    std::string s(1, char((spi ? 1 : 0) | rows.size() << 2));
    for (const auto& r : rows)
        s += std::string{char(r.first), char(r.second)};
    s += char(2);
    s += std::string{char(7), char(40)};
    return s + lines;
}

// Adds one "OK" line for each block from first to first + count - 1; okLines(110, 1) gives "OK
// 0000006e\r\n".
std::string okLines(unsigned first, unsigned count)
{
    std::string s;
    char line[32];
    for (unsigned b = first; b < first + count; ++b) {
        snprintf(line, sizeof line, "OK %08x\r\n", b);
        s += line;
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make-link-seeds DIR\n");
        return 1;
    }
    const std::string root = argv[1];
    const std::string values = root + "/value_reply";
    const std::string reports = root + "/report_lines";
    // These results are not checked; a directory that was not made shows up as a failing writeSeed
    // below.
    mkdir(root.c_str(), 0755);
    mkdir(values.c_str(), 0755);
    mkdir(reports.c_str(), 0755);

    const std::string prompt = "\n\r>";
    const std::string usbProbe = std::string(128, '\x5a') + prompt;
    const std::string version = "v1.0 Dec 12 2026 12:00:00";
    // These are the replies detection reads, in the order the link test queues them: the reply to
    // "#", the reply to "V#", then the 128 probe bytes with their prompt.
    const std::string detectUsb = prompt + version + prompt + usbProbe;
    const std::string detectEcho = "\n\r" + prompt + "\n\r\n\r" + version + prompt + "\n\r" + usbProbe;
    bool ok = true;
    ok &= writeSeed(values, "word", valueSeed(0, "", "0x019905a1" + prompt));
    ok &= writeSeed(values, "half", valueSeed(1, "\x02", "0x1234" + prompt));
    ok &= writeSeed(values, "byte", valueSeed(2, "", "0xff" + prompt));
    ok &= writeSeed(values, "version", valueSeed(3, "\x05\x00", version + prompt));
    ok &= writeSeed(values, "sync", valueSeed(4, "", prompt));
    ok &= writeSeed(values, "write", valueSeed(5, "", prompt));
    ok &= writeSeed(values, "line", valueSeed(6, "", "OK 00000002\r\n"));
    // The device bytes are 2, 0x78, 0x56, 0x34, 0x12. Since 2 % 3 = 2, they pick 2 << 2 = 8
    // digits, and the other four bytes read little-endian give 0x12345678.
    ok &= writeSeed(values, "roundtrip", valueSeed(7, "\x01", "\x02\x78\x56\x34\x12"));
    ok &= writeSeed(values, "detect_usb_word", valueSeed(0x08, "", detectUsb + "0x00000010" + prompt));
    ok &= writeSeed(values, "detect_echo_word", valueSeed(0x08, "", detectEcho + "\n\r0x00000010" + prompt));
    // Mode 0x10 reads a word and hangs up when the bytes run out, before any prompt has come.
    ok &= writeSeed(values, "hang_up", valueSeed(0x10, "", "0x0000"));

    ok &= writeSeed(reports, "nor_success", reportSeed(false, {{0, 2}, {110, 1}}, okLines(0, 2) + okLines(110, 1) + "SUCCESS\r\n"));
    ok &= writeSeed(reports, "spi_progress",
                    reportSeed(true, {{4, 3}}, "flash 00000004\r\n" + okLines(4, 3) + "success\r\n"));
    ok &= writeSeed(reports, "err_failed",
                    reportSeed(false, {{2, 2}}, okLines(2, 1) + "ERR crc 00000001\r\nERR write 00000003\r\nFAILED\r\n"));
    // The third OK names block 0x80, which lies outside the row {0, 3}.
    ok &= writeSeed(reports, "unreported", reportSeed(false, {{0, 3}}, okLines(0, 2) + "OK 00000080\r\nSUCCESS\r\n"));
    ok &= writeSeed(reports, "silent", reportSeed(false, {{0, 1}}, "garbage\r\n"));
    if (!ok) {
        fprintf(stderr, "make-link-seeds: cannot write the seeds under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
