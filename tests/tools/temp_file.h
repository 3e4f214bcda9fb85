// A file under /tmp that holds given bytes for as long as the object lives: the
// image files that tests hand to the tool.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fwtest {

class TempFile {
public:
    TempFile() = default;
    explicit TempFile(const std::vector<uint8_t>& bytes) { write(bytes); }
    ~TempFile() { remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Replaces the file with a new one holding bytes; returns its path, empty
    // when it could not be written whole.
    const std::string& write(const std::vector<uint8_t>& bytes)
    {
        remove();
        char name[] = "/tmp/fr_test_file_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return path_;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        path_ = name;
        if (done != bytes.size())
            remove();
        return path_;
    }

    const std::string& path() const { return path_; }

private:
    void remove()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_.clear();
    }

    std::string path_;
};

} // namespace fwtest
