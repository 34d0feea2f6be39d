#pragma once
// No password given to a server that has not shown who it is. A server, or anyone in the
// middle of the connection (a local user listening on 127.0.0.1:3306 while the SSH tunnel is
// down), can answer the login with a switch to another client plugin:
//   - mysql_clear_password sends the password as it is, and dialog answers a PAM prompt with
//     it: refused on every connection;
//   - mysql_old_password answers with a pre-4.1 scramble that gives the password to anyone who
//     cracks it offline: refused on every connection;
//   - sha256_password and caching_sha2_password send it in clear inside TLS, or encrypted with
//     an RSA key that the server itself supplies: allowed only over the Unix socket (the
//     machine's own server) or a TLS session whose certificate was verified; refused anywhere
//     else, before they write a byte.
// The password-free logins (mysql_native_password, client_ed25519) are left alone.
//
// The rule holds for every connection of the process, Qt's included, whose options cannot
// restrict the plugins: the client library keeps one registry of plugins per process. The
// first two are taken by refusing plugins of those names, registered before the library loads
// its own. The SHA-256 plugins and mysql_old_password (built into some builds of the library,
// where no plugin can take its name) are the library's own, loaded here, with their login step
// wrapped by the check (or, when the library has none, a refusing plugin of that name).
// Trap: that wrapping reaches into the loaded plugin's descriptor; the guard reports itself
// not in place when the descriptor is not laid out as this client library's plugins are.

#include <QString>

namespace prjtray {

// Puts the guard in place; idempotent, and done before the first connection of the data
// module and of the remote log.
void guardPasswords();

// False when the guard could not be put in place (a plugin of one of those names was loaded
// first, or one is not laid out as expected): no connection may then be made.
bool passwordGuardInPlace();

// The words for the log line when a login of this thread since its last call was refused by
// the guard, naming the plugin; empty when none was. The caller clears it before its login.
QString takePasswordRefusal();

// The words for a login refused because the server asked for `plugin` (by the guard, or by a
// connection's own list of the plugins it allows).
QString refusalText(const QString &plugin);

} // namespace prjtray
