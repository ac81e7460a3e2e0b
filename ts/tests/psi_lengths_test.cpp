// SPDX-License-Identifier: LGPL-2.1-or-later
// Every length and numbering field of a PAT or PMT section wrong by one and
// at its maximum, each section with a correct CRC_32, through libdvbpsi's
// decoders as the probe drives them: a decoded table holds exactly what the
// section's bytes say within the section, and nothing from past it. The
// sanitizer build, whose libdvbpsi is instrumented too, reports any read past
// a section.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ts_writer.h"
#include "ts/psi_handlers.h"

namespace ormex::test {
namespace {

struct Descriptor {
  uint8_t tag;
  uint8_t length;
  bool operator==(const Descriptor& o) const { return tag == o.tag && length == o.length; }
};

struct Es {
  uint8_t type;
  uint16_t pid;
  std::vector<Descriptor> descriptors;
  bool operator==(const Es& o) const { return type == o.type && pid == o.pid && descriptors == o.descriptors; }
};

struct Pmt {
  uint16_t pcrPid = 0;
  std::vector<Descriptor> descriptors;
  std::vector<Es> streams;
  bool operator==(const Pmt& o) const {
    return pcrPid == o.pcrPid && descriptors == o.descriptors && streams == o.streams;
  }
};

struct PatEntry {
  uint16_t number;
  uint16_t pid;
  bool operator==(const PatEntry& o) const { return number == o.number && pid == o.pid; }
};

void PrintTo(const Pmt& p, std::ostream* os) {
  *os << "PCR " << p.pcrPid << ", descriptors";
  for (const Descriptor& d : p.descriptors) *os << " " << int(d.tag) << "/" << int(d.length);
  *os << ", streams";
  for (const Es& e : p.streams) *os << " " << int(e.type) << "@" << e.pid << "+" << e.descriptors.size();
}
void PrintTo(const PatEntry& e, std::ostream* os) { *os << e.number << " @ " << e.pid; }

std::vector<Descriptor> DescriptorsOf(const dvbpsi_descriptor_t* d) {
  std::vector<Descriptor> out;
  for (; d != nullptr; d = d->p_next) out.push_back({d->i_tag, d->i_length});
  return out;
}

void CollectPmt(void* data, dvbpsi_pmt_t* pmt) {
  Pmt got;
  got.pcrPid = pmt->i_pcr_pid;
  got.descriptors = DescriptorsOf(pmt->p_first_descriptor);
  for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next)
    got.streams.push_back({es->i_type, es->i_pid, DescriptorsOf(es->p_first_descriptor)});
  static_cast<std::vector<Pmt>*>(data)->push_back(got);
  dvbpsi_pmt_delete(pmt);
}

void CollectPat(void* data, dvbpsi_pat_t* pat) {
  std::vector<PatEntry> got;
  for (const dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next)
    got.push_back({p->i_number, p->i_pid});
  static_cast<std::vector<std::vector<PatEntry>>*>(data)->push_back(got);
  dvbpsi_pat_delete(pat);
}

void PushAll(dvbpsi_t* decoder, const TsWriter& w) {
  const Bytes& b = w.bytes();
  for (size_t at = 0; at + 188 <= b.size(); at += 188) {
    Bytes packet(b.begin() + at, b.begin() + at + 188);
    ASSERT_TRUE(SafeForDvbpsi(packet.data()));
    dvbpsi_packet_push(decoder, packet.data());
  }
}

std::vector<Pmt> DecodePmts(const std::vector<Bytes>& sections) {
  TsWriter w;
  for (const Bytes& s : sections) w.Psi(0x100, s);
  std::vector<Pmt> got;
  dvbpsi_t* decoder = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  EXPECT_TRUE(dvbpsi_pmt_attach(decoder, 1, &CollectPmt, &got));
  PushAll(decoder, w);
  dvbpsi_pmt_detach(decoder);
  dvbpsi_delete(decoder);
  return got;
}

std::vector<std::vector<PatEntry>> DecodePats(const std::vector<Bytes>& sections) {
  TsWriter w;
  for (const Bytes& s : sections) w.Psi(0x0000, s);
  std::vector<std::vector<PatEntry>> got;
  dvbpsi_t* decoder = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  EXPECT_TRUE(dvbpsi_pat_attach(decoder, &CollectPat, &got));
  PushAll(decoder, w);
  dvbpsi_pat_detach(decoder);
  dvbpsi_delete(decoder);
  return got;
}

// --- Section surgery: every change ends with a fresh CRC_32. ---

void SetLength12(Bytes& s, size_t at, size_t value) {
  s[at] = uint8_t((s[at] & 0xF0) | ((value >> 8) & 0x0F));
  s[at + 1] = uint8_t(value);
}

// Drops the CRC_32 and appends one computed over the bytes before it,
// leaving section_length as it stands.
void Reseal(Bytes& s) {
  s.resize(s.size() - 4);
  const uint32_t crc = Crc32Mpeg(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
}

// extra bytes before the CRC_32, counted in section_length.
void Grow(Bytes& s, size_t extra) {
  s.insert(s.end() - 4, extra, 0xFF);
  SetLength12(s, 1, s.size() - 3);
  Reseal(s);
}

// section_length set to value while the bytes stay as they are.
void DeclareLength(Bytes& s, size_t value) {
  SetLength12(s, 1, value);
  Reseal(s);
}

// A section of exactly 3 + value bytes whose last four are its CRC_32: the
// header cut short when value is below 9.
void CutTo(Bytes& s, size_t value) {
  s.resize(3 + value);
  SetLength12(s, 1, value);
  Reseal(s);
}

void SetByte(Bytes& s, size_t at, uint8_t value) {
  s[at] = value;
  Reseal(s);
}

// --- PMT: program 1, PCR 0x101, a CA descriptor, H.264 with one descriptor
// and MPEG-1 audio without. Byte offsets of the fields changed below. ---

constexpr size_t kProgramInfoLength = 10;  // 12 bits
constexpr size_t kCaLength = 13;           // descriptor_length of the CA descriptor
constexpr size_t kFirstEsInfoLength = 21;  // 12 bits
constexpr size_t kFirstEsDescriptorLength = 24;
constexpr size_t kLastEsInfoLength = 29;   // 12 bits
constexpr size_t kSectionNumber = 6;
constexpr size_t kLastSectionNumber = 7;

const Bytes kCa = {0x09, 0x04, 0x06, 0x04, 0xE1, 0x23};

Bytes BasePmt(const Bytes& extraProgramDescriptors = {}) {
  Bytes descriptors = kCa;
  descriptors.insert(descriptors.end(), extraProgramDescriptors.begin(), extraProgramDescriptors.end());
  return MakePmtSection(1, 0x101, {{0x1B, 0x101, {0x52, 0x01, 0x00}}, {0x0F, 0x102, {}}}, descriptors);
}

const Es kVideo = {0x1B, 0x101, {{0x52, 1}}};
const Es kAudio = {0x0F, 0x102, {}};
const Pmt kWellFormed = {0x101, {{0x09, 4}}, {kVideo, kAudio}};

// Private descriptors that fill a section to section_length 1021, the
// largest the decoder takes (1024 bytes in all).
Bytes Filler() {
  Bytes out;
  size_t room = 1024 - BasePmt().size();
  while (room > 0) {
    const size_t data = std::min<size_t>(255, room - 2);
    out.push_back(0x80);
    out.push_back(uint8_t(data));
    out.insert(out.end(), data, 0xA5);
    room -= 2 + data;
  }
  return out;
}

struct PmtCase {
  const char* name;
  std::function<std::vector<Bytes>()> sections;
  std::vector<Pmt> expected;
};

Bytes Pmt0(const std::function<void(Bytes&)>& change) {
  Bytes s = BasePmt();
  change(s);
  return s;
}

std::vector<PmtCase> PmtCases() {
  Pmt atMaximum = kWellFormed;
  for (int i = 0; i < 3; ++i) atMaximum.descriptors.push_back({0x80, 255});
  atMaximum.descriptors.push_back({0x80, uint8_t(1024 - BasePmt().size() - 3 * 257 - 2)});
  const Pmt noProgramDescriptor = {0x101, {}, {kVideo, kAudio}};
  const Pmt videoWithoutDescriptor = {0x101, {{0x09, 4}}, {{0x1B, 0x101, {}}, kAudio}};
  // program_info_length 7 takes the video entry's stream_type: the entry read
  // next starts one byte late, and its ES_info_length (0x352) is cut at the
  // section's end.
  const Pmt shifted = {0x101, {{0x09, 4}}, {{0xE1, 0x1F0, {{0x01, 0}}}}};
  // The video entry's descriptor loop takes the audio entry's first byte:
  // what is left is too short for an entry.
  const Pmt onlyVideo = {0x101, {{0x09, 4}}, {kVideo}};
  const auto wellFormed = [] { return BasePmt(); };
  return {
      {"well formed", [=] { return std::vector<Bytes>{wellFormed()}; }, {kWellFormed}},
      {"section_length +1", [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { Grow(s, 1); })}; }, {kWellFormed}},
      {"section_length 1021, the largest taken",
       [] { return std::vector<Bytes>{BasePmt(Filler())}; }, {atMaximum}},
      {"section_length 1022",
       [] {
         Bytes s = BasePmt(Filler());
         Grow(s, 1);
         return std::vector<Bytes>{s};
       },
       {}},
      {"section_length 4095", [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { DeclareLength(s, 4095); })}; }, {}},
      {"section_length 12, program_info_length cut",
       [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { CutTo(s, 12); })}; }, {}},
      {"section_length 9, no PCR_PID", [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { CutTo(s, 9); })}; }, {}},
      {"section_length 8, header cut", [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { CutTo(s, 8); })}; }, {}},
      {"program_info_length +1",
       [] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
           SetLength12(s, kProgramInfoLength, kCa.size() + 1);
           Reseal(s);
         })};
       },
       {shifted}},
      {"program_info_length 4095",
       [] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
           SetLength12(s, kProgramInfoLength, 4095);
           Reseal(s);
         })};
       },
       {{0x101, {{0x09, 4}}, {}}}},
      {"ES_info_length +1",
       [] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
           SetLength12(s, kFirstEsInfoLength, 4);
           Reseal(s);
         })};
       },
       {onlyVideo}},
      {"ES_info_length 4095",
       [] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
           SetLength12(s, kFirstEsInfoLength, 4095);
           Reseal(s);
         })};
       },
       {onlyVideo}},
      {"last ES_info_length +1",
       [] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
           SetLength12(s, kLastEsInfoLength, 1);
           Reseal(s);
         })};
       },
       {kWellFormed}},
      {"last ES_info_length 4095",
       [] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
           SetLength12(s, kLastEsInfoLength, 4095);
           Reseal(s);
         })};
       },
       {kWellFormed}},
      {"program descriptor_length +1",
       [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kCaLength, 5); })}; }, {noProgramDescriptor}},
      {"program descriptor_length 255",
       [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kCaLength, 255); })}; }, {noProgramDescriptor}},
      {"ES descriptor_length +1",
       [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kFirstEsDescriptorLength, 2); })}; },
       {videoWithoutDescriptor}},
      {"ES descriptor_length 255",
       [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kFirstEsDescriptorLength, 255); })}; },
       {videoWithoutDescriptor}},
      // A section numbered past its table, then the table's one section.
      {"section_number +1, then the table",
       [=] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kSectionNumber, 1); }), wellFormed()}; },
       {kWellFormed}},
      {"section_number 255 of 255, then the table",
       [=] {
         return std::vector<Bytes>{Pmt0([](Bytes& s) {
                                     s[kLastSectionNumber] = 255;
                                     SetByte(s, kSectionNumber, 255);
                                   }),
                                   wellFormed()};
       },
       {kWellFormed}},
      {"last_section_number +1", [] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kLastSectionNumber, 1); })}; },
       {}},
      {"last_section_number 255, then the table",
       [=] { return std::vector<Bytes>{Pmt0([](Bytes& s) { SetByte(s, kLastSectionNumber, 255); }), wellFormed()}; },
       {kWellFormed}},
  };
}

