/*
 * Filters the loaded list as the user types by putting a row mask on the frame's data set instead
 * of reloading it. A change of text runs narrow(), which has the static Narrow() test the values
 * and showCount() display the result; the end of a reload does the same for an open bar with text.
 * The shared result is m_matches: -1 means not narrowed, 0 no match, otherwise the rows kept.
 * While the bar is open, an event filter on the application handles the keys of the text field, so
 * stepping works without leaving it.
 */
#include "list/ListFindBar.h"

#include "common/Base_ListFrame.h"
#include <cfdata/cfvariant.h>
#include <cfdata/dataset.h>
#include <cfui/Grid.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TListFindBar::TListFindBar(TBaseListFrame* frame) : QFrame(frame), m_frame(frame)
{
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    auto* caption = new QLabel(QStringLiteral("查找(&F):"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("findText"));
    m_edit->setClearButtonEnabled(true);
    m_edit->setPlaceholderText(QStringLiteral("在显示的列中查找，不分大小写；回车查找下一条，Esc 关闭"));
    caption->setBuddy(m_edit);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("findCount"));
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("findClose"));
    m_close->setText(QStringLiteral("关闭"));
    m_close->setToolTip(QStringLiteral("关闭查找 (Esc)"));
    row->addWidget(caption);
    row->addWidget(m_edit, 1);
    row->addWidget(m_count);
    row->addWidget(m_close);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { narrow(); });
    connect(m_close, &QToolButton::clicked, this, [this] { close(); });
    // A reload brings a new set: narrow it the same way.
    connect(frame, &TBaseListFrame::refreshEnded, this, [this] {
        if (isOpen() && !m_edit->text().isEmpty())
            narrow();
    });
    hide();
}

QString TListFindBar::text() const
{
    return m_edit->text();
}

void TListFindBar::open()
{
    if (!isVisible())
        qApp->installEventFilter(this); // before the window's shortcuts see the keys typed here
    show();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
    // close() leaves the text in the field, and showing the bar emits no textChanged, so the old
    // text has to be applied here.
    if (!m_edit->text().isEmpty())
        narrow();
}

void TListFindBar::close()
{
    // An empty text only takes the mask off, so no columns are needed.
    Narrow(m_frame->DataSet(), {}, QString());
    m_matches = -1;
    if (isVisible())
        qApp->removeEventFilter(this);
    hide();
    m_frame->DBGridEh1->setFocus(Qt::ShortcutFocusReason);
}

int TListFindBar::setText(const QString& text)
{
    // Relies on textChanged running narrow() before setText() returns. Setting the text already
    // there emits nothing, and the earlier count is answered.
    m_edit->setText(text);
    return m_matches;
}

void TListFindBar::narrow()
{
    if (m_frame->IsRefreshing())
        return; // the rows are still arriving; the end of the load narrows them
    m_matches = Narrow(m_frame->DataSet(), SearchedColumns(m_frame), m_edit->text());
    showCount();
}

void TListFindBar::step(bool back)
{
    TDataSet* ds = m_frame->DataSet();
    if (!ds || !ds->isOpen() || ds->isEmpty())
        return;
    const int n = ds->recordCount();
    const int at = ds->recNo();
    // Record numbers start at 1 and wrap at both ends: with five rows kept, forward from 5 goes to
    // 1 and back from 1 goes to 5.
    ds->setRecNo(back ? (at <= 1 ? n : at - 1) : (at >= n ? 1 : at + 1));
    showCount();
}

QString TListFindBar::countText() const
{
    return m_count->text();
}

// The first number is the position among the kept rows: the third of twelve reads 3 / 12. It
// changes with each step, so step() calls this as well.
void TListFindBar::showCount()
{
    TDataSet* ds = m_frame->DataSet();
    if (m_matches < 0)
        m_count->clear();
    else if (m_matches == 0)
        m_count->setText(QStringLiteral("无匹配"));
    else
        m_count->setText(QStringLiteral("第 %1 / %2 条").arg(ds ? ds->recNo() : 0).arg(m_matches));
}

