// SPDX-License-Identifier: LGPL-2.1-or-later
// The few things the tool does differently on Linux and Windows.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace ormex::tool {

// The command line as UTF-8 (on Windows from the wide command line).
std::vector<std::string> CommandLine(int argc, char** argv);

// The folder holding the running executable, with a trailing separator;
// empty when it cannot be found.
std::string ExecutableFolder();

// The folder part of a path, with its trailing separator ("" when none).
std::string FolderOf(const std::string& path);

// Whether a stream is a terminal (for progress lines).
bool IsTerminal(FILE* stream);

#ifdef _WIN32
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
#endif

}  // namespace ormex::tool