TEST(PsiLengths, PmtHoldsExactlyWhatItsSectionSays) {
  for (const PmtCase& c : PmtCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodePmts(c.sections()), c.expected);
  }
}

// --- PAT: the network PID and two programs; offsets as above. ---

const std::vector<PatEntry> kPatWellFormed = {{0, 0x10}, {1, 0x100}, {2, 0x200}};

Bytes BasePat() { return MakePatSection({{0, 0x10}, {1, 0x100}, {2, 0x200}}); }

Bytes Pat0(const std::function<void(Bytes&)>& change) {
  Bytes s = BasePat();
  change(s);
  return s;
}

struct PatCase {
  const char* name;
  std::vector<Bytes> sections;
  std::vector<std::vector<PatEntry>> expected;
};

TEST(PsiLengths, PatHoldsExactlyWhatItsSectionSays) {
  // 253 programs: section_length 1021, the largest the decoder takes.
  std::vector<Program> many;
  std::vector<PatEntry> manyEntries;
  for (uint16_t i = 1; i <= 253; ++i) {
    many.push_back({i, uint16_t(0x20 + i)});
    manyEntries.push_back({i, uint16_t(0x20 + i)});
  }
  Bytes full = MakePatSection(many);
  ASSERT_EQ(full.size(), 1024u);
  Bytes tooLong = full;
  Grow(tooLong, 1);

  const std::vector<PatCase> cases = {
      {"well formed", {BasePat()}, {kPatWellFormed}},
      // Partial program entries at the end: the CRC_32 is no program.
      {"section_length +1", {Pat0([](Bytes& s) { Grow(s, 1); })}, {kPatWellFormed}},
      {"section_length +2", {Pat0([](Bytes& s) { Grow(s, 2); })}, {kPatWellFormed}},
      {"section_length +3", {Pat0([](Bytes& s) { Grow(s, 3); })}, {kPatWellFormed}},
      {"section_length 1021, the largest taken", {full}, {manyEntries}},
      {"section_length 1022", {tooLong}, {}},
      {"section_length 4095", {Pat0([](Bytes& s) { DeclareLength(s, 4095); })}, {}},
      {"section_length 8, header cut", {Pat0([](Bytes& s) { CutTo(s, 8); })}, {}},
      {"section_number +1, then the table", {Pat0([](Bytes& s) { SetByte(s, kSectionNumber, 1); }), BasePat()},
       {kPatWellFormed}},
      {"section_number 255 of 255, then the table",
       {Pat0([](Bytes& s) {
          s[kLastSectionNumber] = 255;
          SetByte(s, kSectionNumber, 255);
        }),
        BasePat()},
       {kPatWellFormed}},
      {"last_section_number +1", {Pat0([](Bytes& s) { SetByte(s, kLastSectionNumber, 1); })}, {}},
      {"last_section_number 255, then the table",
       {Pat0([](Bytes& s) { SetByte(s, kLastSectionNumber, 255); }), BasePat()}, {kPatWellFormed}},
  };
  for (const PatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodePats(c.sections), c.expected);
  }
}

}  // namespace
}  // namespace ormex::test
