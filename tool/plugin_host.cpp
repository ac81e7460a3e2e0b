// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plugin_host.h"

#include <cstdio>

#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace ormex::tool {
namespace {

// Loads the plug-in and the Vellum library beside it, fills a Plugin with their function pointers,
// looks up the plug-in's version and separates the tool's output from the plug-in's. The platform
// blocks define the same helpers over the Windows loader and over dlopen, so LoadPlugin is written
// once for both. VersionOf needs the library handle that LoadPlugin stores. RoutePluginOutput sets
// the two streams below, and Out, Err and FlushOut use them, falling back to stdout and stderr
// while they are null.
FILE* g_out = nullptr;
// Stays null in verbose mode, where descriptor 2 is left alone and Err() keeps returning stderr.
FILE* g_err = nullptr;

#ifdef _WIN32

using Library = HMODULE;

Library OpenLibrary(const std::string& path, std::string* error) {
  // Altered search path: the plug-in's own imports (Vellum, Torvan, Kd_Log)
  // are found in its folder even when that is not the tool's.
  HMODULE m = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) *error = "error " + std::to_string(GetLastError());
  return m;
}

void* Symbol(Library lib, const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); }

const char* kVellumNames[] = {"Vellum.dll"};

#else

using Library = void*;

Library OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its message once read, so it is called once and the result kept.
    const char* e = dlerror();
    *error = e ? e : "unknown error";
  }
  return h;
}

void* Symbol(Library lib, const char* name) { return dlsym(lib, name); }

// Tried in this order; the unversioned name is often just a development link and may not be
// installed.
const char* kVellumNames[] = {"libvellum.so.1", "libvellum.so"};

#endif

template <typename Fn>
Fn As(void* p) {
  return reinterpret_cast<Fn>(p);
}

}  // namespace

const char* PluginFileName() {
#ifdef _WIN32
  return "Ormex.dll";
#else
  return "libormex.so";
#endif
}

// Fields are filled in as each step succeeds, so after an error the Plugin may be partly set and
// must not be used.
std::string LoadPlugin(const std::string& path, Plugin* plugin) {
  std::string file = path;
  if (file.empty()) {
    std::string folder = ExecutableFolder();
    if (folder.empty()) return "cannot find the tool's own folder to load the plug-in from (use --plugin PATH)";
    // Joined without a separator, so the folder has to end in one.
    file = folder + PluginFileName();
#ifndef _WIN32
    // Installed, the tool sits in bin/ and the plug-in in lib/.
    const std::string installed = folder + "../lib/" + PluginFileName();
    // The copy beside the tool wins. When neither exists, file keeps the first path and the load
    // error names that one.
    if (access(file.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) file = installed;
#endif
  }
  plugin->path = file;
  std::string error;
  Library lib = OpenLibrary(file, &error);
  if (!lib) return "cannot load the plug-in " + file + ": " + error;
  plugin->library = reinterpret_cast<void*>(lib);
  auto getDemux = As<GetDemuxInfoArrayFn>(Symbol(lib, "GetDemuxInfoArray"));
  auto getFileInfo = As<GetFileInfoSupportFn>(Symbol(lib, "GetFileInfoSupport"));
  if (!getDemux || !getFileInfo) return "the plug-in " + file + " lacks GetDemuxInfoArray or GetFileInfoSupport";
  plugin->demux = getDemux();
  plugin->fileInfo = getFileInfo();
  const DemuxDescriptor* d = plugin->demux;
  // DemuxSession calls these pointers without testing them, so a missing one has to be refused
  // here.
  if (!d || !d->open || !d->getBufferSize || !d->readPacket || !d->seek || !d->close || !d->getExtraData)
    return "the plug-in " + file + " has no complete demux descriptor";
  if (!plugin->fileInfo || !plugin->fileInfo->getFileInfo)
    return "the plug-in " + file + " has no file-info descriptor";

  // Vellum is already loaded as the plug-in's import; opening it again from
  // the same folder hands back that very library.
  std::string folder = FolderOf(file);
  Library vellum = nullptr;
  for (const char* name : kVellumNames) {
    std::string ignored;
    // The error of one name is dropped because the next may still load.
    if ((vellum = OpenLibrary(folder + name, &ignored))) break;
  }
  if (!vellum) return "cannot load Vellum beside the plug-in in " + (folder.empty() ? std::string(".") : folder);
  // The Vellum handle is not stored or closed, which keeps these two pointers valid after the
  // return.
  plugin->mfiRelease = As<MFIReleaseFn>(Symbol(vellum, "MFIRelease"));
  plugin->freeExtraData = As<FreeExtraDataFn>(Symbol(vellum, "FreeExtraData"));
  if (!plugin->mfiRelease || !plugin->freeExtraData) return "Vellum beside the plug-in lacks MFIRelease or FreeExtraData";
  return std::string();
}

#ifdef _WIN32

PluginVersion VersionOf(const Plugin& plugin) {
  PluginVersion v;
  std::wstring name(32768, L'\0');
  DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(plugin.library), &name[0], DWORD(name.size()));
  // A result equal to the buffer's size means the path was cut off, so it is not used.
  if (n == 0 || n >= name.size()) return v;
  name.resize(n);
  v.file = Narrow(name);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return v;
  std::string data(size, '\0');
  // Will point into data, which must therefore outlive it.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(name.c_str(), 0, size, &data[0]) ||
      !VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof *fixed)
    return v;
  v.version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
              "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
  if (LOWORD(fixed->dwFileVersionLS)) v.version += "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
  return v;
}

