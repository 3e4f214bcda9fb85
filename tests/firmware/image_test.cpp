// Image reader: modes, chunking, header and partition-header checks, MD5s,
// the error records, a stream past 4 GiB, the compatibility report, the front
// ends and the partition filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/diag_api.h"
#include "base/helpers.h"
#include "crypto/MessageDigest.h"
#include "firmware/Firmware.h"
#include "firmware/HwFilter.h"
#include "firmware/ImageView.h"
#include "tests/firmware/image_builder.h"
#include "tests/firmware/report_text.h"

using namespace firmware;
using fwtest::Bytes;
using fwtest::ImageBuilder;
using fwtest::pattern;

namespace {

// Excuses both incompatibility and hardware mismatches, so only structural checks decide these
// passes.
constexpr uint32_t TOLERANT = FLAG_IGNORE_INCOMPATIBLE | FLAG_IGNORE_HARDWARE;

// Everything a reader handed to its callback.
struct Recorder {
    int headerCalls = 0;
    int partHeaderCalls = 0;
    int chunkCalls = 0;
    int endCalls = 0;
    // One entry per partition seen through chunk calls: its type and all its data chunks joined in
    // order.
    std::vector<std::pair<uint32_t, Bytes>> parts;  // (type, data joined)
    // End field of the partition of the latest chunk; a different end starts a new entry.
    uint32_t lastEnd = 0;
    // Returned from the first chunk call only; zero lets every call succeed.
    ErrorCode failFirstChunk = 0;

    DataCallback cb()
    {
        // The reader calls with ph null for the image header (data set) and for the end (data
        // null), with data equal to ph for a partition header, and otherwise with data bytes of
        // the partition ph describes.
        return [this](uint8_t* data, uint32_t len, uint32_t, const PartHdr* ph) -> ErrorCode {
            if (ph == nullptr) {
                (data == nullptr ? endCalls : headerCalls)++;
                return 0;
            }
            if (data == reinterpret_cast<const uint8_t*>(ph)) {
                partHeaderCalls++;
                return 0;
            }
            chunkCalls++;
            // Ends of a well-formed image differ from partition to partition.
            if (parts.empty() || ph->end.value() != lastEnd)
                parts.emplace_back(ph->type.value(), Bytes());
            lastEnd = ph->end.value();
            parts.back().second.insert(parts.back().second.end(), data, data + len);
            // With failFirstChunk set, e.g. to 0x1234, the first chunk call returns that code and
            // later ones return 0.
            return chunkCalls == 1 ? failFirstChunk : 0;
        };
    }
};

// The partitions the builder was given, in the order given, shaped like Recorder::parts for
// comparison.
std::vector<std::pair<uint32_t, Bytes>> expectedParts(const ImageBuilder& b)
{
    std::vector<std::pair<uint32_t, Bytes>> v;
    for (const auto& p : b.parts)
        v.emplace_back(p.type, p.data);
    return v;
}

// Takes the image by value, so the reader works on a buffer of its own and the caller's bytes stay
// as they were.
ErrorCode runOnce(FirmwareImpl::Mode mode, uint32_t flags, Bytes img, const DataCallback& cb,
                  FILE* out = nullptr)
{
    FirmwareImpl impl(out);
    return impl.process(mode, flags, img.data(), static_cast<uint32_t>(img.size()), cb);
}

// Feeds img in chunks of `chunk` bytes (0: whole) until a chunk fails, then
// sends the end call; the first failure is the result.
ErrorCode streamImage(Firmware& fw, Bytes img, size_t chunk, const DataCallback& cb)
{
    // The max with 1 keeps the step nonzero for an empty image, for which the loop then feeds
    // nothing.
    if (chunk == 0)
        chunk = std::max<size_t>(img.size(), 1);
    ErrorCode r = 0;
    // Stops feeding at the first failing chunk; chunk 7 on a 20-byte image feeds 7, 7 and 6 bytes.
    for (size_t off = 0; off < img.size() && r == 0; off += chunk)
        r = fw.process(img.data() + off, static_cast<uint32_t>(std::min(chunk, img.size() - off)), cb);
    // The end call goes out even after a failure, but its result counts only when every chunk
    // succeeded.
    const ErrorCode end = fw.process(nullptr, 0, cb);
    return r != 0 ? r : end;
}

// Runs one pass with its report going to a temporary file; returns the report.
std::string reportOf(FirmwareImpl::Mode mode, uint32_t flags, const Bytes& img, ErrorCode& r)
{
    // tmpfile gives an anonymous file that is removed when closed.
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    r = runOnce(mode, flags, img, DataCallback(), f);
    std::string text = readAll(f);
    fclose(f);
    return text;
}

// Records of context 40 down to debug level while it lives, each kept as its
// level and its message: the prefix options are cleared meanwhile, so that
// only the level tag stands before the message.
class RecordCapture {
public:
    using Record = std::pair<uint32_t, std::string>;

