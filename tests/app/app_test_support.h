// Helpers of the application tests: a capture of the log records, standard
// input fed from a text, and a builder of bundle partitions.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/partition_jobs.h"
#include "base/diag_api.h"
#include "firmware/api.h"

namespace apptest {

// Empties the job table and frees the rows' copies, which the tool itself keeps
// until the process ends.
inline void clearJobs()
{
    for (PartitionJob& j : g_jobs) {
        free(j.data);
        j = PartitionJob{};
    }
    g_job_count = 0;
}

// Log records of the application while it lives (context 0 at trace level,
// nothing on the console), with the prefix fields of verboseFlags.
class LogCapture {
public:
    explicit LogCapture(uint32_t verboseFlags = 0)
    {
        records().clear();
        zr_diag_get_verbose_flags(&savedFlags_);
        zr_diag_set_verbose_flags(verboseFlags, ~verboseFlags);
        zr_diag_set_console_loglevel(DIAG_LOG_NONE);
        zr_diag_set_loglevel(DIAG_CTX_FLASHREVIVER, DIAG_LOG_TRC);
        zr_diag_register_hook(&LogCapture::hook);
    }
    ~LogCapture()
    {
        zr_diag_unregister_hook();
        zr_diag_set_loglevel(DIAG_CTX_FLASHREVIVER, DIAG_LOG_WRN);
        zr_diag_set_verbose_flags(savedFlags_, ~savedFlags_);
    }
    bool contains(uint32_t level, const std::string& text) const
    {
        for (const auto& r : records())
            if (r.first == level && r.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& r : records())
            n += r.second.find(text) != std::string::npos;
        return n;
    }

private:
    static std::vector<std::pair<uint32_t, std::string>>& records()
    {
        static std::vector<std::pair<uint32_t, std::string>> r;
        return r;
    }
    static void hook(uint32_t level, const char* text) { records().emplace_back(level, text); }
    uint32_t savedFlags_ = 0;
};

// Standard input reads text until the object goes.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& text)
    {
        snprintf(path, sizeof path, "/tmp/app_test_stdin_XXXXXX");
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
        close(fd);
        EXPECT_NE(nullptr, freopen(path, "r", stdin));
    }
    ~StdinFrom()
    {
        EXPECT_NE(nullptr, freopen("/dev/null", "r", stdin));
        unlink(path);
    }
    // What is still unread.
    std::string rest()
    {
        std::string out;
        int c;
        while ((c = getchar()) != EOF)
            out.push_back(char(c));
        return out;
    }

private:
    char path[64];
};

struct Elem {
    uint8_t type;
    uint16_t subtype;
    std::string data;
    bool last = false;
};

// A bundle of header-first stored elements, each on the next 1 KiB boundary,
// written without gaps (every element's extent ends where the next begins).
inline std::vector<uint8_t> bundle(const std::vector<Elem>& elems)
{
    std::vector<uint8_t> out;
    for (const Elem& e : elems) {
        out.resize((out.size() + BUNDLE_ALIGN - 1) / BUNDLE_ALIGN * BUNDLE_ALIGN, 0);
        bundle_elem_desc d;
        memset(&d, 0, sizeof d);
        memcpy(d.magic, BUNDLE_ELEM_MAGIC, sizeof d.magic);
        d.hdr_len = BUNDLE_DESC_LEN;
        d.flags = e.last ? BUNDLE_ELEM_FLAG_LAST : 0;
        d.data_len = e.data.size();
        d.data_crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        d.method = BUNDLE_METHOD_STORED;
        d.type = e.type;
        d.subtype = e.subtype;
        uint8_t raw[BUNDLE_DESC_LEN];
        memcpy(raw, &d, sizeof raw);
        const uint32_t crc = uint32_t(crc32(0, raw + 12, BUNDLE_DESC_LEN - 12));
        memcpy(raw + 8, &crc, 4);
        out.insert(out.end(), raw, raw + sizeof raw);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    out.resize((out.size() + BUNDLE_ALIGN - 1) / BUNDLE_ALIGN * BUNDLE_ALIGN, 0);
    return out;
}

} // namespace apptest
