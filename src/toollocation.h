#pragma once

#include <QString>
#include <QStringList>

// Where the window, its path completion and command-line mode find the
// repack tool.

// The places the repack tool is looked for, in this order, each once:
// bin/repack.exe under the current working folder, repack in the program's
// own folder (an install puts both programs in one), and bin/repack.exe
// beside the program (the Windows layout).
QStringList toolCandidates();

// Where the repack tool lives: the first of toolCandidates() that is a file,
// or the first of them when none is. Worked out afresh on every call.
QString OSDetection();
