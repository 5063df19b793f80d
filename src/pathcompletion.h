#pragma once

#include "imagelisting.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QLineEdit;
class QStringListModel;
class OfferedPaths;

// Offers, in the path-inside-image field, the files of the image the image
// field names: typing any part of a path, in any letter case, with or
// without a leading separator and with \ or / between names, offers the
// whole path. Up and Down go through every offer, the field showing the
// current one; Return, Tab or a click takes it and closes the offers. Typing
// by hand works as without it: a click elsewhere closes the offers and does
// what it does anyway, a path typed whole is not offered back, and no empty
// box of offers is ever left open.
class PathCompletion : public QObject
{
    Q_OBJECT

public:
    PathCompletion(QLineEdit* imageField, QLineEdit* pathField);

    // No listing starts until the image field changes again, and the one
    // running lists nothing: the tool must have the image to itself while it
    // replaces a file in it. Calls `then` once no listing runs any more.
    void pause(std::function<void()> then);

signals:
    // The listing's tool rolled back or completed an earlier put.
    void earlierPutFinished(const EarlierPut& put);
    // Return in the path field, when no offers were open to take it.
    void returnPressed();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void imageChanged();
    void listImage();

    QLineEdit* imageField;
    QStringListModel* paths;
    OfferedPaths* offers;
    ImageListing listing;
    // A path being typed names a file many times over; it is listed once the
    // typing stops.
    QTimer typingPause;
    // While a Return that the offers took reaches the field too: QLineEdit
    // says returnPressed for it before the completer puts in the offer.
    bool offerTakesReturn = false;
};
