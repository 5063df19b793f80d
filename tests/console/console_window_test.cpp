// The console as the main window holds it: filled from the log the window
// starts, opened from Main > Console, and closed with the window.

#include "fixture.h"
#include "window.h"

#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>

namespace {

// The window's console is a window of its own; each test has one window.
Console* theConsole()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* console = qobject_cast<Console*>(widget))
            return console;
    return nullptr;
}

QTextBrowser* viewOf(Console* console)
{
    return console->findChild<QTextBrowser*>("logOutputText");
}

QAction* action(Window& window, const char* name)
{
    return window.findChild<QAction*>(name);
}

QStringList visibleWindows()
{
    QStringList names;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            names << widget->objectName();
    return names;
}

} // namespace

class ConsoleWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void viewFillsWithStartEntryOnFirstTick();
    void openingTwiceChangesNothing();
    void closingWindowClosesConsoleAndEndsProgram_data();
    void closingWindowClosesConsoleAndEndsProgram();

private:
    std::unique_ptr<WorkFolder> folder;
};

void ConsoleWindowTest::init()
{
    folder = std::make_unique<WorkFolder>();
    QVERIFY(folder->isValid());
}

void ConsoleWindowTest::cleanup()
{
    folder.reset();
    verifyNoWindowShown();
}

void ConsoleWindowTest::viewFillsWithStartEntryOnFirstTick()
{
    Window window;
    Console* console = theConsole();
    QVERIFY(console);
    QCOMPARE(viewOf(console)->toPlainText(), QString());

    console->update();
    const QString shown = viewOf(console)->toPlainText();
    QVERIFY2(shown.startsWith("\n--- SEPARATOR ---\n\n["), qPrintable(shown));
    QVERIFY2(shown.endsWith(", INFO] - repack-GUI started\n"), qPrintable(shown));
}

void ConsoleWindowTest::openingTwiceChangesNothing()
{
    Window window;
    window.show();
    QAction* openConsole = action(window, "actionConsole");
    QVERIFY(openConsole);
    openConsole->trigger();
    Console* console = theConsole();
    QVERIFY(QTest::qWaitForWindowExposed(console));
    QVERIFY(!console->isModal());
    console->update();

    const QStringList windowsBefore = visibleWindows();
    const QRect placeBefore = console->geometry();
    const QString textBefore = viewOf(console)->toPlainText();
    const int scrollBefore = viewOf(console)->verticalScrollBar()->value();
    openConsole->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(visibleWindows(), windowsBefore);
    QCOMPARE(console->geometry(), placeBefore);
    QCOMPARE(viewOf(console)->toPlainText(), textBefore);
    QCOMPARE(viewOf(console)->verticalScrollBar()->value(), scrollBefore);
    window.close();
}

void ConsoleWindowTest::closingWindowClosesConsoleAndEndsProgram_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("Main > Exit") << true;
    QTest::newRow("close button") << false;
}

void ConsoleWindowTest::closingWindowClosesConsoleAndEndsProgram()
{
    QFETCH(bool, fromMenu);
    Window window;
    window.show();
    action(window, "actionConsole")->trigger();
    Console* console = theConsole();
    QVERIFY(QTest::qWaitForWindowExposed(console));

    QTimer::singleShot(0, &window, [&] {
        if (fromMenu)
            action(window, "actionExit")->trigger();
        else
            window.close(); // what the close button ends in
    });
    // Fires only when a window is left open and the event loop runs on.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stillRunning.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!console->isVisible());
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(ConsoleWindowTest)
#include "console_window_test.moc"
