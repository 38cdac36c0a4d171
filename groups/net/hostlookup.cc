#include "groups/net/hostlookup.h"

#include <arpa/inet.h>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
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
  in_addr numeric{};
  if (inet_aton(name.c_str(), &numeric) == 0) {
    m_request = window->Resolver().Start(
        name, [this, life, done = std::move(done)](int error, std::vector<SNetAddress> found) {
          if (life.expired()) return;
          m_pending = false;
          m_request = 0;
          if (error == 0) m_addresses = std::move(found);
          done(error);
        });
    return 1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = numeric;
  m_request = 0;
  window->Loop().PostTask([this, life, address, done = std::move(done)] {
    if (life.expired()) return;
    m_pending = false;
    m_addresses.assign(1, SNetAddress::FromV4(address));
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
  errorText.Format("Network error OnHostLookup %d, %s", error,
                   CScriptEngine::SocketErrorText(error));
}
