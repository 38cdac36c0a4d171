#include "groups/net/hostlookup.h"

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "platform/addressliteral.h"
#include "platform/errors.h"
#include "platform/hostresolver.h"
#include "platform/messageloop.h"

int CHostLookup::Start(const std::string& name, IOrvexDialog* window, Done done) {
  Cancel();
  m_window = window;
  if (name.empty()) return 0;
  m_addresses.clear();
  m_pending = true;
  m_life = std::make_shared<char>();
  std::weak_ptr<char> life = m_life;
  // "[::1]" names the address as a URL writes it; a numeric address of either family needs no
  // lookup thread.
  const std::string host = UnbracketHost(name);
  sockaddr_storage numeric{};
  socklen_t length = 0;
  if (!ParseNumericAddress(host, numeric, length)) {
    m_request = window->Resolver().Start(
        host, [this, life, done = std::move(done)](int error, std::vector<SNetAddress> found) {
          if (life.expired()) return;
          m_pending = false;
          m_request = 0;
          if (error == 0) m_addresses = std::move(found);
          done(error);
        });
    return 1;
  }
  const SNetAddress address =
      SNetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&numeric), length);
  m_request = 0;
  window->Loop().PostTask([this, life, address, done = std::move(done)] {
    if (life.expired()) return;
    m_pending = false;
    m_addresses.assign(1, address);
    done(0);
  });
  return 1;
}

void CHostLookup::Cancel() {
  if (m_pending && m_request != 0 && m_window) m_window->Resolver().Cancel(m_request);
  m_pending = false;
  m_request = 0;
  m_life.reset();
}

void CHostLookup::WriteError(CErrorText& errorText, int error) {
  const int number = WsaErrorFromGai(error, 0);
  errorText.Format("Network error OnHostLookup %d, %s", number,
                   CScriptEngine::SocketErrorText(number));
}
