// The message data the line-layer benchmarks read: about 4 MiB of 78-byte
// lines, every fiftieth dot-stuffed, ending in the end line ".".
#pragma once

#include <cstddef>
#include <string>

namespace kvmail::bench {

inline const std::string& MessageData() {
  static const std::string data = [] {
    std::string out;
    const std::string line(76, 'm');
    for (int i = 0; out.size() < (std::size_t{4} << 20); ++i) {
      out += (i % 50 == 0 ? ".." : "") + line + "\r\n";
    }
    return out + ".\r\n";
  }();
  return data;
}

}  // namespace kvmail::bench
