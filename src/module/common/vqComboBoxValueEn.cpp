/*
 * An editable combo box that searches its records while the user types and shows the matches as
 * its list. Records come either from a bound recordset, narrowed by a filter, or in query mode
 * from the OnQueryRecords handler. An edit changes the field first and then runs the search, which
 * refills the items, opens or closes the list and puts the typed text and caret back. Captions and
 * codes are two parallel lists, so whatever changes one must change the other at the same
 * position. Setting a value by code goes through the same data set and adds the record to the list
 * when it is not loaded there.
 */
#include "common/vqComboBoxValueEn.h"

#include <cfdata/cfvariant.h>
#include <vqlib/vqUtils.h>

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <memory>
#include <stdexcept>

TvqComboBoxValueW::TvqComboBoxValueW(QWidget* parent) : TvqValueComboBase(parent) {}
TvqComboBoxValueW::~TvqComboBoxValueW() = default;

// The data set is created without an owner, so the destructor has to delete it.
TvqComboBoxValueEn::TvqComboBoxValueEn(QWidget* parent) : TvqComboBoxValueW(parent), m_dataSet(new TADODataSet(nullptr))
{
    SetStyle(TComboStyle::csDropDown);
    SetAutoComplete(false); // the box does its own searching
    SetText(QString());
    // Keys pressed while the list is open arrive at the view; eventFilter hands the editing ones
    // back to the field.
    view()->installEventFilter(this);
}

TvqComboBoxValueEn::~TvqComboBoxValueEn()
{
    delete m_dataSet;
}

void TvqComboBoxValueEn::SetSourceRecordset(TRecordsetPtr rs)
{
    m_source = std::move(rs);
    // Without a source the data set gets a fresh recordset, while m_source stays null, which
    // SetValue tests.
    m_dataSet->setRecordset(m_source ? m_source : TRecordset::create());
}

QString TvqComboBoxValueEn::RecordCaption() const
{
    QString caption;
    bool first = true;
    for (const QString& f : m_listFields) {
        const TField fld = m_dataSet->findField(f);
        const QString t = fld.isValid() ? fld.asString() : QString();
        // An empty caption is replaced, not extended, so leading empty fields leave no blank: "",
        // "A", "B" gives "A B". An empty field further on still adds its blank: "A", "", "B" gives
        // "A", two blanks and "B".
        if (first || caption.isEmpty())
            caption = t;
        else
            caption += QLatin1Char(' ') + t;
        first = false;
    }
    return caption;
}

// Replaces the records with the handler's answer; does nothing outside query mode or without a
// handler. Mode 0 searches for typed text, mode 1 for the code given to SetValue.
void TvqComboBoxValueEn::query(const QString& text, int mode)
{
    if (!m_query || !OnQueryRecords)
        return;
    TRecordsetPtr rs;
    OnQueryRecords(text, mode, rs);
    m_dataSet->setRecordset(rs ? rs : TRecordset::create()); // unassigned: no records
}

bool TvqComboBoxValueEn::FilterItems(const QString& text)
{
    // In query mode the handler has already chosen the records, so they are only loaded. Otherwise
    // each list field gets a clause: with fields code and name, "ab" gives "(code like '%ab%') or
    // (name like '%ab%')". Empty text gives an empty filter.
    if (!m_query) {
        // Quotes would end the pattern early; they are left out of the search.
        QString t = text;
        t.remove(QLatin1Char('\''));
        QString filter;
        if (!t.isEmpty()) {
            for (const QString& f : m_listFields) {
                if (f.isEmpty())
                    continue;
                const QString clause = QLatin1Char('(') + f + QStringLiteral(" like '%") + t + QStringLiteral("%')");
                filter += filter.isEmpty() ? clause : QStringLiteral(" or ") + clause;
            }
        }
        m_dataSet->setFiltered(false);
        try {
            m_dataSet->setFilter(filter);
        } catch (const std::invalid_argument&) {
            // A text that makes the filter unparsable clears it instead of letting the exception
            // leave the key handler.
            m_dataSet->setFilter(QString());
        }
        m_dataSet->setFiltered(true);
    }
    LoadItems();
    return true;
}

void TvqComboBoxValueEn::LoadItems()
{
    TFlagGuard g(FUpdating);
    QStringList codes, captions;
    SetItemIndex(-1);
    if (m_dataSet->isOpen() && !m_dataSet->isEmpty()) {
        const TField key = m_dataSet->findField(m_keyField);
        // The limit is tested after a row is added, so a view count of zero or less still loads
        // one record.
        const int most = m_viewCount > 0 ? m_viewCount : 1;
        for (m_dataSet->first(); !m_dataSet->eof(); m_dataSet->next()) {
            codes << (key.isValid() ? key.asString() : QString());
            captions << RecordCaption();
            if (codes.size() >= most)
                break;
        }
    }
    // Both lists were filled in the same loop, so item i and code i belong to the same record.
    SetItems(captions);
    SetValues(codes);
}

