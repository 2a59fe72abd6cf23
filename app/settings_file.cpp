#include "app/settings_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/posix_file.h"
#include "platform/iconv_converter.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
constexpr mode_t kNewFileMode = 0600;

bool IsUtf8Name(std::string_view charset) {
  return SameText(charset, "UTF-8") || SameText(charset, "UTF8");
}

// Raw bytes wiped when they go: the file may hold a readable password.
struct SecretBytes {
  std::string bytes;
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads until the tenth LF, the end of the file or a read error, whichever
// comes first; the rest of a long file is never read.
void ReadSettingsBytes(int fd, std::string& bytes) {
  char buffer[4096];
  std::size_t line_ends = 0;
  while (line_ends < kSettingsLines) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (chunk[i] == '\n' && ++line_ends == kSettingsLines) {
        chunk = chunk.substr(0, i + 1);
        break;
      }
    }
    bytes.append(chunk);
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
}

std::string WithoutLineBreaks(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// Where the file really is: a settings file that is a symbolic link (into a
// folder of dot files, say) is written through the link, not replaced by a
// file of its own.
std::string ResolvedTarget(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  return real != nullptr ? std::string(real.get()) : name;
}

std::string Failure(const std::string& name, std::string_view what, int error_number) {
  std::string text = name;
  text.append(": ").append(what);
  if (error_number != 0) text.append(" (").append(ErrnoText(error_number)).append(")");
  return text;
}

}  // namespace

std::string_view SecurityForPort(std::string_view port) {
  const std::optional<std::int32_t> number = TryStrToInt(port);
  return number && static_cast<std::uint16_t>(*number) == 995 ? kSecurityTLS : kSecurityNone;
}

SettingsFile::SettingsFile(const PasswordProtection& protection, std::string charset,
                           std::string name)
    : protection_(protection), charset_(std::move(charset)), name_(std::move(name)) {}

std::optional<SettingsValues> SettingsFile::Load(std::string* note) const {
  if (name_.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK: a FIFO of that name must not hang the program.
  const UniqueFd fd(::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  SecretBytes raw;
  ReadSettingsBytes(fd.get(), raw.bytes);

  const auto converter = IconvConverter::Open("UTF-8", IsUtf8Name(charset_) ? "UTF-8" : charset_);
  std::string lines[kSettingsLines];
  std::string_view rest = raw.bytes;
  for (std::size_t i = 0; i < kSettingsLines && !rest.empty(); ++i) {
    const std::size_t end = rest.find('\n');
    std::string bytes;
    for (const char c : rest.substr(0, end)) {
      if (c != '\r') bytes.push_back(c);
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    lines[i] =
        converter != nullptr ? converter->Convert(bytes, kUtf8Replacement) : SanitizeUtf8(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }

  SettingsValues values;
  values.server = lines[0];
  values.account = lines[1];
  std::string why_not;
  values.password = protection_.Unprotect(lines[2], &why_not);
  OPENSSL_cleanse(unopened_line_.data(), unopened_line_.size());
  unopened_line_ = why_not.empty() ? std::string() : values.password;
  if (note != nullptr && !why_not.empty()) {
    *note = name_ + ": the password line is protected, but " + why_not +
            "; it is taken as the password itself.";
  }
  values.port = lines[3];
  values.interval = lines[4];
  values.journal_file = lines[5];
  values.stamp_date_time = SameText(lines[6], "true");
  values.split = SameText(lines[7], "true");
  values.separator = lines[8];
  values.split_mark = lines[9];
  values.security = lines[10].empty() ? std::string(SecurityForPort(values.port)) : lines[10];
  OPENSSL_cleanse(lines[2].data(), lines[2].size());
  return values;
}

std::string SettingsFile::Format(const SettingsValues& values) const {
  const auto converter = IconvConverter::Open(charset_, "UTF-8");
  const bool utf8 = converter == nullptr || IsUtf8Name(charset_);
  auto in_charset = [&](const std::string& text) {
    return converter != nullptr ? converter->Convert(text, utf8 ? kUtf8Replacement : "?")
                                : SanitizeUtf8(text);
  };

  // A protected line this key cannot open stays as it is while the password
  // is unchanged: protected a second time, it could never be opened again,
  // not even with the key that made it.
  const std::string password_line =
      !unopened_line_.empty() && values.password == unopened_line_
          ? unopened_line_
          : protection_.Protect(values.password);  // Base64: ASCII
  const std::string* const texts[] = {
      &values.server,       &values.account, &password_line, &values.port,      &values.interval,
      &values.journal_file, nullptr,         nullptr,        &values.separator, &values.split_mark,
      &values.security};
  std::string bytes;
  for (std::size_t i = 0; i < kSettingsLines; ++i) {
    if (i == 6 || i == 7) {
      bytes += (i == 6 ? values.stamp_date_time : values.split) ? "True" : "False";
    } else {
      bytes += in_charset(WithoutLineBreaks(*texts[i]));
    }
    bytes += "\r\n";
  }
  return bytes;
}

void SettingsFile::Save(const SettingsValues& values) const {
  if (name_.empty() || name_.find('\0') != std::string::npos) {
    throw SettingsFileError(Failure(name_, "not a file name", 0));
  }
  const std::string bytes = Format(values);
  const std::string target = ResolvedTarget(name_);

  mode_t mode = kNewFileMode;
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) throw SettingsFileError(Failure(target, "not a regular file", 0));
    // A rename would replace a file the user made read-only; open() asks the
    // system whether this user may write it (modes, ACLs, read-only mounts).
    // Root may write anything, so a mode without a single write bit counts
    // on its own: whoever set 0444 meant the file to stay as it is.
    if ((old.st_mode & 0222) == 0) throw SettingsFileError(Failure(target, "is read-only", 0));
    const UniqueFd check(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!check.valid()) throw SettingsFileError(Failure(target, "may not be written", errno));
    mode = old.st_mode & 0777;
  }

  std::string temp = target + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (!fd.valid()) {
    throw SettingsFileError(Failure(target, "cannot create a file beside it", errno));
  }
  bool renamed = false;
  struct TempRemover {
    const std::string& name;
    const bool& renamed;
    ~TempRemover() {
      if (!renamed) ::unlink(name.c_str());
    }
  } remover{temp, renamed};

  if (exists && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
    // Only root or the owner of a group may hand the file on; the new file
    // then keeps our own, which is no reason not to save.
  }
  if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0) {
    throw SettingsFileError(Failure(temp, "cannot be written", errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    throw SettingsFileError(Failure(target, "cannot be replaced", errno));
  }
  renamed = true;
  SyncFolder(std::filesystem::path(target).parent_path());
}

}  // namespace kvmail
