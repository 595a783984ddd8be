#pragma once

#include <cstdint>
#include <string_view>

// Our registry: one SQLite database per root in $KX_REGISTRY_DIR (default
// $XDG_CONFIG_HOME/kxlauncher/registry, or $HOME/.config/kxlauncher/registry), created
// with its folder (0700) on first use: "user.db" for the current user, "machine.db" for
// the local machine.
//
// Key paths are components joined by '\' ('/' is an ordinary character); an empty path
// is the root key itself, an empty component is invalid. Key paths and value names
// compare ignoring ASCII case and keep the spelling they were first created with. The
// empty value name is the key's default value.
//
// Threads: each root has one connection per process behind a recursive mutex. A
// KXRegTransaction holds that mutex for its lifetime, so a transaction is never mixed
// with another thread's calls; other threads of the process wait for it. Do not hold
// transactions on both roots from two threads in opposite orders.
//
// No call throws; every result is a KXRegResult.

enum class KXRegRoot { kCurrentUser, kLocalMachine };

// Numbered like the Win32 error codes they stand for, so a log can show them as such.
enum class KXRegResult : uint32_t {
    kOk = 0,
    kNotFound = 2,          // key or value does not exist
    kAccessDenied = 5,      // refused: root or protected ancestor, key with sub-keys, read-only file
    kInvalidParameter = 87, // bad path, name, type or data size
    kError = 1016,          // database failure, busy past the time-out
    kBadType = 1630,        // the stored value has another type than asked for
};

// Value types, with the Win32 numbers.
enum : uint32_t {
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_QWORD = 11,
};

class KXRegistry {
public:
    KXRegistry() = delete;

    // Deletes the key with all its sub-keys and values. Refuses (kAccessDenied) the root
    // key and every ancestor of a protected key; kNotFound when the key does not exist.
    static KXRegResult DeleteTree(KXRegRoot root, std::wstring_view path);

    // Deletes one key and its values; a key that still has sub-keys is refused
    // (kAccessDenied), as is the root.
    static KXRegResult DeleteKey(KXRegRoot root, std::wstring_view path);

    // From now on in this process, DeleteTree refuses every ancestor of this key (the
    // key itself may still be deleted). The key need not exist.
    static KXRegResult ProtectKey(KXRegRoot root, std::wstring_view path);
};
