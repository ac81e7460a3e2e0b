// SPDX-License-Identifier: LGPL-2.1-or-later
// A context that gathers ADTS bytes packet by packet goes on with the chain
// of frames it already walked, and waits for as many bytes as a scan said it
// needs. Both must answer exactly as a scan of the gathered bytes from their
// start would, on clean chains and on broken ones.
#include <random>

#include <gtest/gtest.h>

#include "codecs.h"
#include "feed.h"

namespace torvan::test {
namespace {

// A header with the given sample-rate index, channel configuration and
// frame length; the rest of the frame is filler.
void PutAdtsFrame(Bytes* out, uint32_t srIndex, uint32_t config, size_t frameBytes, std::mt19937& rng) {
  BitWriter w;
  w.Put(0xFFF, 12).Put(0, 1).Put(0, 2).Put(1, 1).Put(1, 2).Put(srIndex, 4).Put(0, 1).Put(config, 3);
  w.Put(0, 4).Put(frameBytes, 13).Put(0x7FF, 11).Put(0, 2);
  Bytes frame = w.bytes();
  while (frame.size() < frameBytes) frame.push_back(uint8_t(rng() % 0xFF));  // never a second 0xFF sync
  frame.resize(frameBytes);
  out->insert(out->end(), frame.begin(), frame.end());
}

// Junk, false syncs, short and long chains, a change of stream mid-chain.
Bytes RandomAdtsStream(std::mt19937& rng) {
  Bytes s;
  const int pieces = 1 + int(rng() % 6);
  for (int p = 0; p < pieces; ++p) {
    switch (rng() % 4) {
      case 0:  // junk, sometimes with a lone header-looking pair
        for (int i = int(rng() % 40); i > 0; --i) s.push_back(uint8_t(rng()));
        if (rng() % 2) s.insert(s.end(), {0xFF, 0xF1});
        break;
      case 1: {  // a chain that ends with another stream's frame
        const uint32_t sr = 3 + rng() % 2;
        for (int f = 1 + int(rng() % 20); f > 0; --f) PutAdtsFrame(&s, sr, 2, 20 + rng() % 300, rng);
        PutAdtsFrame(&s, sr + 1, 2, 40, rng);
        break;
      }
      default: {  // a long clean chain
        const uint32_t sr = rng() % 12;
        const uint32_t config = 1 + rng() % 7;
        for (int f = 2 + int(rng() % 24); f > 0; --f) PutAdtsFrame(&s, sr, config, 9 + rng() % 400, rng);
      }
    }
  }
  return s;
}

bool SameResult(const ScanResult& a, const AudioInfo& ia, const ScanResult& b, const AudioInfo& ib) {
  if (a.status != b.status || a.resume != b.resume) return false;
  if (a.status != Scan::Found) return true;
  return ia.sampleRate == ib.sampleRate && ia.channels == ib.channels && ia.bitsPerSample == ib.bitsPerSample &&
         ia.bitRate == ib.bitRate;
}

TEST(AdtsGathering, AnswersAsAScanFromTheStart) {
  std::mt19937 rng(13);
  int found = 0, resumed = 0;
  for (int round = 0; round < 1500; ++round) {
    const Bytes stream = RandomAdtsStream(rng);
    Bytes gathered;
    AdtsChain chain;
    size_t next = 0;
    bool done = false;
    while (next < stream.size() && !done) {
      // Packets of a transport stream carry up to 184 bytes.
      const size_t take = std::min(stream.size() - next, size_t(1 + rng() % 184));
      gathered.insert(gathered.end(), stream.begin() + ptrdiff_t(next), stream.begin() + ptrdiff_t(next + take));
      next += take;
      AudioInfo want, got;
      const ScanResult expected = ScanAdts(gathered.data(), gathered.size(), false, &want);
      resumed += chain.valid;
      const ScanResult result = ScanAdtsGathering(gathered.data(), gathered.size(), false, &got, &chain);
      ASSERT_TRUE(SameResult(expected, want, result, got)) << "round " << round << " at " << next;
      if (result.status == Scan::Found) {
        ++found;
        done = true;
      } else if (result.status == Scan::NeedMore) {
        ASSERT_GT(result.needSize, gathered.size());
        // Shorter than needSize, the same bytes and more say the same again.
        const size_t upTo = std::min(stream.size() - next + gathered.size(), result.needSize);
        for (size_t n = gathered.size() + 1; n < upTo; n += 1 + rng() % 7) {
          Bytes longer(gathered);
          longer.insert(longer.end(), stream.begin() + ptrdiff_t(next),
                        stream.begin() + ptrdiff_t(next + n - gathered.size()));
          AudioInfo again;
          const ScanResult later = ScanAdts(longer.data(), longer.size(), false, &again);
          ASSERT_EQ(later.status, Scan::NeedMore) << "round " << round;
          ASSERT_EQ(later.resume, result.resume) << "round " << round;
        }
      }
      // What the context keeps: the bytes from the resume point on.
      const size_t keep = std::min(result.resume, gathered.size());
      gathered.erase(gathered.begin(), gathered.begin() + ptrdiff_t(keep));
    }
  }
  EXPECT_GT(found, 300);
  EXPECT_GT(resumed, 1000);
}

}  // namespace
}  // namespace torvan::test