    RecordCapture()
    {
        // Saves the level and the verbose flags so the destructor can put them back.
        zr_diag_get_loglevel(DIAG_CTX_LIBFIRMWARE, &savedLevel);
        zr_diag_get_verbose_flags(&savedFlags);
        zr_diag_set_loglevel(DIAG_CTX_LIBFIRMWARE, DIAG_LOG_DBG);
        // Clears every verbose flag (mask UINT32_MAX), so only the level tag stands before a
        // message.
        zr_diag_set_verbose_flags(0, UINT32_MAX);
        // The record list is static and shared, so each new capture starts from an empty list.
        records().clear();
        zr_diag_register_hook(&RecordCapture::hook);
    }
    ~RecordCapture()
    {
        zr_diag_unregister_hook();
        zr_diag_set_verbose_flags(savedFlags, ~savedFlags);
        zr_diag_set_loglevel(DIAG_CTX_LIBFIRMWARE, savedLevel);
    }
    RecordCapture(const RecordCapture&) = delete;
    RecordCapture& operator=(const RecordCapture&) = delete;

    void clear() { records().clear(); }
    // Messages at error level only, in the order they were logged.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> texts;
        for (const Record& r : records())
            if (r.first == DIAG_LOG_ERR)
                texts.push_back(r.second);
        return texts;
    }
    // The final record, or an empty pair when none was logged.
    Record last() const { return records().empty() ? Record() : records().back(); }

private:
    // Kept in a function-level static because the hook is a plain function with no object to
    // reach.
    static std::vector<Record>& records()
    {
        static std::vector<Record> r;
        return r;
    }
    static void hook(uint32_t level, const char* text)
    {
        // Strips the level tag from the front when present, so records compare with bare texts
        // such as "FAIL".
        const std::string tag = zr_diag_loglevel_tag(static_cast<int32_t>(level));
        std::string message = text;
        if (message.compare(0, tag.size(), tag) == 0)
            message.erase(0, tag.size());
        records().emplace_back(level, message);
    }

    uint32_t savedLevel = 0;
    uint32_t savedFlags = 0;
};

const RecordCapture::Record FAIL_RECORD{DIAG_LOG_DBG, "FAIL"};
const RecordCapture::Record DONE_RECORD{DIAG_LOG_DBG, "DONE"};

// Three partitions: 300 bytes of type 0, a 128-byte signature partition, and 1000 bytes of type
// 13.
ImageBuilder threeParts()
{
    ImageBuilder b;
    b.part(0, 2, pattern(300, 1)).part(PART_TYPE_SIGNATURE, SIG_SUBTYPE_SHA1, pattern(128, 2))
        .part(13, 0, pattern(1000, 3));
    return b;
}

// Chunk sizes for streaming: single bytes, an odd size, 64, and 0 for the whole image in one call.
const size_t CHUNKINGS[] = {1, 7, 64, 0};

// --- Structure: the same verdict in VALIDATE and in STREAM, however cut ---

struct WalkCase {
    const char* name;
    std::function<Bytes()> image;
    ErrorCode validate;   // VALIDATE, and STREAM with FLAG_ALLOW_UNSIGNED
    ErrorCode unchecked;  // UNCHECKED
    const char* record;   // the error record of VALIDATE and STREAM; null when none
};

// The one error record of UNCHECKED, which tests only the lengths.
const char* const CORRUPTED = "Firmware file corrupted";

// Without the reseal an edit shows up as an image checksum mismatch, as ImageMd5 expects; with it,
// only the edited field itself is wrong.
Bytes edited(std::function<void(Bytes&)> edit, bool reseal = true)
{
    Bytes img = threeParts().build();
    edit(img);
    if (reseal)
        ImageBuilder::seal(img);
    return img;
}

