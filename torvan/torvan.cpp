// Our codec manager: the calling contract of the inspection and final calls.
// Parameter extraction per codec is still to come; until then it claims to
// know nothing.
#include <ormex/codec.h>

extern "C" {

TORVAN_API int32_t ORMEX_CDECL TorvanInspectVideo(uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                                  void* params, int32_t* bitRate, uint32_t reserved) {
  return 0;
}

TORVAN_API int32_t ORMEX_CDECL TorvanInspectAudio(uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                                  void* params, int32_t* bitRate, uint32_t reserved) {
  return 0;
}

}  // extern "C"
