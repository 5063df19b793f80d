// What a big log.txt costs the program, at logs of 1, 10 and 50 MB.
//
// By default: the whole window as a user meets it. Start-up to a window that
// answers events, opening Main > Console to the newest entry shown, the CPU
// an idle minute costs with the console hidden and shown, and peak memory.
//
// With --ticks: the cost of one console refresh, an idle tick and a tick
// after a 100-byte append, for Console and for the whole-file method it
// replaces (read everything, compare with the whole view, set it again).
//
// Each case runs in a child process of its own, so that the peak memory
// printed belongs to that case alone.

#include "console.h"
#include "window.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QList<int> logSizesMB = {1, 10, 50};

// The refresh as it was: whole file, whole view, every second.
class WholeFileConsole : public QDialog
{
public:
    WholeFileConsole()
    {
        view.setLineWrapMode(QTextEdit::NoWrap); // as Console's form has it
        auto* layout = new QGridLayout(this);
        layout->addWidget(&view, 0, 0);
        resize(542, 387);
    }

    void update()
    {
        QFile file(QDir::currentPath() + "/log.txt");
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            logText = QTextStream(&file).readAll();
        if (logText == view.toPlainText())
            return;
        view.setText(logText);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    }

private:
    QTextBrowser view{this};
    QString logText;
};

// Entries shaped like a real run's, non-ASCII paths included.
QByteArray sampleEntries()
{
    QByteArray entries;
    for (int i = 0; i < 100; ++i) {
        entries += "[Mon Dec 21 08:03:16 2026, INFO] - Running repack with executable "
                   "/srv/repack/bin/repack.exe and with arguments: put "
                   "/srv/Discs/Über Disc " + QByteArray::number(i) + ".iso DATA/LOGO.INT "
                   "/srv/Bilder/NEWLOGO.INT\n"
                   "[Mon Dec 21 08:03:17 2026, REPACK] - replaced DATA/LOGO.INT (24576 bytes)\n"
                   "[Mon Dec 21 08:03:17 2026, INFO] - repack completed running with no issues\n";
    }
    return entries;
}

// Figures from a log that was not written would mean nothing: stop instead.
void openLog(QFile& file, QIODevice::OpenMode mode)
{
    file.setFileName(QDir::current().filePath("log.txt"));
    if (!file.open(mode)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file.fileName()),
                     qPrintable(file.errorString()));
        std::exit(1);
    }
}

void writeLog(qint64 bytes)
{
    const QByteArray entries = sampleEntries();
    QFile file;
    openLog(file, QIODevice::WriteOnly);
    for (qint64 written = 0; written < bytes; written += entries.size())
        file.write(entries);
}

constexpr char hundredByteEntry[] =
    "[Mon Dec 21 09:00:00 2026, WARNING] - FAILED to open a file with reason: "
    "no file chosen, once again\n";
static_assert(sizeof(hundredByteEntry) - 1 == 100, "the append is 100 bytes");

void appendHundredBytes()
{
    QFile file;
    openLog(file, QIODevice::WriteOnly | QIODevice::Append);
    file.write(hundredByteEntry, sizeof(hundredByteEntry) - 1);
}

double millisecondsOf(const std::function<void()>& tick)
{
    QElapsedTimer clock;
    clock.start();
    tick();
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Figures {
    double firstTick = 0;
    double layout = 0;
    double idleTick = 0;
    double appendTick = 0;
    double slowestAppendTick = 0;
    long peakKB = 0;
};

long peakKB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ticks are timed alone; the events between them (painting, layout) run
// untimed, as they would between two seconds of the real dialog.
Figures measure(QDialog& dialog, const std::function<void()>& tick, int repeats)
{
    Figures figures;
    // Console reads when shown; the method it replaces at its first tick.
    figures.firstTick = millisecondsOf([&] {
        dialog.show();
        tick();
    });
    // Qt lays a big text out in steps between events, or all at once when
    // something is added at the end first; done here so the ticks below
    // show the steady state.
    QTextDocument* shown = dialog.findChild<QTextBrowser*>()->document();
    figures.layout = millisecondsOf([&] { shown->documentLayout()->documentSize(); });
    QCoreApplication::processEvents();

    std::vector<double> idle, append;
    for (int i = 0; i < repeats; ++i) {
        idle.push_back(millisecondsOf(tick));
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < repeats; ++i) {
        appendHundredBytes();
        append.push_back(millisecondsOf(tick));
        QCoreApplication::processEvents();
    }
    figures.idleTick = median(idle);
    figures.appendTick = median(append);
    figures.slowestAppendTick = *std::max_element(append.begin(), append.end());

    figures.peakKB = peakKB();
    return figures;
}

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Lets the event loop run for a while, as an idle program does.
void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU the program spends in an idle minute, over a run of `seconds`.
double idleCpuPerMinute(int seconds)
{
    const double before = cpuMilliseconds();
    runEventLoopFor(seconds * 1000);
    return (cpuMilliseconds() - before) * 60 / seconds;
}

// Until every event posted so far has been handled: the window answers.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

struct WindowFigures {
    double startUp = 0;
    double opening = 0;
    double idleHidden = 0;
    double idleShown = 0;
    long peakKB = 0;
};

int runWindowCase(int idleSeconds)
{
    WindowFigures figures;
    QElapsedTimer clock;
    clock.start();
    Window window;
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents();
    settle();
    figures.startUp = double(clock.nsecsElapsed()) / 1e6;
    figures.idleHidden = idleCpuPerMinute(idleSeconds);

    clock.restart();
    window.findChild<QAction*>("actionConsole")->trigger();
    QTextBrowser* shown = nullptr;
    for (QWidget* topLevel : QApplication::topLevelWidgets())
        if (auto* console = qobject_cast<Console*>(topLevel))
            shown = console->findChild<QTextBrowser*>();
    // Shown means laid out, painted and scrolled to the newest entry.
    shown->document()->documentLayout()->documentSize();
    settle();
    if (shown->verticalScrollBar()->value() != shown->verticalScrollBar()->maximum()
        || !shown->toPlainText().endsWith(" - repack-GUI started\n")) {
        std::fprintf(stderr, "the console does not show the newest entry\n");
        return 1;
    }
    figures.opening = double(clock.nsecsElapsed()) / 1e6;
    figures.idleShown = idleCpuPerMinute(idleSeconds);
    figures.peakKB = peakKB();
    std::printf("%f %f %f %f %ld\n", figures.startUp, figures.opening, figures.idleHidden,
                figures.idleShown, figures.peakKB);
    return 0;
}

bool enterWorkFolderWithLog(QTemporaryDir& folder, int sizeMB)
{
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "cannot make a working folder under %s\n",
                     qPrintable(QDir::tempPath()));
        return false;
    }
    writeLog(qint64(sizeMB) * 1024 * 1024);
    return true;
}

