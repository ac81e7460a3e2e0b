// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's commands. A new command is one file defining its Command and
// one row here.
#include "cli.h"

namespace ormex::tool {

extern const Command kInfoCommand;
extern const Command kPacketsCommand;
extern const Command kExtractCommand;
extern const Command kSeekCommand;
extern const Command kExtradataCommand;
extern const Command kTimelineCommand;

const std::vector<const Command*>& Commands() {
  static const std::vector<const Command*> table = {
      &kInfoCommand, &kPacketsCommand, &kExtractCommand, &kSeekCommand, &kExtradataCommand, &kTimelineCommand,
  };
  return table;
}

}  // namespace ormex::tool
