#pragma once

#include <QComboBox>

/// A select-only drop-down list whose entrySelected fires on every selection: when the program
/// sets it, at each arrow-key step, and when the operator picks an entry, the current one too.
class SelectList : public QComboBox
{
    Q_OBJECT
public:
    explicit SelectList(QWidget *parent = nullptr);

Q_SIGNALS:
    void entrySelected();

private:
    void onIndexChanged();
    void onActivated();

    // QComboBox raises currentIndexChanged then activated for one pick of a new entry,
    // and activated alone when the operator picks the entry already selected.
    bool m_changePending = false;
};
