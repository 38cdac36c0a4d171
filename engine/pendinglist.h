// CPendingList: the pending command lines that run before the next script line, kept in order
// with O(1) appends at either end. Each line may carry a scan offset: variable rewriting only
// looks at text from there on (npos: a literal line from peer data, never rewritten or trimmed).
// The list owns its lines; it reports each change through a trace callback and never logs itself.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/textspan.h"

// Lines made only as they are taken: a batch of millions of files holds each name once instead
// of every line it makes. The pending list owns it; it never touches the list.
class IPendingBatch {
 public:
  virtual ~IPendingBatch() = default;
  // Appends the literal lines of the next item; called only while Done() is false.
  virtual void Next(std::vector<std::string>& lines) = 0;
  virtual bool Done() const = 0;
  // Appends every line still to come without taking them (a view of the list).
  virtual void Remaining(std::vector<std::string>& lines) const = 0;
  // The first line Next would make, without taking it; false where the batch cannot say.
  virtual bool PeekNext(std::string& line) const {
    (void)line;
    return false;
  }
};

struct SPendingLine {
  std::string text;
  std::size_t scanFrom = 0;  // std::string::npos: literal
  TextSpans secrets;         // where secret values were substituted into the text
  std::shared_ptr<IPendingBatch> batch;  // set: this node stands for the batch's lines
};

class CPendingList {
 public:
  using Trace = std::function<void(const char* format, const SPendingLine& line)>;
  void SetTrace(Trace trace) { m_trace = std::move(trace); }

  void QueueFront(const std::string& line, std::size_t scanFrom = 0, TextSpans secrets = {});
  void QueueBack(const std::string& line, std::size_t scanFrom = 0);
  // Queues the lines of a batch at the end, each made when the lines before it are taken.
  // The removing operations below never look into a batch.
  void QueueBatchBack(std::unique_ptr<IPendingBatch> batch);
  // Removes the first line equal to `line` (without regard to case) and the line after it,
  // unless that is a batch.
  int RemoveQueued(const std::string& line);
  // RemoveQueued for each of `lines` in turn, in one pass, with the same traces in the same
  // order, where no line found is followed by another that one of `lines` names (pairs such as
  // a path line and its transfer). Returns how many of `lines` found a node.
  std::size_t RemoveQueuedEach(const std::vector<std::string>& lines);
  // Keeps the first line (an empty one when the list is empty) and drops all others.
  void ClearQueue();
  // Takes the first line; false when the list is empty.
  bool TakeFirst(SPendingLine& line);
  // The text of the line TakeFirst would give, when it is literal (never rewritten before it
  // runs) and known without making it; the list is left as it is, its traces too.
  bool PeekLiteral(std::string& text) const;
  // Drops every line, tracing each (the engine's destruction).
  void DestroyAll();

  bool Empty() const { return m_lines.empty(); }
  std::size_t Size() const { return m_lines.size(); }
  std::vector<std::string> Lines() const;

 private:
  // Makes the lines of the next item of a batch at the front, until a line is first.
  void ExpandFrontBatch();
  void Trace_(const char* format, const SPendingLine& line) const {
    if (m_trace) m_trace(format, line);
  }
  // An empty list stands for the single node without text. A ClearQueue on an empty list
  // leaves one line with an empty text, which NextCommand reads and skips.
  std::list<SPendingLine> m_lines;
  Trace m_trace;
};
