#include "platform/hostresolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/messageloop.h"
#include "platform/messagequeue.h"

namespace {

std::atomic<WPARAM> s_nextRequest{1};

// No address of either family came back.
#ifdef EAI_NODATA
constexpr int kNoData = EAI_NODATA;
#else
constexpr int kNoData = EAI_FAIL;
#endif

}  // namespace

// Shared by the resolver and its lookup threads: a thread that outlives the resolver finds its
// request gone and calls nobody.
struct CHostResolver::SState {
  std::mutex mutex;
  std::unordered_map<WPARAM, Callback> requests;

  // On the loop thread: the request's callback, taken out, unless it was cancelled.
  Callback Take(WPARAM handle) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = requests.find(handle);
    if (found == requests.end()) return nullptr;
    Callback done = std::move(found->second);
    requests.erase(found);
    return done;
  }
};

namespace {

void Deliver(const std::shared_ptr<CHostResolver::SState>& state,
             const std::shared_ptr<CMessageQueue>& queue, WPARAM handle, int error,
             std::vector<SNetAddress> addresses) {
  std::weak_ptr<CHostResolver::SState> weak = state;
  queue->PostTask([weak, handle, error, addresses = std::move(addresses)]() mutable {
    std::shared_ptr<CHostResolver::SState> live = weak.lock();
    if (!live) return;
    CHostResolver::Callback done = live->Take(handle);
    if (done) done(error, std::move(addresses));
  });
}

void Resolve(const std::shared_ptr<CHostResolver::SState>& state,
             const std::shared_ptr<CMessageQueue>& queue, const std::string& name, WPARAM handle) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;  // both families, in the order getaddrinfo prefers
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  int error = status;
  std::vector<SNetAddress> addresses;
  if (status == 0) {
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
      SNetAddress address = SNetAddress::FromSockaddr(entry->ai_addr, entry->ai_addrlen);
      if (!address.Empty()) addresses.push_back(address);
    }
    ::freeaddrinfo(result);
    if (addresses.empty()) error = kNoData;
  }
  if (error != 0) addresses.clear();
  Deliver(state, queue, handle, error, std::move(addresses));
}

}  // namespace

CHostResolver::CHostResolver(CMessageLoop& loop)
    : m_loop(loop), m_state(std::make_shared<SState>()) {}

CHostResolver::~CHostResolver() {
  // No join: a slow lookup must not hold up the end of a run.
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->requests.clear();
}

WPARAM CHostResolver::Start(const std::string& name, Callback done) {
  WPARAM handle = s_nextRequest.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requests.emplace(handle, std::move(done));
  }
  std::shared_ptr<CMessageQueue> queue = m_loop.PostTarget();
  try {
    std::thread([state = m_state, queue, name, handle] { Resolve(state, queue, name, handle); })
        .detach();
  } catch (const std::system_error&) {
    // The lookup could not even start: say so now rather than leave the step waiting.
    Deliver(m_state, queue, handle, EAI_MEMORY, {});
  }
  return handle;
}

void CHostResolver::Cancel(WPARAM handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->requests.erase(handle);
}