#else

PluginVersion VersionOf(const Plugin& plugin) {
  PluginVersion v;
  struct link_map* map = nullptr;
  if (!plugin.library || dlinfo(plugin.library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return v;
  char real[PATH_MAX];
  // Follows links to the real file, whose name carries the version; if that fails, the loader's
  // own name is kept.
  v.file = realpath(map->l_name, real) ? real : map->l_name;
  // The versioned file: libormex.so.MAJOR.MINOR.PATCH.
  const std::string name = v.file.substr(v.file.find_last_of('/') + 1), stem = "libormex.so.";
  // "libormex.so.1.0.0" gives "1.0.0"; a plain "libormex.so" does not match the stem and leaves
  // the version empty.
  if (name.compare(0, stem.size(), stem) == 0 && name.size() > stem.size()) v.version = name.substr(stem.size());
  return v;
}

#endif

bool RoutePluginOutput(bool verbose) {
  // The plug-in's printouts may share standard error with the tool's own
  // messages: unbuffered, so the two keep their order.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
#ifdef _WIN32
  int own = _dup(1);
  if (own < 0) return false;
  _setmode(own, _O_BINARY);
  if (!verbose) {
    int ownErr = _dup(2);
    int null = _open("NUL", _O_WRONLY | _O_BINARY);
    // This _dup2 returns 0 on success, unlike the POSIX dup2 below, which returns the new
    // descriptor.
    if (ownErr < 0 || null < 0 || _dup2(null, 1) != 0 || _dup2(null, 2) != 0) return false;
    _close(null);
    _setmode(ownErr, _O_BINARY);
    if (!(g_err = _fdopen(ownErr, "wb"))) return false;
  } else if (_dup2(2, 1) != 0) {
    return false;
  }
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  g_out = _fdopen(own, "wb");
#else
  // Duplicated before descriptor 1 is replaced, or the original output would be lost. The minimum
  // of 3 keeps the copy off descriptors 0 to 2 even if one of them is closed.
  int own = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return false;
  if (!verbose) {
    int ownErr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (ownErr < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) return false;
    close(null);
    if (!(g_err = fdopen(ownErr, "wb"))) return false;
  } else if (dup2(2, 1) < 0) {
    return false;
  }
  g_out = fdopen(own, "wb");
#endif
  if (!g_out) return false;
  if (g_err) std::setvbuf(g_err, nullptr, _IONBF, 0);
  // Static because the stream goes on using it after this function returns.
  static char buffer[1 << 16];
  std::setvbuf(g_out, buffer, _IOFBF, sizeof buffer);
  return true;
}

FILE* Out() { return g_out ? g_out : stdout; }

FILE* Err() { return g_err ? g_err : stderr; }

// The error flag is tested too: a write that failed earlier leaves it set even when this last
// flush succeeds.
bool FlushOut() { return std::fflush(Out()) == 0 && !std::ferror(Out()); }

}  // namespace ormex::tool
