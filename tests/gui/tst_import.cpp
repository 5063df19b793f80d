#include "fixture.h"
#include "progressdialog.h"
#include "toollocation.h"
#include "window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QWindow>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <optional>

class ImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void import_data();
    void import();
    void returnStartsTheImport_data();
    void returnStartsTheImport();
    void windowStaysAliveWhileTheToolRuns();
    void everyCloseRequestIsAnsweredWhileAnImportRuns();
    void toolMayEndWhileTheRunningBoxIsUp();
    void askBeforeTheFileMoves_data();
    void askBeforeTheFileMoves();
    void aLongDryRunShowsPreparing();
    void realToolReplacesTheFileInARealImage_data();
    void realToolReplacesTheFileInARealImage();

private:
    QLineEdit* field(const char* name) const { return window->findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    void fill(const QString& image, const QString& inside, const QString& host);
    void fillAndImport(const QString& image, const QString& inside, const QString& host);
    // Makes a request to close while an import runs and waits for its answer.
    void verifyAnsweredWithRunningBox(ModalAnswerer& answerer, const std::function<void()>& request,
                                      const char* what);
    // Import! returns at once; the run is over when the boxes it shows are.
    void waitForBoxes(const ModalAnswerer& answerer, int count) const;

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

void ImportTest::fill(const QString& image, const QString& inside, const QString& host)
{
    QTest::keyClicks(field("ISOLabel"), image);
    QTest::keyClicks(field("DirLabel"), inside);
    QTest::keyClicks(field("ReplacementLabel"), host);
}

void ImportTest::fillAndImport(const QString& image, const QString& inside, const QString& host)
{
    fill(image, inside, host);
    QTest::mouseClick(button("importButton"), Qt::LeftButton);
}

void ImportTest::waitForBoxes(const ModalAnswerer& answerer, int count) const
{
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), count, 20000);
    QVERIFY(!window->findChild<ProgressDialog*>());
}

namespace {
const QString isoBox = "critical|Error opening file.|Please make sure the ISO you chose exists and try again.";
const QString hostBox = "critical|Error opening file.|Please make sure the replacement file you chose exists and try again.";
const QString doneBox = "information|Done!|Finished!";
const QString failedBox = "critical|Error running repack!|Something went wrong and repack failed to run! ";
const QString runningBox = "information|Import running|An import is still running. Close the "
                           "window once it has finished.";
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

    // A line warns only when it starts with the prefix; the box drops the
    // prefix and the line end, the log keeps the line as the tool printed it.
    const QByteArray moved = "warning: {dir}/image.iso: /DATA/LOGO.INT moves from LBA 36 to LBA "
                             "1048762 because it no longer fits; software that reads it by sector "
                             "address will not find it";
    const QByteArray partitions = "warning: {dir}/image.iso: partition 1 of the MBR partition "
                                  "table no longer covers /DATA/LOGO.INT";
    const QString movedText = QString(moved).mid(9);
    QTest::newRow("warning: file moved")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\nreplaced DATA/LOGO.INT\n" << 0
        << QStringList{doneBox + "\n\n" + movedText}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\n"
               + "[REPACK] - replaced DATA/LOGO.INT\n" + success
        << usual << "";
    QTest::newRow("warnings: moved, partition table, Windows line ends")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\r\n" + partitions + "\r\n" << 0
        << QStringList{doneBox + "\n\n" + movedText + "\n" + QString(partitions).mid(9)}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\r\n[REPACK] - " + partitions
               + "\r\n" + success
        << usual << "";
    QTest::newRow("the prefix elsewhere in a line is no warning")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("note: warning: is only a word here\nWarning: not ours either\n") << 0
        << QStringList{doneBox}
        << commandLine(usualLine) + "[REPACK] - note: warning: is only a word here\n"
               + "[REPACK] - Warning: not ours either\n" + success
        << usual << "";
    QTest::newRow("warning and status 2: the failure box as it was")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\n" << 2 << QStringList{failedBox + "Status code: 2"}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\n"
               + "[ERROR] - repack FAILED to run. Status code: 2\n"
        << usual << "";

