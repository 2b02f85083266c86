#include "select_list.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QScrollBar>

SelectList::SelectList(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, &SelectList::onIndexChanged);
    connect(this, &QComboBox::activated, this, &SelectList::onActivated);
    // A screen reader reads the list's value as the selected entry of its (closed) list.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        view()->selectionModel()->select(model()->index(index, modelColumn()),
                                         QItemSelectionModel::ClearAndSelect);
    });
}

void SelectList::onIndexChanged()
{
    // The handler may run a nested event loop (a modal box does): nothing in it may be taken
    // for the end of this change, so the mark is set only once the handler is done.
    m_changeJustHandled = false;
    Q_EMIT entrySelected();
    m_changeJustHandled = true;
}

void SelectList::hidePopup()
{
    m_changeJustHandled = false;
    QComboBox::hidePopup();
}

void SelectList::keyPressEvent(QKeyEvent *event)
{
    m_changeJustHandled = false;
    QComboBox::keyPressEvent(event);
}

void SelectList::wheelEvent(QWheelEvent *event)
{
    m_changeJustHandled = false;
    QComboBox::wheelEvent(event);
}

void SelectList::onActivated()
{
    if (m_changeJustHandled) {
        m_changeJustHandled = false;
        return;
    }
    Q_EMIT entrySelected();
}

void SelectList::showPopup()
{
    // The box is narrow and the open list would cut its entries to "Se…nd"; a list that
    // scrolls needs room for its scroll bar besides.
    Q_EMIT aboutToShowPopup();
    QAbstractItemView *list = view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (count() > maxVisibleItems())
        width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
    QComboBox::showPopup();
}
