// Cost of the application's image check: validate, then processParts with an
// empty callback, over a 40 MiB image of realistic partitions, against one
// OpenSSL MD5 pass over the same bytes. The format needs two MD5 passes over
// the data (image and partition digests); anything above that is overhead.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/diag_api.h"
#include "firmware/Flags.h"
#include "firmware/ImageView.h"
#include "tests/tools/sample_image.h"

namespace {

constexpr uint64_t IMAGE_SIZE = 40ull << 20;
constexpr double GOAL_RATIO = 2.2;
constexpr uint32_t APP_VALIDATE_FLAGS = firmware::FLAG_IGNORE_INCOMPATIBLE | firmware::FLAG_IGNORE_HARDWARE;
const char* const BM_MD5 = "BM_Md5Pass";
const char* const BM_READER = "BM_ValidateThenProcessParts";

fwtest::Bytes& image()
{
    static fwtest::Bytes img = fwtest::sampleImage(fwtest::sampleSpecOfSize(IMAGE_SIZE)).build();
    return img;
}

void BM_Md5Pass(benchmark::State& state)
{
    fwtest::Bytes& img = image();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    for (auto _ : state) {
        if (EVP_Digest(img.data(), img.size(), md, &mdLen, EVP_md5(), nullptr) != 1)
            state.SkipWithError("EVP_Digest failed");
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.size()));
}

void BM_ValidateThenProcessParts(benchmark::State& state)
{
    fwtest::Bytes& img = image();
    const firmware::ImageView view(img.data(), static_cast<uint32_t>(img.size()));
    const firmware::DataCallback empty = [](uint8_t*, uint32_t, uint32_t, const firmware::PartHdr*) {
        return ErrorCode(0);
    };
    for (auto _ : state) {
        if (view.validate(APP_VALIDATE_FLAGS) != 0 || view.processParts(0, empty) != 0)
            state.SkipWithError("the sample image was refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.size()));
}

BENCHMARK(BM_Md5Pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateThenProcessParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, keeping each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the mean stands for the benchmark; without, its one run.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
                means[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                times[name] = run.GetAdjustedRealTime();
        }
        for (const auto& mean : means)
            times[mean.first] = mean.second;
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;

private:
    std::map<std::string, double> means;
};

} // namespace

int main(int argc, char** argv)
{
    zr_diag_set_loglevel_all(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    image();  // built once, outside the timings
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.times.count(BM_MD5) == 0 || reporter.times.count(BM_READER) == 0)
        return 0;
    const double ratio = reporter.times[BM_READER] / reporter.times[BM_MD5];
    printf("validate + processParts over %zu bytes: %.2fx one MD5 pass (goal at most %.1fx): %s\n",
           image().size(), ratio, GOAL_RATIO, ratio <= GOAL_RATIO ? "met" : "MISSED");
    return 0;
}
