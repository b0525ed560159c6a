// Threads, events and critical sections.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/handles.h"
#include "platform/text.h"

namespace platform {

namespace {

// Waits on cv until ready() holds or the time runs out; INFINITE waits without limit.
template <typename F>
bool wait_until_ready(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, DWORD ms, F ready) {
  if (ms == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  // The result is the predicate's value when the wait ends, so a spurious wakeup never ends it
  // early, and a time of 0 just polls the state.
  return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

// The mutex guards signalled, while manual is fixed at construction. Waiters test the stored
// state, not the notification, so a set that comes before the wait is not lost.
struct event_object : kobject {
  event_object(bool manual_, bool state) : kobject(KO_EVENT), manual(manual_), signalled(state) {}
  DWORD wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mutex);
    if (!wait_until_ready(cv, lock, ms, [this] { return signalled; })) return WAIT_TIMEOUT;
    // An auto-reset event is consumed under the lock that saw it signalled, so one set lets one
    // waiter through. Two sets with no wait between them still release only one.
    if (!manual) signalled = false;
    return WAIT_OBJECT_0;
  }
  void set(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = on;
    // Waking one waiter is enough for an auto-reset event, since the first to pass clears the
    // state; a manual one stays signalled and must wake them all.
    if (on) manual ? cv.notify_all() : cv.notify_one();
  }
  std::mutex mutex;
  std::condition_variable cv;
  const bool manual;
  bool signalled;
};

// Named events of this process: the same name gives the same event.
std::mutex g_names_mutex;
// Callers hold g_names_mutex. The map is never destroyed, so threads still running at process exit
// can use it. Its weak pointers do not keep an event alive, so an entry may have expired.
std::map<std::string, std::weak_ptr<event_object>> &event_names() {
  static auto *m = new std::map<std::string, std::weak_ptr<event_object>>;
  return *m;
}

struct thread_object : kobject {
  thread_object() : kobject(KO_THREAD) {}
  DWORD wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mutex);
    // Nothing sets ended back to false, so every wait after the thread's end succeeds at once, for
    // any number of waiters.
    return wait_until_ready(cv, lock, ms, [this] { return ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  bool started = false;
  DWORD exit_code = STILL_ACTIVE;
  DWORD tid = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  std::shared_ptr<thread_object> self;  // held by the running thread
};

void *thread_main(void *arg) {
  thread_object *t = static_cast<thread_object *>(arg);
  std::shared_ptr<thread_object> keep;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    // Moving self into a local breaks the object's reference to itself and keeps it alive until
    // this function returns, past the last notify, even if every handle is closed meanwhile.
    keep = std::move(t->self);
    t->tid = static_cast<DWORD>(syscall(SYS_gettid));
    t->started = true;
  }
  t->cv.notify_all();
  // The routine runs without the lock, so others can wait on the thread or read its exit code
  // meanwhile.
  DWORD code = t->start(t->parameter);
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    // Stored in the same locked block as ended, so a waiter that sees the end also reads the final
    // code.
    t->exit_code = code;
    t->ended = true;
  }
  t->cv.notify_all();
  return nullptr;
}

struct cs_impl {
  pthread_mutex_t mutex;
};

}  // namespace

}  // namespace platform

using namespace platform;

static HANDLE create_event(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, const std::string &name) {
  bool inherit = security && security->bInheritHandle;
  if (name.empty()) {
    SetLastError(0);
    return handle_new(std::make_shared<event_object>(manual != 0, initial != 0), inherit);
  }
  // Held across both the search and the insertion, so two threads creating the same name at once
  // get one event.
  std::lock_guard<std::mutex> lock(g_names_mutex);
  auto &names = event_names();
  auto it = names.find(name);
  if (it != names.end()) {
    // A live event is shared as it is, and the caller's manual and initial values are ignored. An
    // expired entry falls through and is overwritten below.
    if (auto e = it->second.lock()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle_new(e, inherit);
    }
  }
  auto e = std::make_shared<event_object>(manual != 0, initial != 0);
  names[name] = e;
  SetLastError(0);
  return handle_new(e, inherit);
}