    // The reason the tool gives goes under the status, as warnings go under "Finished!".
    const QByteArray notFound = "error: {dir}/image.iso: DATA/NOPE.INT not found";
    QTest::newRow("status 4: the tool's reason under the status code")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << "reading the image\n" + notFound + "\n" << 4
        << QStringList{failedBox + "Status code: 4\n\n" + QString(notFound).mid(7)}
        << commandLine(usualLine) + "[REPACK] - reading the image\n[REPACK] - " + notFound + "\n"
               + "[ERROR] - repack FAILED to run. Status code: 4\n"
        << usual << "";
    const QByteArray restored = "error: {dir}/image.iso: write failed: No space left on device; "
                                "image restored";
    QTest::newRow("reasons: two lines, Windows line ends, no warning among them")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << moved + "\r\n" + notFound + "\r\n" + restored + "\r\n" << 7
        << QStringList{failedBox + "Status code: 7\n\n" + QString(notFound).mid(7) + "\n"
                       + QString(restored).mid(7)}
        << commandLine(usualLine) + "[REPACK] - " + moved + "\r\n[REPACK] - " + notFound
               + "\r\n[REPACK] - " + restored + "\r\n[ERROR] - repack FAILED to run. Status code: 7\n"
        << usual << "";
    QTest::newRow("the prefix elsewhere in a line is no reason")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "stand-in"
        << QByteArray("note: error: is only a word here\n") << 1
        << QStringList{failedBox + "Status code: 1"}
        << commandLine(usualLine) + "[REPACK] - note: error: is only a word here\n"
               + "[ERROR] - repack FAILED to run. Status code: 1\n"
        << usual << "";

    const QString didNotRun = commandLine(usualLine) + "[ERROR] - repack FAILED to run: {reason}\n";
    // What a crashing tool printed before it died is still worth keeping.
    const QString crashed = commandLine(usualLine) + "[REPACK] - half done\n"
                            + "[ERROR] - repack FAILED to run: {reason}\n";
    // A tool that could not start: where it was looked for is what to check.
    // Each path once, and what leaves the tool out.
    const QString notStarted = failedBox + "{reason}\n\nPaths tried:\n{paths}\n\nUnpack the "
                               "whole folder of the program, so that bin/repack.exe lies "
                               "beside tst_import.";
    QTest::newRow("no tool")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "absent" << QByteArray() << 0
        << QStringList{notStarted} << didNotRun << QStringList{notRun}
        << "No such file or directory";
    QTest::newRow("tool not executable")
        << "{dir}/image.iso" << "DATA/LOGO.INT" << "{dir}/new.int" << "not executable"
        << QByteArray() << 0 << QStringList{notStarted} << didNotRun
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
    tool->printOnStandardOutput(toolOutput.replace("{dir}", dir.toUtf8()));
    tool->exitWith(toolStatus);
    tool->putInState(toolState);

    ModalAnswerer answerer;
    fillAndImport(image, inside, host);
    waitForBoxes(answerer, boxes.size());

    QString reason;
    if (!reasonHolds.isEmpty()) {
        QCOMPARE(answerer.boxes.size(), 1);
        reason = answerer.boxes.front().seen.mid(failedBox.size()).section("\n\n", 0, 0);
        QVERIFY2(reason.contains(reasonHolds), qPrintable(reason));
    }
    for (QString& box : boxes)
        box.replace("{reason}", reason)
            .replace("{paths}", toolCandidates().join('\n'))
            .replace("{dir}", dir);
    QCOMPARE(answerer.boxesSeen(), boxes);
    QCOMPARE(folder->entriesAfterStart(), log.replace("{dir}", dir).replace("{reason}", reason));
    QCOMPARE(tool->receivedArguments(), toolArguments.replaceInStrings("{dir}", dir));
    // Each put is asked first, with the same arguments, whether it moves the file.
    QCOMPARE(tool->dryRuns(), tool->runs());
    if (tool->runs() > 0) {
        QStringList dryRunArguments = toolArguments;
        dryRunArguments.insert(1, "--dry-run");
        QCOMPARE(tool->dryRunArguments(), dryRunArguments);
    }

