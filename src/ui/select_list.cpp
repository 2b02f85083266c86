#include "select_list.h"

#include <QTimer>

SelectList::SelectList(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, &SelectList::onIndexChanged);
    connect(this, &QComboBox::activated, this, &SelectList::onActivated);
}

void SelectList::onIndexChanged()
{
    m_changePending = true;
    // A change made by the program gets no activated of its own; forget it once the
    // event that made it is over.
    QTimer::singleShot(0, this, [this] { m_changePending = false; });
    Q_EMIT entrySelected();
}

void SelectList::onActivated()
{
    if (m_changePending) {
        m_changePending = false;
        return;
    }
    Q_EMIT entrySelected();
}
