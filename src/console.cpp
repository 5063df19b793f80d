#include "console.h"

#include "log.h"
#include "ui_console.h"

#include <QLocale>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextCursor>
#include <QTimer>

namespace {
// What Qt lays out in well under half a second; a log past this is left to
// the file.
constexpr qint64 newestBytes = 512 * 1024;
constexpr int newestLines = 5000;
// Appends grow the view up to this, then it starts again from the newest part.
constexpr int mostLines = 2 * newestLines;

// Log writes its entries as UTF-8.
QTextDecoder* newUtf8Decoder()
{
    return QTextCodec::codecForName("UTF-8")->makeDecoder();
}

// Where the last `newestLines` whole lines of bytes start; `cut` says that
// bytes starts in the middle of the file, so its first line may be a part.
int newestLinesStart(const QByteArray& bytes, bool cut)
{
    int start = cut ? bytes.indexOf('\n') + 1 : 0;
    int lines = 0;
    for (int at = bytes.size() - 2; at >= start; --at) {
        if (bytes[at] == '\n' && ++lines == newestLines)
            return at + 1;
    }
    return start;
}

QString leftOutLine(qint64 bytes, const QString& path)
{
    return "… " + QLocale::c().formattedDataSize(bytes, 1) + " of earlier entries are in " + path
           + "\n";
}
}

Console::Console(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::Console)
    , refreshTimer(new QTimer(this))
    , logTail(Log::filePath(), newestBytes)
    , decoder(newUtf8Decoder())
{
    ui->setupUi(this);
    connect(ui->logOutputText->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &Console::keepAtEndWhileLaidOut);
    connect(refreshTimer, &QTimer::timeout, this, &Console::update);
    refreshTimer->setInterval(1000);
}

Console::~Console()
{
    delete ui;
}

void Console::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    update();
    refreshTimer->start();
}

void Console::hideEvent(QHideEvent* event)
{
    refreshTimer->stop();
    QDialog::hideEvent(event);
}

void Console::update()
{
    holdAtEnd = false;
    if (refresh())
        scrollToEnd();
}

bool Console::refresh()
{
    switch (readOutput()) {
    case FileTail::Change::None:
        return false;
    case FileTail::Change::Appended:
        if (!appendToView())
            return false;
        if (ui->logOutputText->document()->blockCount() <= mostLines)
            return true;
        logTail.restart();
        readOutput();
        return replaceView();
    case FileTail::Change::Replaced:
        return replaceView();
    }
    return false;
}

FileTail::Change Console::readOutput()
{
    const FileTail::Read read = logTail.read();
    if (read.change != FileTail::Change::Replaced) {
        logText = decoder->toUnicode(read.bytes);
    } else {
        decoder.reset(newUtf8Decoder()); // no half character carries over into another file
        const int start = newestLinesStart(read.bytes, read.skipped > 0);
        const qint64 leftOut = read.skipped + start;
        logText = leftOut > 0 ? leftOutLine(leftOut, logTail.filePath()) : QString();
        logText += decoder->toUnicode(read.bytes.mid(start));
    }
    // Reading in text mode drops carriage returns; the view would turn each
    // one into a line break of its own.
    logText.remove(QLatin1Char('\r'));
    return read.change;
}

bool Console::appendToView()
{
    if (logText.isEmpty())
        return false;
    QTextCursor end(ui->logOutputText->document());
    end.movePosition(QTextCursor::End);
    end.insertText(logText);
    return true;
}

bool Console::replaceView()
{
    if (logText == ui->logOutputText->toPlainText())
        return false;
    // Plain text: the log holds file names and tool output, which must be
    // shown as written, never read as markup.
    ui->logOutputText->setPlainText(logText);
    return true;
}

void Console::scrollToEnd()
{
    QScrollBar* bar = ui->logOutputText->verticalScrollBar();
    bar->setValue(bar->maximum());
    holdAtEnd = true;
}

void Console::keepAtEndWhileLaidOut(int, int maximum)
{
    if (holdAtEnd)
        ui->logOutputText->verticalScrollBar()->setValue(maximum);
}