    for (const ModalAnswerer::Box& box : answerer.boxes) {
        QVERIFY2(!box.cursorBusy, "the busy cursor was still up while a box was shown");
        QVERIFY2(!box.progressShown, "the progress dialog was still up while a box was shown");
        QCOMPARE(box.parent, nullptr);
    }
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(field("ISOLabel")->text(), image);
    QCOMPARE(field("DirLabel")->text(), inside);
    QCOMPARE(field("ReplacementLabel")->text(), host);
}

void ImportTest::returnStartsTheImport_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("byClick");

    QTest::newRow("Return in the ISO field") << "ISOLabel" << false;
    QTest::newRow("Return in the path field") << "DirLabel" << false;
    QTest::newRow("Return in the host field") << "ReplacementLabel" << false;
    QTest::newRow("Return on a focused Import!") << "importButton" << false;
    QTest::newRow("a click on Import!") << "importButton" << true;
}

void ImportTest::returnStartsTheImport()
{
    QFETCH(QString, widget);
    QFETCH(bool, byClick);
    auto* start = window->findChild<QWidget*>(widget);
    ModalAnswerer answerer;
    fill(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));
    start->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), start);
    if (byClick)
        QTest::mouseClick(start, Qt::LeftButton);
    else
        QTest::keyClick(start, Qt::Key_Return);

    waitForBoxes(answerer, 1);
    QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    QCOMPARE(tool->runs(), 1);
    // Afterwards the keyboard is where it was, not on a Browse button, once
    // the window is active again (a window manager makes it so).
    QCOMPARE(window->focusWidget(), start);
}

void ImportTest::windowStaysAliveWhileTheToolRuns()
{
    tool->printOnStandardOutput("replaced DATA/LOGO.INT\n");
    // Steps of 0.3 s; the noise between them is no progress, and the last
    // line is one of a tool that names no phase.
    tool->printSlowlyOnStandardError("noise\nprogress 0 0 preparing\nprogress 1000 4000 saving\n"
                                     "progress 2000 4000 writing\nprogress 3000 4000 checking\n"
                                     "progress 4000 4000\n");
    const QString host = folder->write("big.int", QByteArray(2'500'000, 'B'));
    ModalAnswerer answerer;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", host);
    QPointer<ProgressDialog> dialog = window->findChild<ProgressDialog*>();
    QVERIFY2(dialog, "Import! made no progress dialog");
    QTRY_VERIFY2(dialog->isVisible(), "the progress dialog did not show while the tool ran");
    QVERIFY2(!dialog->isModal(), "a modal dialog keeps the window from hearing a close");
    QVERIFY2(dialog->findChildren<QPushButton*>().isEmpty(), "the dialog offers to stop the tool");
    QCOMPARE(dialog->findChild<QLabel*>("replacingLabel")->text(),
             QString("Replacing DATA/LOGO.INT in image.iso with big.int (2.5 MB)"));
    QLabel* phase = dialog->findChild<QLabel*>("phaseLabel");
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    QCOMPARE(phase->text(), QString("Preparing"));
    QCOMPARE(bar->maximum(), 0); // busy, until the tool says how far it is

    QTRY_COMPARE(phase->text(), QString("Saving the original bytes"));
    QCOMPARE(bar->value() * 4, bar->maximum()); // a quarter
    QTRY_COMPARE(phase->text(), QString("Writing the new data"));
    QCOMPARE(bar->value() * 2, bar->maximum()); // half
    QTRY_COMPARE(phase->text(), QString("Checking what was written"));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(phase->text(), QString()); // a line without a phase says none
    QVERIFY2(ticks > 10, "the event loop did not run while the tool ran");

    // No second import starts meanwhile.
    QTest::mouseClick(button("importButton"), Qt::LeftButton);
    QTest::keyClick(field("ReplacementLabel"), Qt::Key_Return);
    QTest::mouseClick(button("ISOBrowse"), Qt::LeftButton);

    waitForBoxes(answerer, 1);
    QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    QVERIFY(answerer.fileDialogs.isEmpty());
    QVERIFY(dialog.isNull());
    QCOMPARE(tool->runs(), 1);
    const QString usualLine = "put {dir}/image.iso DATA/LOGO.INT {dir}/big.int";
    QCOMPARE(folder->entriesAfterStart(),
             QString(commandLine(usualLine) + "[REPACK] - replaced DATA/LOGO.INT\n" + success)
                 .replace("{dir}", folder->path()));

    // Afterwards the window takes the next import.
    QVERIFY(button("importButton")->isEnabled());
}

