/*
 * Builds the per-axis weight tables for resampling and their transpose keyed by source index. make
 * walks target samples in order and appends each one's entries, while bySource redistributes the
 * same entries with a counting pass followed by a placement pass.
 */
#include "platform/ImageResampling.hpp"

#include <algorithm>

namespace vantrel::ImageAnalysis {

AxisWeights AxisWeights::make(int from, int to) {
    AxisWeights w;
    // A non-positive size leaves begin empty, so size() is 0.
    if (from <= 0 || to <= 0) return w;
    w.begin.reserve(static_cast<size_t>(to) + 1);
    w.begin.push_back(0);
    const double scale = static_cast<double>(from) / to;
    for (int t = 0; t < to; ++t) {
        const double start = t * scale, end = (t + 1) * scale;
        if (scale <= 1) {  // enlarging: the nearest source sample
            w.source.push_back(std::min(from - 1, static_cast<int>(start + scale / 2)));
            w.weight.push_back(1.0f);
        } else {
            // Example: from 4, to 2 gives scale 2. Target 0 covers [0, 2), so it gets sources 0
            // and 1 with weight 0.5 each, and begin becomes {0, 2, 4}.
            for (int s = static_cast<int>(start); s < from && s < end; ++s) {
                const double covered = std::min<double>(end, s + 1) - std::max<double>(start, s);
                if (covered <= 0) continue;
                w.source.push_back(s);
                w.weight.push_back(static_cast<float>(covered / scale));
            }
        }
        w.begin.push_back(static_cast<uint32_t>(w.source.size()));
    }
    return w;
}

AxisWeights AxisWeights::bySource(int from) const {
    AxisWeights out;
    if (from <= 0) return out;
    // Each count is stored one slot ahead, so the running sum below turns the counts directly into
    // begin offsets.
    std::vector<uint32_t> count(static_cast<size_t>(from) + 1, 0);
    for (const int s : source)
        if (s >= 0 && s < from) ++count[static_cast<size_t>(s) + 1];
    out.begin.resize(static_cast<size_t>(from) + 1, 0);
    for (size_t s = 0; s < static_cast<size_t>(from); ++s) out.begin[s + 1] = out.begin[s] + count[s + 1];
    out.source.resize(out.begin.back());
    out.weight.resize(out.begin.back());
    // A write cursor for each source, starting at that source's begin.
    std::vector<uint32_t> next(out.begin.begin(), out.begin.end() - 1);
    for (int t = 0; t < size(); ++t)
        for (uint32_t k = begin[static_cast<size_t>(t)]; k < begin[static_cast<size_t>(t) + 1]; ++k) {
            const int s = source[k];
            // This skips the same out-of-range sources the count did, so the filled slots match
            // the sizes.
            if (s < 0 || s >= from) continue;
            const uint32_t at = next[static_cast<size_t>(s)]++;
            out.source[at] = t;
            out.weight[at] = weight[k];
        }
    return out;
}

}  // namespace vantrel::ImageAnalysis
