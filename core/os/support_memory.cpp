// Guarded memory, the trace record and the two containers of the support object.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/os_class.h"
#include "core/os/support_class.h"

namespace {

// Hands out heap blocks fenced on both sides by a repeating four-byte pattern and keeps a record
// of each in a linked list. Freeing looks a block up by its address, unlinks the record and then
// compares both fences; the memory report makes the same comparison for the blocks still listed.
// One mutex guards that list, and messages are logged only after it is released. The two
// containers call malloc directly and take no lock: one moves equal-sized buffers between a used
// and a free list, the other owns separately allocated elements through a growing pointer array.
const unsigned char kPattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
constexpr uint32_t kNodeMagic = 0xF10A57EF;

void fill_guard(unsigned char *zone) {
  for (int i = 0; i < SUPPORT_GUARD_SIZE; ++i) zone[i] = kPattern[i & 3];
}

void log_error_text(const char *text) {
  if (g_os) g_os->errormessage_text(text);
}

void log_line(const char *format, int a1 = 0, int a2 = 0) {
  if (g_os) g_os->printlogfile(format, a1, a2);
}

}  // namespace

namespace {
// the allocation list is shared by the threads of a process (the print access dithers
// and prints on a second thread)
std::mutex g_alloc_mutex;
// The deepest traced call is that of the thread that made the support object: the stacks
// of other threads (the print access's line threads) lie elsewhere and would race for it.
std::atomic<std::thread::id> g_trace_thread;
}  // namespace

support_class::support_class() : alloc_list(nullptr), crypt_result(nullptr), trace_position(nullptr), trace_func(nullptr) {
  g_trace_thread = std::this_thread::get_id();
  memset(c2p_built, 0, sizeof c2p_built);
  memset(c2p_tables, 0, sizeof c2p_tables);
  memset(base64_table, 0, sizeof base64_table);
}

support_class::~support_class() {
  if (crypt_result) memfree(crypt_result);
}

// Returns memory filled with 0xFF, not zeros, so callers must initialise what they read. The
// layout is 128 guard bytes, the user's bytes, 128 guard bytes: a request for 100 takes 356.
void *support_class::newmem(uint32_t size, const char *name) {
  // size + both zones must not wrap: a request near 4 GiB fails instead.
  if (size > UINT32_MAX - 2 * SUPPORT_GUARD_SIZE) return nullptr;
  support_alloc_record *rec = static_cast<support_alloc_record *>(malloc(sizeof(support_alloc_record)));
  if (!rec) return nullptr;
  size_t total = static_cast<size_t>(size) + 2 * SUPPORT_GUARD_SIZE;
  unsigned char *block = static_cast<unsigned char *>(malloc(total));
  if (!block) {
    free(rec);
    return nullptr;
  }
  memset(block, 0xFF, total);
  fill_guard(block);
  fill_guard(block + SUPPORT_GUARD_SIZE + size);
  rec->user = block + SUPPORT_GUARD_SIZE;
  rec->size = size;
  // strncpy writes no terminator when the name fills its limit; clearing the field first keeps a
  // name cut to 39 characters terminated.
  memset(rec->name, 0, sizeof rec->name);
  if (name) strncpy(rec->name, name, SUPPORT_NAME_SIZE - 1);
  // Locks only once the guards and the record are complete, so a report on another thread cannot
  // find a half-built block and call it damaged.
  std::lock_guard<std::mutex> hold(g_alloc_mutex);
  rec->next = alloc_list;
  alloc_list = rec;
  return rec->user;
}

namespace {

// The texts of a block's damaged guards (none when both are whole), made without logging,
// so that the allocation list may be walked under its lock.
std::vector<std::string> guard_damage(const support_alloc_record *rec) {
  std::vector<std::string> texts;
  char text[200];
  const unsigned char *before = rec->user - SUPPORT_GUARD_SIZE;
  // Scans inwards from the outer edge, so the first mismatch is the farthest damaged byte: a hit
  // at index 120 is reported as 8 bytes before the block.
  for (int i = 0; i < SUPPORT_GUARD_SIZE; ++i) {
    if (before[i] != kPattern[i & 3]) {
      orv_format(text, sizeof text, "memfree: %d bytes before allocation %s (size %d) hit", SUPPORT_GUARD_SIZE - i,
                 rec->name, static_cast<int>(rec->size));
      texts.push_back(text);
      break;
    }
  }
  const unsigned char *after = rec->user + rec->size;
  // Scans from the far end backwards for the same reason: if index 3 is the last damaged byte, the
  // message says 4 bytes after.
  for (int i = SUPPORT_GUARD_SIZE - 1; i >= 0; --i) {
    if (after[i] != kPattern[i & 3]) {
      orv_format(text, sizeof text, "memfree: %d bytes after allocation %s (size %d) hit", i + 1, rec->name,
                 static_cast<int>(rec->size));
      texts.push_back(text);
      break;
    }
  }
  return texts;
}

}  // namespace

