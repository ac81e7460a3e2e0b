// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tool_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ormex::tool::test {

// Runs the tool as a child process and gives tests what they need to check its results: temporary
// files, line splitting and a JSON reader. A test typically writes input into a ScratchDir, passes
// its path to RunTool, then feeds the captured output to Lines or ParseJson. ParseJson builds one
// Parser per text, a recursive descent reader whose methods share a cursor and an error message
// and fill a tree of Json values.
RunResult RunTool(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<char*> argv;
    std::string tool = ORMEX_TOOL_PATH;
    argv.push_back(&tool[0]);
    // execv takes pointers to mutable characters, so argv points into this copy, which must stay
    // unchanged until the call.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    // Reached only when execv fails, so a tool that cannot be started shows up as status 127.
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(127);
  }
  // read reports end of file only once every write end is closed, so the loop below would never
  // finish if the parent kept its own.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  // Both pipes are drained together: reading one to its end first could deadlock with a child
  // blocked on the other, full one.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the entry can stay and the indexes keep matching
        // sinks.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/ormex_tool_test.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::string cmd = "rm -rf '" + path_ + "'";
  // Only reported, because an exception leaving a destructor would end the test process.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector, not an exception.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the newline: "a\n\nb\n" gives "a", "" and "b", with no empty line after the last
    // newline.
    start = end + 1;
  }
  return lines;
}

const Json& Json::operator[](const std::string& key) const {
  // Static, so the returned reference stays valid and lookups can be chained through a missing
  // key.
  static const Json kMissing;
  for (const auto& m : members)
    if (m.first == key) return m.second;
  return kMissing;
}

std::vector<std::string> Json::keys() const {
  std::vector<std::string> k;
  for (const auto& m : members) k.push_back(m.first);
  return k;
}

namespace {

class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  bool Document(Json* v) {
    Space();
    if (!Value(v)) return false;
    Space();
    return i_ == s_.size() || Fail("text after the value");
  }
  std::string error;

 private:
  bool Fail(const std::string& what) {
    // The first message wins: when Str fails inside a key, Object's later "expected a key" does
    // not replace the more precise cause.
    if (error.empty()) error = what + " at offset " + std::to_string(i_);
    return false;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    // compare stops at the end of the text, so a cut-off "tru" is simply unequal.
    if (s_.compare(i_, n, word) != 0) return Fail("bad literal");
    i_ += n;
    return true;
  }
  bool Value(Json* v) {
    if (i_ >= s_.size()) return Fail("end of text");
    char c = s_[i_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    if (c == '"') return v->kind = Json::String, Str(&v->text);
    if (c == 't') return v->kind = Json::Bool, v->boolean = true, Literal("true");
    // boolean is not set here; it relies on v being a fresh Json.
    if (c == 'f') return v->kind = Json::Bool, Literal("false");
    if (c == 'n') return v->kind = Json::Null, Literal("null");
    // Any other character lands here, so a stray letter is reported as "bad number".
    return Number(v);
  }
  bool Number(Json* v) {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !isdigit(uint8_t(s_[i_]))) return Fail("bad number");
    // A leading zero ends the integer part: "012" reads as 0, and the caller then rejects the "1".
    if (s_[i_] == '0') ++i_;
    else while (i_ < s_.size() && isdigit(uint8_t(s_[i_]))) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !isdigit(uint8_t(s_[i_]))) return Fail("bad fraction");
      while (i_ < s_.size() && isdigit(uint8_t(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !isdigit(uint8_t(s_[i_]))) return Fail("bad exponent");
      while (i_ < s_.size() && isdigit(uint8_t(s_[i_]))) ++i_;
    }
    v->kind = Json::Number;
    v->text = s_.substr(start, i_ - start);
    v->number = std::strtod(v->text.c_str(), nullptr);
    return true;
  }
  bool Str(std::string* out) {
    ++i_;  // opening quote
    while (i_ < s_.size()) {
      // Unsigned, so UTF-8 bytes from 0x80 up are not mistaken for control characters below 0x20.
      unsigned char c = uint8_t(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in string");
      if (c != '\\') {
        *out += char(c);
        continue;
      }
      if (i_ >= s_.size()) break;
      char e = s_[i_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return Fail("short \\u escape");
          unsigned cp = unsigned(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          // Enough for these tests: code points below U+0800.
          if (cp < 0x80) *out += char(cp);
          else if (cp < 0x800) *out += char(0xC0 | (cp >> 6)), *out += char(0x80 | (cp & 0x3F));
          else *out += char(0xE0 | (cp >> 12)), *out += char(0x80 | ((cp >> 6) & 0x3F)), *out += char(0x80 | (cp & 0x3F));
          break;
        }
        default: return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Array(Json* v) {
    v->kind = Json::Array;
    ++i_;
    Space();
    // Only here may the bracket come without a value; after a comma the loop demands one, so
    // "[1,]" fails.
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      Json item;
      Space();
      if (!Value(&item)) return false;
      v->items.push_back(item);
      Space();
      if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      return Fail("expected , or ]");
    }
  }
  bool Object(Json* v) {
    v->kind = Json::Object;
    ++i_;
    Space();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      Space();
      std::string key;
      if (i_ >= s_.size() || s_[i_] != '"' || !Str(&key)) return Fail("expected a key");
      Space();
      if (i_ >= s_.size() || s_[i_++] != ':') return Fail("expected :");
      Space();
      Json item;
      if (!Value(&item)) return false;
      // Duplicate keys are all kept in text order; lookup by key returns the first.
      v->members.emplace_back(key, item);
      Space();
      if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      return Fail("expected , or }");
    }
  }

  // A reference, so the text must outlive the parser.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, Json* value, std::string* error) {
  Parser p(text);
  *value = Json();
  // On failure *value may hold the part parsed so far.
  bool ok = p.Document(value);
  if (!ok && error) *error = p.error;
  return ok;
}

}  // namespace ormex::tool::test
