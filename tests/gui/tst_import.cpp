#include "fixture.h"
#include "window.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <optional>

class ImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void import_data();
    void import();
    void realToolReplacesTheFileInARealImage();

private:
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(name); }
    void fillAndImport(const QString& image, const QString& inside, const QString& host);

    std::unique_ptr<WorkFolder> folder;
    std::unique_ptr<StandInTool> tool;
    std::unique_ptr<Window> window;
};

void ImportTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
    for (const char* name : {"image.iso", "new.int", "my image.iso", "new logo.int"})
        folder->write(name, name);
    tool = std::make_unique<StandInTool>(folder->path());
    // Whatever the tool says on its standard error stays out of the log.
    tool->printOnStandardError("noise on standard error\n");
    showWindow(window);
}

void ImportTest::cleanup()
{
    closeWindow(window);
    tool.reset();
    folder.reset();
}

void ImportTest::fillAndImport(const QString& image, const QString& inside, const QString& host)
{
    QTest::keyClicks(field("ISOLabel"), image);
    QTest::keyClicks(field("DirLabel"), inside);
    QTest::keyClicks(field("ReplacementLabel"), host);
    QTest::mouseClick(window->findChild<QPushButton*>("importButton"), Qt::LeftButton);
}

namespace {
const QString isoBox = "critical|Error opening file.|Please make sure the ISO you chose exists and try again.";
const QString hostBox = "critical|Error opening file.|Please make sure the replacement file you chose exists and try again.";
const QString doneBox = "information|Done!|Finished!";
const QString failedBox = "critical|Error running repack!|Something went wrong and repack failed to run! ";
const QString notRun = "<did not run>";

QString commandLine(const QString& arguments)
{
    return "[INFO] - Running repack with executable {dir}/bin/repack.exe and with arguments: "
           + arguments + "\n";
}
const QString success = "[INFO] - repack completed running with no issues\n";
}

void ImportTest::import_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("inside");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("toolState"); // "stand-in", "absent", "not executable", "crashes"
    QTest::addColumn<QByteArray>("toolOutput");
    QTest::addColumn<int>("toolStatus");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("log");            // the entries after the start entry
    QTest::addColumn<QStringList>("toolArguments");
    QTest::addColumn<QString>("reasonHolds");    // for a tool that did not run: part of the reason

    const QStringList usual{"put", "{dir}/image.iso", "DATA/LOGO.INT", "{dir}/new.int"};
    const QString usualLine = "put {dir}/image.iso DATA/LOGO.INT {dir}/new.int";

    QTest::newRow("image missing, host file missing too")
        << "{dir}/nothing.iso" << "DATA/LOGO.INT" << "{dir}/gone.int" << "stand-in" << QByteArray()
        << 0 << QStringList{isoBox}
        << "[WARNING] - FAILED to open the file {dir}/nothing.iso with reason: file doesn't exist\n"
        << QStringList{notRun} << "";
    QTest::newRow("image field empty")
        << "" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in" << QByteArray() << 0
        << QStringList{isoBox}
        << "[WARNING] - FAILED to open the file  with reason: file doesn't exist\n"
        << QStringList{notRun} << "";
    QTest::newRow("host file missing")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/gone.int" << "stand-in" << QByteArray()
        << 0 << QStringList{hostBox}
        << "[WARNING] - FAILED to open the file {dir}/gone.int with reason: file doesn't exist\n"
        << QStringList{notRun} << "";
    QTest::newRow("three lines, status 0")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("reading the image\nreplaced DATA/LOGO.INT ✓\n\n") << 0
        << QStringList{doneBox}
        << commandLine(usualLine) + "[REPACK] - reading the image\n"
               + "[REPACK] - replaced DATA/LOGO.INT ✓\n" + "[REPACK] - \n" + success
        << usual << "";
    QTest::newRow("last line without a line end")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("whole line\nno line end") << 0 << QStringList{doneBox}
        << commandLine(usualLine) + "[REPACK] - whole line\n" + success << usual << "";
    QTest::newRow("status 2")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("no such file in the image\n") << 2
        << QStringList{failedBox + "Status code: 2"}
        << commandLine(usualLine) + "[REPACK] - no such file in the image\n"
               + "[ERROR] - repack FAILED to run. Status code: 2\n"
        << usual << "";
    QTest::newRow("empty path inside the image")
        << "{dir}/image.iso" << "" << "{dir}/new.int" << "stand-in" << QByteArray() << 0
        << QStringList{doneBox} << commandLine("put {dir}/image.iso  {dir}/new.int") + success
        << QStringList{"put", "{dir}/image.iso", "", "{dir}/new.int"} << "";
    QTest::newRow("paths with spaces")
        << "{dir}/my image.iso" << "DATA/LOGO.INT" << "{dir}/new logo.int" << "stand-in"
        << QByteArray() << 0 << QStringList{doneBox}
        << commandLine("put {dir}/my image.iso DATA/LOGO.INT {dir}/new logo.int") + success
        << QStringList{"put", "{dir}/my image.iso", "DATA/LOGO.INT", "{dir}/new logo.int"} << "";

    const QString didNotRun = commandLine(usualLine) + "[ERROR] - repack FAILED to run: {reason}\n";
    // What a crashing tool printed before it died is still worth keeping.
    const QString crashed = commandLine(usualLine) + "[REPACK] - half done\n"
                            + "[ERROR] - repack FAILED to run: {reason}\n";
    QTest::newRow("no tool")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "absent" << QByteArray() << 0
        << QStringList{failedBox + "{reason}"} << didNotRun << QStringList{notRun}
        << "No such file or directory";
    QTest::newRow("tool not executable")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "not executable"
        << QByteArray() << 0 << QStringList{failedBox + "{reason}"} << didNotRun
        << QStringList{notRun} << "Permission denied";
    QTest::newRow("tool crashes")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "crashes"
        << QByteArray("half done\n") << 0 << QStringList{failedBox + "{reason}"} << crashed
        << usual << "crashed";
}

