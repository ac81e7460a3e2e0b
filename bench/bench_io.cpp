// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench/bench_io.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace ormex::bench {

namespace {

int AvRead(void* opaque, uint8_t* buf, int size) {
  auto* s = static_cast<MemSource*>(opaque);
  // AvSeek accepts a target past the end, so pos can exceed size; >= keeps the length below from
  // going negative.
  if (s->pos >= s->size) return AVERROR_EOF;
  const int64_t n = std::min<int64_t>(size, s->size - s->pos);
  std::memcpy(buf, s->data + s->pos, size_t(n));
  s->pos += n;
  return int(n);
}

int64_t AvSeek(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<MemSource*>(opaque);
  // A size query is answered without moving pos.
  if (whence & AVSEEK_SIZE) return s->size;
  whence &= ~AVSEEK_FORCE;
  const int64_t target = whence == SEEK_CUR ? s->pos + offset : whence == SEEK_END ? s->size + offset : offset;
  if (target < 0) return AVERROR(EINVAL);
  s->pos = target;
  return target;
}

}  // namespace

AVIOContext* NewMemAvio(MemSource* src) {
  constexpr int kBuffer = 32768;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (!buffer) return nullptr;
  AVIOContext* ctx = avio_alloc_context(buffer, kBuffer, 0, src, AvRead, nullptr, AvSeek);
  // The context takes the buffer over only on success, so a failure has to free it here.
  if (!ctx) av_free(buffer);
  return ctx;
}

void FreeMemAvio(AVIOContext** ctx) {
  if (!ctx || !*ctx) return;
  // avio_context_free leaves the buffer alone, so it goes first, and through the context, since
  // libavformat may have swapped the one NewMemAvio allocated.
  av_freep(&(*ctx)->buffer);
  avio_context_free(ctx);
}

}  // namespace ormex::bench