// UNCHECKED tests only lengths, so damage to magic, versions, MD5s or version text passes there
// with 0 while VALIDATE fails.
const WalkCase WALK_CASES[] = {
    {"HeaderOnly", [] { return ImageBuilder().build(); }, 0, 0, nullptr},
    {"ThreeParts", [] { return threeParts().build(); }, 0, 0, nullptr},
    {"EmptyPartitions",
     [] {
         ImageBuilder b;
         // Empty partitions at the start, the middle and the end, around one partition of 65
         // bytes.
         b.part(0, 0, {}).part(15, 2, pattern(65, 4)).part(16, 0, {}).part(0, 1, {});
         return b.build();
     },
     0, 0, nullptr},
    {"ShortBuffer", [] { return Bytes(255, 0); }, FW_ERR_CORRUPTED, FW_ERR_CORRUPTED, CORRUPTED},
    {"LastByteMissing", [] { return edited([](Bytes& i) { i.pop_back(); }); }, FW_ERR_CORRUPTED,
     FW_ERR_CORRUPTED, CORRUPTED},
    {"TrailingPartialHeader", [] { return edited([](Bytes& i) { i.resize(i.size() + 10); }); },
     FW_ERR_CORRUPTED, FW_ERR_CORRUPTED, CORRUPTED},
    {"TrailingZeroHeader", [] { return edited([](Bytes& i) { i.resize(i.size() + 64); }); },
     FW_ERR_CORRUPTED, FW_ERR_CORRUPTED, "Firmware partition magic not found."},
    {"EndPastFile",
     [] {
         // Moves the last partition's end one byte past the end of the file.
         return edited([](Bytes& i) {
             PartHdr* ph = ImageBuilder::partHeader(i, 2);
             ph->end.set(ph->end.value() + 1);
         });
     },
     FW_ERR_CORRUPTED, FW_ERR_CORRUPTED, CORRUPTED},
    {"EndInsideOwnHeader",
     [] { return edited([](Bytes& i) { ImageBuilder::partHeader(i, 0)->end.set(IMAGE_HDR_SIZE + 10); }); },
     FW_ERR_CORRUPTED, FW_ERR_CORRUPTED, CORRUPTED},
    {"PartMagic", [] { return edited([](Bytes& i) { ImageBuilder::partHeader(i, 1)->magic[14] = 'x'; }); },
     FW_ERR_CORRUPTED, 0, "Firmware partition magic not found."},
    {"PartVersion", [] { return edited([](Bytes& i) { ImageBuilder::partHeader(i, 2)->version = 3; }); },
     FW_ERR_FORMAT_NOT_SUPPORTED, 0, "Firmware partition header version not supported."},
    {"PartMd5", [] { return edited([](Bytes& i) { ImageBuilder::partHeader(i, 2)->md5[15] ^= 1; }); },
     FW_ERR_CORRUPTED, 0, "Firmware partition checksum mismatch"},
    {"PartData", [] { return edited([](Bytes& i) { i.back() ^= 0x80; }); }, FW_ERR_CORRUPTED, 0,
     "Firmware partition checksum mismatch"},
    {"ImageMd5", [] { return edited([](Bytes& i) { i[3] ^= 1; }, false); }, FW_ERR_CORRUPTED, 0,
     "Firmware checksum mismatch"},
    {"ReservedByteUnsealed", [] { return edited([](Bytes& i) { i[200] ^= 1; }, false); },
     FW_ERR_CORRUPTED, 0, "Firmware checksum mismatch"},
    {"ImageMagic", [] { return edited([](Bytes& i) { ImageBuilder::header(i)->magic[13] = 0; }); },
     FW_ERR_CORRUPTED, 0, "Firmware magic not found."},
    {"HeaderVersion3", [] { return edited([](Bytes& i) { ImageBuilder::header(i)->hdrVersion = 3; }); },
     FW_ERR_FORMAT_NOT_SUPPORTED, 0, "Firmware header version not supported."},
    {"HeaderVersion5", [] { return edited([](Bytes& i) { ImageBuilder::header(i)->hdrVersion = 5; }); },
     FW_ERR_FORMAT_NOT_SUPPORTED, 0, "Firmware header version not supported."},
    {"VersionLetter", [] { return edited([](Bytes& i) { ImageBuilder::header(i)->version[2] = 'a'; }); },
     FW_ERR_CORRUPTED, 0, "Cannot get the version from the firmware file."},
    {"MinVersionNul", [] { return edited([](Bytes& i) { ImageBuilder::header(i)->minVersion[5] = 0; }); },
     FW_ERR_CORRUPTED, 0, "Cannot get the minimum required version from the firmware file."},
};

// Names each case in test output by its name field.
void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkTest : public ::testing::TestWithParam<WalkCase> {
protected:
    // A pass that failed ends with its error record and "FAIL", one that
    // succeeded with "DONE".
    void expectRecords(ErrorCode result, const char* error)
    {
        // With no expected error record, the list of errors must be empty.
        const std::vector<std::string> expected = error == nullptr ? std::vector<std::string>()
                                                                   : std::vector<std::string>{error};
        EXPECT_EQ(records.errors(), expected);
        // The last record tells the outcome: DONE after success, FAIL after any failure.
        EXPECT_EQ(records.last(), result == 0 ? DONE_RECORD : FAIL_RECORD);
        records.clear();
    }

    RecordCapture records;
};

TEST_P(WalkTest, ValidateAndUnchecked)
{
    const Bytes img = GetParam().image();
    EXPECT_EQ(runOnce(FirmwareImpl::VALIDATE, TOLERANT, img, DataCallback()), GetParam().validate);
    expectRecords(GetParam().validate, GetParam().record);
    // UNCHECKED fails only ever with the generic corrupted record.
    EXPECT_EQ(runOnce(FirmwareImpl::UNCHECKED, TOLERANT, img, DataCallback()), GetParam().unchecked);
    expectRecords(GetParam().unchecked, GetParam().unchecked == 0 ? nullptr : CORRUPTED);

    Bytes copy = img;
    // An ImageView over a copy must reach the same verdicts: validate as VALIDATE, processParts as
    // UNCHECKED.
    ImageView view(copy.data(), static_cast<uint32_t>(copy.size()));
    EXPECT_EQ(view.validate(TOLERANT), GetParam().validate);
    Recorder rec;
    EXPECT_EQ(view.processParts(0, rec.cb()), GetParam().unchecked);
    // An image shorter than its header hands out no partition data.
    if (img.size() < IMAGE_HDR_SIZE) {
        EXPECT_EQ(rec.chunkCalls, 0);
    }
}

