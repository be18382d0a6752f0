// The progress line on stderr.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {

// Redraws that come sooner than this after the last one are skipped unless forced, so callers may
// call update as often as they like.
constexpr auto redrawInterval = std::chrono::milliseconds(100);

std::string formatRate(double perSecond) {
    char buffer[32];
    if (!std::isfinite(perSecond) || perSecond < 0) perSecond = 0;
    if (perSecond >= 100) std::snprintf(buffer, sizeof buffer, "%.0f/s", perSecond);
    else std::snprintf(buffer, sizeof buffer, "%.1f/s", perSecond);
    return buffer;
}

}  // namespace

// Nothing is ever drawn unless stderr is a terminal. The rate clock starts at construction.
ProgressBar::ProgressBar(Context& context, std::string phase)
    : context_(context),
      phase_(std::move(phase)),
      visible_(context.errorIsTerminal),
      started_(std::chrono::steady_clock::now()) {}

// Clears a drawn line on destruction, so later output starts on an empty line.
ProgressBar::~ProgressBar() { finish(); }

// Resets the counts and the clock so the rate covers only the new phase. The draw is forced so the
// new name shows at once.
void ProgressBar::setPhase(std::string phase) {
    phase_ = std::move(phase);
    completed_ = 0;
    total_ = 0;
    started_ = std::chrono::steady_clock::now();
    draw(true);
}

void ProgressBar::update(int64_t completed, int64_t total) {
    completed_ = completed;
    total_ = total;
    // Reaching the total forces a draw, so the final count shows even inside the redraw interval.
    draw(total > 0 && completed >= total);
}

void ProgressBar::finish() {
    // Once finished, or when never visible, both draw and later finish calls do nothing.
    if (!visible_) return;
    if (drawn_) {
        // A carriage return followed by erase-to-end-of-line wipes the bar in place.
        context_.err << "\r\x1b[K";
        context_.err.flush();
    }
    visible_ = false;
}

std::string ProgressBar::render(const std::string& phase, int64_t completed, int64_t total, double perSecond,
                                int columns) {
    std::string counts = std::to_string(completed);
    if (total > 0) counts += "/" + std::to_string(total);
    const std::string tail = "  " + counts + "  " + formatRate(perSecond);
    std::string line = phase;
    if (total > 0) {
        // The bar takes what is left of the line, between 10 and 40 cells.
        const int room = columns - static_cast<int>(phase.size() + tail.size()) - 4;
        const int width = std::clamp(room, 10, 40);
        const double fraction = std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0);
        const int filled = static_cast<int>(std::floor(fraction * width));
        line += "  [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(width - filled), '-') + "]";
    }
    line += tail;
    // Never wider than the terminal: a wrapped line could not be redrawn in place.
    if (columns > 1 && static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<size_t>(columns - 1));
    return line;
}

void ProgressBar::draw(bool force) {
    if (!visible_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < redrawInterval) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // The rate is the average since the phase began, not since the last draw.
    const double rate = seconds > 0 ? static_cast<double>(completed_) / seconds : 0.0;
    context_.err << "\r\x1b[K" << render(phase_, completed_, total_, rate, context_.columns);
    context_.err.flush();
    drawn_ = true;
}

}  // namespace vantrel::frontend
