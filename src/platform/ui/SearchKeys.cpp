#include <cfui/SearchKeys.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace {

class TListKeyForwarder : public QObject {
public:
    TListKeyForwarder(QWidget* field, QAbstractItemView* list) : QObject(field), m_list(list) {}

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress || !m_list)
            return false;
        auto* k = static_cast<QKeyEvent*>(e);
        switch (k->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            QCoreApplication::sendEvent(m_list, k);
            return true;
        default:
            return false;
        }
    }

private:
    QPointer<QAbstractItemView> m_list;
};

} // namespace

void ForwardListKeys(QWidget* searchField, QAbstractItemView* list)
{
    if (searchField && list)
        searchField->installEventFilter(new TListKeyForwarder(searchField, list));
}