// A null name becomes an empty string, which create_event treats as unnamed. Names are keyed in
// UTF-8, so the W and A forms of a plain ASCII name meet at the same event.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return create_event(security, manual_reset, initial_state, name ? wide_to_utf8(name) : std::string());
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  return create_event(security, manual_reset, initial_state, name ? name : "");
}

BOOL SetEvent(HANDLE event) {
  auto e = handle_as<event_object>(event, KO_EVENT);
  if (!e) return FALSE;
  e->set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = handle_as<event_object>(event, KO_EVENT);
  if (!e) return FALSE;
  e->set(false);
  return TRUE;
}

#define CREATE_SUSPENDED_ 0x00000004

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  // Suspended creation is not supported. With a null start as well, ERROR_INVALID_PARAMETER is the
  // error reported.
  if (!start || (flags & CREATE_SUSPENDED_)) {
    SetLastError(start ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<thread_object>();
  t->start = start;
  t->parameter = parameter;
  // Must be set before pthread_create: the new thread gets only a raw pointer and takes its
  // ownership from here.
  t->self = t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; its end is reported through ended and the condition variable instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests, 0 included, keep the default stack size.
  if (stack_size >= 65536) pthread_attr_setstacksize(&attr, stack_size);
  pthread_t id;
  int rc = pthread_create(&id, &attr, thread_main, t.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread ran to take self, so without this the object would own itself and never be freed.
    t->self.reset();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(t->mutex);
    // The new thread writes its own tid, so it can be handed out only once started is set.
    t->cv.wait(lock, [&] { return t->started; });
    if (thread_id) *thread_id = t->tid;
  }
  return handle_new(t, security && security->bInheritHandle);
}

// Gives STILL_ACTIVE until the routine returns. A routine that returns that same value looks as if
// it were running; waiting on the handle tells the two apart.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code) {
  auto t = handle_as<thread_object>(thread, KO_THREAD);
  if (!t || !code) {
    if (t) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(t->mutex);
  *code = t->exit_code;
  return TRUE;
}

// LockSemaphore carries the pointer to the heap-allocated mutex, so a section must be initialised
// before it is entered or left.
static cs_impl *cs_of(LPCRITICAL_SECTION section) { return static_cast<cs_impl *>(section->LockSemaphore); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionAndSpinCount(section, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count) {
  if (!section) return FALSE;
  cs_impl *impl = new cs_impl;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so the owning thread can enter again without blocking itself; it must leave as many
  // times as it entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  section->DebugInfo = nullptr;
  section->LockCount = -1;
  section->RecursionCount = 0;
  section->OwningThread = nullptr;
  section->LockSemaphore = impl;
  section->SpinCount = spin_count;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_lock(&cs_of(section)->mutex);
  // Written only after the mutex is taken, so the owner and the count are changed by the holding
  // thread alone.
  section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
  ++section->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (pthread_mutex_trylock(&cs_of(section)->mutex) != 0) return FALSE;
  section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
  ++section->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // Leaving a section that this thread does not hold would release another thread's
  // lock; it is ignored.
  if (section->OwningThread != reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())) ||
      section->RecursionCount <= 0)
    return;
  // Cleared before the unlock, or it could wipe out the next owner's id. After two enters the
  // count goes 2, 1, 0, and only the last leave clears the owner.
  if (--section->RecursionCount == 0) section->OwningThread = nullptr;
  pthread_mutex_unlock(&cs_of(section)->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  cs_impl *impl = cs_of(section);
  if (!impl) return;
  pthread_mutex_destroy(&impl->mutex);
  delete impl;
  // A second delete finds null and returns without freeing again.
  section->LockSemaphore = nullptr;
}
