#pragma once
// No password in clear on the wire. A server, or anyone in the middle of the connection, can
// answer the login with a switch to the client plugin mysql_clear_password, which sends the
// password as it is. The client library loads that plugin by its name the first time it is
// asked for; a plugin of the same name registered by the program first takes its place for
// every connection of the process, Qt's included. Ours sends nothing and fails the login. The
// same for dialog, which answers a PAM prompt with the password as it is.

#include <QString>

namespace prjtray {

// Registers the refusing plugin; idempotent, and done before the first connection of the data
// module and of the remote log.
void refuseClearTextPasswords();

// False when the refusing plugins could not be put in place (a plugin of that name was loaded
// first): no connection may then be made.
bool clearTextGuardInPlace();

// True, once, when a login since the last call was refused for asking a clear-text password:
// the caller says so in its log line.
bool clearTextPasswordRefused();

// The words for the log line.
QString clearTextRefusalText();

} // namespace prjtray
