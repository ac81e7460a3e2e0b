// SPDX-License-Identifier: LGPL-2.1-or-later
// Loads Ormex.dll from this program's folder, resolves both exports, checks
// the descriptors read through them and describes one file via GetFileInfo.
// Loading the plug-in binds its imports (Vellum by name, Torvan and Kd_Log by
// ordinal); describing a real file calls through all three.
//   load_check [FILE]     prints "HOST OK" and exits 0 when every check holds
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ormex/plugin.h>
#include "tests/support/memory_io.h"

namespace {

// Failed checks add to one counter and let the run go on, so a single run reports as many broken
// points as it can reach. main resolves the two exports, hands the arrays they return to the
// descriptor checks, and passes the getFileInfo pointer from the second array to DescribeFile when
// a path was given. The counter becomes the exit status at the very end, after the plug-in is
// unloaded. A DLL that does not load ends the run at once with status 2, because nothing else can
// be checked then.
int failures = 0;

// Never stops the caller: code that goes on to use a checked pointer has to test it again itself.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

// The text followed by zeros up to the end of the array.
bool WideFieldIs(const char16_t* field, size_t capacity, const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  // n must stay below capacity so that at least one terminating zero fits. For "Transport Stream"
  // n is 16: 16 units are compared, then units 16 to 127 of a 128-unit field must be zero.
  if (n >= capacity || std::memcmp(field, text, n * sizeof(char16_t)) != 0) return false;
  for (size_t i = n; i < capacity; ++i)
    if (field[i] != 0) return false;
  return true;
}

// Works on raw bytes, so padding inside a structure has to be zero as well, not just its members.
bool AllZero(const void* p, size_t size) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < size; ++i)
    if (b[i]) return false;
  return true;
}

// GetProcAddress's result as the function type the export really has.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  // The cast cannot verify the signature, so Fn must match the export, calling convention
  // included. A missing export stays null through both casts, which lets callers compare the
  // result with nullptr.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::wstring ModuleFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // n is the length without the terminator; when the call fails it is 0 and the folder comes out
  // empty.
  std::wstring s(path, n);
  size_t cut = s.find_last_of(L"\\/");
  // The separator is kept so that a file name can be appended directly: "C:\t\load_check.exe"
  // gives "C:\t\".
  return cut == std::wstring::npos ? std::wstring() : s.substr(0, cut + 1);
}

// Appends to out without clearing it. False means the file could not be opened; an empty file
// returns true and adds nothing.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

