#include "startup.h"
#include "toolconsole.h"
#include "toollocation.h"
#include "window.h"

#include <QApplication>
#include <QIcon>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {
// Command-line mode: the tool gets up to four of the caller's arguments and
// its own console; its exit status becomes ours. One that cannot be started
// or crashes gives 127, the shell's status for a command that could not run.
int runTool(const QStringList& toolArguments)
{
    const int status = QProcess::execute(OSDetection(), toolArguments);
    if (status >= 0)
        return status;
    std::fputs("Failed to run repack!", stderr);
    return 127;
}

// For every window, the progress dialog and the boxes too: a dialog without
// a system menu gets no icon of the program file's own on Windows.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QString(":/icons/repack-gui-%1.png").arg(size));
    return icon;
}
}

int main(int argc, char* argv[])
{
    prepareApplication(argc > 1);
    QApplication app(argc, argv);
    app.setWindowIcon(programIcon());
    const QStringList arguments = app.arguments();
    // Built in both modes, so every start leaves its separator and start entry in the log.
    Window window;
    if (arguments.size() == 1) {
        window.show();
        return app.exec();
    }
    attachCallerConsole();
    return runTool(arguments.mid(1, 4));
}
