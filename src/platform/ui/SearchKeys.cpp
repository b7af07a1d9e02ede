/*
 * Routes keyboard input in search forms and dialogs through event filters, so focus can stay where
 * the user types. One filter passes the navigation keys of a search field on to a list. The other
 * sits on a dialog and turns a plain Enter that no control consumed into a button click. Each
 * filter is a child of the widget it watches and dies with it.
 */
#include <cfui/SearchKeys.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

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
            // Delivery is synchronous, so the list has moved before the filter returns true, which
            // keeps the key from the field.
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

namespace {

class TDialogKeys : public QObject {
public:
    TDialogKeys(QDialog* dialog, QPushButton* def) : QObject(dialog), m_dialog(dialog), m_default(def) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Keys the focused control left reach the dialog itself.
        if (watched != m_dialog || event->type() != QEvent::KeyPress)
            return false;
        auto* k = static_cast<QKeyEvent*>(event);
        // Keypad Enter carries KeypadModifier, which is not in this mask, so it counts as plain
        // Enter.
        if ((k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) ||
            (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)))
            return false;
        // A focused button takes precedence over the default one.
        QPushButton* button = qobject_cast<QPushButton*>(m_dialog->focusWidget());
        if (!button)
            button = m_default;
        if (button && button->isVisible() && button->isEnabled())
            button->click();
        // Enter is consumed even when nothing was clicked, so QDialog's own Enter handling never
        // runs.
        return true;
    }

private:
    QDialog* m_dialog;
    QPointer<QPushButton> m_default;
};

} // namespace

void UseDialogKeys(QDialog* dialog, QPushButton* defaultButton)
{
    if (!dialog)
        return;
    // No button becomes default by itself: the dialog decides what Enter presses.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // Tab then leaves a table for the next control instead of walking its cells.
    for (QAbstractItemView* v : dialog->findChildren<QAbstractItemView*>())
        v->setTabKeyNavigation(false);
    dialog->installEventFilter(new TDialogKeys(dialog, defaultButton));
}
