// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers shared by the header parsers.
#include <algorithm>
#include <cmath>

#include "codecs.h"

namespace torvan {

size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return size;
}

std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

int32_t ClampBitRate(uint64_t bitsPerSecond) {
  return bitsPerSecond > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bitsPerSecond);
}

double SnapFrameRate(double rate) {
  static const double kCommon[] = {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0,
                                   48.0,           50.0, 60000.0 / 1001, 60.0, 120000.0 / 1001,
                                   120.0,          100.0, 15.0, 12.5};
  for (double common : kCommon) {
    if (std::fabs(rate - common) <= common * 0.0005) return common;
  }
  return rate;
}

namespace {

const double kStandardRates[] = {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0, 48.0,
                                 50.0, 60000.0 / 1001, 60.0, 100.0, 120000.0 / 1001, 120.0};

constexpr int64_t kMillisecond = 10000;  // in 100 ns

// Whether every stamp lies on a grid of the step, to within the stamps'
// own rounding.
bool OnGrid(const std::vector<int64_t>& sorted, double step, double rounding) {
  double low = 0.0, high = 0.0;
  for (int64_t t : sorted) {
    const double offset = static_cast<double>(t - sorted.front());
    const double residual = offset - std::floor(offset / step + 0.5) * step;
    low = std::min(low, residual);
    high = std::max(high, residual);
  }
  return high - low <= rounding + 1.0;  // one unit for the arithmetic
}

}  // namespace

double RoundStampRate(double rate) {
  double best = rate;
  double bestError = 0.01;  // within 1 %
  for (double standard : kStandardRates) {
    const double error = std::fabs(rate - standard) / standard;
    if (error <= bestError) {
      best = standard;
      bestError = error;
    }
  }
  return best;
}

double FrameRateFromStamps(std::vector<int64_t> stamps) {
  std::sort(stamps.begin(), stamps.end());
  stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
  const double step = MeanFrameStep(stamps);
  if (step <= 0) return 0.0;
  const double measured = 10000000.0 / step;
  // Stamps rounded to whole milliseconds cannot tell 30 from 29.97 over a
  // few frames; such stamps come from millisecond clocks, whose streams
  // mostly run at whole rates: a whole rate the stamps fit is taken first.
  bool milliseconds = true;
  for (int64_t t : stamps) milliseconds = milliseconds && (t - stamps.front()) % kMillisecond == 0;
  if (milliseconds) {
    for (double standard : kStandardRates) {
      if (standard != std::floor(standard) || std::fabs(measured - standard) > standard * 0.01) continue;
      if (OnGrid(stamps, 10000000.0 / standard, kMillisecond)) return standard;
    }
  }
  return RoundStampRate(measured);
}

double FrameRateFromStep(double step100ns) {
  if (step100ns <= 0) return 0.0;
  return RoundStampRate(10000000.0 / step100ns);
}

double MeanFrameStep(std::vector<int64_t> stamps) {
  std::sort(stamps.begin(), stamps.end());
  int64_t smallest = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const int64_t step = stamps[i] - stamps[i - 1];
    if (step > 0 && (smallest == 0 || step < smallest)) smallest = step;
  }
  if (smallest == 0) return 0.0;
  // Steps of one frame only: a gap (a unit without a stamp, presentation
  // order cut at the end of the window) is no frame period.
  int64_t sum = 0;
  int count = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const int64_t step = stamps[i] - stamps[i - 1];
    if (step > 0 && 2 * step < 3 * smallest) {
      sum += step;
      ++count;
    }
  }
  return static_cast<double>(sum) / count;
}

}  // namespace torvan
