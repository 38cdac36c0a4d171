// Benchmark of the socket path a download takes: a writer thread streams BYTES (default 1 GiB)
// over loopback into a CSocket, one Recv of the receive-buffer size per FD_READ, and the rate,
// the number of events and of would-block receives are printed. Run on demand, after a build:
//   g++ -std=c++20 -O2 -I. bench/socket_read_bench.cc build/liborvexcore.a -lpthread
//       -o build/socket_read_bench && build/socket_read_bench [BYTES]
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/messageloop.h"
#include "platform/socket.h"
#include "platform/socketerror.h"

namespace {

struct CReader : IMessageSink {
  CMessageLoop* loop = nullptr;
  CSocket* socket = nullptr;
  std::vector<char> buffer;
  long long total = 0, events = 0, wouldBlock = 0;

  void OnMessage(const SMessage& message) override {
    if (message.message != WM_SOCKET_EVENT) return;
    if (LOWORD(message.lParam) == FD_READ) {
      ++events;
      int error = 0;
      long got = socket->Recv(buffer.data(), buffer.size(), error);
      if (got > 0) total += got;
      if (got < 0 && error == kSocketWouldBlock) ++wouldBlock;
    } else if (LOWORD(message.lParam) == FD_CLOSE) {
      loop->Quit(0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  long long bytes = argc > 1 ? std::atoll(argv[1]) : (1LL << 30);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listener");
    return 2;
  }

  CMessageLoop loop;
  CSocket socket(loop);
  socket.Create();
  socket.AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  socket.Connect(SNetAddress::FromV4(address));
  int peer = ::accept(listener, nullptr, nullptr);
  std::thread writer([peer, bytes] {
    std::vector<char> chunk(1 << 16, 'x');
    long long left = bytes;
    while (left > 0) {
      std::size_t size = left < static_cast<long long>(chunk.size())
                             ? static_cast<std::size_t>(left) : chunk.size();
      ssize_t sent = ::send(peer, chunk.data(), size, MSG_NOSIGNAL);
      if (sent <= 0) break;
      left -= sent;
    }
    ::close(peer);
  });

  CReader reader;
  reader.loop = &loop;
  reader.socket = &socket;
  int bufferSize = 0;
  socket.GetReceiveBufferSize(bufferSize);
  reader.buffer.resize(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 65536));
  loop.SetSink(&reader);
  auto start = std::chrono::steady_clock::now();
  loop.Run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.join();
  ::close(listener);
  std::printf(
      "%lld bytes, %lld FD_READ events (%lld would block), buffer %zu, %.3f s, %.0f MiB/s\n",
      reader.total, reader.events, reader.wouldBlock, reader.buffer.size(), seconds,
      static_cast<double>(reader.total) / seconds / 1048576.0);
  return reader.total == bytes ? 0 : 1;
}
