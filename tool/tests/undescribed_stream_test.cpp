// SPDX-License-Identifier: LGPL-2.1-or-later
// A transport stream whose streams the plug-in cannot describe is told
// apart from a file that is no transport stream at all.
#include <gtest/gtest.h>

#include "tests/support/ts_writer.h"
#include "tool_harness.h"

namespace ormex::tool::test {
namespace {

using ormex::test::Bytes;
using ormex::test::EsEntry;
using ormex::test::PesFields;
using ormex::test::TsWriter;

// Feeds info and packets with inputs they must reject and checks that the message tells the two
// causes apart. TeletextOnly supplies real transport streams: tables that announce one private
// stream with a teletext descriptor, a single PES, and null packets after it. The other inputs are
// plain byte blocks. Each case goes through a scratch file and expects status 1, no output and one
// exact error line.
Bytes TeletextOnly(int unitSize) {
  TsWriter w(unitSize);
  ormex::test::WritePsi(w, {EsEntry{0x06, 0x101, {0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00}}});
  PesFields f;
  f.streamId = 0xBD;
  f.pts = 900000;
  w.Pes(0x101, f, Bytes(100, 0x10));
  for (int i = 0; i < 20; ++i) w.Null();
  return w.bytes();
}

TEST(UndescribedStreams, TransportStreamWithoutADescribableStreamSaysSo) {
  ScratchDir dir;
  // 0x47 ^ 0x5A is 0x1D, so random.ts has no sync byte at all; one_sync.ts has a single one, at
  // offset 0.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string cause;
  } const cases[] = {
      {"teletext.ts", TeletextOnly(188), "a transport stream, but without a stream the plug-in can describe"},
      {"teletext.m2ts", TeletextOnly(192), "a transport stream, but without a stream the plug-in can describe"},
      {"random.ts", Bytes(188 * 20, 0x47 ^ 0x5A), "not a transport stream"},
      {"one_sync.ts", [] { Bytes b(500, 0x00); b[0] = 0x47; return b; }(), "not a transport stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    WriteFile(file, c.bytes);
    for (const char* command : {"info", "packets"}) {
      RunResult r = RunTool({command, file, "--quiet"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ormex: " + file + ": " + c.cause + "\n");
    }
  }
}

}  // namespace
}  // namespace ormex::tool::test
