#include <vqlib/vqDateTime.h>

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QStyle>

namespace {
constexpr int CheckWidth = 18;

QDate dateOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        // The first ten characters are enough for text such as "2024-03-05 14:30", which is cut to
        // "2024-03-05"; the whole text is parsed as an ISO date-time only when that cut gives no
        // date.
        QDate d = QDate::fromString(s.left(10), Qt::ISODate);
        if (!d.isValid())
            d = QDateTime::fromString(s, Qt::ISODate).date();
        return d;
    }
    return v.toDate();
}
// A window that was shown and is now hidden or destroyed: its owner hears nothing more (the field
// still takes the date typed last when it loses the focus).
bool windowGoingAway(const QWidget* w)
{
    // A widget starts out hidden, so the Hidden flag alone would also match a window that has not
    // been shown yet.
    const QWidget* win = w->window();
    return win->testAttribute(Qt::WA_WState_ExplicitShowHide) && win->testAttribute(Qt::WA_WState_Hidden);
}
} // namespace

TvqfDateTimePicker::TvqfDateTimePicker(QWidget* parent) : QDateEdit(parent)
{
    setCalendarPopup(true);
    setDisplayFormat(QString::fromLatin1(ShortDateFormat));
    // Set before the connection below, so construction raises no Change().
    setDate(QDate::currentDate());
    connect(this, &QDateEdit::dateChanged, this, [this](const QDate&) {
        if (!m_setting && !m_quiet)
            emit Change();
    });
}

TvqfDateTimePicker::~TvqfDateTimePicker() = default;

bool TvqfDateTimePicker::ShowCheckbox() const
{
    return m_showCheck;
}

void TvqfDateTimePicker::SetShowCheckbox(bool on)
{
    if (on && !m_check) {
        // Ticked before toggled is connected, so creating the box notifies nobody. Without focus
        // of its own, a click on it leaves the keyboard focus where it is.
        m_check = new QCheckBox(this);
        m_check->setObjectName(QStringLiteral("chkDate"));
        m_check->setChecked(true);
        m_check->setFocusPolicy(Qt::NoFocus);
        connect(m_check, &QCheckBox::toggled, this, [this](bool) {
            // Runs for user clicks and for SetChecked alike; the field is already enabled or
            // disabled when a Change() handler looks at it.
            lineEdit()->setEnabled(m_check->isChecked());
            if (!m_setting)
                emit Change();
        });
    }
    m_showCheck = on;
    if (!m_check)
        return;
    m_check->setVisible(on);
    // The left margin keeps the date text clear of the check box, which lies on top of the field.
    lineEdit()->setTextMargins(on ? CheckWidth : 0, 0, 0, 0);
    lineEdit()->setEnabled(!on || m_check->isChecked());
    layoutCheckBox();
}

void TvqfDateTimePicker::SetReadOnly(bool on)
{
    setReadOnly(on);
    // The check box is a separate child that QDateEdit's read-only state does not reach, so its
    // mouse input is turned off here.
    if (m_check)
        m_check->setAttribute(Qt::WA_TransparentForMouseEvents, on);
}

bool TvqfDateTimePicker::HasChangeHandler() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TvqfDateTimePicker::Change));
}

bool TvqfDateTimePicker::Checked() const
{
    return !m_check || m_check->isChecked();
}

void TvqfDateTimePicker::SetChecked(bool on)
{
    if (!m_check) {
        // Without a box Checked() already answers true, so there is nothing to store.
        if (on)
            return;
        // A tick without a visible box still remembers its state.
        SetShowCheckbox(true);
        SetShowCheckbox(false);
    }
    if (m_check->isChecked() == on)
        return;
    m_check->setChecked(on); // raises Change() through toggled
}

QDateTime TvqfDateTimePicker::DateTime() const
{
    return QDateTime(date(), QTime(0, 0));
}

void TvqfDateTimePicker::SetDateTime(const QDateTime& value)
{
    if (value.isValid())
        setDate(value.date());
}

void TvqfDateTimePicker::SetDate(const QDate& value)
{
    if (value.isValid())
        setDate(value);
}

void TvqfDateTimePicker::SetVariantValue(const QVariant& value)
{
    // A value that yields no date, such as unparsable text, is handled like null: the tick goes
    // and the date stays. Without a check box the call then changes nothing.
    const QDate d = value.isValid() && !value.isNull() ? dateOf(value) : QDate();
    if (!d.isValid()) {
        if (m_check)
            SetChecked(false);
        return;
    }
    // The date goes in before the tick. When both differ, Change() is raised twice, and during the
    // first one VariantValue() is still null.
    setDate(d);
    if (m_check)
        SetChecked(true);
}

