#pragma once
// Area-weighted resampling along one axis, shared by the thumbnail maker and the feature print:
// each target sample is the average of the source samples it covers, each counted in proportion to
// how much of it the target sample covers. When enlarging, a target sample takes the nearest source
// sample.

#include <cstdint>
#include <vector>

namespace vantrel::ImageAnalysis {

struct AxisWeights {
    // Target index t takes source[k] with weight[k] for k in [begin[t], begin[t + 1]); its weights sum
    // to 1. Flat arrays, so the inner loops run over contiguous memory.
    std::vector<uint32_t> begin;
    std::vector<int> source;
    std::vector<float> weight;

    static AxisWeights make(int from, int to);

    // The same weights seen from the source: entry s lists the target indices that source index s
    // contributes to (in `source`) with its weight for each. Lets rows be resampled as they arrive,
    // top to bottom.
    AxisWeights bySource(int from) const;

    int size() const { return begin.empty() ? 0 : static_cast<int>(begin.size() - 1); }
};

}  // namespace vantrel::ImageAnalysis
