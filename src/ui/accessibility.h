#pragma once

#include <QLabel>

/// A label that screen readers present as an alert, spoken as it appears.
class NoticeLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};

/// Lets screen readers tell the windows, the lists and the notice apart; idempotent.
void installAccessibility();

/// Tells a screen reader that the notice has just appeared.
void announceNotice(QWidget *notice);
