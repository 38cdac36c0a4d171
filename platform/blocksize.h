// The sizes transfers move their data in, from the receive buffer size a stream reports. Plain
// arithmetic: the handlers that own the buffers allocate them; nothing here allocates or reads.
#pragma once

#include <algorithm>
#include <cstddef>

// What ReceiveBufferSize reported, or 64 KiB when it reported nothing: the reads of a control
// connection and the blocks an upload reads from its file.
inline std::size_t ReportedBufferSize(int reported) {
  return reported > 0 ? static_cast<std::size_t>(reported) : 65536;
}

// The block a download reads at a time: the reported size, but at least 1 MiB. Linux reports
// the buffer's starting size and grows it to several MiB while data flows; 1 MiB reads take
// about a third less kernel time on a large download than reads of the starting size.
inline std::size_t DownloadBlockSize(int reported) {
  return std::max<std::size_t>(ReportedBufferSize(reported), std::size_t{1} << 20);
}