void ImportTest::verifyAnsweredWithRunningBox(ModalAnswerer& answerer,
                                              const std::function<void()>& request,
                                              const char* what)
{
    const int before = answerer.boxes.size();
    request();
    QTRY_VERIFY2(answerer.boxes.size() == before + 1, what);
    QCOMPARE(answerer.boxes.back().seen, runningBox);
    QVERIFY2(window->isVisible(), what);
}

void ImportTest::everyCloseRequestIsAnsweredWhileAnImportRuns()
{
    tool->makeDryRunTake(1);
    tool->printSlowlyOnStandardError(QByteArray("progress 1 2 writing\n").repeated(10));
    ModalAnswerer answerer;
    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));

    // The close a window manager sends goes through the window system, where
    // a modal dialog would have dropped it.
    QWindow* handle = window->windowHandle();
    verifyAnsweredWithRunningBox(answerer, [&] { handle->close(); }, "closed during the dry run");
    QCOMPARE(tool->runs(), 0);
    QTRY_COMPARE(tool->runs(), 1);
    auto* dialog = window->findChild<ProgressDialog*>();
    QVERIFY(dialog->isVisible());
    verifyAnsweredWithRunningBox(answerer, [&] { handle->close(); }, "closed by the window system");
    verifyAnsweredWithRunningBox(answerer, [&] { QVERIFY(!window->close()); }, "close()");
    verifyAnsweredWithRunningBox(
        answerer, [&] { window->findChild<QAction*>("actionExit")->trigger(); }, "Main > Exit");
    verifyAnsweredWithRunningBox(
        answerer, [&] { QTest::keyClick(dialog, Qt::Key_Escape); }, "Escape in the dialog");
    verifyAnsweredWithRunningBox(answerer, [&] { dialog->windowHandle()->close(); },
                                 "the dialog closed by the window system");
    QVERIFY(dialog->isVisible());

    waitForBoxes(answerer, 7);
    QCOMPARE(answerer.boxesSeen().last(), doneBox);
    QCOMPARE(tool->runs(), 1);
    QVERIFY(folder->entriesAfterStart().endsWith(success));
    QVERIFY(!folder->entriesAfterStart().contains("closing"));
}

void ImportTest::toolMayEndWhileTheRunningBoxIsUp()
{
    tool->printSlowlyOnStandardError("progress 1 2 writing\n");
    ModalAnswerer answerer;
    // A user who leaves the box alone: the end of the run must take it away
    // before the verdict, so that no stale "still running" sits under it.
    answerer.answerBoxesOnlyWhen([&] { return !window->findChild<ProgressDialog*>(); });
    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));
    QTRY_VERIFY(window->findChild<ProgressDialog*>()->isVisible());
    QVERIFY(!window->close());
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    QCOMPARE(QApplication::activeModalWidget()->windowTitle(), QString("Import running"));

    waitForBoxes(answerer, 1);
    QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    QCOMPARE(answerer.boxes.front().otherBoxes, QStringList());
    QVERIFY(folder->entriesAfterStart().endsWith(success));
    QVERIFY(window->isVisible());
}

namespace {
const QByteArray moveLine = "{dir}/image.iso: /DATA/LOGO.INT moves from LBA 25 to LBA 179 because "
                            "it needs 5 sectors and owns 3; software that reads it by sector "
                            "address will not find it";
const QString question = "\n\nMove the file? Cancel leaves the image as it is.";
}

