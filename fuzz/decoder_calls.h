// Runs a transfer decoder over a sequence of calls for the decoder targets:
// DecodeBegin with a memory stream, Decode once per piece, DecodeEnd. Returns
// the bytes written, and the bytes each call wrote in `per_call` when given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "coders/transfer_decoders.h"
#include "platform/byte_stream.h"

namespace kvmail::fuzz {

inline std::string DecodeCalls(TIdDecoder& decoder, const std::vector<std::string_view>& calls,
                               std::vector<std::size_t>* per_call = nullptr) {
  TIdMemoryStream out;
  decoder.DecodeBegin(&out);
  for (const std::string_view call : calls) {
    const auto before = static_cast<std::size_t>(out.Size());
    // A copy of exactly the call's size, so a read past its end is caught.
    const std::string piece(call);
    decoder.Decode(piece);
    if (per_call != nullptr) per_call->push_back(static_cast<std::size_t>(out.Size()) - before);
  }
  decoder.DecodeEnd();
  return out.Bytes();
}

}  // namespace kvmail::fuzz