int runTickCase(const QString& method)
{
    Figures figures;
    if (method == "console") {
        Console console;
        figures = measure(console, [&] { console.update(); }, 51);
    } else {
        WholeFileConsole baseline;
        figures = measure(baseline, [&] { baseline.update(); }, 7);
    }
    std::printf("%f %f %f %f %f %ld\n", figures.firstTick, figures.layout, figures.idleTick,
                figures.appendTick, figures.slowestAppendTick, figures.peakKB);
    return 0;
}

// Runs one case in a child process and returns the numbers it printed.
std::optional<QList<double>> runChild(const QStringList& caseArguments, int fieldCount)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--case"} + caseArguments);
    const QString name = caseArguments.join(' ');
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "the case %s failed\n", qPrintable(name));
        return std::nullopt;
    }
    const QStringList fields =
        QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(' ');
    if (fields.size() != fieldCount) {
        std::fprintf(stderr, "the case %s printed no figures\n", qPrintable(name));
        return std::nullopt;
    }
    QList<double> numbers;
    for (const QString& field : fields)
        numbers << field.toDouble();
    return numbers;
}

int runWindowTable(int idleSeconds)
{
    std::printf("start-up: Window built and shown until it answers events; opening:\n"
                "Main > Console until the newest entry is laid out and in view; idle CPU\n"
                "per minute: measured over %d s and scaled; peak RSS: the case's process\n\n",
                idleSeconds);
    std::printf("%-8s %12s %12s %24s %23s %12s\n", "log", "start-up ms", "opening ms",
                "idle CPU hidden ms/min", "idle CPU shown ms/min", "peak RSS MB");
    for (int sizeMB : logSizesMB) {
        const std::optional<QList<double>> figures =
            runChild({"window", QString::number(sizeMB), QString::number(idleSeconds)}, 5);
        if (!figures)
            return 1;
        const QList<double>& f = *figures;
        std::printf("%3d MB   %12.1f %12.1f %24.1f %23.1f %12.1f\n", sizeMB, f[0], f[1], f[2],
                    f[3], f[4] / 1024);
        std::fflush(stdout);
    }
    return 0;
}

Figures figuresOf(const QList<double>& numbers)
{
    return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], long(numbers[5])};
}

int runTickTable()
{
    std::printf("first tick: the console shown and its log read; layout: Qt finishing the\n"
                "view's layout after it; idle and append: medians; peak RSS: the case's process\n\n");
    std::printf("%-8s %-9s %14s %10s %14s %16s %18s %12s\n", "log", "method", "first tick ms",
                "layout ms", "idle tick ms", "append tick ms", "slowest append ms", "peak RSS MB");
    for (int sizeMB : logSizesMB) {
        const std::optional<QList<double>> console =
            runChild({"ticks", QString::number(sizeMB), "console"}, 6);
        const std::optional<QList<double>> whole =
            runChild({"ticks", QString::number(sizeMB), "baseline"}, 6);
        if (!console || !whole)
            return 1;
        const Figures ours = figuresOf(*console);
        const Figures baseline = figuresOf(*whole);
        for (const auto& [name, figures] : {std::pair{"console", ours}, std::pair{"baseline", baseline}})
            std::printf("%3d MB   %-9s %14.3f %10.1f %14.4f %16.4f %18.3f %12.1f\n", sizeMB,
                        name, figures.firstTick, figures.layout, figures.idleTick, figures.appendTick,
                        figures.slowestAppendTick, double(figures.peakKB) / 1024);
        std::printf("%3d MB   %-9s %14s %10s %13.0fx %15.0fx\n", sizeMB, "speed-up", "", "",
                    baseline.idleTick / ours.idleTick, baseline.appendTick / ours.appendTick);
        std::fflush(stdout);
    }
    return 0;
}

// --case window SIZE SECONDS | --case ticks SIZE METHOD: one case, in a work
// folder of its own holding a log of SIZE MB.
int runCase(const QStringList& arguments)
{
    QTemporaryDir folder;
    if (!enterWorkFolderWithLog(folder, arguments[1].toInt()))
        return 1;
    if (arguments[0] == "window")
        return runWindowCase(arguments[2].toInt());
    return runTickCase(arguments[2]);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 4 && arguments[0] == "--case")
        return runCase(arguments.mid(1));
    if (arguments == QStringList{"--ticks"})
        return runTickTable();
    if (arguments.size() == 2 && arguments[0] == "--idle-seconds")
        return runWindowTable(arguments[1].toInt());
    if (arguments.isEmpty())
        return runWindowTable(20);
    std::fprintf(stderr, "usage: console_bench [--idle-seconds N | --ticks]\n");
    return 2;
}
