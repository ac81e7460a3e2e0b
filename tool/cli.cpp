// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin_host.h"

namespace ormex::tool {
namespace {

// Turns a command line into one call of a command's run function. RunTool picks the command by the
// first argument, checks the remaining words against that command's options and the common ones,
// and collects the values in an Args. Values are stored as text, so a malformed number is found
// later, when PidOption, CountOption or a parser is called on it. The error reporters print one
// line and return the exit status, so callers can return their result directly. Help and version
// requests are answered without running a command.
const char kTool[] = "ormex";
const char kToolVersion[] = ORMEX_TOOL_VERSION;  // the project's version, set by the build

// Names must match exactly; abbreviations are not accepted. The command's own options are searched
// first, so they win over a common option of the same name. Returns null for an unknown name.
const OptionSpec* FindOption(const Command& command, const std::string& name) {
  for (const OptionSpec& o : command.options)
    if (name == o.name) return &o;
  for (const OptionSpec& o : kCommonOptions)
    if (name == o.name) return &o;
  return nullptr;
}

void PrintOptions(FILE* out, const std::vector<OptionSpec>& options) {
  for (const OptionSpec& o : options) {
    std::string left = o.name;
    if (o.argument) left += std::string(" ") + o.argument;
    // Pads the left column to 18 characters: "--plugin PATH" has 13 and gets 5 spaces. A longer
    // entry is not cut, it pushes its help text to the right.
    std::fprintf(out, "  %-18s %s\n", left.c_str(), o.help);
  }
}

void PrintToolHelp(FILE* out) {
  std::fprintf(out, "Usage: %s COMMAND FILE [OPTIONS]\n", kTool);
  std::fprintf(out, "Describes and demuxes MPEG-2 transport stream files through the Ormex plug-in.\n\n");
  std::fprintf(out, "Commands:\n");
  size_t width = 0;
  // The + 1 is the space put between name and synopsis below; a first pass is needed because the
  // column must fit the longest row.
  for (const Command* c : Commands()) width = std::max(width, std::strlen(c->name) + 1 + std::strlen(c->synopsis));
  for (const Command* c : Commands()) {
    std::string left = std::string(c->name) + " " + c->synopsis;
    std::fprintf(out, "  %-*s  %s\n", int(width), left.c_str(), c->summary);
  }
  std::fprintf(out, "\nOptions of every command:\n");
  PrintOptions(out, kCommonOptions);
  std::fprintf(out, "\nPIDs are decimal or 0x hexadecimal; --pid takes a video or audio PID of the file.\n");
  std::fprintf(out, "Times are 100 ns counts, -1 for none; text output shows their seconds beside them.\n");
  std::fprintf(out, "A packet's pos is its byte offset, its unit the packet unit counted from the first packet\n");
  std::fprintf(out, "(the N of seek --index N).\n");
  std::fprintf(out, "Run '%s COMMAND --help' for the options of one command, '%s --version [--plugin PATH]'\n", kTool, kTool);
  std::fprintf(out, "for the versions of the tool and of the plug-in it loads.\n");
}

// ormex --version [--plugin PATH]: the tool's version, then the loaded
// plug-in's file and version.
int PrintVersions(const std::vector<std::string>& argv) {
  std::string path;
  for (size_t i = 2; i < argv.size(); ++i) {
    // A trailing --plugin without a value fails the length test and ends in the usage error. In
    // the other form, 9 is the length of "--plugin=". When the option is repeated, the last path
    // wins.
    if (argv[i] == "--plugin" && i + 1 < argv.size()) path = argv[++i];
    else if (argv[i].compare(0, 9, "--plugin=") == 0) path = argv[i].substr(9);
    else return UsageError(nullptr, "--version takes only --plugin PATH, got '" + argv[i] + "'");
  }
  // Printed before loading, so the tool's version appears even when the plug-in cannot be loaded.
  std::fprintf(stdout, "%s %s\n", kTool, kToolVersion);
  Plugin plugin;
  std::string error = LoadPlugin(path, &plugin);
  if (!error.empty()) {
    std::fflush(stdout);
    return Failure(error);
  }
  PluginVersion v = VersionOf(plugin);
  std::fprintf(stdout, "plug-in %s (%s)\n", v.version.empty() ? "of unknown version" : v.version.c_str(),
               (v.file.empty() ? plugin.path : v.file).c_str());
  // The flush result decides the status, so output that could not be written, as on a full disk,
  // does not count as success.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

void PrintCommandHelp(FILE* out, const Command& c) {
  std::fprintf(out, "Usage: %s %s %s\n", kTool, c.name, c.synopsis);
  std::fprintf(out, "%s\n\nOptions:\n", c.summary);
  PrintOptions(out, c.options);
  PrintOptions(out, kCommonOptions);
}

}  // namespace

// Serves both the help text and the parser: a null argument makes the option a flag, otherwise the
// parser takes a value for it. The extern declaration in cli.h gives this const object external
// linkage.
const std::vector<OptionSpec> kCommonOptions = {
    {"--plugin", "PATH", "load the plug-in from PATH instead of the tool's own folder"},
    {"--verbose", nullptr, "show the printouts of the plug-in and its libraries (on standard error)"},
    {"--quiet", nullptr, "no progress line; the printouts stay dropped (the default)"},
    {"--help", nullptr, "show this help"},
};

// The fallback applies only when the option is absent; an explicitly empty value is returned as it
// is. Flags are stored with an empty value, so use has() for them.
std::string Args::get(const std::string& option, const std::string& fallback) const {
  auto it = values_.find(option);
  return it == values_.end() ? fallback : it->second;
}

int UsageError(const Command* command, const std::string& message) {
  // Pushes out pending normal output first, so the message follows it when both streams go to the
  // same place.
  std::fflush(stdout);
  if (command)
    std::fprintf(Err(), "%s %s: %s (see '%s %s --help')\n", kTool, command->name, message.c_str(), kTool,
                 command->name);
  else
    std::fprintf(Err(), "%s: %s (see '%s --help')\n", kTool, message.c_str(), kTool);
  return 2;
}

int FileError(const std::string& file, const std::string& cause) {
  std::fflush(stdout);
  std::fprintf(Err(), "%s: %s: %s\n", kTool, file.c_str(), cause.c_str());
  return 1;
}

int Failure(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(Err(), "%s: %s\n", kTool, message.c_str());
  return 1;
}

// *pid is written only on success.
bool ParsePid(const std::string& text, int32_t* pid) {
  int64_t value = 0;
  size_t i = 0;
  int base = 10;
  // Needs at least one character after the prefix: a bare "0x" stays decimal and is rejected at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, i = 2;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * base + digit;
    // Checked after every digit, so value cannot overflow however long the text is. "0x1FFF" gives
    // 8191 and passes, "0x2000" gives 8192 and fails.
    if (value > 8191) return false;
  }
  *pid = int32_t(value);
  return true;
}

bool ParseCount(const std::string& text, int64_t* count) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Tests before multiplying, because signed overflow is undefined. With value
    // 922337203685477580 a further digit 7 gives exactly INT64_MAX and passes, while 8 lowers the
    // limit to 922337203685477579 and fails.
    if (value > (INT64_MAX - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  *count = value;
  return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtod would also take "inf", "nan" and hexadecimal; this filter keeps them out. Signs are
  // allowed here for exponents such as "1.5e-3", since a leading sign was refused above.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
  // strtod sets errno on a range error but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Reaching the end of the text rules out leftovers such as "1.2.3" or "1e"; ERANGE catches
  // "1e999".
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || value < 0) return false;
  *seconds = value;
  return true;
}

// An option that was not given reads as empty text and is reported as invalid, so test has() first
// when it is optional. *status is set only when this returns false.
bool PidOption(const Command& command, const Args& args, const char* option, int32_t* pid, int* status) {
  if (ParsePid(args.get(option), pid)) return true;
  *status = UsageError(&command, std::string("invalid PID '") + args.get(option) + "' for " + option +
                                     " (decimal or 0x hexadecimal, 0 to 8191)");
  return false;
}

// Same contract as PidOption, with ParseCount deciding what is valid.
bool CountOption(const Command& command, const Args& args, const char* option, int64_t* count, int* status) {
  if (ParseCount(args.get(option), count)) return true;
  *status = UsageError(&command, std::string("invalid count '") + args.get(option) + "' for " + option +
                                     " (a whole number, 0 or more)");
  return false;
}

int RunTool(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return UsageError(nullptr, "no command given");
  const std::string& name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintToolHelp(stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (name == "--version") return PrintVersions(argv);
  const Command* command = nullptr;
  for (const Command* c : Commands())
    if (name == c->name) command = c;
  if (!command) {
    if (!name.empty() && name[0] == '-') return UsageError(nullptr, "unknown option '" + name + "'");
    return UsageError(nullptr, "unknown command '" + name + "'");
  }

  Args args;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (size_t i = 2; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // A lone "-" and an empty word count as operands, and so does everything after "--".
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    std::string key = a, value;
    bool inlineValue = false;
    size_t eq = a.find('=');
    // Splits at the first '=', so "--plugin=a=b" gives the value "a=b". Single-dash options are
    // not split.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    // One spelling from here on, so that the lookup and the has("--help") test below both find it.
    if (key == "-h") key = "--help";
    const OptionSpec* option = FindOption(*command, key);
    if (!option) return UsageError(command, "unknown option '" + key + "'");
    if (option->argument) {
      if (!inlineValue) {
        if (i + 1 >= argv.size()) return UsageError(command, "option " + key + " needs a value " + option->argument);
        // The next word is taken whatever it looks like, even with a leading dash; advancing i
        // keeps it from being parsed again.
        value = argv[++i];
      }
    } else if (inlineValue) {
      // inlineValue rather than the value is tested, so "--quiet=" is refused too.
      return UsageError(command, "option " + key + " takes no value");
    }
    // A repeated option overwrites the earlier value.
    args.set(key, value);
  }
  // Comes before the operand checks so that help works without a FILE; a bad option among the
  // words has already ended in an error by now.
  if (args.has("--help")) {
    PrintCommandHelp(stdout, *command);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (operands.empty()) return UsageError(command, "no FILE given");
  if (operands.size() > 1) return UsageError(command, "one FILE only, got also '" + operands[1] + "'");
  args.file = operands[0];
  return command->run(args);
}

}  // namespace ormex::tool