TListFindBar::~TListFindBar()
{
    if (isVisible())
        qApp->removeEventFilter(this);
}

bool TListFindBar::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and sees the events of all its objects; only key presses
    // for the text field are handled here.
    if (watched != m_edit || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    switch (k->key()) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        step(k->modifiers() & Qt::ShiftModifier);
        return true;
    // The arrows move the current row of the list while the focus stays in the text.
    case Qt::Key_Up:
    case Qt::Key_Down:
        step(k->key() == Qt::Key_Up);
        return true;
    // Passed on, so that the focus can still leave the field.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        // Typing keys (Delete, Insert, Ctrl+A, Home …) are the text's, not the list's actions.
        if (k->key() == Qt::Key_F5 || (k->modifiers() & Qt::AltModifier) ||
            (k->key() >= Qt::Key_F1 && k->key() <= Qt::Key_F35))
            return false;
        // Handed to the field directly: QCoreApplication::sendEvent would run this filter again
        // without end. QObject::event is public and virtual, so the call still reaches the line
        // edit's own handling.
        static_cast<QObject*>(m_edit)->event(event);
        return true;
    }
}

QList<TColumnEh*> TListFindBar::SearchedColumns(TBaseListFrame* frame)
{
    QList<TColumnEh*> out;
    // A column without a field has no stored value to test, and a check box shows no text to find.
    for (TColumnEh* c : frame->DBGridEh1->columns().visibleColumns())
        if (c->fieldIndex() >= 0 && !c->checkboxes())
            out << c;
    return out;
}

int TListFindBar::Narrow(TDataSet* ds, const QList<TColumnEh*>& columns, const QString& text)
{
    if (!ds || !ds->isOpen())
        return -1;
    // Blanks around the text do not count; a text of blanks only is treated as empty, which takes
    // the mask off and answers -1.
    const QString needle = text.trimmed();
    if (needle.isEmpty()) {
        if (ds->hasRowMask())
            ds->setRowMask(nullptr);
        return -1;
    }
    // Per field: the column showing it, and for a column of codes (thousands of account sets) the
    // codes whose caption has the text, worked out once from its lists.
    struct Searched {
        const TColumnEh* column = nullptr;
        bool codes = false;
        QHash<QString, bool> codeMatches; // key folded to lower case -> caption has the text
    };
    std::vector<int> fields;
    QHash<int, Searched> byField;
    // One entry per field: if two columns show the same field, the first in the list decides which
    // text is tested.
    for (const TColumnEh* c : columns) {
        const int f = c->fieldIndex();
        if (f < 0 || byField.contains(f))
            continue;
        Searched s;
        s.column = c;
        s.codes = !c->keys().isEmpty();
        // With keys 1 and 2, captions Alpha and Beta and the text "al", the table holds true for 1
        // and false for 2, so rows storing 1 are kept. Where there are fewer captions than keys,
        // value(i) gives an empty text, which matches nothing.
        for (qsizetype i = 0; i < c->keys().size(); ++i) {
            const QString key = c->keys().at(i).toLower();
            if (!s.codeMatches.contains(key)) // the first entry of a key is the one shown
                s.codeMatches.insert(key, c->picks().value(i).contains(needle, Qt::CaseInsensitive));
        }
        fields.push_back(f);
        byField.insert(f, std::move(s));
    }
    // Each distinct stored value is shown (and tested) once: the recordset asks per value, not per row.
    auto mask = std::make_shared<std::vector<uint8_t>>(
        ds->recordset()->matchRows(fields, [&](int field, const QVariant& value) {
            const Searched& s = byField[field];
            // The keys were folded to lower case above, so the stored value must be folded too
            // before the lookup.
            if (s.codes)
                return s.codeMatches.value(cf::toText(value).toLower(), false);
            return s.column->captionOf(value).contains(needle, Qt::CaseInsensitive);
        }));
    ds->setRowMask(std::move(mask));
    // Read after the mask is set, so that it counts the kept rows only.
    return ds->recordCount();
}
