// Hooks of the platform's registry for the installation step and the tests.
#pragma once

namespace platform {

// While alive, this thread may write HKLM whatever its administrator flag says: the
// installation step writes the values the installation owns.
struct scoped_registry_admin {
  scoped_registry_admin();
  ~scoped_registry_admin();
  scoped_registry_admin(const scoped_registry_admin &) = delete;
  scoped_registry_admin &operator=(const scoped_registry_admin &) = delete;
};

// Drops the parsed hives of this process (a test that swaps machine roots calls it).
void registry_forget_cache();

}  // namespace platform
