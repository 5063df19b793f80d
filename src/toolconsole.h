#pragma once

class QProcess;

// The tool is a console program and the window a GUI one. On Windows that
// needs two things; elsewhere both are no-ops.

// Window mode: the tool would open a console window of its own for the time
// it runs; start it without one.
void startWithoutConsole(QProcess& tool);

// Command-line mode: a GUI program started from a terminal has no console,
// so the tool it starts would print into nothing. Attach to the caller's
// console, so that both our lines and the tool's (which inherits it) reach
// the terminal; streams the caller redirected stay where they point.
void attachCallerConsole();
