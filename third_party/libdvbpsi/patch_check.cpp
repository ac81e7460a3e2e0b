// SPDX-License-Identifier: LGPL-2.1-or-later
// Shows that the libdvbpsi linked into this build is the patched one: three
// sections with a correct CRC_32 that Debian's libdvbpsi 1.3.3 decodes from
// bytes outside them, each of which the patched library decodes from its own
// bytes alone. Linked exactly like the plug-in (the same library file); run
// by the Linux tests and, as dvbpsi_patch_check.exe, under Wine.
#include <sys/types.h>

#include <cstdbool>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Crc32(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : b) {
    crc ^= uint32_t(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// section_length from the bytes given, then the CRC_32.
Bytes Seal(Bytes s) {
  const size_t length = s.size() - 3 + 4;
  s[1] = uint8_t(0xB0 | (length >> 8));
  s[2] = uint8_t(length);
  const uint32_t crc = Crc32(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
  return s;
}

// One packet: pointer_field 0, the section, 0xFF after.
void Push(dvbpsi_t* decoder, uint16_t pid, const Bytes& section) {
  uint8_t p[188];
  for (uint8_t& b : p) b = 0xFF;
  p[0] = 0x47;
  p[1] = uint8_t(0x40 | (pid >> 8));
  p[2] = uint8_t(pid);
  p[3] = 0x10;
  p[4] = 0x00;
  for (size_t i = 0; i < section.size(); ++i) p[5 + i] = section[i];
  dvbpsi_packet_push(decoder, p);
}

struct Counts {
  int tables = 0, descriptors = 0, streams = 0;
};

void OnPmt(void* data, dvbpsi_pmt_t* pmt) {
  Counts* c = static_cast<Counts*>(data);
  ++c->tables;
  for (const dvbpsi_descriptor_t* d = pmt->p_first_descriptor; d != nullptr; d = d->p_next) ++c->descriptors;
  for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) ++c->streams;
  dvbpsi_pmt_delete(pmt);
}

void OnPat(void* data, dvbpsi_pat_t* pat) {
  Counts* c = static_cast<Counts*>(data);
  ++c->tables;
  for (const dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next) ++c->streams;
  dvbpsi_pat_delete(pat);
}

Counts DecodePmt(const Bytes& section) {
  Counts c;
  dvbpsi_t* d = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pmt_attach(d, 1, &OnPmt, &c);
  Push(d, 0x100, section);
  dvbpsi_pmt_detach(d);
  dvbpsi_delete(d);
  return c;
}

// PMT header of program 1 (version 0, section 0 of 0), PCR_PID 0x101.
Bytes PmtStart(unsigned programInfoLength) {
  return {0x02, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, uint8_t(0xF0 | (programInfoLength >> 8)),
          uint8_t(programInfoLength)};
}

bool Check(const char* what, bool ok) {
  std::printf("  %-58s %s\n", what, ok ? "ok" : "NOT PATCHED");
  return ok;
}

}  // namespace

int main() {
  bool ok = true;
  // program_info_length 4095 in a 27-byte section: one CA descriptor, then
  // bytes that no descriptor loop reaches. Unpatched, the loop walks on
  // through the section buffer and the heap behind it.
  Bytes pmt = PmtStart(4095);
  for (uint8_t b : {0x09, 0x04, 0x06, 0x04, 0xE1, 0x23, 0x1B, 0xE1, 0x01, 0xF0, 0x00}) pmt.push_back(b);
  Counts c = DecodePmt(Seal(pmt));
  ok &= Check("PMT program descriptors end with the section", c.tables == 1 && c.descriptors == 1 && c.streams == 0);

  // ES_info_length 3 over a 2-byte descriptor and the next entry's first
  // byte: the entry after it is cut off, not read from inside the loop.
  pmt = PmtStart(0);
  for (uint8_t b : {0x1B, 0xE1, 0x01, 0xF0, 0x03, 0x52, 0x00, 0x0F, 0xE1, 0x02, 0xF0, 0x00}) pmt.push_back(b);
  c = DecodePmt(Seal(pmt));
  ok &= Check("PMT elementary streams start where ES_info_length ends", c.tables == 1 && c.streams == 1);

  // A PAT with one program and a byte more: no program made of the CRC_32.
  Counts pat;
  dvbpsi_t* d = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(d, &OnPat, &pat);
  Push(d, 0x0000, Seal({0x00, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00, 0xFF}));
  dvbpsi_pat_detach(d);
  dvbpsi_delete(d);
  ok &= Check("PAT holds whole program entries only", pat.tables == 1 && pat.streams == 1);

  std::printf("libdvbpsi: %s\n", ok ? "patched" : "NOT the patched library");
  return ok ? 0 : 1;
}