void TvqComboBoxValueEn::SetValue(const QString& code)
{
    // FSettingValue is set while keyPressEvent replaces the text; a call arriving then must not
    // overwrite what is being typed.
    if (code.isEmpty() || FSettingValue)
        return;
    if (!m_query && (!m_source || !m_dataSet->isOpen() || m_dataSet->isEmpty()))
        return;
    TFlagGuard g(FUpdating);
    if (m_query && OnQueryRecords)
        query(code, 1);
    LocateValue(code);
}

void TvqComboBoxValueEn::LocateValue(const QString& code)
{
    // A code without a record leaves items and selection as they were.
    if (!m_dataSet->isOpen() || !m_dataSet->locate(m_keyField, code))
        return;
    // The record can exist without being listed, because loading stops at the view count and a
    // query by code does not reload the items. It is then put on top.
    if (!Values().contains(code)) {
        const TField key = m_dataSet->findField(m_keyField);
        QStringList codes = Values();
        // There may be fewer codes than items; padding to the item count keeps the later positions
        // matched once both lists move down by one.
        while (codes.size() < count())
            codes << QString();
        codes.insert(0, key.isValid() ? key.asString() : code);
        const int idx = currentIndex();
        const QString text = Text();
        {
            TFlagGuard g(FUpdating);
            insertItem(0, RecordCaption());
            SetValues(codes);
        }
        // The first item of an empty box becomes current by itself; put the selection back where
        // it was, so that taking the code below is a change and is announced.
        SetItemIndex(idx >= 0 ? idx + 1 : -1);
        Q_UNUSED(text);
    }
    TvqValueComboBase::SetValue(code);
}

// An empty list is closed. An open one is shown again only when fit is set, so that it is laid out
// for its new items.
void TvqComboBoxValueEn::openList(bool fit)
{
    if (count() == 0) {
        hidePopup();
        return;
    }
    if (!view()->isVisible() || fit)
        TvqValueComboBase::showPopup();
}

void TvqComboBoxValueEn::showPopup()
{
    TvqValueComboBase::showPopup();
}

// The text is taken first, since reloading the items and selecting the first match can both change
// the field; it is written back at the end.
void TvqComboBoxValueEn::searchAfterKey(int caret)
{
    const QString t = Text();
    query(t, 0);
    FilterItems(t);
    openList(true);
    FSearchShown = true;
    QLineEdit* le = Edit();
    if (!t.isEmpty() && count() > 0) {
        SetItemIndex(0);
        view()->setCurrentIndex(model()->index(0, modelColumn(), rootModelIndex()));
    }
    if (le->text() != t)
        le->setText(t);
    le->setCursorPosition(caret); // also 0: setting the text back must not move the caret to the end
}

void TvqComboBoxValueEn::afterPasteOrCut(bool paste, int caret, int selLength)
{
    const QString t = Text();
    // Only a paste asks the handler for new records; after a cut, query mode lists the records it
    // already holds.
    if (paste)
        query(t, 0);
    FilterItems(t);
    openList(false);
    FSearchShown = true;
    QLineEdit* le = Edit();
    if (!t.isEmpty() && count() > 0)
        SetItemIndex(0);
    if (le->text() != t)
        le->setText(t);
    if (caret > 0) {
        le->setCursorPosition(caret);
        if (selLength > 0)
            le->setSelection(caret, selLength);
    }
}

