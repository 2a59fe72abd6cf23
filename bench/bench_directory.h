// A private directory for the files a benchmark writes (attachments and the
// like), made on first use and removed with everything in it at process end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kvmail::bench {

inline const std::string& BenchDirectory() {
  static const struct Dir {
    Dir() {
      char pattern[] = "/tmp/kvmail-bench-XXXXXX";
      if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
      path = pattern;
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } dir;
  return dir.path;
}

}  // namespace kvmail::bench
