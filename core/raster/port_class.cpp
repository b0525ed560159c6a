// The output port: a 16 KB cache per pass in front of a stream or a write callback.
#include "core/raster/port_class.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "core/os/core.h"

namespace {

// nanosleep() writes the time left back into t, so after a signal only the rest is slept. 1500 ms
// become 1 s and 500000000 ns.
void port_sleep(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Writes all of data unless the device refuses or stays blocked past the time-out
// (-1: no limit); returns the bytes written.
uint32_t device_write(int fd, const void *data, uint32_t length, int timeout_ms) {
  uint32_t sent = 0;
  while (sent < length) {
    pollfd p{fd, POLLOUT, 0};
    // The time-out applies to each wait, not to the whole block: a slow device that keeps taking
    // some bytes is not cut off.
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::write(fd, static_cast<const uint8_t *>(data) + sent, length - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<uint32_t>(n);
  }
  return sent;
}

}  // namespace

// With pass_count at 0, write() refuses every pass until one of the open functions has succeeded.
port_class::port_class()
    : device_state(-1), device_fd(-1), pass_count(0), own_file(0), callback_mode(0), callback(nullptr), user_data(nullptr) {
  memset(streams, 0, sizeof streams);
  memset(caches, 0, sizeof caches);
  memset(fill, 0, sizeof fill);
  memset(bytes_written, 0, sizeof bytes_written);
}

port_class::~port_class() { close(); }

// Sets up pass 0 alone, so write() rejects any other pass number. If memory runs out, pass_count
// goes back to 0 and the port counts as not open.
int32_t port_class::alloc_cache() {
  pass_count = 1;
  bytes_written[0] = 0;
  fill[0] = 0;
  caches[0] = static_cast<uint8_t *>(g_support->newmem(PORT_CACHE_SIZE, "port_c::alloc_c(cache)"));
  if (!caches[0]) {
    g_os->errormessage("port_class::alloc_cache: out of memory");
    pass_count = 0;
    return RES_NO_MEMORY;
  }
  memset(caches[0], 0, PORT_CACHE_SIZE);
  return RES_OK;
}

int32_t port_class::open(FILE *stream) {
  if (pass_count > 0) close();  // a second open must not leak the first cache
  if (stream) {
    streams[0] = stream;
  } else {
    // Without a stream the port opens its own file. own_file makes close() call fclose() on it,
    // which a caller's stream is spared.
    streams[0] = fopen("out.prn", "wb");
    if (!streams[0]) {
      g_os->errormessage("port_class::open could not open file");
      return RES_BUSY;
    }
    own_file = 1;
  }
  callback_mode = 0;
  return alloc_cache();
}

int32_t port_class::open_device(int fd) {
  // An open port is closed before fd is checked, so a negative fd still ends the previous output.
  if (pass_count > 0) close();
  if (fd < 0) return RES_BUSY;
  device_fd = fd;
  device_state = 1;
  callback_mode = 0;
  return alloc_cache();
}

int32_t port_class::open_callback(port_write_callback cb, void *user) {
  if (pass_count > 0) close();
  // A null callback is accepted here; it shows up as RES_WRITE_FAILED when the first block is
  // sent.
  callback = cb;
  user_data = user;
  callback_mode = 1;
  return alloc_cache();
}

// The stream is flushed after each block, so that the port's cache stays the only
// buffering layer (a caller's stream may already be in use, so its buffering mode is
// left as it is).
int32_t port_class::raw_write(int32_t pass, const void *data, uint32_t length) {
  // The callback goes before the device and the device before the stream. The callback's own
  // result is passed on as it is.
  if (callback_mode) return callback ? callback(data, length, user_data) : RES_WRITE_FAILED;
  if (device_fd >= 0) return device_write(device_fd, data, length, -1) == length ? RES_OK : RES_WRITE_FAILED;
  FILE *f = streams[pass];
  if (!f) return RES_WRITE_FAILED;
  size_t n = length ? fwrite(data, 1, length, f) : 0;
  if (n < length || fflush(f) != 0) return RES_WRITE_FAILED;
  return RES_OK;
}

int32_t port_class::write(int32_t pass, const void *data, uint32_t length) {
  if (pass < 0 || pass >= pass_count) {
    g_os->errormessage("port_class::write wrong pass number");
    return RES_BAD_DATA;
  }
  // Counted when the data is handed in, so the total includes bytes that are still cached or that
  // fail to be sent.
  bytes_written[pass] += length;
  int32_t result = RES_OK;
  // After this flush the cache is empty, so the second test holds only for blocks above 16384
  // bytes. With 16000 bytes cached, 500 more cause a flush and are then cached, while 20000 go
  // straight out after it. If the flush failed, a large block is not sent, but a small one is
  // still cached and the error returned.
  if (static_cast<uint64_t>(fill[pass]) + length > PORT_CACHE_SIZE) result = flush(pass);
  if (static_cast<uint64_t>(fill[pass]) + length > PORT_CACHE_SIZE) {
    if (result != RES_OK) return result;
    return raw_write(pass, data, length);
  }
  if (length) memcpy(caches[pass] + fill[pass], data, length);
  fill[pass] += length;
  return result;
}

int32_t port_class::flush(int32_t pass) {
  if (pass < 0 || pass >= pass_count) return RES_OK;
  if (fill[pass] == 0) return RES_OK;
  int32_t result = raw_write(pass, caches[pass], fill[pass]);
  // The cache is emptied even when sending failed: the block is dropped and not tried again.
  fill[pass] = 0;
  return result;
}

// Goes past the cache and leaves bytes_written alone. Call flush() first if cached bytes have to
// arrive before these.
int32_t port_class::write_timeout(const void *data, uint32_t length, int32_t timeout_ms) {
  uint32_t sent = 0;
  if (callback_mode) {
    if (callback && callback(data, length, user_data) == 0) sent = length;
  } else if (device_fd >= 0) {
    // Zero or a negative time-out waits without limit. For a callback or a stream the time-out has
    // no effect.
    sent = device_write(device_fd, data, length, timeout_ms > 0 ? timeout_ms : -1);
  } else if (streams[0]) {
    sent = length ? static_cast<uint32_t>(fwrite(data, 1, length, streams[0])) : 0;
    if (fflush(streams[0]) != 0) sent = 0;
  }
  if (sent < length) {
    g_os->errormessage("port_class::write_timeout: write failed (timeout=%d)", timeout_ms);
    return RES_TIMEOUT;
  }
  return RES_OK;
}

int32_t port_class::read_timeout(void *buffer, uint32_t length, int32_t timeout_ms) {
  if (device_fd >= 0) {
    // whatever arrives until the time-out, up to length bytes
    uint32_t got = 0;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (got < length) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The limit covers the whole call, so the time already spent is taken off each wait: of 1000
      // ms, 700 remain after 300. Once it is used up, poll() still runs with 0 and picks up data
      // that is ready.
      int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      int wait = timeout_ms - spent > 0 ? static_cast<int>(timeout_ms - spent) : 0;
      pollfd p{device_fd, POLLIN, 0};
      int ready = poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      ssize_t n = ::read(device_fd, static_cast<uint8_t *>(buffer) + got, length - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
    // May be less than length, or 0 if nothing came; the caller has to check the count.
    return static_cast<int32_t>(got);
  }
  if (callback_mode) {
    g_os->errormessage("port_class::read_timeout: not supported for callback", timeout_ms, errno);
    return 0;
  }
  if (streams[0] && length) {
    // A stream gets two tries with 100 ms before each, whatever timeout_ms says. clearerr()
    // removes the end-of-file mark, which could otherwise keep later data from being read.
    for (int attempt = 0; attempt < 2; ++attempt) {
      port_sleep(100);
      clearerr(streams[0]);
      size_t n = fread(buffer, 1, length, streams[0]);
      if (n > 0) return static_cast<int32_t>(n);
    }
  }
  g_os->errormessage("port_class::read_timeout: nothing read (timeout=%d errno=%d)", timeout_ms, errno);
  return 0;
}

// Ask before close(): afterwards no pass is valid and the result is 0.
uint64_t port_class::get_bytes_written(int32_t pass) {
  if (pass < 0 || pass >= pass_count) {
    g_os->errormessage("port_class::get_bytes_written wrong pass number");
    return 0;
  }
  return bytes_written[pass];
}

// The state comes from open_device() or from set_device(), so it can be set without a descriptor.
int32_t port_class::has_device() { return device_state > 0 ? 1 : 0; }

// Sends what the caches hold and frees them; the first failure is the result, so that
// a job whose last block was lost does not end as a success.
int32_t port_class::close() {
  int32_t result = RES_OK;
  for (int32_t pass = 0; pass < pass_count; ++pass) {
    if (caches[pass]) {
      if (fill[pass] > 0) {
        // A failed pass does not stop the loop; the caches of the others are still sent and freed.
        int32_t r = raw_write(pass, caches[pass], fill[pass]);
        if (r != RES_OK && result == RES_OK) result = r;
      }
      fill[pass] = 0;
      g_support->memfree(caches[pass]);
      caches[pass] = nullptr;
    }
  }
  pass_count = 0;
  if (own_file == 1) {
    own_file = 0;
    for (int i = 0; i < PORT_MAX_PASSES; ++i) {
      // fclose() can still fail while writing out buffered data, so its result counts as a write
      // failure.
      if (streams[i] && fclose(streams[i]) != 0 && result == RES_OK) result = RES_WRITE_FAILED;
      streams[i] = nullptr;
    }
  }
  // A caller's stream or descriptor is only forgotten here, not closed.
  for (int i = 0; i < PORT_MAX_PASSES; ++i) streams[i] = nullptr;
  device_fd = -1;
  device_state = -1;
  return result;
}
