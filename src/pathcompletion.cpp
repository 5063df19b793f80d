#include "pathcompletion.h"

#include "window.h"

#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringListModel>

namespace {
constexpr int typingPauseMs = 300;
}

PathCompletion::PathCompletion(QLineEdit* imageField, QLineEdit* pathField)
    : QObject(pathField)
    , imageField(imageField)
    , paths(new QStringListModel(this))
{
    auto* completer = new QCompleter(paths, pathField);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    pathField->setCompleter(completer);

    typingPause.setSingleShot(true);
    typingPause.setInterval(typingPauseMs);
    connect(&typingPause, &QTimer::timeout, this, &PathCompletion::listImage);
    connect(imageField, &QLineEdit::textChanged, this, &PathCompletion::imageChanged);
    connect(&listing, &ImageListing::listed, paths, &QStringListModel::setStringList);
}

void PathCompletion::pause()
{
    typingPause.stop();
    listing.stop();
}

void PathCompletion::imageChanged()
{
    pause();
    paths->setStringList({}); // the paths of another image would mislead
    typingPause.start();
}

void PathCompletion::listImage()
{
    const QFileInfo image(imageField->text());
    if (image.isFile() && image.isReadable())
        listing.list(OSDetection(), image.filePath());
}
