#include "toolconsole.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>
#include <io.h>

void startWithoutConsole(QProcess& tool)
{
    tool.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

namespace {
// The C stream was set up at start, when there was no console; the handle
// is what the tool inherits.
void writeToConsole(DWORD handle, FILE* stream)
{
    if (!std::freopen("CONOUT$", "w", stream))
        return;
    if (GetStdHandle(handle) == nullptr)
        SetStdHandle(handle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}
}

void attachCallerConsole()
{
    const bool outputGiven = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool errorGiven = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outputGiven)
        writeToConsole(STD_OUTPUT_HANDLE, stdout);
    if (!errorGiven)
        writeToConsole(STD_ERROR_HANDLE, stderr);
}
#else
void startWithoutConsole(QProcess&) {}

void attachCallerConsole() {}
#endif
