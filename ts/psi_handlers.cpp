// PAT and PMT callbacks: print each decoded table and add its programs and
// streams to the description being built.
#include "ts/psi_handlers.h"

#include <cstdio>

#include "ts/packet.h"
#include "ts/stream_types.h"
#include "ts/wide_text.h"

namespace ormex {

namespace {

constexpr uint8_t kAc3DescriptorTag = 0x6A;
constexpr uint8_t kCaDescriptorTag = 0x09;
constexpr uint8_t kIodDescriptorTag = 0x1D;
constexpr uint32_t kStreamTypePrivatePes = 0x06;
constexpr uint32_t kStreamTypeAc3 = 0x81;

bool HasDescriptor(const dvbpsi_descriptor_t* d, uint8_t tag) {
  for (; d != nullptr; d = d->p_next) {
    if (d->i_tag == tag) return true;
  }
  return false;
}

ProgramInfo* FindProgram(MediaFileInfo* info, uint32_t number) {
  if (info == nullptr || info->programs == nullptr) return nullptr;
  for (int32_t i = 0; i < info->programCount; ++i) {
    if (info->programs[i].programNumber == number) return &info->programs[i];
  }
  return nullptr;
}

void PrintProgramDescriptor(const dvbpsi_descriptor_t* d) {
  switch (d->i_tag) {
    case kIodDescriptorTag:
      std::fputs(" * descriptor : IOD (0x1d)\r\n", stdout);
      break;
    case kCaDescriptorTag: {
      unsigned systemId = 0;
      if (d->i_length >= 2 && d->p_data != nullptr) systemId = (unsigned(d->p_data[0]) << 8) | d->p_data[1];
      std::printf(" * descriptor : CA (0x9) SysID 0x%x\r\n", systemId);
      break;
    }
    default:
      std::printf(" * descriptor : unknown (0x%x)\r\n", unsigned(d->i_tag));
      break;
  }
}

}  // namespace

void OnPatDecoded(void* data, dvbpsi_pat_t* pat) {
  MediaFileInfo* info = static_cast<MediaFileInfo*>(data);
  std::fputs("\n", stdout);
  std::fputs("New PAT\n", stdout);
  std::printf("  transport_stream_id : %d\n", int(pat->i_ts_id));
  std::printf("  version_number      : %d\n", int(pat->i_version));
  std::fputs("    | program_number @ [NIT|PMT]_PID\n", stdout);
  for (const dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next) {
    // Program 0 names the network PID, not a program.
    if (p->i_number != 0) MFIAddProgram(info, p->i_number, p->i_pid);
    std::printf("    | %14d @ 0x%x (%d)\n", int(p->i_number), unsigned(p->i_pid), int(p->i_pid));
  }
  std::printf("  active              : %d\n", int(pat->b_current_next));
  dvbpsi_pat_delete(pat);
}

void OnPmtDecoded(void* data, dvbpsi_pmt_t* pmt) {
  MediaFileInfo* info = static_cast<MediaFileInfo*>(data);
  std::fputs("\n", stdout);
  std::fputs("New active PMT\n", stdout);
  std::printf("  program_number : %d\n", int(pmt->i_program_number));
  std::printf("  version_number : %d\n", int(pmt->i_version));
  std::printf("  PCR_PID        : 0x%x (%d)\n", unsigned(pmt->i_pcr_pid), int(pmt->i_pcr_pid));
  std::fputs("    | type @ elementary_PID\n", stdout);

  // The program array does not move while streams are added.
  ProgramInfo* program = FindProgram(info, pmt->i_program_number);
  if (program == nullptr) {
    dvbpsi_pmt_delete(pmt);
    return;
  }

  for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) {
    uint32_t type = es->i_type;
    if (type == kStreamTypePrivatePes && HasDescriptor(es->p_first_descriptor, kAc3DescriptorTag)) {
      type = kStreamTypeAc3;
    }
    const StreamTypeEntry* listed = FindStreamType(es->i_type);
    std::printf("    | 0x%02x (%s) @ 0x%x (%d) \t%s\n", unsigned(es->i_type), StreamTypeName(es->i_type),
                unsigned(es->i_pid), int(es->i_pid), listed ? listed->name : "");
    AddStreamFromType(program, type, es->i_pid);
  }

  for (const dvbpsi_descriptor_t* d = pmt->p_first_descriptor; d != nullptr; d = d->p_next) {
    PrintProgramDescriptor(d);
  }
  dvbpsi_pmt_delete(pmt);
}

void AddStreamFromType(ProgramInfo* program, uint32_t streamType, uint32_t pid) {
  if (program == nullptr) return;
  const StreamTypeEntry* entry = FindStreamType(streamType);
  if (entry == nullptr) return;
  StreamInfo* stream = MFIAddStream(program, entry->mediaKind, pid, entry->fourCC);
  if (stream == nullptr) return;
  NarrowToWide(entry->name, stream->codecName, int(sizeof(stream->codecName) / sizeof(stream->codecName[0])));
  NarrowToWide(entry->description, stream->codecDescription,
               int(sizeof(stream->codecDescription) / sizeof(stream->codecDescription[0])));
  stream->startTime = -1;
}

bool SafeForDvbpsi(const uint8_t* packet) {
  // Without payload libdvbpsi returns before looking at either field.
  if (!HasPayload(packet)) return true;
  const int payloadStart = 4 + AdaptationFieldSize(packet);
  if (payloadStart >= kTsPacketSize) return false;
  if (PayloadUnitStart(packet) && payloadStart + 1 + packet[payloadStart] > kTsPacketSize) return false;
  return true;
}

}  // namespace ormex
