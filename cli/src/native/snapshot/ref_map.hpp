#pragma once
// The engine's element-reference table: the active references of the last
// snapshot ("e1", "e2" ...), the durable per-document tables that let an
// element keep its reference across snapshots of the same document, the
// counter that numbers new references, and the generation that tells a
// client whether the references it holds are still valid.
//
// The table is used only by the command holding the engine lock; it has no
// lock of its own. Nothing here fails: lookups that find nothing say so.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::snapshot {

// Process-wide source of reference generations, from 1. Every table that
// takes a generation adds one and keeps the value before the addition.
extern std::atomic<std::uint64_t> REF_GENERATION;

// The reference id in command input: "@e12", "ref=e3" or "e7" (white space
// around ignored, prefixes case-sensitive, digits as written), or nothing
// when the text is a selector. "@e" and "ref=e" give "e"; a bare "e" is none.
std::optional<std::string> parse_ref(std::string_view text);

// The number of a reference id ("e" and decimal digits, a "+" allowed
// before them) for ordering; the largest value for any other id.
std::uint64_t ref_sort_key(std::string_view id);

// One active reference.
struct RefEntry {
  std::optional<std::int64_t> backend_node_id;
  std::string role;
  std::string name;
  std::optional<std::size_t> nth;     // only when role and name repeat
  std::optional<std::string> frame_id;  // none for the main frame

  bool operator==(const RefEntry&) const = default;
};

// The durable references of one document.
struct DocumentRefs {
  std::string session_id;  // whose accessibility tree served the document
  std::string loader_id;
  std::map<std::int64_t, std::string> node_refs;  // backend node id -> ref id
};

// A document: the tab's page session and, inside a frame, the frame id.
using DocumentKey = std::pair<std::string, std::optional<std::string>>;

class RefMap {
 public:
  // An empty table with a fresh generation; the counter at 1.
  static RefMap create();

  std::uint64_t generation() const { return generation_; }
  // The number of the next new reference.
  std::uint64_t next_ref() const { return next_ref_; }
  // Hands out the next number ("e{}" is its id) and advances the counter.
  std::uint64_t take_next_ref() { return next_ref_++; }

  // Empties the active references; documents, generation and counter stay.
  void begin_snapshot();
  // Stores (or replaces) an active reference.
  void add_with_frame(std::string ref_id, std::optional<std::int64_t> backend_node_id, std::string role,
                      std::string name, std::optional<std::size_t> nth, std::optional<std::string> frame_id);
  const RefEntry* get(std::string_view ref_id) const;
  void remove(std::string_view ref_id);
  // The active references by reference number; ids that are not "e" and a
  // number sort last.
  std::vector<std::pair<std::string, RefEntry>> entries_sorted() const;
  std::set<std::string> ref_ids() const;
  // The active references by id, in the byte order of the ids.
  const std::map<std::string, RefEntry, std::less<>>& entries() const { return refs_; }

  // Records the document a snapshot looks at; true when durable references
  // may be used for it (its loader id is known).
  bool observe_document(std::string_view page_session_id, const std::optional<std::string>& frame_id,
                        std::string_view serving_session_id, const std::optional<std::string>& loader_id);
  const std::string* durable_ref(std::string_view page_session_id, const std::optional<std::string>& frame_id,
                                 std::int64_t backend_node_id) const;
  // Does nothing for a document that is not stored.
  void remember_durable_ref(std::string_view page_session_id, const std::optional<std::string>& frame_id,
                            std::int64_t backend_node_id, std::string ref_id);
  const std::map<DocumentKey, DocumentRefs>& documents() const { return documents_; }

  // Each takes a new generation and empties the active references.
  // `invalidate_page` drops the page's documents (all its frames) and what
  // was set aside for it, `invalidate_all_documents` every document;
  // `expire_active_refs` keeps them.
  void invalidate_page(std::string_view page_session_id);
  void expire_active_refs();
  void invalidate_all_documents();

  // The page's main frame holds a new document: its references end, unless
  // the last snapshot of the page already read that document.
  void document_committed(std::string_view page_session_id, std::string_view loader_id);
  // A tab change: takes a new generation and sets the active references
  // aside for the page they were taken on.
  void set_aside();
  // The page whose tab is active: what was set aside for it comes back with
  // its generation. Active references of another page are set aside first;
  // the page then starts empty with a new generation when none were kept.
  void show_page(std::string_view page_session_id);
  // A closed tab: what was set aside for its page goes, with its documents.
  void forget_page(std::string_view page_session_id);

 private:
  RefMap() = default;
  void take_generation();
  void drop_page_documents(std::string_view page_session_id);

  // The references of a page whose tab is not active.
  struct SetAside {
    std::map<std::string, RefEntry, std::less<>> refs;
    std::uint64_t generation = 0;
  };

  std::map<std::string, RefEntry, std::less<>> refs_;
  std::optional<std::string> page_;  // the page session the active references were taken on
  std::map<std::string, SetAside, std::less<>> set_aside_;
  std::map<DocumentKey, DocumentRefs> documents_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_ref_ = 1;
};

}  // namespace corvane::snapshot