// Reports damage without repairing it, and takes no lock: the caller must make sure the record
// cannot be freed meanwhile, as memfree does by unlinking it first.
void support_class::check_guards(const support_alloc_record *rec) {
  for (const std::string &text : guard_damage(rec)) log_error_text(text.c_str());
}

void support_class::memfree(void *pointer) {
  if (!pointer) {
    if (g_os) g_os->errormessage("memfree: free adr of NULL");
    return;
  }
  std::unique_lock<std::mutex> hold(g_alloc_mutex);
  support_alloc_record *prev = nullptr;
  support_alloc_record *rec = alloc_list;
  // Only the exact address newmem returned matches; a pointer into the middle of a block is
  // reported below and nothing is freed. The search is linear from the newest block, so long-lived
  // blocks cost the most to find.
  while (rec && rec->user != pointer) {
    prev = rec;
    rec = rec->next;
  }
  if (!rec) {
    hold.unlock();
    if (g_os) g_os->errormessage("memfree: wrong free adr");
    return;
  }
  if (prev) prev->next = rec->next;
  else alloc_list = rec->next;
  // Once unlinked, the record belongs to this thread alone. The lock must go before the guard
  // check, because that may log, and an allocation made by the log would wait for this same mutex.
  hold.unlock();
  check_guards(rec);
  free(rec->user - SUPPORT_GUARD_SIZE);
  free(rec);
}

void support_class::release(void *pointer) { memfree(pointer); }

void support_class::memory_report(int detail) {
  // the list is walked under its lock (other threads allocate and free meanwhile) and
  // reported after it, since the log itself may allocate
  uint32_t sum = 0;
  std::vector<std::pair<uint32_t, std::string>> blocks;
  std::vector<std::string> damage;
  {
    std::lock_guard<std::mutex> hold(g_alloc_mutex);
    for (const support_alloc_record *rec = alloc_list; rec; rec = rec->next) {
      // Copies size and name, since the record may be freed by another thread as soon as the lock
      // is gone.
      if (detail) blocks.emplace_back(rec->size, rec->name);
      for (std::string &text : guard_damage(rec)) damage.push_back(std::move(text));
      sum += rec->size;
    }
  }
  if (g_os)
    for (const auto &block : blocks) {
      g_os->printlog("%d ", static_cast<int>(block.first));
      g_os->printlog_text(block.second.c_str());
      g_os->printlogfile("");
    }
  for (const std::string &text : damage) log_error_text(text.c_str());
  log_line("Total memory usage=%d", static_cast<int>(sum));
}

// Uses the address of a local variable as a measure of stack depth, a lower address meaning a
// deeper call on a stack that grows downwards. The mark never moves back up, so the name kept is
// that of the deepest call so far, not the current one. Only the pointer is stored, so the text
// must outlive the call, as a literal does.
void support_class::set_trace(const char *name) {
  if (std::this_thread::get_id() != g_trace_thread.load(std::memory_order_relaxed)) return;
  int marker;
  const void *here = &marker;
  if (!trace_position || here < trace_position) {
    trace_position = here;
    trace_func = name;
  }
}

// ---------------------------------------------------------------- buffer_list

buffer_list::buffer_list()
    : used_list(nullptr), free_list(nullptr), used_count(0), freed_count(0), user_size(0), spare(128), node_size(0) {
  name[0] = 0;
}

// Call this before the first alloc: nodes already on the free list keep the size they were
// allocated with and are handed out again unchanged. With a 24-byte header, a size of 1000 gives
// nodes of 1152 bytes, the 128 spare bytes included.
void buffer_list::set_size(uint32_t size, const char *n) {
  user_size = size;
  node_size = static_cast<uint32_t>(sizeof(node)) + size + spare;
  snprintf(name, sizeof name, "%s", n ? n : "");
}

