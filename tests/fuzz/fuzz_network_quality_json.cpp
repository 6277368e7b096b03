// The network-quality tool's JSON output, decoded and reduced to the figures a run keeps.
#include "FuzzInput.h"
#include "core/NetworkQualityMonitor.h"
#include "core/Statistics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto result = NetworkQualityResult::decode(fuzz::bytes(data, size))) {
        const QList<double> samples = result->loadedLatencySamples();
        (void)percentile(samples, 0.5);
        (void)percentile(samples, 0.95);
        (void)median(samples);
        (void)coefficientOfVariation(samples);
    }
    return 0;
}
