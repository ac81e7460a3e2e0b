// SPDX-License-Identifier: LGPL-2.1-or-later
// PAT and PMT callbacks: print each decoded table and add its programs and
// streams to the description being built.
#include "ts/psi_handlers.h"

#include <cstdio>

#include "ts/fourcc.h"
#include "ts/packet.h"
#include "ts/stream_types.h"
#include "ts/wide_text.h"

namespace ormex {

namespace {

// Fills a media description from libdvbpsi's decoded tables. The PAT callback adds the programs,
// and the PMT callback looks its program up by number, so a PMT adds streams only after a PAT has
// listed its program. For each PMT entry the descriptors are boiled down to CodecSignals,
// FindStreamCodec picks a row from them, and that row becomes a stream. Both callbacks own the
// table they are handed and delete it before returning. SafeForDvbpsi stands apart, as a test on
// raw packets before they are pushed.
constexpr uint8_t kCaDescriptorTag = 0x09;
constexpr uint8_t kIodDescriptorTag = 0x1D;
constexpr uint8_t kRegistrationTag = 0x05;
constexpr uint8_t kAc3DescriptorTag = 0x6A;
constexpr uint8_t kEac3DescriptorTag = 0x7A;
constexpr uint8_t kDtsDescriptorTag = 0x7B;
constexpr uint8_t kExtensionTag = 0x7F;
constexpr uint8_t kAc4Extension = 0x15;
constexpr uint8_t kDtsHdExtension = 0x0E;
constexpr uint8_t kUserDefinedExtension = 0x80;  // Opus: its channel_config_code
constexpr uint32_t kHdmv = RegistrationId("HDMV");

// Returns 0 for another tag or fewer than four bytes, so callers can treat 0 as no registration.
// The bytes 48 44 4D 56 give 0x48444D56, which equals RegistrationId("HDMV").
uint32_t RegistrationOf(const dvbpsi_descriptor_t* d) {
  if (d->i_tag != kRegistrationTag || d->i_length < 4 || d->p_data == nullptr) return 0;
  return uint32_t(d->p_data[0]) << 24 | uint32_t(d->p_data[1]) << 16 | uint32_t(d->p_data[2]) << 8 | d->p_data[3];
}

bool ProgramIsHdmv(const dvbpsi_descriptor_t* d) {
  for (; d != nullptr; d = d->p_next)
    if (RegistrationOf(d) == kHdmv) return true;
  return false;
}

// The codec-naming descriptors of one PMT entry; the first of each kind counts.
CodecSignals SignalsOf(const dvbpsi_descriptor_t* d, bool programHdmv) {
  // The program's flag is only a starting value: an entry can switch hdmv on by its own
  // registration but cannot switch it off.
  CodecSignals s;
  s.hdmv = programHdmv;
  for (; d != nullptr; d = d->p_next) {
    const uint8_t tag = d->i_tag;
    if (tag == kRegistrationTag) {
      const uint32_t id = RegistrationOf(d);
      // HDMV goes into its own flag and leaves the registration slot free, so a second
      // registration on the same entry can still name the codec.
      if (id == kHdmv) s.hdmv = true;
      else if (s.registration == 0) s.registration = id;
    } else if (tag == kAc3DescriptorTag || tag == kEac3DescriptorTag || tag == kDtsDescriptorTag) {
      if (s.codecTag == 0) s.codecTag = tag;
    } else if (tag == kExtensionTag && d->i_length >= 1 && d->p_data != nullptr) {
      const uint8_t ext = d->p_data[0];
      // Other extension tags are passed over without filling the slot, so a later AC-4 or DTS-HD
      // one still counts.
      if (s.extensionTag == 0 && (ext == kAc4Extension || ext == kDtsHdExtension)) s.extensionTag = ext;
    }
  }
  return s;
}

// Channels stated by an Opus entry's channel_config_code; 0 when it states
// none the plug-in can count (the stream's own headers tell then).
int32_t OpusChannels(const dvbpsi_descriptor_t* d) {
  // The first user-defined extension descriptor long enough to hold a code decides, even when its
  // code yields 0; later ones are not looked at.
  for (; d != nullptr; d = d->p_next) {
    if (d->i_tag != kExtensionTag || d->i_length < 2 || d->p_data == nullptr) continue;
    if (d->p_data[0] != kUserDefinedExtension) continue;
    const uint8_t code = d->p_data[1];
    if (code >= 1 && code <= 8) return code;
    if (code == 0x80) return 2;  // dual mono
    // The low four bits are the count here: 0x86 gives 6.
    if (code >= 0x81 && code <= 0x88) return code & 0x0F;
    return 0;
  }
  return 0;
}

// A null row means the entry has no known codec and adds nothing, so callers may pass a lookup
// result straight in. The texts are copied into the stream's own arrays, whose sizes are passed as
// element counts, not bytes.
StreamInfo* AddStreamFromRow(ProgramInfo* program, const StreamTypeEntry* entry, uint32_t pid) {
  if (program == nullptr || entry == nullptr) return nullptr;
  StreamInfo* stream = MFIAddStream(program, entry->mediaKind, pid, entry->fourCC);
  if (stream == nullptr) return nullptr;
  NarrowToWide(entry->name, stream->codecName, int(sizeof(stream->codecName) / sizeof(stream->codecName[0])));
  NarrowToWide(entry->description, stream->codecDescription,
               int(sizeof(stream->codecDescription) / sizeof(stream->codecDescription[0])));
  // Marks the start time as not yet known, since 0 would be a valid time.
  stream->startTime = -1;
  return stream;
}

// The result points into the info's own array and is valid only while that array stays in place.
// If a number occurs twice, the first program wins.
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
      // The system ID is the first two bytes, high byte first: 12 34 prints as 0x1234. A
      // descriptor too short to hold it prints 0x0.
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
  // The program list walked above belongs to the table, so it is freed only after the loop.
  dvbpsi_pat_delete(pat);
}

// Prints the header even for a program the PAT has not listed, but then adds no streams and prints
// no entries.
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
    // This early exit must free the table too, as the normal end does.
    dvbpsi_pmt_delete(pmt);
    return;
  }

  // Worked out once, because a program-level registration applies to every entry below.
  const bool hdmv = ProgramIsHdmv(pmt->p_first_descriptor);
  for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) {
    // Used for the printed name only, and taken from the plain table: type 0x24 prints an empty
    // name, though FindStreamCodec below gives it the HEVC row.
    const StreamTypeEntry* listed = FindStreamType(es->i_type);
    std::printf("    | 0x%02x (%s) @ 0x%x (%d) \t%s\n", unsigned(es->i_type), StreamTypeName(es->i_type),
                unsigned(es->i_pid), int(es->i_pid), listed ? listed->name : "");
    const StreamTypeEntry* row = FindStreamCodec(es->i_type, SignalsOf(es->p_first_descriptor, hdmv));
    StreamInfo* stream = AddStreamFromRow(program, row, es->i_pid);
    // Only Opus takes its channel count from the descriptors; 0 leaves it open.
    if (stream != nullptr && stream->fourCC == kFourCCOpus) stream->channels = OpusChannels(es->p_first_descriptor);
  }

  for (const dvbpsi_descriptor_t* d = pmt->p_first_descriptor; d != nullptr; d = d->p_next) {
    PrintProgramDescriptor(d);
  }
  dvbpsi_pmt_delete(pmt);
}

// Uses the plain table alone, with no descriptors to consult, so a type listed only in the extra
// rows, such as 0x24, adds nothing.
void AddStreamFromType(ProgramInfo* program, uint32_t streamType, uint32_t pid) {
  if (program == nullptr) return;
  AddStreamFromRow(program, FindStreamType(streamType), pid);
}

bool SafeForDvbpsi(const uint8_t* packet) {
  // Without payload libdvbpsi returns before looking at either field.
  if (!HasPayload(packet)) return true;
  // Four header bytes, then the adaptation field with its length byte: a length of 183 gives 4 +
  // 184 = 188, already past the last byte.
  const int payloadStart = 4 + AdaptationFieldSize(packet);
  // Must come before the next test, which reads the byte at payloadStart.
  if (payloadStart >= kTsPacketSize) return false;
  // The section starts after the pointer byte and the bytes it skips. With payloadStart 4, a
  // pointer of 183 ends exactly at 188 and passes, while 184 fails.
  if (PayloadUnitStart(packet) && payloadStart + 1 + packet[payloadStart] > kTsPacketSize) return false;
  return true;
}

}  // namespace ormex