void ImportTest::askBeforeTheFileMoves_data()
{
    QTest::addColumn<QByteArray>("dryRunOutput");
    QTest::addColumn<QString>("answer"); // a key, or the text of the button clicked
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("putRuns");

    const QByteArray plan = "{dir}/image.iso: would write 8 bytes at byte 32848: volume space size\n"
                            "{dir}/image.iso: dry run, nothing written\n";
    const QStringList asked{"question|File will move|" + QString(moveLine) + question};
    QTest::newRow("Escape cancels") << "warning: " + moveLine + "\n" + plan << "Escape" << asked
                                    << false;
    QTest::newRow("Return takes Cancel, the default")
        << "warning: " + moveLine + "\n" + plan << "Return" << asked << false;
    QTest::newRow("Cancel") << "warning: " + moveLine + "\n" + plan << "Cancel" << asked << false;
    QTest::newRow("Move it runs the put")
        << "warning: " + moveLine + "\r\n" + plan << "&Move it" << asked + QStringList{doneBox}
        << true;
    QTest::newRow("a file that fits is not asked about")
        << plan << "Escape" << QStringList{doneBox} << true;
    QTest::newRow("nor one that grows in place")
        << "{dir}/image.iso: /DATA/LOGO.INT grows in place at LBA 179 from 3 to 5 sectors; the "
           "image grows to 334 sectors\n" + plan
        << "Escape" << QStringList{doneBox} << true;
    QTest::newRow("other warnings are no move")
        << "warning: {dir}/image.iso: refreshed the MD5 checksum tags xorriso recorded "
           "(superblock, tree and session)\n" + plan
        << "Escape" << QStringList{doneBox} << true;
}

void ImportTest::askBeforeTheFileMoves()
{
    QFETCH(QByteArray, dryRunOutput);
    QFETCH(QString, answer);
    QFETCH(QStringList, boxes);
    QFETCH(bool, putRuns);
    const QString dir = folder->path();
    tool->printOnDryRun(dryRunOutput.replace("{dir}", dir.toUtf8()));
    ModalAnswerer answerer;
    answerer.answerQuestionsWith([&](QMessageBox* box) {
        if (answer == "Escape" || answer == "Return")
            QTest::keyClick(box, answer == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
        else
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer)
                    button->click();
    });
    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));

    waitForBoxes(answerer, boxes.size());
    QCOMPARE(answerer.boxesSeen(), boxes.replaceInStrings("{dir}", dir));
    QCOMPARE(tool->dryRuns(), 1);
    QCOMPARE(tool->runs(), putRuns ? 1 : 0);
    if (answerer.boxes.front().seen.startsWith("question")) {
        const ModalAnswerer::Box& asked = answerer.boxes.front();
        QCOMPARE(asked.buttons, QStringList({"&Move it", "Cancel"}));
        QCOMPARE(asked.defaultButton, QString("Cancel"));
        QCOMPARE(asked.escapeButton, QString("Cancel"));
        QVERIFY2(!asked.progressShown, "the progress dialog stood beside the question");
        QCOMPARE(asked.parent, nullptr);
    }
    const QString usualLine = "put {dir}/image.iso DATA/LOGO.INT {dir}/new.int";
    const QString log = putRuns ? commandLine(usualLine) + success
                                : "[INFO] - Import cancelled before DATA/LOGO.INT moved; nothing "
                                  "was written to {dir}/image.iso\n";
    QCOMPARE(folder->entriesAfterStart(), QString(log).replace("{dir}", dir));
    QVERIFY(button("importButton")->isEnabled());
    QVERIFY(!window->findChild<ProgressDialog*>());
    QCOMPARE(window->focusWidget(), button("importButton"));
}

