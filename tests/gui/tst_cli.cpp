#include "fixture.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A copy of the program in a folder of its own, so that a test decides what
// lies beside it: the build folder holds the real tool at bin/repack.exe.
class ProgramCopy
{
public:
    ProgramCopy() { copied = dir.isValid() && QFile::copy(REPACK_GUI, path()); }

    bool isValid() const { return copied; }
    QString folder() const { return QDir(dir.path()).canonicalPath(); }
    QString path() const { return folder() + "/repack-gui"; }

private:
    QTemporaryDir dir;
    bool copied = false;
};
}

// Command-line mode, on the real program started in a working folder of its own.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void passesArgumentsThrough_data();
    void passesArgumentsThrough();
    void aPlatformNamedIsUsed();
    void toolThatDidNotRun_data();
    void toolThatDidNotRun();
    void findsToolInOrder_data();
    void findsToolInOrder();

private:
    struct Run {
        int status;
        QByteArray output;
        QByteArray errors;
    };
    // Started as over ssh or from a script: no display, and no platform
    // named unless `platform` is given.
    Run runProgram(const QStringList& arguments, const QString& platform = {}) const;
    void checkLogHoldsOnlyTheStart() const;

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<ProgramCopy> program;
    std::unique_ptr<StandInTool> tool;
};

void CommandLineTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    program = std::make_unique<ProgramCopy>();
    QVERIFY(program->isValid());
    tool = std::make_unique<StandInTool>(folder->path());
}

void CommandLineTest::cleanup()
{
    tool.reset();
    program.reset();
    folder.reset();
}

CommandLineTest::Run CommandLineTest::runProgram(const QStringList& arguments,
                                                const QString& platform) const
{
    QProcess running;
    running.setWorkingDirectory(folder->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    running.setProcessEnvironment(environment);
    running.start(program->path(), arguments);
    if (!running.waitForFinished(60000) || running.exitStatus() != QProcess::NormalExit)
        return {-1, {}, running.errorString().toUtf8()};
    return {running.exitCode(), running.readAllStandardOutput(), running.readAllStandardError()};
}

void CommandLineTest::checkLogHoldsOnlyTheStart() const
{
    // No closing entry: the window is never shown, so it is never closed.
    QCOMPARE(folder->stamplessLog(), QString(stamplessStart));
}

void CommandLineTest::passesArgumentsThrough_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("toolStatus");
    QTest::addColumn<QStringList>("toolArguments");

    const QStringList four{"put", "disc image.iso", "DATA/LOGO.INT", "NEW LOGO.INT"};
    QTest::newRow("four") << four << 0 << four;
    QTest::newRow("six: only four reach the tool") << four + QStringList{"extra", "more"} << 0
                                                   << four;
    QTest::newRow("failing tool: its status comes back") << four << 3 << four;
    QTest::newRow("empty argument passes as one") << QStringList{"put", "a.iso", "", "b.int"} << 0
                                                  << QStringList{"put", "a.iso", "", "b.int"};
    QTest::newRow("one: the tool answers the short command line")
        << QStringList{"--help"} << 0 << QStringList{"--help"};
    QTest::newRow("three") << QStringList{"put", "a.iso", "DATA/LOGO.INT"} << 2
                           << QStringList{"put", "a.iso", "DATA/LOGO.INT"};
}

void CommandLineTest::passesArgumentsThrough()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, toolStatus);
    QFETCH(QStringList, toolArguments);
    tool->printOnStandardOutput("tool output\n");
    tool->printOnStandardError("tool complaint\n");
    tool->exitWith(toolStatus);

    const Run run = runProgram(arguments);

    QCOMPARE(run.status, toolStatus);
    QCOMPARE(tool->receivedArguments(), toolArguments);
    QCOMPARE(run.output, QByteArray("tool output\n"));
    QVERIFY2(run.errors.contains("tool complaint\n"), run.errors.constData());
    checkLogHoldsOnlyTheStart();
}

void CommandLineTest::aPlatformNamedIsUsed()
{
    // One that does not exist: Qt gives up before the tool runs.
    const Run run = runProgram({"put", "a.iso", "DATA/LOGO.INT", "b.int"}, "no-such-platform");
    QCOMPARE(run.status, -1);
    QCOMPARE(tool->runs(), 0);
}

void CommandLineTest::toolThatDidNotRun_data()
{
    QTest::addColumn<QString>("toolState");
    QTest::newRow("no tool") << "absent";
    QTest::newRow("tool not executable") << "not executable";
    QTest::newRow("tool crashes") << "crashes";
}

void CommandLineTest::toolThatDidNotRun()
{
    QFETCH(QString, toolState);
    tool->putInState(toolState);

    const Run run = runProgram({"put", "a.iso", "DATA/LOGO.INT", "b.int"});

    QCOMPARE(run.status, 127);
    QVERIFY2(run.errors.endsWith("Failed to run repack!"), run.errors.constData());
    checkLogHoldsOnlyTheStart();
}

// Places are "working:NAME" or "program:NAME", under the working folder or
// beside the program; a NAME ending in '/' is a folder, any other a stand-in.
void CommandLineTest::findsToolInOrder_data()
{
    QTest::addColumn<QStringList>("places");
    QTest::addColumn<QString>("chosen");

    const QString working = "working:bin/repack.exe";
    const QString installed = "program:repack";
    const QString windows = "program:bin/repack.exe";
    QTest::newRow("the working folder's bin/repack.exe first")
        << QStringList{working, installed, windows} << working;
    QTest::newRow("then repack beside the program, as installed")
        << QStringList{installed, windows} << installed;
    QTest::newRow("then bin/repack.exe beside the program, as in a Windows folder")
        << QStringList{windows} << windows;
    QTest::newRow("a folder named repack beside the program is passed over")
        << QStringList{"program:repack/", windows} << windows;
}

void CommandLineTest::findsToolInOrder()
{
    QFETCH(QStringList, places);
    QFETCH(QString, chosen);
    tool->remove();
    QMap<QString, std::shared_ptr<StandInTool>> standIns;
    for (const QString& place : places) {
        const QString base = place.startsWith("working:") ? folder->path() : program->folder();
        const QString name = place.section(':', 1);
        if (name.endsWith('/'))
            QVERIFY(QDir().mkpath(base + '/' + name));
        else
            standIns[place] = std::make_shared<StandInTool>(base, name);
    }

    const QStringList arguments{"put", "a.iso", "DATA/LOGO.INT", "b.int"};
    const Run run = runProgram(arguments);

    QCOMPARE(run.status, 0);
    for (auto standIn = standIns.cbegin(); standIn != standIns.cend(); ++standIn)
        QCOMPARE(standIn.value()->runs(), standIn.key() == chosen ? 1 : 0);
    QCOMPARE(standIns[chosen]->receivedArguments(), arguments);
}

QTEST_MAIN(CommandLineTest)
#include "tst_cli.moc"