TEST_P(WalkTest, StreamMatchesValidateForEveryChunking)
{
    const Bytes img = GetParam().image();
    Recorder whole;
    // The one-buffer VALIDATE result is the reference for every chunking.
    const ErrorCode expected = runOnce(FirmwareImpl::VALIDATE, TOLERANT, img, whole.cb());
    for (size_t chunk : CHUNKINGS) {
        SCOPED_TRACE(chunk);
        // FLAG_ALLOW_UNSIGNED keeps the missing signature from failing the stream, so its result
        // can equal VALIDATE's.
        Firmware fw(nullptr, TOLERANT | FLAG_ALLOW_UNSIGNED);
        Recorder rec;
        records.clear();
        EXPECT_EQ(streamImage(fw, img, chunk, rec.cb()), expected);
        // The end call after a failed chunk may add a record of its own.
        const std::vector<std::string> errors = records.errors();
        if (GetParam().record == nullptr) {
            // errors.front() is evaluated only when the expectation fails, and then the list is
            // not empty.
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.front(), GetParam().record);
        }
        if (expected == 0) {
            // A successful stream hands on the same partition data and makes one header call, one
            // partition-header call per partition and one end call.
            EXPECT_EQ(rec.parts, whole.parts);
            EXPECT_EQ(rec.headerCalls, 1);
            EXPECT_EQ(rec.partHeaderCalls, static_cast<int>(whole.parts.size()));
            EXPECT_EQ(rec.endCalls, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, WalkTest, ::testing::ValuesIn(WALK_CASES),
                         [](const ::testing::TestParamInfo<WalkCase>& i) { return i.param.name; });

// --- Modes and callbacks ---

TEST(ImageReader, OneBufferModesHandEachPartitionOnceInPlace)
{
    // Adds a fourth, empty partition, which still gets a chunk call of its own, giving 4 in all.
    ImageBuilder b = threeParts();
    b.part(0, 0, {});
    Bytes img = b.build();
    for (auto mode : {FirmwareImpl::VALIDATE, FirmwareImpl::UNCHECKED}) {
        Recorder rec;
        FirmwareImpl impl(nullptr);
        // In one-buffer modes the reader hands data straight from img, with no header,
        // partition-header or end calls.
        ASSERT_EQ(impl.process(mode, 0x0C, img.data(), static_cast<uint32_t>(img.size()), rec.cb()), 0);
        EXPECT_EQ(rec.parts, expectedParts(b));
        EXPECT_EQ(rec.chunkCalls, 4);
        EXPECT_EQ(rec.headerCalls + rec.partHeaderCalls + rec.endCalls, 0);
        EXPECT_EQ(impl.getState(), FirmwareImpl::DONE);
    }
}

TEST(ImageReader, VerifySignatureCallsNoCallbackAndFindsNoSignature)
{
    Bytes img = threeParts().build();
    // Changing the magic leaves VERIFY_SIGNATURE's result unchanged.
    ImageBuilder::header(img)->magic[0] = 'X';  // not looked at in this mode
    Recorder rec;
    EXPECT_EQ(runOnce(FirmwareImpl::VERIFY_SIGNATURE, 0, img, rec.cb()), FW_ERR_NO_SIGNATURE);
    EXPECT_EQ(runOnce(FirmwareImpl::VERIFY_SIGNATURE, FLAG_ALLOW_UNSIGNED, img, rec.cb()), 0);
    // rec sees no call across both passes.
    EXPECT_EQ(rec.chunkCalls + rec.headerCalls + rec.endCalls, 0);

    ErrorCode r;
    EXPECT_EQ(reportOf(FirmwareImpl::VERIFY_SIGNATURE, FLAG_REPORT, img, r), "Signature: none\n");
    EXPECT_EQ(r, FW_ERR_NO_SIGNATURE);
    Bytes copy = img;
    EXPECT_EQ(ImageView(copy.data(), static_cast<uint32_t>(copy.size())).verifySignature(0),
              FW_ERR_NO_SIGNATURE);
}

TEST(ImageReader, StreamEndsWithSignatureVerdict)
{
    const Bytes img = threeParts().build();
    Firmware strict(nullptr, TOLERANT);
    Recorder rec;
    // Without FLAG_ALLOW_UNSIGNED the missing signature fails the stream at its end call.
    EXPECT_EQ(streamImage(strict, img, 7, rec.cb()), FW_ERR_NO_SIGNATURE);
    EXPECT_EQ(rec.endCalls, 1);  // the end call comes before the verdict
}

TEST(ImageReader, CallbackFailureStopsThePass)
{
    const Bytes img = threeParts().build();
    for (auto mode : {FirmwareImpl::VALIDATE, FirmwareImpl::UNCHECKED}) {
        Recorder rec;
        rec.failFirstChunk = 0x1234;
        // The callback's code becomes the pass's result, and no further chunk is handed on.
        EXPECT_EQ(runOnce(mode, TOLERANT, img, rec.cb()), 0x1234);
        EXPECT_EQ(rec.chunkCalls, 1);
    }
    Recorder rec;
    rec.failFirstChunk = 0x1234;
    Firmware fw(nullptr, TOLERANT | FLAG_ALLOW_UNSIGNED);
    Bytes copy = img;
    // A single call with the whole image and no end call, so endCalls stays 0.
    EXPECT_EQ(fw.process(copy.data(), static_cast<uint32_t>(copy.size()), rec.cb()), 0x1234);
    EXPECT_EQ(rec.chunkCalls, 1);
    EXPECT_EQ(rec.endCalls, 0);
}

TEST(ImageReader, PartitionWithBadMd5IsNotHandedOn)
{
    ImageBuilder b = threeParts();
    Bytes img = b.build();
    // Damages the third partition's MD5 and reseals, so only that partition fails.
    ImageBuilder::partHeader(img, 2)->md5[0] ^= 1;
    ImageBuilder::seal(img);
    Recorder rec;
    EXPECT_EQ(runOnce(FirmwareImpl::VALIDATE, TOLERANT, img, rec.cb()), FW_ERR_CORRUPTED);
    auto expected = expectedParts(b);
    // The first two partitions were handed on before the failing one.
    expected.pop_back();
    EXPECT_EQ(rec.parts, expected);
}

TEST(ImageReader, StreamEndCallOutsidePartitionBoundaryFails)
{
    const Bytes img = threeParts().build();
    // Cut inside the image header, inside a partition header, inside data.
    for (size_t cut : {size_t{100}, size_t{IMAGE_HDR_SIZE + 1}, size_t{IMAGE_HDR_SIZE + 63},
                       size_t{IMAGE_HDR_SIZE + 64 + 5}}) {
        SCOPED_TRACE(cut);
        Firmware fw(nullptr, TOLERANT | FLAG_ALLOW_UNSIGNED);
        Bytes head(img.begin(), img.begin() + static_cast<long>(cut));
        // Feeding the head succeeds; only the end call finds the image stopped in the middle of a
        // structure.
        EXPECT_EQ(fw.process(head.data(), static_cast<uint32_t>(head.size()), DataCallback()), 0);
        EXPECT_EQ(fw.process(nullptr, 0, DataCallback()), FW_ERR_CORRUPTED);
    }
}

TEST(ImageReader, StreamFrontEndServesImagesOneAfterAnother)
{
    Firmware fw(nullptr, TOLERANT | FLAG_ALLOW_UNSIGNED);
    // An end call with nothing streamed fails as corrupted.
    EXPECT_EQ(fw.process(nullptr, 0, DataCallback()), FW_ERR_CORRUPTED);  // nothing streamed yet
    const Bytes first = threeParts().build();
    ImageBuilder b;
    b.part(16, 2, pattern(77, 9));
    const Bytes second = b.build();
    Recorder rec;
    // After the first image has ended, the same Firmware object takes a second one from its start.
    EXPECT_EQ(streamImage(fw, first, 64, DataCallback()), 0);
    EXPECT_EQ(streamImage(fw, second, 5, rec.cb()), 0);
    EXPECT_EQ(rec.parts, expectedParts(b));
    // Once the second image has ended, another end call again finds nothing streamed.
    EXPECT_EQ(fw.process(nullptr, 0, DataCallback()), FW_ERR_CORRUPTED);
}

// Streams an image towards the 4 GiB that the format's 32-bit offsets can
// address, without holding it: the data of every partition is one generated
// buffer handed out again and again. The partitions are signature partitions
// of no known item, which the reader only MD5-checks, so that the walk costs
// no more than the two MD5 passes over the data.
class LongStream {
public:
    // One 1 MiB noise buffer serves as the data of every partition.
    LongStream(Firmware& fw, const DataCallback& cb) : fw(fw), cb(cb), buf(fwtest::noise(BUF_SIZE, 1)) {}

    uint64_t offset() const { return pos; }
    int partitions() const { return partCount; }

    ErrorCode imageHeader()
    {
        Bytes hdr = ImageBuilder().build();
        return feed(hdr.data(), static_cast<uint32_t>(hdr.size()));
    }

    // A partition header at the current offset with the given end field and
    // the MD5 of dataLen bytes of the stream's data.
    ErrorCode partHeader(uint32_t end, uint32_t dataLen)
    {
        PartHdr ph{};
        memcpy(ph.magic, PART_MAGIC, PART_MAGIC_SIZE);
        ph.version = PART_HDR_VERSION;
        ph.type.set(PART_TYPE_SIGNATURE);
        ph.subtype.set(UNKNOWN_ITEM);
        ph.end.set(end);
        const Bytes md5 = dataMd5(dataLen);
        memcpy(ph.md5, md5.data(), sizeof(ph.md5));
        partCount++;
        return feed(reinterpret_cast<uint8_t*>(&ph), PART_HDR_SIZE);
    }

    // A well-formed partition of len data bytes at the current offset.
    ErrorCode partition(uint32_t len)
    {
        // The end field is the offset just past this partition: header start + PART_HDR_SIZE +
        // len, cut to 32 bits.
        ErrorCode r = partHeader(static_cast<uint32_t>(pos + PART_HDR_SIZE + len), len);
        // Feeds the data 1 MiB at a time, with a shorter last piece, and stops at the first
        // failure.
        for (uint32_t left = len; left != 0 && r == 0; left -= std::min(left, BUF_SIZE))
            r = feed(buf.data(), std::min(left, BUF_SIZE));
        return r;
    }

private:
    static constexpr uint32_t BUF_SIZE = 1u << 20;
    static constexpr uint32_t UNKNOWN_ITEM = 7;

    ErrorCode feed(uint8_t* data, uint32_t len)
    {
        // pos is 64-bit and advances before the call, so it keeps counting past UINT32_MAX.
        pos += len;
        return fw.process(data, len, cb);
    }

    // MD5 of the first len bytes of a partition's data: the buffer repeated.
    Bytes dataMd5(uint32_t len)
    {
        // Cached by length, so all the 64 MiB partitions share one digest, computed once.
        Bytes& md5 = md5s[len];
        if (md5.empty()) {
            zr::crypto::MessageDigest md(zr::crypto::MessageDigest::MD5);
            md.allowNonFips = true;
            for (uint32_t left = len; left != 0; left -= std::min(left, BUF_SIZE))
                md.update(buf.data(), std::min(left, BUF_SIZE));
            md.digest(md5);
        }
        return md5;
    }

    Firmware& fw;
    // Held by reference: the callback passed in must outlive the stream.
    const DataCallback& cb;
    Bytes buf;
    std::map<uint32_t, Bytes> md5s;
    uint64_t pos = 0;
    int partCount = 0;
};

TEST(ImageReader, StreamRunningPastFourGiBIsCorrupted)
{
    int partHeaders = 0;
    uint64_t dataBytes = 0;
    // Calls with ph null, the image header and the end, count nothing.
    const DataCallback cb = [&](uint8_t* data, uint32_t len, uint32_t, const PartHdr* ph) -> ErrorCode {
        if (ph != nullptr && data == reinterpret_cast<const uint8_t*>(ph))
            partHeaders++;
        else if (ph != nullptr)
            dataBytes += len;
        return 0;
    };
    Firmware fw(nullptr, TOLERANT | FLAG_ALLOW_UNSIGNED);
    LongStream stream(fw, cb);
    ASSERT_EQ(stream.imageHeader(), 0);

    // The last partition header that fits: it ends at UINT32_MAX, the largest
    // end the format can name.
    constexpr uint64_t LAST_HEADER = UINT32_MAX - PART_HDR_SIZE;
    constexpr uint32_t PART_DATA = 64u << 20;
    // Adds 64 MiB partitions while one more would still leave room for a partition header before
    // LAST_HEADER.
    while (stream.offset() + PART_HDR_SIZE + PART_DATA + PART_HDR_SIZE <= LAST_HEADER)
        ASSERT_EQ(stream.partition(PART_DATA), 0) << stream.offset();
    // A last data partition fills exactly up to LAST_HEADER.
    ASSERT_EQ(stream.partition(static_cast<uint32_t>(LAST_HEADER - stream.offset() - PART_HDR_SIZE)), 0);
    ASSERT_EQ(stream.offset(), LAST_HEADER);
    // An empty partition whose header ends at UINT32_MAX.
    ASSERT_EQ(stream.partition(0), 0);
    ASSERT_EQ(stream.offset(), UINT32_MAX);

    // One more header would run past 4 GiB. Its end field is the one that an
    // offset wrapped past 4 GiB would take for an empty partition.
    RecordCapture records;
    // (UINT32_MAX + PART_HDR_SIZE) mod 2^32 is PART_HDR_SIZE - 1, a small end of the kind a
    // wrapped offset would produce.
    const uint32_t wrappedEnd = static_cast<uint32_t>(UINT32_MAX + uint64_t{PART_HDR_SIZE});
    EXPECT_EQ(stream.partHeader(wrappedEnd, 0), FW_ERR_CORRUPTED);
    EXPECT_EQ(records.errors(), std::vector<std::string>{"Firmware file corrupted"});
    EXPECT_EQ(records.last(), FAIL_RECORD);

    // Everything before the refused header was handed on, nothing of it.
    const int accepted = stream.partitions() - 1;
    EXPECT_EQ(partHeaders, accepted);
    // Every byte up to UINT32_MAX was data, except the image header and the accepted partition
    // headers.
    EXPECT_EQ(dataBytes, UINT32_MAX - IMAGE_HDR_SIZE - uint64_t{PART_HDR_SIZE} * accepted);
}

// --- Compatibility ---

struct CompatCase {
    const char* name;
    std::function<void(ImageHdr&)> edit;
    uint32_t flags;
    ErrorCode expected;
    bool compatible;
};

// Zero-fills the whole field and copies at most width bytes, so a 16-character text fills the
// field with no terminating zero.
void setText(char* field, const char* text, size_t width)
{
    memset(field, 0, width);
    memcpy(field, text, std::min(strlen(text), width));
}

const auto OEM = [](ImageHdr& h) { setText(h.oem, "ACME", 16); };
// Sixteen characters, the expected product plus one letter, filling the field.
const auto PRODUCT_LONGER = [](ImageHdr& h) { setText(h.product, "vazedareruveruzX", 16); };
// The expected product in capitals.
const auto PRODUCT_CASE = [](ImageHdr& h) { setText(h.product, "VAZEDARERUVERUZ", 16); };
const auto PLATFORM = [](ImageHdr& h) { setText(h.platform, "x86linux", 16); };
// A minimum version that the current one does not meet, as MinVersionAbove expects.
const auto MIN_VERSION = [](ImageHdr& h) { memcpy(h.minVersion, "000001", 6); };
const auto WHITELIST = [](ImageHdr& h) { h.hwWhitelist[0] = 7; };
const auto BLACKLIST = [](ImageHdr& h) { h.hwBlacklist[0] = 1; h.hwBlacklist[1] = 2; };
const auto NOTHING = [](ImageHdr&) {};

// The whitelist is excused by FLAG_IGNORE_HARDWARE alone, and OEM, product and minimum version by
// FLAG_IGNORE_INCOMPATIBLE. FLAG_IGNORE_HARDWARE alone does not excuse a platform mismatch. An
// excused mismatch still reports "Compatible: no", and the blacklist entry refuses nothing.
const CompatCase COMPAT_CASES[] = {
    {"Suits", NOTHING, 0, 0, true},
    {"Oem", OEM, 0, FW_ERR_INCOMPATIBLE, false},
    {"OemExcused", OEM, FLAG_IGNORE_INCOMPATIBLE, 0, false},
    {"OemNotExcusedByHardwareFlag", OEM, FLAG_IGNORE_HARDWARE, FW_ERR_INCOMPATIBLE, false},
    {"ProductLonger", PRODUCT_LONGER, 0, FW_ERR_INCOMPATIBLE, false},
    {"ProductCase", PRODUCT_CASE, 0, FW_ERR_INCOMPATIBLE, false},
    {"ProductExcused", PRODUCT_LONGER, FLAG_IGNORE_INCOMPATIBLE, 0, false},
    {"Platform", PLATFORM, FLAG_IGNORE_HARDWARE, FW_ERR_INCOMPATIBLE, false},
    {"PlatformExcused", PLATFORM, TOLERANT, 0, false},
    {"MinVersionAbove", MIN_VERSION, 0, FW_ERR_INCOMPATIBLE, false},
    {"MinVersionExcused", MIN_VERSION, FLAG_IGNORE_INCOMPATIBLE, 0, false},
    {"Whitelist", WHITELIST, FLAG_IGNORE_INCOMPATIBLE, FW_ERR_INCOMPATIBLE, false},
    {"WhitelistExcused", WHITELIST, FLAG_IGNORE_HARDWARE, 0, false},
    {"BlacklistNeverRefuses", BLACKLIST, 0, 0, true},
    {"AllAtOnceExcused",
     [](ImageHdr& h) { OEM(h); PLATFORM(h); MIN_VERSION(h); WHITELIST(h); }, TOLERANT, 0, false},
};

void PrintTo(const CompatCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompatTest : public ::testing::TestWithParam<CompatCase> {};

TEST_P(CompatTest, CodeAndVerdictLine)
{
    ImageBuilder b;
    // Edits the header before building, and adds one small partition.
    GetParam().edit(b.hdr);
    b.part(0, 0, pattern(10, 1));
    const Bytes img = b.build();
    ErrorCode r;
    const std::string text = reportOf(FirmwareImpl::VALIDATE, GetParam().flags | FLAG_REPORT, img, r);
    EXPECT_EQ(r, GetParam().expected);
    const std::string verdict = GetParam().compatible ? "Compatible: yes\n" : "Compatible: no\n";
    EXPECT_NE(text.find(verdict), std::string::npos) << text;
    // Without FLAG_REPORT the result is the same and nothing is written.
    EXPECT_EQ(reportOf(FirmwareImpl::VALIDATE, GetParam().flags, img, r), "");
    EXPECT_EQ(r, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, CompatTest, ::testing::ValuesIn(COMPAT_CASES),
                         [](const ::testing::TestParamInfo<CompatCase>& i) { return i.param.name; });

TEST(CompatibilityReport, FullReport)
{
    ImageBuilder b;
    OEM(b.hdr);
    memcpy(b.hdr.minVersion, "000100", 6);
    // Whitelist ids 1 to 16.
    for (uint8_t i = 0; i < 16; ++i)
        b.hdr.hwWhitelist[i] = static_cast<uint8_t>(i + 1);
    b.hdr.hwBlacklist[0] = 0x20;
    b.part(0, 2, {'a', 'b', 'c'});
    const Bytes img = b.build();

    std::string whitelist;
    for (int i = 1; i <= 16; ++i)
        whitelist += format("0x%02x ", i);
    // Sixteen entries of five characters each, such as "0x01 ", make 80.
    ASSERT_EQ(whitelist.size(), 80u);

    ErrorCode r;
    // Lines come in this order. Each whitelist and blacklist entry carries a trailing space, and
    // each partition gets a part line with the MD5 of its data.
    EXPECT_EQ(reportOf(FirmwareImpl::VALIDATE, TOLERANT | FLAG_REPORT, img, r),
              "Current version: 0.0.0.5-46486\n"
              "New version: 2.1.3.5-46486\n"
              "Min. required version: 0.1.0.0-0\n"
              "OEM provided: ACME\n"
              "OEM required: <none>\n"
              "Product provided: vazedareruveruz\n"
              "Product required: vazedareruveruz\n"
              "Platform provided: x86windows\n"
              "Platform required: x86windows\n"
              "Hardware id: 0x00\n"
              "Hardware id whitelist: " + whitelist + "\n"
              "Hardware id blacklist: 0x20 \n"
              "Compatible: no\n"
              "Part: type=0  subtype=2  len=3        md5=900150983cd24fb0d6963f7d28e17f72\n");
    EXPECT_EQ(r, 0);

    // The same image streamed writes the same report and the signature line.
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    Firmware fw(f, TOLERANT | FLAG_REPORT | FLAG_ALLOW_UNSIGNED);
    EXPECT_EQ(streamImage(fw, img, 1, DataCallback()), 0);
    const std::string streamed = readAll(f);
    fclose(f);
    // The streamed report starts the same and keeps the verdict and part line together. It ends
    // with the signature line, which is 16 characters long.
    EXPECT_EQ(streamed.substr(0, 25), "Current version: 0.0.0.5-");
    EXPECT_NE(streamed.find("Compatible: no\nPart: type=0  subtype=2  len=3 "), std::string::npos);
    EXPECT_EQ(streamed.substr(streamed.size() - 16), "Signature: none\n");
}

TEST(CompatibilityReport, FormatFailureEndsReportEarly)
{
    // A header format error stops the report after the lines already written: after the current
    // version for magic and header version, and after the new version for a bad minimum version.
    const struct {
        std::function<void(ImageHdr&)> edit;
        ErrorCode expected;
        std::string report;
    } cases[] = {
        {[](ImageHdr& h) { h.magic[0] = 'z'; }, FW_ERR_CORRUPTED, "Current version: 0.0.0.5-46486\n"},
        {[](ImageHdr& h) { h.hdrVersion = 3; }, FW_ERR_FORMAT_NOT_SUPPORTED,
         "Current version: 0.0.0.5-46486\n"},
        {[](ImageHdr& h) { h.minVersion[0] = 'x'; }, FW_ERR_CORRUPTED,
         "Current version: 0.0.0.5-46486\nNew version: 2.1.3.5-46486\n"},
    };
    for (const auto& c : cases) {
        ImageBuilder b;
        c.edit(b.hdr);
        ErrorCode r;
        EXPECT_EQ(reportOf(FirmwareImpl::VALIDATE, FLAG_REPORT, b.build(), r), c.report);
        EXPECT_EQ(r, c.expected);
    }
}

TEST(CompatibilityReport, PartLinesOnlyWhenValidating)
{
    const Bytes img = threeParts().build();
    ErrorCode r;
    const std::string text = reportOf(FirmwareImpl::VALIDATE, FLAG_REPORT, img, r);
    // Part lines pad type and subtype to two characters and len to nine; the signature partition
    // shows as type 99.
    EXPECT_NE(text.find("Part: type=99 subtype=1  len=128      md5="), std::string::npos) << text;
    EXPECT_NE(text.find("Part: type=13 subtype=0  len=1000     md5="), std::string::npos) << text;
    // UNCHECKED writes no report even with FLAG_REPORT.
    EXPECT_EQ(reportOf(FirmwareImpl::UNCHECKED, FLAG_REPORT, img, r), "");
}

// --- Partition filter ---

TEST(HwFilter, SelectsBoardSpecificPartitionsOfItsType)
{
    // In this table only subtype 2 of types 0, 13, 15 and 16 is board-specific. A filter for 15
    // admits only 15/2, and a default-constructed filter admits nothing.
    const struct {
        uint32_t type, subtype;
        bool specific;  // isHwSpecific
        bool admitted;  // by a filter for type 15
    } cases[] = {
        {0, 2, true, false},   {13, 2, true, false},  {15, 2, true, true},   {16, 2, true, false},
        {16, 1, false, false}, {15, 0, false, false}, {14, 2, false, false}, {17, 2, false, false},
        {1, 2, false, false},  {99, 2, false, false}, {0x80000000u, 2, false, false},
    };
    const HwFilter filter(15);
    const HwFilter unset;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.subtype);
        PartHdr ph{};
        ph.type.set(c.type);
        ph.subtype.set(c.subtype);
        EXPECT_EQ(HwFilter::isHwSpecific(&ph), c.specific);
        EXPECT_EQ(filter(&ph), c.admitted);
        EXPECT_FALSE(unset(&ph));
    }
}

TEST(CompatibilityReport, EachMismatchLoggedOnceUnlessExcused)
{
    // Expected errors, each logged once and in this order.
    const std::vector<std::string> texts = {"Can't upgrade to the provided firmware.", "OEM mismatch",
                                            "Product type mismatch", "Platform type mismatch",
                                            "Hardware not compatible"};
    ImageBuilder b;
    OEM(b.hdr);
    PRODUCT_CASE(b.hdr);
    PLATFORM(b.hdr);
    MIN_VERSION(b.hdr);
    WHITELIST(b.hdr);
    const Bytes img = b.build();
    RecordCapture records;
    for (uint32_t flags : {0u, TOLERANT}) {
        records.clear();
        EXPECT_EQ(runOnce(FirmwareImpl::VALIDATE, flags, img, DataCallback()),
                  flags == 0 ? FW_ERR_INCOMPATIBLE : 0);
        // TOLERANT silences all five errors and lets the pass succeed.
        EXPECT_EQ(records.errors(), flags == 0 ? texts : std::vector<std::string>());
    }
}

} // namespace