void ImportTest::aLongDryRunShowsPreparing()
{
    tool->makeDryRunTake(1.5);
    ModalAnswerer answerer;
    fillAndImport(folder->file("image.iso"), "DATA/LOGO.INT", folder->file("new.int"));
    auto* dialog = window->findChild<ProgressDialog*>();
    QVERIFY(!dialog->isVisible()); // not for the moment most dry runs take
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>("phaseLabel")->text(), QString("Preparing"));
    QCOMPARE(tool->runs(), 0);
    QVERIFY(!button("importButton")->isEnabled());
    waitForBoxes(answerer, 1);
    QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    QCOMPARE(tool->runs(), 1);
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

void ImportTest::realToolReplacesTheFileInARealImage_data()
{
    QTest::addColumn<int>("replacementSize");
    QTest::addColumn<QString>("answer"); // to "File will move"; empty: no question expected
    // LOGO.INT owns three sectors.
    QTest::newRow("fits in place") << 5000 << "";
    QTest::newRow("larger: moves, the user lets it") << 10000 << "&Move it";
    QTest::newRow("larger: moves, the user cancels") << 10000 << "Cancel";
}

void ImportTest::realToolReplacesTheFileInARealImage()
{
    QFETCH(int, replacementSize);
    QFETCH(QString, answer);
    folder->write("tree/DATA/LOGO.INT", QByteArray(6000, 'L'));
    folder->write("tree/DATA/TITLE.WP2", "title screen\n");
    const QString image = folder->file("disc image.iso");
    QVERIFY(runHelper("genisoimage", {"-quiet", "-V", "TEST", "-o", image, folder->file("tree")}));
    QFile original(image);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray originalBytes = original.readAll();
    QByteArray replacement;
    for (int i = 0; i < replacementSize; ++i)
        replacement += char('A' + i % 26);
    const QString host = folder->write("NEW LOGO.INT", replacement);
    tool->remove();
    QVERIFY(QFile::copy(REPACK_TOOL, folder->file("bin/repack.exe")));

    ModalAnswerer answerer;
    answerer.answerQuestionsWith([&](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer)
                button->click();
    });
    fillAndImport(image, "DATA/LOGO.INT", host);
    waitForBoxes(answerer, answer == "Cancel" ? 1 : answer.isEmpty() ? 1 : 2);

    const QString moveStart = image + ": /DATA/LOGO.INT moves from LBA 25 to LBA ";
    const QString moveEnd = " because it needs 5 sectors and owns 3; software that reads it by "
                            "sector address will not find it";
    if (!answer.isEmpty()) {
        // Asked with the dry run's own line, before anything is written.
        const QString asked = answerer.boxesSeen().front();
        QVERIFY2(asked.startsWith("question|File will move|" + moveStart), qPrintable(asked));
        QVERIFY2(asked.endsWith(moveEnd + question), qPrintable(asked));
    }
    const QString log = folder->entriesAfterStart();
    if (answer == "Cancel") {
        QCOMPARE(log, "[INFO] - Import cancelled before DATA/LOGO.INT moved; nothing was "
                      "written to " + image + "\n");
        QVERIFY(original.seek(0));
        QVERIFY2(original.readAll() == originalBytes, "the image changed");
        QVERIFY(!QFile::exists(image + ".repack-journal"));
        return;
    }
    if (answer.isEmpty()) {
        QCOMPARE(answerer.boxesSeen(), QStringList{doneBox});
    } else {
        // And told again afterwards, as the tool warned.
        const QString box = answerer.boxesSeen().back();
        QVERIFY2(box.startsWith(doneBox + "\n\n" + moveStart), qPrintable(box));
        QVERIFY2(box.endsWith(moveEnd), qPrintable(box));
        QVERIFY2(log.contains("[REPACK] - warning: " + moveStart), qPrintable(log));
    }
    QVERIFY2(log.endsWith(success), qPrintable(log));
    QCOMPARE(runHelper("isoinfo", {"-i", image, "-x", "/DATA/LOGO.INT;1"}).value_or("<failed>"),
             replacement);
    QCOMPARE(runHelper("isoinfo", {"-i", image, "-x", "/DATA/TITLE.WP2;1"}).value_or("<failed>"),
             QByteArray("title screen\n"));
}

QTEST_MAIN(ImportTest)
#include "tst_import.moc"
