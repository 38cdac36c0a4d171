// CHostLookup: resolves a host name or a numeric address into the server's addresses and calls
// back the object that asked, from the loop's dispatch (a numeric address needs no lookup and
// completes through a loop task too, so a completion never runs inside Start). The FTP and HTTP
// handlers each own one; it uses the dialog's shared resolver and never blocks: a name lookup
// runs on the resolver's worker. A cancelled or restarted lookup never calls back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/netaddress.h"

class CErrorText;
class IOrvexDialog;

class CHostLookup {
 public:
  // error: 0, or the resolver's EAI_ status; WriteError words it for the log.
  using Done = std::function<void(int error)>;

  CHostLookup() = default;
  ~CHostLookup() { Cancel(); }
  CHostLookup(const CHostLookup&) = delete;
  CHostLookup& operator=(const CHostLookup&) = delete;

  // Begins resolving; 0 when the name is empty (nothing started), else 1.
  int Start(const std::string& name, IOrvexDialog* window, Done done);
  // Drops a lookup that is still pending.
  void Cancel();
  bool Pending() const { return m_pending; }

  // After a completion without error: every address, in the resolver's order, port 0.
  const std::vector<SNetAddress>& Addresses() const { return m_addresses; }
  // The text a failed lookup leaves in the error text: "Network error OnHostLookup N, TEXT".
  static void WriteError(CErrorText& errorText, int error);

 private:
  IOrvexDialog* m_window = nullptr;
  WPARAM m_request = 0;
  bool m_pending = false;
  std::vector<SNetAddress> m_addresses;
  // Replaced by each Start and Cancel: a numeric completion queued before finds its stamp gone.
  std::shared_ptr<char> m_life;
};
