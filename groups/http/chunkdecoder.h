// CChunkDecoder: undoes "Transfer-Encoding: chunked" as the body's blocks arrive, however the
// reads split it: chunk sizes, chunk data, the last chunk and its trailer lines. The transfer
// owns one per response; it keeps no more than one size or trailer line and never passes a
// framing byte on as body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CChunkDecoder {
 public:
  enum EResult { CD_MORE, CD_DONE, CD_FAILED };
  using Sink = std::function<bool(const char* data, std::size_t length)>;

  void Reset();
  // Takes one block. CD_DONE: the body ended in it, `used` bytes of it were the body's (the rest
  // belongs to no response). CD_FAILED: a malformed size or line (Error() says which), or the
  // sink refused (Error() empty).
  EResult Feed(std::string_view block, const Sink& sink, std::size_t& used);
  bool Done() const { return m_state == CS_DONE; }
  const std::string& Error() const { return m_error; }

 private:
  enum EState { CS_SIZE, CS_DATA, CS_DATA_END, CS_TRAILER, CS_DONE };
  bool TakeSizeLine();

  // A size line (with its extensions) or trailer line longer than this is malformed.
  static constexpr std::size_t kMaxLine = 4096;

  EState m_state = CS_SIZE;
  std::uint64_t m_left = 0;  // data bytes still to come in the current chunk
  std::string m_line;
  std::string m_error;
};
