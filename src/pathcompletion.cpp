#include "pathcompletion.h"

#include "toollocation.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QWindow>

namespace {
constexpr int typingPauseMs = 300;

// The path as the listing names it: no leading separator, / between names.
QString listedForm(const QString& typed)
{
    QString path = typed;
    path.replace('\\', '/');
    int separators = 0;
    while (separators < path.size() && path[separators] == '/')
        ++separators;
    return path.mid(separators);
}

// Matches what is typed in the form the listing has, as the tool takes it.
class PathCompleter : public QCompleter
{
public:
    using QCompleter::QCompleter;

    QStringList splitPath(const QString& path) const override { return {listedForm(path)}; }
};

// QCompleter hides its popup on a click outside it and drops the click, so
// the user's click on another field only closed the popup and the typing
// that followed went into the path. This hands the click on to the widget
// under it, which takes the focus and does what a click does there.
class PopupClickThrough : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

bool PopupClickThrough::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    auto* popup = static_cast<QWidget*>(watched);
    const auto* press = static_cast<QMouseEvent*>(event);
    if (popup->rect().contains(press->pos()))
        return false;
    popup->hide();
    QWidget* target = QApplication::widgetAt(press->globalPos());
    if (!target)
        return true;
    // A click moves the focus only where it comes from the window system;
    // this one no longer does.
    for (QWidget* candidate = target; candidate; candidate = candidate->parentWidget()) {
        if (candidate->isEnabled() && (candidate->focusPolicy() & Qt::ClickFocus)) {
            candidate->setFocus(Qt::MouseFocusReason);
            break;
        }
        if (candidate->isWindow())
            break;
    }
    // Through the target's window, so that the release which follows goes
    // to the widget the press went to, as for any click.
    QWindow* window = target->window()->windowHandle();
    QMouseEvent replay(QEvent::MouseButtonPress, window->mapFromGlobal(press->globalPos()),
                       press->screenPos(), press->button(), press->buttons(),
                       press->modifiers());
    QCoreApplication::sendEvent(window, &replay);
    return true;
}
}

// The paths the completer may offer: none when the one path that holds what
// is typed is that path itself, as offering it back would only hide the
// fields below and take the next click.
class OfferedPaths : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void offerFor(const QString& typed);

protected:
    bool filterAcceptsRow(int, const QModelIndex&) const override { return !typedWhole; }

private:
    bool typedWhole = false;
};

void OfferedPaths::offerFor(const QString& typed)
{
    const QString path = listedForm(typed);
    int holding = 0;
    bool equal = false;
    const QAbstractItemModel* all = sourceModel();
    for (int row = 0; row < all->rowCount() && holding < 2; ++row) {
        const QString offered = all->index(row, 0).data().toString();
        if (offered.contains(path, Qt::CaseInsensitive)) {
            ++holding;
            equal = offered.compare(path, Qt::CaseInsensitive) == 0;
        }
    }
    const bool whole = holding == 1 && equal;
    if (whole != typedWhole) {
        typedWhole = whole;
        invalidateFilter();
    }
}

PathCompletion::PathCompletion(QLineEdit* imageField, QLineEdit* pathField)
    : QObject(pathField)
    , imageField(imageField)
    , paths(new QStringListModel(this))
    , offers(new OfferedPaths(this))
{
    offers->setSourceModel(paths);
    auto* completer = new PathCompleter(offers, pathField);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    pathField->setCompleter(completer);
    QAbstractItemView* popup = completer->popup();
    // Installed after the completer's own filter, so it sees the click first;
    // Qt must not hand the click on a second time.
    popup->installEventFilter(new PopupClickThrough(popup));
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->installEventFilter(this);
    connect(pathField, &QLineEdit::returnPressed, this, [this] {
        if (!offerTakesReturn)
            emit returnPressed();
    });

    // textEdited comes before the line edit asks the completer for offers.
    // Only what the user types decides them: an offer the arrow keys put
    // into the field must not take the others away.
    const auto offerForField = [this, pathField] { offers->offerFor(pathField->text()); };
    connect(pathField, &QLineEdit::textEdited, this, offerForField);
    connect(paths, &QAbstractItemModel::modelReset, this, offerForField);
    // Whatever empties the offers while they are open: no empty box stays
    // over the fields below to take the next click.
    const QAbstractItemModel* shown = popup->model();
    const auto hideWhenEmpty = [popup, shown] {
        if (popup->isVisible() && shown->rowCount() == 0)
            popup->hide();
    };
    connect(shown, &QAbstractItemModel::rowsRemoved, this, hideWhenEmpty);
    connect(shown, &QAbstractItemModel::modelReset, this, hideWhenEmpty);
    connect(shown, &QAbstractItemModel::layoutChanged, this, hideWhenEmpty);

    typingPause.setSingleShot(true);
    typingPause.setInterval(typingPauseMs);
    connect(&typingPause, &QTimer::timeout, this, &PathCompletion::listImage);
    connect(imageField, &QLineEdit::textChanged, this, &PathCompletion::imageChanged);
    connect(&listing, &ImageListing::listed, paths, &QStringListModel::setStringList);
    // A user who typed the path before the listing came sees its offers at
    // once, not only at the next key.
    connect(&listing, &ImageListing::listed, this, [completer, pathField] {
        if (pathField->hasFocus() && !pathField->text().isEmpty()) {
            completer->setCompletionPrefix(pathField->text());
            completer->complete();
        }
    });
    connect(&listing, &ImageListing::earlierPutFinished, this,
            &PathCompletion::earlierPutFinished);
}

bool PathCompletion::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        offerTakesReturn = true;
        // Once the completer has passed the key on to the field.
        QTimer::singleShot(0, this, [this] { offerTakesReturn = false; });
    }
    // Tab takes the highlighted offer, which the field shows already, as
    // Return does; with none highlighted the completer moves the focus on.
    auto* popup = static_cast<QAbstractItemView*>(watched);
    if (key == Qt::Key_Tab && popup->currentIndex().isValid()) {
        popup->hide();
        return true;
    }
    return false;
}

void PathCompletion::pause(std::function<void()> then)
{
    typingPause.stop();
    listing.forget();
    listing.whenIdle(std::move(then));
}

void PathCompletion::imageChanged()
{
    typingPause.stop();
    listing.forget();
    paths->setStringList({}); // the paths of another image would mislead
    typingPause.start();
}

void PathCompletion::listImage()
{
    const QFileInfo image(imageField->text());
    if (image.isFile() && image.isReadable())
        listing.list(OSDetection(), image.filePath());
}
