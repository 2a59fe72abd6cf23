// What tests/support/dovecot_fixture.sh wrote about the server it started:
// its ports, its folder and, with TLS, its throwaway CA (all empty, ports 0,
// when the fixture did not run); and the messages of one of its maildirs.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kvmail::testing {

struct DovecotFixtureEnv {
  std::uint16_t port = 0;
  std::uint16_t tls_port = 0;
  std::string dir;  // mail lives in dir/mail/USER/Maildir
  std::string ca;

  // Reads STATE_DIR/env.
  static DovecotFixtureEnv Read(const std::string& state_dir) {
    DovecotFixtureEnv env;
    std::ifstream file(state_dir + "/env");
    const auto number = [](const std::string& text) {
      return static_cast<std::uint16_t>(std::stoi(text));
    };
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with("PORT=")) env.port = number(line.substr(5));
      if (line.starts_with("TLSPORT=")) env.tls_port = number(line.substr(8));
      if (line.starts_with("DIR=")) env.dir = line.substr(4);
      if (line.starts_with("CA=")) env.ca = line.substr(3);
    }
    return env;
  }
};

// The files of a maildir's new/ and cur/, by name, with their bytes. Their
// names sort as the server numbers the messages.
inline std::map<std::string, std::string> MaildirFiles(const std::string& maildir) {
  std::map<std::string, std::string> files;
  for (const char* sub : {"/new", "/cur"}) {
    const std::string path = maildir + sub;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) continue;
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::ifstream file(path + "/" + name, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      files[name] = bytes.str();
    }
    ::closedir(d);
  }
  return files;
}

}  // namespace kvmail::testing
