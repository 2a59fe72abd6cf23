/*
 * Keeps a password as a base64 line. The line is the Base64 encoding of a version byte, a random
 * nonce, the AES-256-GCM ciphertext and the authentication tag. The key comes from a file that
 * must pass strict ownership and mode checks. Protect reads that file or creates it; Unprotect
 * only reads it. Unprotect returns any line unchanged if it is not such a blob, if there is no
 * trusted key, or if the tag fails to verify, so a password stored in plain text passes through as
 * it is.
 */
#include "app/password_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "app/posix_file.h"

namespace kvmail {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The blob has 29 bytes of overhead. An 8-byte password gives a 37-byte blob, which encodes as (37
// + 2) / 3 * 4 = 52 base64 characters.
constexpr std::size_t kBlobOverhead = 1 + kNonceBytes + kTagBytes;
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kKeyFolderMode = 0700;

// Key bytes, wiped when they go.
struct Key {
  // Copying is deleted so the key bytes exist in just one object, and that object's destructor
  // wipes them.
  std::array<unsigned char, kPasswordKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// kMissing lets Protect create a key. kUntrusted stops both Protect and Unprotect, with the reason
// filled in.
enum class KeyState { kMissing, kUntrusted, kTrusted };

std::string Describe(const std::filesystem::path& file, std::string_view problem) {
  std::string text = "key file ";
  text.append(file.string()).append(": ").append(problem);
  return text;
}

// Reads the key file without following a symbolic link at its name, and
// trusts it only as a regular file of this user, mode 0600, of the key's size.
KeyState ReadKey(const std::filesystem::path& file, Key& key, std::string& reason) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the program.
  const UniqueFd fd(
      ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    // O_NOFOLLOW makes a symbolic link at the name fail with ELOOP, which is reported as such
    // rather than followed.
    if (errno == ENOENT) return KeyState::kMissing;
    reason = Describe(file, errno == ELOOP ? "is a symbolic link" : ErrnoText(errno));
    return KeyState::kUntrusted;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    reason = Describe(file, ErrnoText(errno));
    return KeyState::kUntrusted;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = Describe(file, "is not a regular file");
    return KeyState::kUntrusted;
  }
  if (st.st_uid != ::geteuid()) {
    reason = Describe(file, "belongs to another user");
    return KeyState::kUntrusted;
  }
  // Masking with 07777 also keeps the setuid, setgid and sticky bits, so 0640 and 04600 are both
  // rejected; only exactly 0600 is accepted.
  if ((st.st_mode & 07777) != kKeyFileMode) {
    reason = Describe(file, "has a mode other than 0600");
    return KeyState::kUntrusted;
  }
  std::string bytes;
  const bool read = ReadAll(fd.get(), bytes);
  if (!read || bytes.size() != kPasswordKeyBytes) {
    reason = Describe(file, read ? "does not hold a key of 32 bytes" : ErrnoText(errno));
    // The bytes that were read are wiped on the failure path as well as after the copy below.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return KeyState::kUntrusted;
  }
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return KeyState::kTrusted;
}

// Creates each missing folder of `folder` with mode 0700, as the configuration
// home and the program's own folder should be.
void MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  // For an absolute folder, the first part is "/", which mkdir rejects with EEXIST. Folders that
  // already exist keep whatever mode they have.
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), kKeyFolderMode) != 0 && errno != EEXIST) {
      throw PasswordProtectionError("cannot create folder " + path.string() + ": " +
                                    ErrnoText(errno));
    }
  }
  // EEXIST is also returned for a file that is not a folder, so the final path is checked to be a
  // directory.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw PasswordProtectionError(folder.string() + " is not a folder");
  }
}

// Writes a new random key beside the key file and links it into place, so the
// key file never exists half written and a key that another process put there
// meanwhile is kept.
void CreateKey(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  MakeFolders(folder);

  std::string temp = (folder / ".key.XXXXXX").string();
  // mkostemp replaces the XXXXXX inside temp, so temp then holds the real name for the link and
  // for the remover.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600, O_EXCL
  if (!fd.valid()) {
    throw PasswordProtectionError("cannot create a key file in " + folder.string() + ": " +
                                  ErrnoText(errno));
  }
  // The remover deletes the temporary name on every exit, including a throw. After a successful
  // link, the key stays under its final name. After a rename, the unlink finds nothing to delete.
  struct TempRemover {
    const std::string& name;
    ~TempRemover() { ::unlink(name.c_str()); }
  } remover{temp};

  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    throw PasswordProtectionError("no random bytes for a new key");
  }
  const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
  // The key is written and flushed to disk before it gets its final name, so that name never
  // points at an empty or partial key.
  if (::fchmod(fd.get(), kKeyFileMode) != 0 || !WriteAll(fd.get(), bytes) ||
      ::fsync(fd.get()) != 0) {
    throw PasswordProtectionError("cannot write " + temp + ": " + ErrnoText(errno));
  }
  fd.reset();

  // EEXIST means another process has already placed a key. That key is kept, and the one just
  // written goes with the temporary name.
  if (::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    // Some file systems have no hard links; a rename that never replaces does
    // the same there.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != EEXIST) {
      throw PasswordProtectionError(Describe(file, ErrnoText(errno)));
    }
  }
  SyncFolder(folder);
}

