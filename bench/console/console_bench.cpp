// Cost of one console refresh as the log grows: an idle tick and a tick after
// a 100-byte append, for Console and for the whole-file method it replaces
// (read everything, compare with the whole view, set it again).
//
// Each (method, size) case runs in a child process of its own, so that the
// peak memory printed belongs to that case alone.

#include "console.h"

#include <QAbstractTextDocumentLayout>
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

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Ticks are timed alone; the events between them (painting, layout) run
// untimed, as they would between two seconds of the real dialog.
Figures measure(QDialog& dialog, const std::function<void()>& tick, int repeats)
{
    Figures figures;
    dialog.show();
    figures.firstTick = millisecondsOf(tick);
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

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.peakKB = usage.ru_maxrss;
    return figures;
}

int runCase(const QString& method, int sizeMB)
{
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "cannot make a working folder under %s\n",
                     qPrintable(QDir::tempPath()));
        return 1;
    }
    writeLog(qint64(sizeMB) * 1024 * 1024);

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

bool runChild(const QString& method, int sizeMB, Figures& figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--case", method, QString::number(sizeMB)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s case at %d MB failed\n", qPrintable(method), sizeMB);
        return false;
    }
    const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (fields.size() != 6) {
        std::fprintf(stderr, "the %s case at %d MB printed no figures\n", qPrintable(method), sizeMB);
        return false;
    }
    figures = {fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(),
               fields[3].toDouble(), fields[4].toDouble(), fields[5].trimmed().toLong()};
    return true;
}

int runAll()
{
    std::printf("first tick: the whole log read and shown; layout: Qt finishing the view's\n"
                "layout after it; idle and append: medians; peak RSS: the case's process\n\n");
    std::printf("%-8s %-9s %14s %10s %14s %16s %18s %12s\n", "log", "method", "first tick ms",
                "layout ms", "idle tick ms", "append tick ms", "slowest append ms", "peak RSS MB");
    for (int sizeMB : logSizesMB) {
        Figures ours, baseline;
        if (!runChild("console", sizeMB, ours) || !runChild("baseline", sizeMB, baseline))
            return 1;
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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == "--case")
        return runCase(arguments[2], arguments[3].toInt());
    return runAll();
}
