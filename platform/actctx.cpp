// Activation contexts: made from a manifest resource of a loaded module or from a
// manifest file. The layer has one set of common controls, so a context only records
// its manifest; what matters to the caller is that it is made where Windows makes one.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/text.h"
#include "platform/win32.h"

namespace {

struct activation_context {
  std::string manifest;
};

std::mutex g_mutex;
std::map<HANDLE, std::unique_ptr<activation_context>> g_contexts;

std::string program_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct module_search {
  const char *path;
  bool found;
};

int match_module(struct dl_phdr_info *info, size_t, void *data) {
  auto *s = static_cast<module_search *>(data);
  if (info->dlpi_name && strcmp(info->dlpi_name, s->path) == 0) s->found = true;
  return s->found ? 1 : 0;
}

// The manifest resource of a loaded module; false with the error when there is none.
bool module_manifest(const std::string &path, ULONG_PTR id, std::string *out, DWORD *error) {
  void *module = nullptr;
  if (path == program_path()) {
    module = dlopen(nullptr, RTLD_LAZY);
  } else {
    module_search s{path.c_str(), false};
    dl_iterate_phdr(match_module, &s);
    // only a module that is loaded already: a context never loads code
    if (s.found) module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  }
  if (!module) {
    *error = access(path.c_str(), F_OK) == 0 ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    return false;
  }
  char symbol[64];
  snprintf(symbol, sizeof symbol, "platform_manifest_%lu", static_cast<unsigned long>(id));
  const char *text = static_cast<const char *>(dlsym(module, symbol));
  dlclose(module);
  if (!text) {
    *error = ERROR_RESOURCE_NAME_NOT_FOUND;
    return false;
  }
  *out = text;
  return true;
}

bool file_manifest(const std::string &path, std::string *out, DWORD *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() < (1u << 20)) out->append(buf, n);
  fclose(f);
  return true;
}

}  // namespace

HANDLE CreateActCtxW(PCACTCTXW context) {
  if (!context || context->cbSize < sizeof(ACTCTXW) || !context->lpSource || !*context->lpSource) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // the layer knows no other assembly search than the manifest itself
  if (context->dwFlags & ~static_cast<DWORD>(ACTCTX_FLAG_RESOURCE_NAME_VALID)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = platform::wide_to_utf8(context->lpSource);
  std::string manifest;
  DWORD error = 0;
  bool ok;
  if (context->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID) {
    if (!IS_INTRESOURCE(context->lpResourceName) || !context->lpResourceName) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    ok = module_manifest(path, reinterpret_cast<ULONG_PTR>(context->lpResourceName), &manifest, &error);
  } else {
    ok = file_manifest(path, &manifest, &error);
  }
  if (ok && (manifest.find("<assembly") == std::string::npos ||
             manifest.find("<assemblyIdentity") == std::string::npos)) {
    ok = false;
    error = ERROR_SXS_CANT_GEN_ACTCTX;
  }
  if (!ok) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto ctx = std::make_unique<activation_context>();
  ctx->manifest = manifest;
  HANDLE h = ctx.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_contexts[h] = std::move(ctx);
  SetLastError(ERROR_SUCCESS);
  return h;
}

void ReleaseActCtx(HANDLE context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_contexts.erase(context);
}

namespace platform {

const char *activation_context_manifest(HANDLE context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_contexts.find(context);
  return it == g_contexts.end() ? "" : it->second->manifest.c_str();
}

}  // namespace platform
