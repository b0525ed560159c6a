// The emulated Windows machine: every piece of its state lives below one folder, the
// machine root, named by the environment variable PLATFORM_ROOT.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The machine root, without a trailing separator. PLATFORM_ROOT when set, else
// $HOME/.local/share/orvantis/machine.
std::string root();

// root() joined with a relative path ("registry", "Windows/System32", ...).
std::string root_path(const std::string &relative);

// The logical account of this process: PLATFORM_ACCOUNT when set, else the login name
// of the real uid. Reduced to a safe file-name form.
std::string account();
// The process's own account, whichever account one of its threads acts for: the owner
// of the files the process makes.
std::string own_account();
// The account a process of that uid names itself by (its login name, else "user<uid>").
std::string account_of_uid(uid_t uid);

// 1 when the process counts as administrator: PLATFORM_ADMIN=1/0 when set, else uid 0.
int is_admin();

// Creates the folder and its parents (mode 0755); true when it exists afterwards.
bool make_dirs(const std::string &path);

// Makes the folder (its parent must exist) or takes the one there, without following a
// link: it must be a real folder owned by this process's effective user, and is set to
// `mode` through its open descriptor. Empty when it holds, else why not.
std::string own_folder(const std::string &path, unsigned mode);

// Creates a new file "<dir>/<prefix><random><suffix>" exclusively (never through a link,
// never an existing file), mode 0600. The open descriptor, or -1 with errno; the name in
// *path.
int create_private_file(const std::string &dir, const std::string &prefix, const std::string &suffix,
                        std::string *path);

// Keeps only letters, digits, '.', '-' and '_' (others become '_'), never "." or "..".
std::string safe_name(const std::string &name);

// A string value of the product's machine key (HKLM "SOFTWARE\Kalmoor\Orvantis", such as
// "ConfigDir"), or empty.
std::string product_value(const char *name);

// Makes the private folders of a real account of the machine (its pipe folder, profile,
// temporary folder and HKCU folder, 0700 of the account) before the account first runs
// anything, so that no other account can take their names first. Root only. 0, or 1
// with the reason in *error (a link or another user's folder at a name is left as it is).
int set_up_account(const std::string &login, std::string *error);

struct install_options {
  std::string install_dir;  // empty: <root>/Program Files/Kalmoor/Orvantis
  std::string data_source;  // folder whose contents are copied into InstallDir, or empty
  std::string ghostscript;  // the Ghostscript program the installation runs, or empty
};

// Lays out the folders of a fresh machine and writes the registry values that the
// installation owns (InstallDir, ConfigDir, TempDir, LogDir, Language).
// Returns 0, or 1 with a message on standard error.
int install_machine(const install_options &options);

}  // namespace platform
