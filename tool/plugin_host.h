// Loading the plug-in the way a host does: the library from the tool's own
// folder (or a given path), its two exports, the descriptors' function
// pointers, and Vellum's release functions from the library beside it.
#pragma once
#include <string>
#include <ormex/plugin.h>

namespace ormex::tool {

using MfiReleaseFn = void(ORMEX_CDECL*)(MediaFileInfo*);
using FreeExtraDataFn = void(ORMEX_CDECL*)(ExtraData*);

struct Plugin {
  std::string path;
  const DemuxDescriptor* demux = nullptr;
  const FileInfoDescriptor* fileInfo = nullptr;
  MfiReleaseFn mfiRelease = nullptr;
  FreeExtraDataFn freeExtraData = nullptr;
};

// The plug-in's file name in a folder: libormex.so or Ormex.dll.
const char* PluginFileName();

// Loads the plug-in at path, or from the tool's folder when path is empty.
// Returns an empty string, or one line saying what went wrong. The
// libraries stay loaded until the process ends.
std::string LoadPlugin(const std::string& path, Plugin* plugin);

// The plug-in prints to standard output; it, libdvbpsi and the log sink
// complain on standard error. At start-up the tool keeps its own duplicate
// of standard output for what it writes and points descriptor 1 at standard
// error, so those printouts never mix into the tool's output. Quiet, both
// descriptors 1 and 2 point at the null device and the tool keeps a
// duplicate of standard error for its own messages. Returns false when the
// descriptors cannot be set up.
bool RoutePluginOutput(bool quiet);

// Where the tool writes its results: the original standard output once
// RoutePluginOutput has run, stdout before.
FILE* Out();

// Where the tool writes its own messages (errors, progress, notes): the
// original standard error, unbuffered. Before RoutePluginOutput, stderr.
FILE* Err();

// Flushes Out(); false when writing failed.
bool FlushOut();

}  // namespace ormex::tool
