// SPDX-License-Identifier: LGPL-2.1-or-later
// The command table and its option parser. A command is one file that
// defines a Command and one row in the table (commands.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ormex::tool {

struct OptionSpec {
  const char* name;      // "--pid", "-o"
  const char* argument;  // "PID", or null for a flag
  const char* help;      // one line
};

class Args {
 public:
  std::string file;  // the one FILE operand
  bool has(const std::string& option) const { return values_.count(option) != 0; }
  // The option's value, or fallback when it was not given.
  std::string get(const std::string& option, const std::string& fallback = std::string()) const;
  void set(const std::string& option, const std::string& value) { values_[option] = value; }

 private:
  std::map<std::string, std::string> values_;
};

struct Command {
  const char* name;
  const char* synopsis;  // the arguments after the command name
  const char* summary;   // one line
  std::vector<OptionSpec> options;
  // Runs the command; returns the exit status. Usage checks come first.
  int (*run)(const Args& args);
};

// Options every command takes.
extern const std::vector<OptionSpec> kCommonOptions;

// All commands, in the order --help lists them.
const std::vector<const Command*>& Commands();

// The whole tool: parses the command line, runs the command, returns the
// exit status (0 done, 1 unusable file or plug-in, 2 usage).
int RunTool(const std::vector<std::string>& argv);

// Reports a usage error for a command (or the tool when command is null) on
// standard error and returns 2.
int UsageError(const Command* command, const std::string& message);

// Reports a failure with a file ("ormex: FILE: cause") and returns 1.
int FileError(const std::string& file, const std::string& cause);

// Reports any other failure ("ormex: message") and returns 1.
int Failure(const std::string& message);

// Number parsing for options. A PID is decimal or 0x hexadecimal, 0..8191.
bool ParsePid(const std::string& text, int32_t* pid);
// A count: decimal, 0..INT64_MAX.
bool ParseCount(const std::string& text, int64_t* count);
// Seconds: a finite decimal number, not negative.
bool ParseSeconds(const std::string& text, double* seconds);

// Shared checks: the option's value parsed, or a usage error printed.
bool PidOption(const Command& command, const Args& args, const char* option, int32_t* pid, int* status);
bool CountOption(const Command& command, const Args& args, const char* option, int64_t* count, int* status);

}  // namespace ormex::tool
