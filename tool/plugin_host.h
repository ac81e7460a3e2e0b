// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading the plug-in the way a host does: the library from the tool's own
// folder (or a given path), its two exports, the descriptors' function
// pointers, and Vellum's release functions from the library beside it.
#pragma once
#include <string>
#include <ormex/plugin.h>

namespace ormex::tool {

struct Plugin {
  std::string path;
  void* library = nullptr;  // the loaded plug-in (HMODULE or dlopen handle)
  const DemuxDescriptor* demux = nullptr;
  const FileInfoDescriptor* fileInfo = nullptr;
  MFIReleaseFn mfiRelease = nullptr;
  FreeExtraDataFn freeExtraData = nullptr;
};

// The plug-in's file name in a folder: libormex.so or Ormex.dll.
const char* PluginFileName();

// Loads the plug-in at path, or from the tool's folder when path is empty.
// Returns an empty string, or one line saying what went wrong. The
// libraries stay loaded until the process ends.
std::string LoadPlugin(const std::string& path, Plugin* plugin);

// The loaded plug-in's file and version: on Windows from the DLL's version
// resource, on Linux from the versioned file that libormex.so links to
// (libormex.so.1.0.0). The version is empty when the file carries none.
struct PluginVersion {
  std::string file;
  std::string version;
};
PluginVersion VersionOf(const Plugin& plugin);

// The plug-in prints to standard output (its PAT and PMT tables); it,
// libdvbpsi and the log sink complain on standard error. At start-up the tool
// keeps its own duplicates of standard output and standard error for what it
// writes, and points descriptors 1 and 2 at the null device, so those
// printouts are dropped. Verbose, descriptor 1 points at standard error
// instead and descriptor 2 stays: the printouts show there, never mixed into
// the tool's output. Returns false when the descriptors cannot be set up.
bool RoutePluginOutput(bool verbose);

// Where the tool writes its results: the original standard output once
// RoutePluginOutput has run, stdout before.
FILE* Out();

// Where the tool writes its own messages (errors, progress, notes): the
// original standard error, unbuffered. Before RoutePluginOutput, stderr.
FILE* Err();

// Flushes Out(); false when writing failed.
bool FlushOut();

}  // namespace ormex::tool