std::string FourCCText(uint32_t v) {
  std::string s;
  // The lowest byte is the first character: 0x31637661 gives "avc1".
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

void CheckDemuxDescriptors(const DemuxDescriptor* d) {
  Check(d != nullptr, "GetDemuxInfoArray returns an array");
  if (!d) return;
  Check(WideFieldIs(d[0].name, 128, u"Transport Stream Demuxer"), "demux descriptor name");
  Check(d[0].fourCC == ORMEX_FOURCC_TS, "demux descriptor FourCC");
  Check(d[0].flags == 15, "demux descriptor flags");
  Check(d[0].open && d[0].getBufferSize && d[0].readPacket && d[0].seek && d[0].close && d[0].getExtraData,
        "demux descriptor operations set");
  // The array carries no count, so an all-zero entry marks its end; this read needs at least two
  // entries.
  Check(AllZero(&d[1], sizeof d[1]), "demux terminator entry all zero");
  // Tested again because the failed check above does not return, and the calls below would go
  // through a null pointer.
  if (d[0].getBufferSize && d[0].readPacket && d[0].seek && d[0].close && d[0].getExtraData) {
    PacketRecord packet{};
    Check(d[0].getBufferSize(nullptr) == 0, "buffer size of a null Demuxer");
    Check(d[0].readPacket(nullptr, &packet, 0) == 0, "read from a null Demuxer");
    Check(d[0].seek(nullptr, 0, ORMEX_SEEK_INDEX, 0) == 0, "seek of a null Demuxer");
    Check(d[0].getExtraData(nullptr, 0x100) == nullptr, "extra data of a null Demuxer");
    // Returns nothing to compare; coming back from the call is the whole test.
    d[0].close(nullptr);
  }
}

void CheckFileInfoDescriptors(const FileInfoDescriptor* f) {
  Check(f != nullptr, "GetFileInfoSupport returns an array");
  if (!f) return;
  Check(WideFieldIs(f[0].name, 128, u"Transport Stream"), "file-info descriptor name");
  Check(WideFieldIs(f[0].extensions, 128, u".ts;.tp;.trp;.m2ts"), "file-info descriptor extensions");
  Check(f[0].fourCC == ORMEX_FOURCC_TS, "file-info descriptor FourCC");
  Check(f[0].flags == 15, "file-info descriptor flags");
  Check(f[0].getFileInfo != nullptr, "GetFileInfo set");
  Check(AllZero(&f[1], sizeof f[1]), "file-info terminator entry all zero");
}

void DescribeFile(const char* path, GetFileInfoFn getFileInfo) {
  ormex::test::MemoryIo file;
  file.setReadMode(5);  // neither 0 nor 1, so that passing it back shows
  if (!ReadWholeFile(path, file.data())) {
    std::printf("FAIL: cannot read %s\n", path);
    ++failures;
    return;
  }
  // Vellum is already loaded as the plug-in's import; the host frees with it.
  HMODULE vellum = GetModuleHandleW(L"Vellum.dll");
  Check(vellum != nullptr, "Vellum.dll loaded with the plug-in");
  using ReleaseFn = void(ORMEX_CDECL*)(MediaFileInfo*);
  // GetModuleHandleW adds no reference, so the handle needs no FreeLibrary, but it must be used
  // while the plug-in is still loaded.
  ReleaseFn release = vellum ? Resolve<ReleaseFn>(vellum, "MFIRelease") : nullptr;
  Check(release != nullptr, "MFIRelease found by name");

  MediaFileInfo* info = getFileInfo(file.io());
  Check(info != nullptr, "GetFileInfo describes the file");
  if (!info) return;
  Check(info->containerFourCC == ORMEX_FOURCC_TS, "container FourCC");
  Check(file.readMode() == 5, "read mode passed back");
  int video = 0, audio = 0;
  for (int32_t i = 0; i < info->programCount; ++i) {
    // Counts are summed per program, so a stream listed by two programs counts twice.
    video += info->programs[i].videoStreamCount;
    audio += info->programs[i].audioStreamCount;
  }
  std::printf("file info: %s fourCC='%s' programs=%d video=%d audio=%d duration=%.3f bitRate=%d\n", path,
              FourCCText(info->containerFourCC).c_str(), int(info->programCount), video, audio, info->duration,
              int(info->bitRate));
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v)
      std::printf("  video pid=0x%x fourCC='%s' %dx%d\n", unsigned(p.videoStreams[v].pid),
                  FourCCText(p.videoStreams[v].fourCC).c_str(), int(p.videoStreams[v].width),
                  int(p.videoStreams[v].height));
    for (int32_t a = 0; a < p.audioStreamCount; ++a)
      std::printf("  audio pid=0x%x fourCC='%s' %d Hz %d ch\n", unsigned(p.audioStreams[a].pid),
                  FourCCText(p.audioStreams[a].fourCC).c_str(), int(p.audioStreams[a].sampleRate),
                  int(p.audioStreams[a].channels));
  }
  // Comes after the printout, so the listing is there to read even when this check fails.
  Check(video + audio > 0, "the description has streams");
  // Must stay after the last read of info and of the stream arrays reached through it.
  if (release) release(info);
}

}  // namespace

int main(int argc, char** argv) {
  // A full path makes the loader take the copy beside this program rather than search for the
  // name.
  std::wstring dll = ModuleFolder() + L"Ormex.dll";
  HMODULE plugin = LoadLibraryW(dll.c_str());
  if (!plugin) {
    std::printf("FAIL: LoadLibrary Ormex.dll, error %lu\n", static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  auto getDemux = Resolve<GetDemuxInfoArrayFn>(plugin, "GetDemuxInfoArray");
  auto getFileInfo = Resolve<GetFileInfoSupportFn>(plugin, "GetFileInfoSupport");
  Check(getDemux != nullptr, "GetDemuxInfoArray exported");
  Check(getFileInfo != nullptr, "GetFileInfoSupport exported");
  if (getDemux) CheckDemuxDescriptors(getDemux());
  const FileInfoDescriptor* files = getFileInfo ? getFileInfo() : nullptr;
  if (getFileInfo) CheckFileInfoDescriptors(files);
  if (argc > 1 && files && files[0].getFileInfo) DescribeFile(argv[1], files[0].getFileInfo);
  // Flushed before unloading, so the results are out even if FreeLibrary brings the process down.
  std::fflush(stdout);
  FreeLibrary(plugin);
  if (failures) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("HOST OK\n");
  return 0;
}
