#include "platform/hostresolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/messageloop.h"
#include "platform/messagequeue.h"

namespace {

std::atomic<WPARAM> s_nextRequest{1};

constexpr int kNoBufferSpace = 10055;
constexpr int kNoData = 11004;

}  // namespace

// Shared by the resolver and its lookup threads: a thread that outlives the resolver finds its
// request gone and neither stores nor posts anything.
struct CHostResolver::SState {
  struct SRequest {
    bool done = false;
    std::vector<sockaddr_storage> addresses;
  };
  std::mutex mutex;
  std::unordered_map<WPARAM, SRequest> requests;
};

namespace {

// The lookup thread's work; State is the resolver's shared state.
template <typename State>
void Resolve(const std::shared_ptr<State>& state, const std::shared_ptr<CMessageQueue>& queue,
             const std::string& name, WPARAM handle) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  int error = status == 0 ? 0 : WsaErrorFromGai(status, errno);
  std::vector<sockaddr_storage> addresses;
  if (status == 0) {
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
      if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
      sockaddr_storage address{};
      std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
      addresses.push_back(address);
    }
    ::freeaddrinfo(result);
    if (addresses.empty()) error = kNoData;
  }
  const std::size_t count = addresses.size();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto found = state->requests.find(handle);
    if (found == state->requests.end()) return;  // cancelled, or the resolver is gone
    if (error != 0) {
      state->requests.erase(found);
    } else {
      found->second.done = true;
      found->second.addresses = std::move(addresses);
    }
  }
  std::size_t length = error != 0 ? 0 : sizeof(in_addr) * count;
  queue->Post(WM_HOST_LOOKUP_DONE, handle, MAKELPARAM(length > 0xFFFF ? 0xFFFF : length, error));
}

}  // namespace

CHostResolver::CHostResolver(CMessageLoop& loop)
    : m_loop(loop), m_state(std::make_shared<SState>()) {}

CHostResolver::~CHostResolver() {
  // No join: a slow lookup must not hold up the end of a run.
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->requests.clear();
}

WPARAM CHostResolver::Start(const std::string& name) {
  WPARAM handle = s_nextRequest.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requests.emplace(handle, SState::SRequest{});
  }
  std::shared_ptr<CMessageQueue> queue = m_loop.PostTarget();
  try {
    std::thread(
        [state = m_state, queue, name, handle] { Resolve(state, queue, name, handle); })
        .detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->requests.erase(handle);
    }
    // The lookup could not even start: say so now rather than leave the step waiting.
    queue->Post(WM_HOST_LOOKUP_DONE, handle, MAKELPARAM(0, kNoBufferSpace));
  }
  return handle;
}

bool CHostResolver::Take(WPARAM handle, in_addr& address) {
  std::vector<sockaddr_storage> addresses;
  if (!TakeAll(handle, addresses)) return false;
  for (const sockaddr_storage& entry : addresses) {
    if (entry.ss_family != AF_INET) continue;
    address = reinterpret_cast<const sockaddr_in&>(entry).sin_addr;
    return true;
  }
  return false;
}

bool CHostResolver::TakeAll(WPARAM handle, std::vector<sockaddr_storage>& addresses) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  auto found = m_state->requests.find(handle);
  if (found == m_state->requests.end() || !found->second.done) return false;
  addresses = std::move(found->second.addresses);
  m_state->requests.erase(found);
  return true;
}

void CHostResolver::Cancel(WPARAM handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->requests.erase(handle);
}
