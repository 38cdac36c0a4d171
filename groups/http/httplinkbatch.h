// CHttpLinkBatch: the links an mget or mgetc page chose, held as the page's own bytes (or only
// the chosen links' bytes, when they are a small part of it) and the place of each link, and
// turned into each link's "http.get URL" line only when the pending list reaches it. The
// pending list owns it; it decides nothing (the links were chosen when the page arrived) and
// never logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pendinglist.h"
#include "groups/http/httpurl.h"

class CHttpLinkBatch : public IPendingBatch {
 public:
  // `page` holds the links as they stand in it; `base` is the URL they are relative to.
  CHttpLinkBatch(std::string page, SUrlParts base);

  // A chosen link: a view into the page given to the constructor.
  void Add(std::string_view link);
  // Done adding: drops the page's other bytes when the links are a small part of it.
  void Seal();
  std::size_t Count() const { return m_links.size(); }
  const std::string& Page() const { return m_page; }

  // The URL a link of a page stands for (references decoded, resolved against the base).
  static std::string UrlOf(std::string_view link, const SUrlParts& base);

  void Next(std::vector<std::string>& lines) override;
  bool Done() const override { return m_next >= m_links.size(); }
  void Remaining(std::vector<std::string>& lines) const override;
  bool PeekNext(std::string& line) const override;

 private:
  std::string LineAt(std::size_t index) const;

  std::string m_page;
  SUrlParts m_base;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_links;  // offset, length; <= 16 MiB
  std::size_t m_next = 0;
};
