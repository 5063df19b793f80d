#include "fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// Command-line mode, on the real program started in a working folder of its own.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void passesArgumentsThrough_data();
    void passesArgumentsThrough();
    void toolThatDidNotRun_data();
    void toolThatDidNotRun();

private:
    struct Run {
        int status;
        QByteArray output;
        QByteArray errors;
    };
    Run runProgram(const QStringList& arguments) const;
    void checkLogHoldsOnlyTheStart() const;

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<StandInTool> tool;
};

void CommandLineTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    tool = std::make_unique<StandInTool>(folder->path());
}

void CommandLineTest::cleanup()
{
    tool.reset();
    folder.reset();
}

CommandLineTest::Run CommandLineTest::runProgram(const QStringList& arguments) const
{
    QProcess program;
    program.setWorkingDirectory(folder->path());
    program.start(REPACK_GUI, arguments);
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return {-1, {}, program.errorString().toUtf8()};
    return {program.exitCode(), program.readAllStandardOutput(), program.readAllStandardError()};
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

QTEST_MAIN(CommandLineTest)
#include "tst_cli.moc"