QVariant TvqfDateTimePicker::VariantValue() const
{
    // The tick counts even while the box is hidden.
    if (!Checked())
        return QVariant();
    return date();
}

void TvqfDateTimePicker::SetFormat(const QString& format)
{
    if (format == m_format)
        return;
    m_format = format;
    applyFormat();
}

void TvqfDateTimePicker::applyFormat()
{
    // "'" opens a literal that never closes: the field shows nothing, the date is kept.
    const bool blank = m_format == QLatin1String("'");
    QPalette pal = lineEdit()->palette();
    const QPalette base = style()->standardPalette();
    // Text, selected text and selection bar all turn transparent, since a selection would
    // otherwise reveal the date. The display format is left alone, so the edit field still holds
    // text and DisplayText has to test for this format itself.
    pal.setColor(QPalette::Text, blank ? QColor(Qt::transparent) : palette().color(QPalette::Text));
    pal.setColor(QPalette::HighlightedText, blank ? QColor(Qt::transparent) : base.color(QPalette::HighlightedText));
    pal.setColor(QPalette::Highlight, blank ? QColor(Qt::transparent) : base.color(QPalette::Highlight));
    lineEdit()->setPalette(pal);
    if (!blank) {
        if (!m_format.isEmpty())
            setDisplayFormat(m_format);
        else
            setDisplayFormat(QString::fromLatin1(ShortDateFormat));
    }
    update();
}

QString TvqfDateTimePicker::DisplayText() const
{
    if (m_format == QLatin1String("'"))
        return QString();
    return lineEdit()->text();
}

void TvqfDateTimePicker::layoutCheckBox()
{
    if (!m_check)
        return;
    const int h = m_check->sizeHint().height();
    // Centred vertically: a picker 30 high with a box 20 high puts it at y = 5.
    m_check->setGeometry(3, (height() - h) / 2, CheckWidth - 2, h);
}

void TvqfDateTimePicker::resizeEvent(QResizeEvent* e)
{
    QDateEdit::resizeEvent(e);
    layoutCheckBox();
}

void TvqfDateTimePicker::paintEvent(QPaintEvent* e)
{
    QDateEdit::paintEvent(e);
}

void TvqfDateTimePicker::changeEvent(QEvent* e)
{
    QDateEdit::changeEvent(e);
    if (e->type() == QEvent::PaletteChange && !m_syncingPalette) {
        // The field follows the picker's base colour (the read-only grey) also under a style sheet,
        // which would otherwise keep the field's own.
        m_syncingPalette = true;
        QPalette pal = lineEdit()->palette();
        // Only the Base brush is copied, so the transparent text colours set by applyFormat
        // survive. The flag keeps a palette change raised by setPalette from entering here again.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setBrush(g, QPalette::Base, palette().brush(g, QPalette::Base));
        lineEdit()->setPalette(pal);
        m_syncingPalette = false;
    }
}

void TvqfDateTimePicker::focusOutEvent(QFocusEvent* e)
{
    const bool old = m_quiet;
    // The base handler may commit typed text and emit dateChanged, so the flag must be set before
    // that call. The old value is restored afterwards so that nested calls keep their state.
    m_quiet = windowGoingAway(this);
    QDateEdit::focusOutEvent(e);
    m_quiet = old;
}

void TvqfDateTimePicker::focusInEvent(QFocusEvent* e)
{
    QDateEdit::focusInEvent(e);
}

bool TvqfDateTimePicker::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

// ---------------------------------------------------------------- TvqfMonthCalendar

TvqfMonthCalendar::TvqfMonthCalendar(QWidget* parent) : QCalendarWidget(parent)
{
    connect(this, &QCalendarWidget::selectionChanged, this, [this] {
        if (!m_setting)
            emit Change();
    });
}

TvqfMonthCalendar::~TvqfMonthCalendar() = default;

void TvqfMonthCalendar::SetDate(const QDate& d)
{
    if (d.isValid() && d != selectedDate())
        setSelectedDate(d); // raises Change() as a user choice would
}

void TvqfMonthCalendar::SetVariantValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return;
    // Text that gives no date ends as an invalid QDate, which SetDate ignores.
    SetDate(dateOf(value));
}
