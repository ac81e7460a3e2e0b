// Helpers shared by the header parsers.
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

double SnapFrameRate(double rate) {
  static const double kCommon[] = {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0,
                                   48.0,           50.0, 60000.0 / 1001, 60.0, 120000.0 / 1001,
                                   120.0,          100.0, 15.0, 12.5};
  for (double common : kCommon) {
    if (std::fabs(rate - common) <= common * 0.0005) return common;
  }
  return rate;
}

double FrameRateFromStep(int64_t step100ns) {
  if (step100ns <= 0) return 0.0;
  return SnapFrameRate(10000000.0 / static_cast<double>(step100ns));
}

}  // namespace torvan
