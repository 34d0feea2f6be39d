#pragma once
// The two ways the monitor runs: with its status window, or headless. Both build the same
// cycle over the same data module; they differ in how they reach the user.

namespace prjtray {

int runGui(int &argc, char **argv);
int runHeadless(int &argc, char **argv);

} // namespace prjtray