void TvqComboBoxValueEn::keyPressEvent(QKeyEvent* e)
{
    QLineEdit* le = Edit();
    if (ReadOnly() || Style() != TComboStyle::csDropDown || !le) {
        TvqComboBoxValueW::keyPressEvent(e);
        return;
    }
    const bool paste = e->matches(QKeySequence::Paste);
    if (paste || e->matches(QKeySequence::Cut)) {
        // The base class makes the edit first, so the text, caret and selection read afterwards
        // are the resulting ones.
        TvqComboBoxValueW::keyPressEvent(e);
        afterPasteOrCut(paste, le->cursorPosition(), int(le->selectedText().size()));
        return;
    }
    const int p = le->cursorPosition();
    int s = le->selectionStart();
    int end = s + int(le->selectedText().size());
    // Without a selection the start is -1; an empty range at the caret lets the code below treat
    // both cases alike.
    if (s < 0)
        s = end = p;
    const QString text = le->text();

    if (e->key() == Qt::Key_Backspace && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        int c = 0;
        QString kept = text;
        // A selection is removed whole: "abcd" with "bc" selected becomes "ad", caret at 1.
        if (s < end) {
            kept = text.left(s) + text.mid(end);
            c = s;
        } else if (!text.isEmpty() && p > 0) {
            // One whole character (both halves of a surrogate pair).
            int from = p - 1;
            if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate())
                --from;
            kept = text.left(from) + text.mid(end);
            c = from;
        }
        {
            TFlagGuard g(FSettingValue);
            SetItemIndex(-1); // the list selection no longer stands for the text
            le->setText(kept);
        }
        le->setCursorPosition(c);
        e->accept();
        emit Change();
        searchAfterKey(c);
        return;
    }
    const QString typed = e->text();
    // Shortcuts and control characters, Enter among them, go to the base class and start no
    // search.
    if (typed.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) || typed.at(0).unicode() < 32 ||
        typed.at(0).unicode() == 127) {
        TvqComboBoxValueW::keyPressEvent(e);
        return;
    }
    // A quote is swallowed: the text stays as it is and the search merely runs again with the
    // caret unmoved.
    if (typed.at(0) == QLatin1Char('"') || typed.at(0) == QLatin1Char('\'')) {
        e->accept();
        searchAfterKey(p);
        return;
    }
    if (AutoDropDown() && !view()->isVisible() && count() > 0)
        TvqValueComboBase::showPopup();
    // The typed text replaces the selection: "x" over "bc" in "abcd" gives "axd", and the caret
    // goes to 1 + 1 = 2.
    const QString newText = text.left(s) + typed + text.mid(end);
    {
        TFlagGuard g(FSettingValue);
        SetItemIndex(-1);
        le->setText(newText);
    }
    e->accept();
    const int c = s + int(typed.size());
    le->setCursorPosition(c);
    emit Change();
    searchAfterKey(c);
}

void TvqComboBoxValueEn::inputMethodEvent(QInputMethodEvent* e)
{
    TvqComboBoxValueW::inputMethodEvent(e);
    // Text still being composed has no commit string, so the search waits until the input method
    // delivers finished characters.
    if (!e->commitString().isEmpty() && !ReadOnly() && Style() == TComboStyle::csDropDown && Edit()) {
        emit Change();
        searchAfterKey(Edit()->cursorPosition());
    }
}

bool TvqComboBoxValueEn::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && watched == lineEdit() && Style() == TComboStyle::csDropDown &&
        !ReadOnly()) {
        // Pasting and cutting through the field's menu search like the keys do.
        // The standard entries are known by the shortcut their (translated) text ends with.
        QLineEdit* le = Edit();
        std::unique_ptr<QMenu> menu(le->createStandardContextMenu());
        const auto shortcutOf = [](QAction* a) { return a->text().section(QLatin1Char('\t'), 1); };
        const QString pasteKey = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
        const QString cutKey = QKeySequence(QKeySequence::Cut).toString(QKeySequence::NativeText);
        for (QAction* a : menu->actions()) {
            const QString key = shortcutOf(a);
            const bool paste = !key.isEmpty() && key == pasteKey;
            if (paste || (!key.isEmpty() && key == cutKey))
                connect(a, &QAction::triggered, this, [this, le, paste] {
                    afterPasteOrCut(paste, le->cursorPosition(), int(le->selectedText().size()));
                });
        }
        menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (watched == view() && event->type() == QEvent::KeyPress && Style() == TComboStyle::csDropDown) {
        auto* k = static_cast<QKeyEvent*>(event);
        // The search keeps the list open while typing; Tab still leaves the box: the list closes and
        // the key goes on to the box, which passes the focus on.
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            hidePopup();
            QCoreApplication::sendEvent(this, k);
            return true;
        }
        const QString t = k->text();
        // Arrow up, arrow down and Enter are not in this set and stay with the list. Paste and cut
        // are tested separately because the Control modifier excludes them from the printable
        // characters.
        const bool typing = (!t.isEmpty() && t.at(0).isPrint() && !(k->modifiers() & Qt::ControlModifier)) ||
                            k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete || k->key() == Qt::Key_Left ||
                            k->key() == Qt::Key_Right || k->key() == Qt::Key_Home || k->key() == Qt::Key_End ||
                            k->matches(QKeySequence::Paste) || k->matches(QKeySequence::Cut);
        if (typing) {
            keyPressEvent(k);
            return true;
        }
    }
    if (watched == view() && event->type() == QEvent::InputMethod) {
        // Composed input reaching the open list belongs to the field as well and takes the same
        // route as the keys.
        inputMethodEvent(static_cast<QInputMethodEvent*>(event));
        return true;
    }
    return TvqComboBoxValueW::eventFilter(watched, event);
}
