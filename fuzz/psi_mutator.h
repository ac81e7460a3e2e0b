// SPDX-License-Identifier: LGPL-2.1-or-later
// The PSI-aware half of the probe and demux fuzzers' custom mutator. Run on
// a transport file after libFuzzer's own mutation, in place (the size stays):
//   - now and then one structural change to the PAT or a PMT: a length field
//     (section_length, program_info_length, ES_info_length, descriptor_length)
//     one off, at its maximum or anything, a new version_number, new
//     section_number/last_section_number, or the PID's sections laid out
//     again: back to back (several in one packet) or with a header split
//     across two packets;
//   - then, most of the time but not always, a fresh CRC_32 for every
//     section on PID 0 and on the PMT PIDs the PAT names, so that mutated
//     sections reach the table decoders instead of dying at the CRC check.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ormex::fuzz {

void MutatePsi(uint8_t* file, size_t size, unsigned seed);

}  // namespace ormex::fuzz
