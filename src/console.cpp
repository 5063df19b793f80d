#include "console.h"

#include "log.h"
#include "ui_console.h"

#include <QScrollBar>
#include <QTextCodec>
#include <QTextCursor>
#include <QTimer>

namespace {
// Log writes its entries as UTF-8.
QTextDecoder* newUtf8Decoder()
{
    return QTextCodec::codecForName("UTF-8")->makeDecoder();
}
}

Console::Console(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::Console)
    , logTail(Log::filePath())
    , decoder(newUtf8Decoder())
{
    ui->setupUi(this);
    connect(ui->logOutputText->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &Console::keepAtEndWhileLaidOut);
    auto* refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &Console::update);
    refreshTimer->start(1000);
}

Console::~Console()
{
    delete ui;
}

void Console::update()
{
    holdAtEnd = false;
    bool changed = false;
    switch (readOutput()) {
    case FileTail::Change::None:
        break;
    case FileTail::Change::Appended:
        changed = appendToView();
        break;
    case FileTail::Change::Replaced:
        changed = replaceView();
        break;
    }
    if (changed)
        scrollToEnd();
}

FileTail::Change Console::readOutput()
{
    const FileTail::Read read = logTail.read();
    if (read.change == FileTail::Change::Replaced)
        decoder.reset(newUtf8Decoder()); // no half character carries over into another file
    logText = decoder->toUnicode(read.bytes);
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
