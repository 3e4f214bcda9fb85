/*
 * Loads the firmware image for a run and turns it into partition jobs. The path comes from the
 * argument or a prompt, and the file is read into one buffer and closed before any parsing. The
 * image is validated with the incompatibility and hardware checks waived, its details are printed,
 * and the tool's own product and platform test decides compatibility. Each partition then goes
 * through fw_data_handler with a filter built from g_features, so g_features and g_flash_info must
 * be filled first; jobs are appended and g_job_count is not reset here.
 */
#include "app/image_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/di2zaziruzo.h"
#include "app/partition_jobs.h"
#include "base/helpers.h"
#include "chip/hw_features.h"
#include "firmware/Flags.h"
#include "firmware/HwFilter.h"
#include "firmware/ImageHdr.h"
#include "firmware/ImageView.h"

namespace {

// Compatibility is decided by is_compatible below, not by the validator.
constexpr uint32_t VALIDATE_FLAGS = firmware::FLAG_IGNORE_INCOMPATIBLE | firmware::FLAG_IGNORE_HARDWARE;
constexpr uint32_t PROCESS_FLAGS = 0;

// The image file, closed when it goes out of scope.
class ImageFile {
public:
    explicit ImageFile(const char* path) : file(fopen(path, "rb")) {}
    ~ImageFile()
    {
        if (file != nullptr)
            fclose(file);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    // Closes now; the error number of a failed close is dropped, as the read's counts.
    void close()
    {
        if (file != nullptr)
            fclose(file);
        file = nullptr;
    }
    FILE* file;
};

// The image buffer, released on every path out of the step.
class ImageBuffer {
public:
    // The full size is allocated whatever the file size; a null result is checked by
    // load_firmware_image.
    ImageBuffer() : bytes(static_cast<uint8_t*>(malloc(IMAGE_BUFFER_SIZE))) {}
    ~ImageBuffer() { free(bytes); }
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    uint8_t* bytes;
};

// A NUL-terminated copy of a fixed-width text field.
template <size_t N> std::string field_text(const char (&field)[N])
{
    // Stops at the first NUL or after N bytes, so a field filled to its full width still gives a
    // terminated string.
    return std::string(field, strnlen(field, N));
}

bool field_is(const char (&field)[16], const char* text)
{
    return strcmp(field_text(field).c_str(), text) == 0;
}

void print_details(const firmware::ImageHdr& hdr)
{
    std::string version = formatVersion(field_text(hdr.version), hdr.versionTag, hdr.build.value());
    if (version.empty())
        version = "Unknown";
    printf("Firmware Details:\n");
    printf("  Product:  %s\n", field_text(hdr.product).c_str());
    printf("  Platform: %s\n", field_text(hdr.platform).c_str());
    printf("  Version:  %s\n", version.c_str());
    printf("\n");
}

bool is_compatible(const firmware::ImageHdr& hdr)
{
    // Requires a zero first hardware whitelist entry and exact, case-sensitive product and
    // platform texts.
    return hdr.hwWhitelist[0] == 0 && field_is(hdr.product, "ovk") && field_is(hdr.platform, "ytx");
}

} // namespace

ErrorCode load_firmware_image(const char* image)
{
    char path[IMAGE_PATH_SIZE] = {};
    if (image != nullptr) {
        // Longer paths are cut to IMAGE_PATH_SIZE - 1 characters.
        snprintf(path, sizeof path, "%s", image);
        printf("Loading firmware image specified on command line: %s\n", path);
    } else {
        printf("Enter the name of a firmware image file: ");
        fflush(stdout);
        read_console_line(path, sizeof path);
        printf("\n");
    }

    ImageFile file(path);
    if (file.file == nullptr) {
        // errno is saved before perror runs, and the error number itself becomes the returned
        // code.
        const int err = errno;
        perror(path);
        return err;
    }

    ImageBuffer buffer;
    if (buffer.bytes == nullptr) {
        fprintf(stderr, "Out of memory\n");
        return FR_ERR_HOST_OPERATION;
    }

    const size_t size = fread(buffer.bytes, 1, IMAGE_BUFFER_SIZE, file.file);
    // errno is taken before the close, which could overwrite it. A file over IMAGE_BUFFER_SIZE is
    // cut there without any error.
    const int readError = ferror(file.file) ? errno : 0;
    file.close();
    if (readError != 0) {
        errno = readError;
        perror(path);
        return readError;
    }

    const firmware::HwFilter filter(g_features.partition_type);
    const firmware::ImageView view(buffer.bytes, static_cast<uint32_t>(size));

    ErrorCode err = view.validate(VALIDATE_FLAGS);
    if (err != 0) {
        fprintf(stderr, "Not a valid firmware image\n");
        return err;
    }

    firmware::ImageHdr hdr;
    memcpy(&hdr, buffer.bytes, sizeof hdr);
    // Details are printed before the compatibility test, so a rejected image is still described.
    print_details(hdr);

    if (!is_compatible(hdr)) {
        fprintf(stderr, "The firmware image is not compatible with this device.\n");
        return FR_ERR_INVALID_ARGUMENT;
    }

    {
        // The filter is captured by reference; it lives until this function returns, past
        // processParts.
        const firmware::DataCallback onPartition = [&filter](uint8_t* data, uint32_t len, uint32_t flags,
                                                             const firmware::PartHdr* partHdr) {
            return fw_data_handler(filter, data, len, flags, partHdr);
        };
        err = view.processParts(PROCESS_FLAGS, onPartition);
    }
    if (err != 0) {
        fprintf(stderr, "Error loading firmware image\n");
        return err;
    }
    return 0;
}
