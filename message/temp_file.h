// Temporary files of received attachments: the system's temporary directory,
// the millisecond tick count that numbers the files, the choice of a free name
// ("KVMail", eight upper-case hexadecimal digits, ".tmp") and the safe creation
// of a new file under such a name.
//
// Names are built from the directory, a prefix, the number and an extension;
// no function here deletes a file. Failures of the file system raise
// EIdFileError (platform/byte_stream.h); choosing a name never raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"

namespace kvmail {

inline constexpr std::string_view kTempFilePrefix = "KVMail";
inline constexpr std::string_view kTempFileExtension = ".tmp";

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like a 32-bit tick count.
std::uint32_t TickCount();

// $TMPDIR when it is set and not empty, else "/tmp", always ending in "/".
// Read afresh on every call.
std::string SystemTempDirectory();

// SystemTempDirectory as it was on the first call in this process; later
// changes of TMPDIR do not move the attachments of a running program.
const std::string& DefaultTempDirectory();

// The first name, counting up from `first_number` (wrapping at 2^32), that no
// file, folder or link has yet: `directory` with a "/" and `prefix` in front
// when `directory` names an existing directory, else `prefix` alone (a name
// relative to the current directory); then the number as exactly eight
// upper-case hexadecimal digits; then `extension`, with a "." put in front
// when it has none. The file is not created: use CreateFirstFreeFile for that.
std::string FirstFreeFileName(std::string_view directory, std::string_view prefix,
                              std::string_view extension, std::uint32_t first_number);
// The same, counting up from the tick count.
std::string FirstFreeFileName(std::string_view directory, std::string_view prefix,
                              std::string_view extension);

// FirstFreeFileName(directory, or DefaultTempDirectory when empty, "KVMail", ".tmp").
std::string NewTempFileName(std::string_view directory);

// A file created by CreateFirstFreeFile, open for writing.
struct TIdNewTempFile {
  std::string Path;
  std::unique_ptr<TIdFileStream> Stream;
};

// Names a file as FirstFreeFileName does and creates it in the same step
// (TIdFileMode::fmCreateNew: mode 0600, never through an existing name or
// link). A name taken by the time of the creation makes it try the next
// number, so another local user can neither redirect the file nor read it.
// The stream buffers its writes (kFileWriteBufferSize). Raises EIdFileError
// when the file cannot be created for another reason, or when every one of
// the 2^32 names is taken.
TIdNewTempFile CreateFirstFreeFile(std::string_view directory, std::string_view prefix,
                                   std::string_view extension, std::uint32_t first_number);

// CreateFirstFreeFile with the names of NewTempFileName, counting from the
// tick count.
TIdNewTempFile CreateNewTempFile(std::string_view directory);

}  // namespace kvmail
