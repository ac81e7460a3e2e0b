// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex: a stand-in for a media host, driving the Ormex plug-in from the
// command line.
#include "cli.h"
#include "platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Same bytes as on Linux: no "\n" to "\r\n" translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  return ormex::tool::RunTool(ormex::tool::CommandLine(argc, argv));
}
