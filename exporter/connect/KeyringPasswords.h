// Saved passwords in the desktop keyring (the Secret Service, through QtKeychain): what the
// database list's PasswordStore uses, so that no password is ever written to a file of ours.
#pragma once

#include <optional>
#include <string>

// Points PasswordStore at the keyring. Saving throws std::runtime_error with the keyring's
// reason when it cannot store (no keyring reachable, locked, refused); loading gives "" then.
// Needs a Qt core application object (the keyring answers through its event loop).
void UseDesktopKeyring();

// Direct access, for the store and its tests. Write/Delete throw std::runtime_error.
void KeyringWrite(const std::string& key, const std::string& password);
std::optional<std::string> KeyringRead(const std::string& key);
void KeyringDelete(const std::string& key);