void LoadOrCreateKey(const std::filesystem::path& file, Key& key) {
  if (file.empty()) throw PasswordProtectionError("no home folder for the key file");
  std::string reason;
  KeyState state = ReadKey(file, key, reason);
  if (state == KeyState::kMissing) {
    CreateKey(file);
    // The key is read back from disk, so the key used is whichever one won the race to be written.
    state = ReadKey(file, key, reason);
    if (state == KeyState::kMissing) reason = Describe(file, "vanished after it was created");
  }
  if (state != KeyState::kTrusted) throw PasswordProtectionError(reason + ", not used");
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Tries XDG_CONFIG_HOME/kalvintmail/key, then HOME/.config/kalvintmail/key, then the home folder
// from the user's passwd entry. It returns an empty path when none of these is absolute.
std::filesystem::path DefaultKeyFile() {
  const std::filesystem::path relative = std::filesystem::path("kalvintmail") / "key";
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory
  // rules ask: it would put the key wherever the program happens to run.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / relative;
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    // If the buffer is too small for the entry, getpwuid_r fails and no home folder is found.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".config" / relative;
}

PasswordProtection::PasswordProtection(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

std::string PasswordProtection::Protect(std::string_view password) const {
  // An empty password is stored as an empty line, and no key file is read or created.
  if (password.empty()) return {};
  // Lengths are passed to OpenSSL as int, so the password length is capped at half of int's
  // maximum.
  if (password.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 2) {
    throw PasswordProtectionError("password too long");
  }
  Key key;
  LoadOrCreateKey(key_file_, key);

  std::string blob(kBlobOverhead + password.size(), '\0');
  blob[0] = static_cast<char>(kPasswordBlobVersion);
  unsigned char* const nonce = Bytes(blob) + 1;
  unsigned char* const ciphertext = nonce + kNonceBytes;
  unsigned char* const tag = ciphertext + password.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
    throw PasswordProtectionError("no random bytes for a nonce");
  }

  const CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool sealed =
      context != nullptr &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(blob), 1) == 1 &&
      EVP_EncryptUpdate(context.get(), ciphertext, &length, Bytes(password),
                        static_cast<int>(password.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), ciphertext + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) ==
          1;
  if (!sealed) throw PasswordProtectionError("AES-256-GCM failed");
  return EncodeBase64(blob);
}

std::string PasswordProtection::Unprotect(std::string_view line, std::string* why_not) const {
  std::string blob;
  // A line that is not canonical base64 of a blob with the current version comes back unchanged.
  // This is how a password stored in plain text survives.
  if (!DecodeBase64(line, blob) || blob.size() < kBlobOverhead ||
      static_cast<std::uint8_t>(blob[0]) != kPasswordBlobVersion ||
      blob.size() - kBlobOverhead > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::string(line);
  }
  Key key;
  std::string reason;
  // An empty key path counts as a missing key. Unprotect never creates a key file.
  const KeyState state = key_file_.empty() ? KeyState::kMissing : ReadKey(key_file_, key, reason);
  if (state != KeyState::kTrusted) {
    if (why_not != nullptr) {
      *why_not = state == KeyState::kMissing ? "there is no key file " + key_file_.string()
                                             : reason + ", not used";
    }
    return std::string(line);
  }

  unsigned char* const nonce = Bytes(blob) + 1;
  unsigned char* const ciphertext = nonce + kNonceBytes;
  const std::size_t size = blob.size() - kBlobOverhead;
  unsigned char* const tag = ciphertext + size;
  std::string password(size, '\0');

  const CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool opened =
      context != nullptr &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(blob), 1) == 1 &&
      EVP_DecryptUpdate(context.get(), Bytes(password), &length, ciphertext,
                        static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) ==
          1 &&
      EVP_DecryptFinal_ex(context.get(), Bytes(password) + length, &length) == 1;
  // A tag mismatch, from another key or an altered line, leaves partly decrypted bytes in
  // password. Those bytes are wiped before the line is returned.
  if (!opened) {
    OPENSSL_cleanse(password.data(), password.size());
    if (why_not != nullptr) *why_not = "it was not protected under the key " + key_file_.string();
    return std::string(line);
  }
  return password;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  // Reserves 4 characters for every started group of 3 bytes.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6)
      text.push_back(kBase64Alphabet[group >> shift & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // "ab" gives the group 0x616200, which encodes as Y, W and I, followed by one "=", so the
    // result is "YWI=".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text.push_back(kBase64Alphabet[group >> 18 & 63]);
    text.push_back(kBase64Alphabet[group >> 12 & 63]);
    text.push_back(rest == 2 ? kBase64Alphabet[group >> 6 & 63] : '=');
    text.push_back('=');
  }
  return text;
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
  bytes.clear();
  // An empty text fails. Unprotect therefore returns an empty line unchanged.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // Only trailing "=" signs count as padding. An "=" anywhere else fails in Base64Value.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    // Padding positions contribute zero bits, so every group shifts into the same 24-bit layout.
    for (std::size_t k = 0; k < 4; ++k) {
      int value = 0;
      if (k < digits) {
        value = Base64Value(text[i + k]);
        if (value < 0) return false;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    // Two digits give one byte, three give two, and four give three.
    if (digits >= 3) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (digits == 4) bytes.push_back(static_cast<char>(group & 0xFF));
    // The canonical form leaves the bits no byte uses at zero.
    if ((digits == 3 && (group & 0xFF) != 0) || (digits == 2 && (group & 0xFFFF) != 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace kvmail
