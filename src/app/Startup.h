#pragma once
// The two ways the monitor runs: with its status window, or headless. Both build the same
// cycle over the same data module; they differ in how they reach the user.

namespace prjtray {

int runGui(int &argc, char **argv);
int runHeadless(int &argc, char **argv);
// prjTray --status [--json]: the health of the monitor running for the program folder, asked
// through its one-instance socket. Exit code 0 healthy, 1 warning, 2 critical, 3 none answered.
int runStatus(int &argc, char **argv, bool json);

} // namespace prjtray
