// SPDX-License-Identifier: LGPL-2.1-or-later
// libdvbpsi callbacks that turn decoded PAT and PMT tables into programs and
// streams of a media description, printing each table to standard output.
#pragma once
#include <sys/types.h>
#include <cstdbool>
#include <cstdint>
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <ormex/media_info.h>

namespace ormex {

// data is the MediaFileInfo under construction.
void OnPatDecoded(void* data, dvbpsi_pat_t* pat);
void OnPmtDecoded(void* data, dvbpsi_pmt_t* pmt);
void AddStreamFromType(ProgramInfo* program, uint32_t streamType, uint32_t pid);

// libdvbpsi trusts adaptation_field_length and pointer_field and reads past
// the 188-byte packet when they point outside it: packets failing this check
// are not pushed.
bool SafeForDvbpsi(const uint8_t* packet);

}  // namespace ormex
