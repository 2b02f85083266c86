#pragma once

#include <QComboBox>

/// A select-only drop-down list whose entrySelected fires once for every selection: when the
/// program sets it, at each arrow-key step, and when the operator picks an entry, the current
/// one too; also when the handler shows a modal box or runs an event loop of its own.
class SelectList : public QComboBox
{
    Q_OBJECT
public:
    explicit SelectList(QWidget *parent = nullptr);

    /// Opens the list at least as wide as its widest entry.
    void showPopup() override;
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

Q_SIGNALS:
    void entrySelected();
    /// The list is about to open: its entries can be brought up to date.
    void aboutToShowPopup();

private:
    void onIndexChanged();
    void onActivated();

    // QComboBox raises currentIndexChanged and right after it activated for one pick of a
    // new entry, and activated alone when the operator picks the entry already selected.
    // Set once the handler of a change has returned: the activated that may follow belongs
    // to that change. Cleared as each of the operator's gestures begins (a pick in the open
    // list always closes it first), so a change the program made earlier claims nothing.
    bool m_changeJustHandled = false;
};