void ImportTest::import()
{
    QFETCH(QString, image);
    QFETCH(QString, inside);
    QFETCH(QString, host);
    QFETCH(QString, toolState);
    QFETCH(QByteArray, toolOutput);
    QFETCH(int, toolStatus);
    QFETCH(QStringList, boxes);
    QFETCH(QString, log);
    QFETCH(QStringList, toolArguments);
    QFETCH(QString, reasonHolds);

    const QString dir = folder->path();
    image.replace("{dir}", dir);
    host.replace("{dir}", dir);
    tool->printOnStandardOutput(toolOutput);
    tool->exitWith(toolStatus);
    tool->putInState(toolState);

    ModalAnswerer answerer;
    fillAndImport(image, inside, host);

    QString reason;
    if (!reasonHolds.isEmpty()) {
        QCOMPARE(answerer.boxes.size(), 1);
        reason = answerer.boxes.front().seen.mid(failedBox.size());
        QVERIFY2(reason.contains(reasonHolds), qPrintable(reason));
    }
    for (QString& box : boxes)
        box.replace("{reason}", reason);
    QCOMPARE(answerer.boxesSeen(), boxes);
    QCOMPARE(folder->entriesAfterStart(), log.replace("{dir}", dir).replace("{reason}", reason));
    QCOMPARE(tool->receivedArguments(), toolArguments.replaceInStrings("{dir}", dir));

    for (const ModalAnswerer::Box& box : answerer.boxes) {
        QVERIFY2(!box.cursorBusy, "the busy cursor was still up while a box was shown");
        QCOMPARE(box.parent, nullptr);
    }
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(field("ISOLabel")->text(), image);
    QCOMPARE(field("DirLabel")->text(), inside);
    QCOMPARE(field("ReplacementLabel")->text(), host);
}

namespace {
// Runs a mastering or reading tool; its standard output, or nothing when it failed.
std::optional<QByteArray> runHelper(const QString& program, const QStringList& arguments)
{
    QProcess helper;
    helper.start(program, arguments);
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit
        || helper.exitCode() != 0) {
        qWarning("%s failed: %s %s", qPrintable(program), qPrintable(helper.errorString()),
                 helper.readAllStandardError().constData());
        return {};
    }
    return helper.readAllStandardOutput();
}
}

void ImportTest::realToolReplacesTheFileInARealImage()
{
    folder->write("tree/DATA/LOGO.INT", QByteArray(6000, 'L'));
    folder->write("tree/DATA/TITLE.WP2", "title screen\n");
    const QString image = folder->file("disc image.iso");
    QVERIFY(runHelper("genisoimage", {"-quiet", "-V", "TEST", "-o", image, folder->file("tree")}));
    QByteArray replacement;
    for (int i = 0; i < 5000; ++i)
        replacement += char('A' + i % 26);
    const QString host = folder->write("NEW LOGO.INT", replacement);
    tool->remove();
    QVERIFY(QFile::copy(REPACK_TOOL, folder->file("bin/repack.exe")));

    ModalAnswerer answerer;
    fillAndImport(image, "DATA/LOGO.INT", host);

    QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    QVERIFY2(folder->entriesAfterStart().endsWith(success), qPrintable(folder->entriesAfterStart()));
    QCOMPARE(runHelper("isoinfo", {"-i", image, "-x", "/DATA/LOGO.INT;1"}).value_or("<failed>"),
             replacement);
    QCOMPARE(runHelper("isoinfo", {"-i", image, "-x", "/DATA/TITLE.WP2;1"}).value_or("<failed>"),
             QByteArray("title screen\n"));
}

QTEST_MAIN(ImportTest)
#include "tst_import.moc"
