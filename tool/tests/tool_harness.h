// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers for the tool's tests: running the built ormex as a subprocess,
// scratch files, and a small JSON reader for checking its output.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ormex::tool::test {

struct RunResult {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

// Runs the tool with args; standard input is the null device.
RunResult RunTool(const std::vector<std::string>& args);

// A fresh folder removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// The lines of a text, without their "\n".
std::vector<std::string> Lines(const std::string& text);

// A parsed JSON value. Numbers keep their text as well, so tests can check
// the exact form.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // String: the decoded string; Number: the literal
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in order

  const Json& operator[](const std::string& key) const;  // a Null value when missing
  const Json& operator[](size_t i) const { return items.at(i); }
  std::vector<std::string> keys() const;
};

// Parses one JSON text (whitespace around it allowed). Returns false with
// *error set when the text is not JSON.
bool ParseJson(const std::string& text, Json* value, std::string* error);

}  // namespace ormex::tool::test
