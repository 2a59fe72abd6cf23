// The in-memory entry of TIdMessage. It is declared with the message model but
// needs reception, which sits above the decoders, so it lives here beside
// reception rather than in message.cpp: the model itself stays below coders/.
#include <memory>

#include "message/message.h"
#include "message/message_client.h"
#include "platform/io_handler.h"

namespace kvmail {

void TIdMessage::LoadFromStream(TIdStream& AStream, bool AHeadersOnly, TIdLineEnds ALineEnds) {
  Clear();
  // A stream connection under a buffered connection: benchmarks and fuzzing
  // then measure exactly what a poll runs. A message as stored is not
  // dot-stuffed, so the connection stuffs it.
  TIdMessageClient reader;
  reader.SetIOHandler(std::make_unique<TIdIOHandler>(StreamConnector(AStream, false, ALineEnds)));
  reader.IOHandler()->Open({}, 0, 0);
  reader.ProcessMessage(*this, AHeadersOnly);
}

void TIdMessage::LoadFromFile(const std::string& AFileName, bool AHeadersOnly,
                              TIdLineEnds ALineEnds) {
  // Cleared first, so that a file that cannot be opened leaves no earlier
  // message behind that could pass for this one.
  Clear();
  const std::unique_ptr<TIdFileStream> file =
      TIdFileStream::Open(AFileName, TIdFileMode::fmOpenRead);
  LoadFromStream(*file, AHeadersOnly, ALineEnds);
}

}  // namespace kvmail
