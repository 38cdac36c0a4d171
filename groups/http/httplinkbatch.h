// CHttpLinkBatch: the links an mget or mgetc page chose, held as their URLs one after the other
// and turned into each link's "http.get URL" line only when the pending list reaches it, so a
// page of many links costs little more than its URLs. The pending list owns it; it decides
// nothing (the links were chosen when the page arrived) and never logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pendinglist.h"

class CHttpLinkBatch : public IPendingBatch {
 public:
  void Add(std::string_view url);
  std::size_t Count() const { return m_starts.size(); }

  void Next(std::vector<std::string>& lines) override;
  bool Done() const override { return m_next >= m_starts.size(); }
  void Remaining(std::vector<std::string>& lines) const override;

 private:
  std::string LineAt(std::size_t index) const;

  std::string m_urls;                  // every URL, end to end
  std::vector<std::uint32_t> m_starts;  // a page is at most 16 MiB, so offsets fit
  std::size_t m_next = 0;
};