// A recycled buffer still holds its previous contents. The magic number is set only on new nodes
// and stays in place while they move between the lists.
void *buffer_list::alloc() {
  node *nd = free_list;
  if (nd) {
    free_list = nd->next;
    if (free_list) free_list->prev = nullptr;
    --freed_count;
  } else {
    nd = static_cast<node *>(malloc(node_size ? node_size : sizeof(node)));
    if (!nd) {
      log_line("buffer_list::alloc: out of memory");
      return nullptr;
    }
    nd->magic = kNodeMagic;
  }
  nd->prev = nullptr;
  nd->next = used_list;
  if (used_list) used_list->prev = nd;
  used_list = nd;
  ++used_count;
  return nd + 1;
}

void buffer_list::free(void *buffer) {
  if (!buffer) return;
  // The header lies directly before the buffer, so only a pointer that alloc returned may be
  // passed in.
  node *nd = static_cast<node *>(buffer) - 1;
  if (nd->magic != kNodeMagic) {
    if (g_os) g_os->errormessage("buffer_list::free: damaged node freed");
    return;
  }
  // The links are checked before any is changed, so a rejected node leaves both lists and counts
  // as they were. A node without a predecessor must be the head of the used list.
  if (nd->prev) {
    if (nd->prev->next != nd || (nd->next && nd->next->prev != nd)) {
      if (g_os) g_os->errormessage("buffer_list::free: wrong middle node freed");
      return;
    }
    nd->prev->next = nd->next;
  } else {
    if (used_list != nd) {
      if (g_os) g_os->errormessage("buffer_list::free: wrong first node freed");
      return;
    }
    used_list = nd->next;
  }
  if (nd->next) nd->next->prev = nd->prev;
  nd->prev = nullptr;
  nd->next = free_list;
  if (free_list) free_list->prev = nd;
  free_list = nd;
  --used_count;
  ++freed_count;
}

// Releases a list; a damaged node ends the walk, since its links cannot be trusted.
static int release_nodes(buffer_list::node *nd) {
  int n = 0;
  while (nd) {
    if (nd->magic != kNodeMagic) {
      if (g_os) g_os->errormessage("buffer_list::free: damaged node freed");
      break;
    }
    // The link has to be read before the node is freed.
    buffer_list::node *next = nd->next;
    nd->magic = 0;
    ::free(nd);
    ++n;
    nd = next;
  }
  return n;
}

// Also frees buffers that callers still hold, so their pointers are dead afterwards. The sizes
// stay set and the list can be used again. A walk cut short by a damaged node shows up as a count
// mismatch.
void buffer_list::delete_buffers() {
  int freed = release_nodes(free_list);
  int used = release_nodes(used_list);
  free_list = used_list = nullptr;
  if (used_count != used)
    log_line("bufferlist_class::delete_buffers: alloc mismatch %d != %d", used_count, used);
  if (freed_count != freed)
    log_line("bufferlist_class::delete_buffers: free mismatch %d != %d", freed_count, freed);
  used_count = freed_count = 0;
}

// ---------------------------------------------------------------- pointer_list

pointer_list::pointer_list() : count(0), capacity(0), items(nullptr) {}
pointer_list::~pointer_list() { clear(); }

// Makes room for one more pointer, 1000 slots at a time. On failure realloc leaves the old array
// intact, so the list stays usable. Growing moves only the pointer array, and element addresses
// stay valid.
bool pointer_list::grow() {
  if (count < capacity) return true;
  int32_t cap = capacity + 1000;
  void **grown = static_cast<void **>(realloc(items, sizeof(void *) * static_cast<size_t>(cap)));
  if (!grown) return false;
  items = grown;
  capacity = cap;
  return true;
}

void *pointer_list::add_item(uint32_t size) {
  if (!grow()) return nullptr;
  // malloc(0) may return null, which would look like a failure, so an empty element takes one
  // byte.
  void *el = malloc(size ? size : 1);
  if (!el) return nullptr;
  items[count++] = el;
  return el;
}

char *pointer_list::add_string(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  if (!grow()) return nullptr;
  char *el = static_cast<char *>(malloc(n));
  if (!el) return nullptr;
  memcpy(el, text, n);
  items[count++] = el;
  return el;
}

// Frees the elements too, so pointers from add_item, add_string or get_item end here. The reset
// leaves an empty list that can be filled again or cleared twice.
void pointer_list::clear() {
  for (int32_t i = 0; i < count; ++i) ::free(items[i]);
  ::free(items);
  items = nullptr;
  count = capacity = 0;
}
