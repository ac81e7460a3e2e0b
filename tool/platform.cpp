// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace ormex::tool {

#ifdef _WIN32

// The first call only measures, the second fills the string. Empty input returns early because the
// API treats a zero length as an error; a failed conversion also gives an empty string.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // When the wide command line cannot be split, the narrow arguments are used as they came, in
  // whatever encoding the runtime gave them.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wide[i]));
  // The pointers and the strings they refer to are one allocation, so a single free after the
  // copies is enough.
  LocalFree(wide);
  return args;
}

std::string ExecutableFolder() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
  // A result that fills the buffer means the path was cut off, so it counts as not found.
  if (n == 0 || n >= path.size()) return std::string();
  path.resize(n);
  return FolderOf(Narrow(path));
}

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

#else

std::vector<std::string> CommandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string ExecutableFolder() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
  // readlink neither terminates the string nor reports truncation, so a completely full buffer is
  // treated as a cut-off path.
  if (n <= 0 || size_t(n) >= path.size()) return std::string();
  path.resize(size_t(n));
  return FolderOf(path);
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

#endif

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  size_t slash = path.find_last_of("\\/");
#else
  size_t slash = path.find_last_of('/');
#endif
  // Keeping the separator lets callers append a file name directly: "/opt/x/tool" gives "/opt/x/",
  // and a bare "tool" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace ormex::tool
