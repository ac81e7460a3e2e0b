/* A minimal media host for Ormex, in C.
 *
 *   simple_host PLUGIN FILE [PID [SECONDS]]
 *
 * Loads the plug-in, prints the description of FILE, reads every packet of
 * one PID (the first video stream's unless given), seeks to a time on that
 * PID and reads a few packets from there, then closes. */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <ormex/plugin.h>

/* HostIo over a stdio FILE. */
static int32_t ORMEX_CDECL FileRead(void* h, void* buffer, int32_t size) {
  return size > 0 ? (int32_t)fread(buffer, 1, (size_t)size, (FILE*)h) : 0;
}
static int32_t ORMEX_CDECL FileSeek(void* h, int64_t offset, int32_t origin) {
  FILE* f = (FILE*)h;
  off_t target = offset;
  if (origin == 1) target += ftello(f);
  if (target < 0) return -1; /* before the start of the file */
  return fseeko(f, target, SEEK_SET) == 0 ? 0 : -1;
}
static int64_t ORMEX_CDECL FileTell(void* h) { return ftello((FILE*)h); }
static int64_t ORMEX_CDECL FileSize(void* h) {
  FILE* f = (FILE*)h;
  off_t here = ftello(f), end;
  fseeko(f, 0, SEEK_END);
  end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end;
}
static int32_t readMode = 0;
static int32_t ORMEX_CDECL FileSetReadMode(void* h, int32_t mode) {
  int32_t previous = readMode;
  (void)h;
  readMode = mode;
  return previous;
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
  printf(", %.3f s\n", s->duration);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PLUGIN FILE [PID [SECONDS]]\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 1;
  }
  GetDemuxInfoArrayFn getDemux = (GetDemuxInfoArrayFn)dlsym(lib, "GetDemuxInfoArray");
  GetFileInfoSupportFn getInfo = (GetFileInfoSupportFn)dlsym(lib, "GetFileInfoSupport");
  if (!getDemux || !getInfo) {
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
  MediaFileInfo* description = info->getFileInfo(io);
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
  MFIRelease(description);

  Demuxer* d = demux->open(io, 0, 0, 0);
  if (!d) {
    fprintf(stderr, "%s: cannot open for demuxing\n", argv[2]);
    return 1;
  }
  uint8_t* buffer = malloc((size_t)demux->getBufferSize(d));
  PacketRecord packet = {0};
  packet.buffer = buffer;
  packet.pid = (int32_t)pid;
  long packets = 0, bytes = 0, stamped = 0;
  while (demux->readPacket(d, &packet, ORMEX_READ_ONE_PID)) {
    ++packets;
    bytes += packet.dataEnd - packet.dataStart;
    if (packet.dts != -1) ++stamped;
  }
  printf("pid %u: %ld packets, %ld elementary-stream bytes, %ld time stamps\n", pid, packets, bytes, stamped);

  double seconds = argc > 4 ? atof(argv[4]) : 1.0;
  int64_t landed = demux->seek(d, (int64_t)(seconds * 10000000.0), ORMEX_SEEK_TIME, (int32_t)pid);
  printf("seek to %.3f s: %lld\n", seconds, (long long)landed);
  for (int n = 0; n < 3 && demux->readPacket(d, &packet, ORMEX_READ_ONE_PID); ++n)
    printf("  packet pid %d dts %lld bytes %d\n", packet.pid, (long long)packet.dts, packet.dataEnd - packet.dataStart);

  demux->close(d);
  free(buffer);
  fclose(file);
  dlclose(lib);
  return 0;
}
