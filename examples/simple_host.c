// SPDX-License-Identifier: LGPL-2.1-or-later
/* A minimal media host for Ormex, in C, for Linux and Windows.
 *
 *   simple_host PLUGIN FILE [PID [SECONDS]]
 *
 * Loads the plug-in (libormex.so or Ormex.dll), prints the description of
 * FILE, reads every packet of one PID (the first video stream's unless
 * given), seeks to a time on that PID and reads a few packets from there,
 * seeks back to a packet by its index, then closes. The plug-in's own
 * printouts (every PAT and PMT) are routed to standard error. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64 /* stdio positions past 2 GiB in a 32-bit process */
#endif
#include <stdio.h>
#include <stdlib.h>

#include <ormex/plugin.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define fseek64 _fseeki64
#define ftell64 _ftelli64
#define DupFd _dup
#define Dup2Fd _dup2
#define CloseFd _close
#else
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>
#define fseek64 fseeko
#define ftell64 ftello
#define DupFd dup
#define Dup2Fd dup2
#define CloseFd close
#endif

/* HostIo over a stdio FILE, which also buffers the plug-in's small reads
 * (one packet unit per call while demuxing). */
static int32_t ORMEX_CDECL FileRead(void* h, void* buffer, int32_t size) {
  return size > 0 ? (int32_t)fread(buffer, 1, (size_t)size, (FILE*)h) : 0;
}
static int32_t ORMEX_CDECL FileSeek(void* h, int64_t offset, int32_t origin) {
  FILE* f = (FILE*)h;
  int64_t target = offset;
  if (origin == ORMEX_ORIGIN_CURRENT) target += ftell64(f);
  if (target < 0) return ORMEX_HOST_SEEK_BEFORE_START;
  return fseek64(f, target, SEEK_SET) == 0 ? ORMEX_HOST_SEEK_OK : -1;
}
static int64_t ORMEX_CDECL FileTell(void* h) { return ftell64((FILE*)h); }
static int64_t ORMEX_CDECL FileSize(void* h) {
  FILE* f = (FILE*)h;
  int64_t here = ftell64(f), end;
  fseek64(f, 0, SEEK_END);
  end = ftell64(f);
  fseek64(f, here, SEEK_SET);
  return end;
}
static int32_t readMode = ORMEX_HOST_SCANNING;
static int32_t ORMEX_CDECL FileSetReadMode(void* h, int32_t mode) {
  int32_t previous = readMode;
  (void)h;
  readMode = mode;
  return previous;
}

/* The plug-in prints every PAT and PMT to standard output. Around the calls
 * that probe, descriptor 1 points at standard error; the flushes keep each
 * side's buffered text on its own side. */
static int savedStdout = -1;
static void PrintoutsToStderr(void) {
  fflush(stdout);
  savedStdout = DupFd(1);
  if (savedStdout >= 0) Dup2Fd(2, 1);
}
static void PrintoutsBack(void) {
  fflush(stdout);
  if (savedStdout >= 0) {
    Dup2Fd(savedStdout, 1);
    CloseFd(savedStdout);
    savedStdout = -1;
  }
}

static void PrintWide(const char16_t* s) {
  for (; *s; ++s) putchar(*s < 0x80 ? (char)*s : '?');
}

static void PrintFourCC(uint32_t f) {
  printf("%c%c%c%c", (char)(f & 0xFF), (char)((f >> 8) & 0xFF), (char)((f >> 16) & 0xFF), (char)(f >> 24));
}

static void PrintStream(const char* kind, const StreamInfo* s) {
  printf("  %s pid %u '", kind, s->pid);
  PrintFourCC(s->fourCC);
  printf("' ");
  PrintWide(s->codecName);
  if (s->mediaType == ORMEX_MEDIA_VIDEO)
    printf(", %dx%d, %.3f fps", s->width, s->height, s->frameRate);
  else
    printf(", %d Hz, %d ch", s->sampleRate, s->channels);
  printf(", %.3f s%s\n", s->duration, (s->flags & ORMEX_STREAM_DURATION_ESTIMATED) ? " (estimated)" : "");
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PLUGIN FILE [PID [SECONDS]]\n", argv[0]);
    return 2;
  }
#ifdef _WIN32
  /* With a full path, the altered search path finds Vellum.dll, Torvan.dll
   * and Kd_Log.DLL in the plug-in's folder; MFIRelease comes from that same
   * Vellum.dll. */
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(argv[1], MAX_PATH, full, NULL);
  HMODULE lib = n > 0 && n < MAX_PATH ? LoadLibraryExA(full, NULL, LOAD_WITH_ALTERED_SEARCH_PATH) : NULL;
  if (!lib) {
    fprintf(stderr, "%s: cannot load (error %lu)\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  GetDemuxInfoArrayFn getDemux = (GetDemuxInfoArrayFn)(void*)GetProcAddress(lib, "GetDemuxInfoArray");
  GetFileInfoSupportFn getInfo = (GetFileInfoSupportFn)(void*)GetProcAddress(lib, "GetFileInfoSupport");
  HMODULE vellum = GetModuleHandleA("Vellum.dll");
  MFIReleaseFn release = vellum ? (MFIReleaseFn)(void*)GetProcAddress(vellum, "MFIRelease") : NULL;
#else
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 1;
  }
  GetDemuxInfoArrayFn getDemux = (GetDemuxInfoArrayFn)dlsym(lib, "GetDemuxInfoArray");
  GetFileInfoSupportFn getInfo = (GetFileInfoSupportFn)dlsym(lib, "GetFileInfoSupport");
  /* Linked from libvellum.so.1, the library the plug-in loads beside it. */
  MFIReleaseFn release = MFIRelease;
#endif
  if (!getDemux || !getInfo || !release) {
    fprintf(stderr, "%s: not an Ormex plug-in\n", argv[1]);
    return 1;
  }
  const DemuxDescriptor* demux = getDemux();
  const FileInfoDescriptor* info = getInfo();

  FILE* file = fopen(argv[2], "rb");
  if (!file) {
    perror(argv[2]);
    return 1;
  }
  HostIo io = {file, FileRead, FileSeek, FileTell, FileSize, FileSetReadMode, NULL, NULL};

  /* The description belongs to us; MFIRelease (from Vellum) frees it. */
  PrintoutsToStderr();
  MediaFileInfo* description = info->getFileInfo(io);
  PrintoutsBack();
  if (!description) {
    fprintf(stderr, "%s: not a transport stream\n", argv[2]);
    return 1;
  }
  uint32_t pid = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 0) : 0;
  printf("%s: %d program(s), %.3f s\n", argv[2], description->programCount, description->duration);
  for (int32_t i = 0; i < description->programCount; ++i) {
    const ProgramInfo* p = &description->programs[i];
    printf(" program %u (PMT PID %u)\n", p->programNumber, p->pmtPid);
    for (int32_t v = 0; v < p->videoStreamCount; ++v) {
      PrintStream("video", &p->videoStreams[v]);
      if (!pid) pid = p->videoStreams[v].pid;
    }
    for (int32_t a = 0; a < p->audioStreamCount; ++a) {
      PrintStream("audio", &p->audioStreams[a]);
      if (!pid) pid = p->audioStreams[a].pid;
    }
  }
  release(description);

  PrintoutsToStderr();
  Demuxer* d = demux->open(io, 0, 0, 0);
  PrintoutsBack();
  if (!d) {
    fprintf(stderr, "%s: cannot open for demuxing\n", argv[2]);
    return 1;
  }
  /* Open leaves the file at the first packet; indexes count units from it. */
  const int64_t firstPacket = FileTell(file);
  const int32_t unit = demux->getBufferSize(d) / 2;
  uint8_t* buffer = malloc((size_t)demux->getBufferSize(d));
  PacketRecord packet = {0};
  long packets = 0, bytes = 0, stamped = 0;
  int64_t markIndex = -1, markDts = ORMEX_NO_TIMESTAMP;
  for (;;) {
    packet.buffer = buffer;
    packet.pid = (int32_t)pid;
    if (demux->readPacket(d, &packet, ORMEX_READ_ONE_PID) != ORMEX_PACKET_DELIVERED) break;
    ++packets;
    bytes += packet.dataEnd - packet.dataStart;
    if (packet.dts == ORMEX_NO_TIMESTAMP) continue;
    /* The read leaves the file right after the packet it delivered. */
    if (++stamped == 2) {
      markIndex = (FileTell(file) - unit - firstPacket) / unit;
      markDts = packet.dts;
    }
  }
  printf("pid %u: %ld packets, %ld elementary-stream bytes, %ld time stamps\n", pid, packets, bytes, stamped);

  double seconds = argc > 4 ? atof(argv[4]) : 1.0;
  int64_t landed = demux->seek(d, (int64_t)(seconds * 10000000.0), ORMEX_SEEK_TIME, (int32_t)pid);
  printf("seek to %.3f s: %lld\n", seconds, (long long)landed);
  for (int n = 0; n < 3; ++n) {
    packet.buffer = buffer;
    packet.pid = (int32_t)pid;
    if (demux->readPacket(d, &packet, ORMEX_READ_ONE_PID) != ORMEX_PACKET_DELIVERED) break;
    printf("  packet pid %d dts %lld bytes %d\n", packet.pid, (long long)packet.dts, packet.dataEnd - packet.dataStart);
  }

  if (markIndex >= 0) {
    int64_t reached = demux->seek(d, markIndex, ORMEX_SEEK_INDEX, 0);
    packet.buffer = buffer;
    packet.pid = (int32_t)pid;
    int same = demux->readPacket(d, &packet, ORMEX_READ_ONE_PID) == ORMEX_PACKET_DELIVERED && packet.dts == markDts;
    printf("index seek to %lld: %lld, %s\n", (long long)markIndex, (long long)reached,
           same ? "same packet" : "another packet");
  }

  demux->close(d);
  free(buffer);
  fclose(file);
#ifdef _WIN32
  FreeLibrary(lib);
#else
  dlclose(lib);
#endif
  return 0;
}
