/*
 * Formats, filters and stores a number in a line edit. Keys are checked before they reach the
 * text, each accepted edit updates m_value at once, and leaving the field parses the text again
 * and sends it through SetValue, which rounds, applies the limits and redraws. Programmatic
 * changes to the value, limits or decimals take that same SetValue path. The helpers at the top
 * split a display format into sections, parse one and build the shown text from it.
 */
#include <vqlib/CurrencyEdit.h>

#include <QFocusEvent>
#include <QKeyEvent>
#include <cmath>

namespace {

struct TFormatSection {
    QString prefix;
    QString suffix;
    bool grouping = false;
    int intDigits = 0; // minimum integer digits
    int minDec = 0;
    int maxDec = 0;
    bool digits = false; // any digit placeholder
};

// Quotes stay in the pieces because parseSection needs them to recognise literal text. A semicolon
// inside quotes does not split. The result has at least one entry, even for an empty format, so
// callers may read entry 0.
QStringList splitSections(const QString& f)
{
    QStringList r;
    QString cur;
    QChar quote;
    for (QChar c : f) {
        if (!quote.isNull()) {
            cur += c;
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            cur += c;
        } else if (c == QLatin1Char(';')) {
            r << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    r << cur;
    return r;
}

// Reads a section as prefix, number pattern, suffix. Any other character or a quote after the
// pattern has begun ends it, and later placeholders are then plain suffix text. An unquoted point
// or comma already begins the pattern, so one meant as prefix text must be quoted.
TFormatSection parseSection(const QString& s)
{
    TFormatSection sec;
    bool inNumber = false, afterNumber = false, afterPoint = false;
    QChar quote;
    for (QChar c : s) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (inNumber || afterNumber ? sec.suffix : sec.prefix) += c;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            if (inNumber)
                afterNumber = true;
            continue;
        }
        const bool placeholder = c == QLatin1Char('0') || c == QLatin1Char('#');
        if (!afterNumber && (placeholder || c == QLatin1Char(',') || c == QLatin1Char('.'))) {
            inNumber = true;
            if (placeholder)
                sec.digits = true;
            if (c == QLatin1Char(','))
                sec.grouping = true;
            else if (c == QLatin1Char('.'))
                afterPoint = true;
            else if (afterPoint) {
                // The last "0" after the point sets the minimum: "0.0#" gives minDec 1 and maxDec
                // 2.
                ++sec.maxDec;
                if (c == QLatin1Char('0'))
                    sec.minDec = sec.maxDec;
            } else if (c == QLatin1Char('0')) {
                ++sec.intDigits;
            }
            continue;
        }
        if (inNumber)
            afterNumber = true;
        (afterNumber ? sec.suffix : sec.prefix) += c;
    }
    return sec;
}

// A comma goes in wherever the number of digits still to come is a multiple of three: "1234567"
// gets one before the 2 and one before the 5.
QString groupDigits(const QString& digits)
{
    QString r;
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            r += QLatin1Char(',');
        r += digits.at(i);
    }
    return r;
}

// Expects a value that is not negative; the sign is the caller's or the section prefix's business.
// A section without digit placeholders shows just its literal text.
QString formatAbs(const TFormatSection& sec, double a)
{
    if (!sec.digits)
        return sec.prefix + sec.suffix;
    QString t = QString::number(a, 'f', sec.maxDec);
    QString intPart = t, decPart;
    const int dot = int(t.indexOf(QLatin1Char('.')));
    if (dot >= 0) {
        intPart = t.left(dot);
        decPart = t.mid(dot + 1);
    }
    // Rounding to maxDec came first, so only optional zeros go: 2.5 under "0.0##" is "2.500", then
    // "2.5".
    while (decPart.size() > sec.minDec && decPart.endsWith(QLatin1Char('0')))
        decPart.chop(1);
    // Without a "0" before the point, 0.5 under "#.##" shows as ".5".
    if (intPart == QLatin1String("0") && sec.intDigits == 0)
        intPart.clear();
    while (intPart.size() < sec.intDigits)
        intPart.prepend(QLatin1Char('0'));
    // Grouping follows the zero padding, so padded zeros are grouped too: 12 under "0,000" becomes
    // "0012", then "0,012".
    QString r = sec.grouping ? groupDigits(intPart) : intPart;
    if (!decPart.isEmpty())
        r += QLatin1Char('.') + decPart;
    if (r.isEmpty())
        r = QStringLiteral("0");
    return sec.prefix + r + sec.suffix;
}

// Plain number text: no separators, at most decimals places, trailing zeros dropped.
QString plainText(double v, int decimals)
{
    QString t = QString::number(v, 'f', qMax(0, decimals));
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
    }
    // A small negative can round to zero: -0.001 with two decimals gives "-0.00", which the
    // trimming turns into "-0".
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    return t;
}

QString stripSeparators(QString t)
{
    t.remove(QLatin1Char(','));
    t.remove(QLatin1Char(' '));
    return t;
}

// A text on the way to a number ("", "-", "12.", "-.5").
bool isPartialNumber(const QString& t, int decimals, bool allowNegative)
{
    // Both the key filter and onTextEdited rely on this check, so they accept the same texts. A
    // minus counts only in first place, and exponents are refused.
    int i = 0;
    if (i < t.size() && t.at(i) == QLatin1Char('-')) {
        if (!allowNegative)
            return false;
        ++i;
    }
    bool point = false;
    int dec = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('.')) {
            if (point || decimals <= 0)
                return false;
            point = true;
        } else if (c.isDigit()) {
            if (point && ++dec > decimals)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Grouped form of a partial number as typed (keeps a trailing point and the typed decimals).
QString groupTyped(const QString& plain)
{
    QString sign, rest = plain;
    if (rest.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        rest.remove(0, 1);
    }
    const int dot = int(rest.indexOf(QLatin1Char('.')));
    const QString ip = dot >= 0 ? rest.left(dot) : rest;
    const QString tail = dot >= 0 ? rest.mid(dot) : QString();
    return sign + groupDigits(ip) + tail;
}

// A window that was shown and is now hidden or destroyed: its owner hears nothing more.
bool windowGoingAway(const QWidget* w)
{
    const QWidget* win = w->window();
    // A window that has never been shown is hidden as well, but lacks the explicit show/hide flag,
    // so both are tested.
    return win->testAttribute(Qt::WA_WState_ExplicitShowHide) && win->testAttribute(Qt::WA_WState_Hidden);
}

} // namespace

TCurrencyEdit::TCurrencyEdit(QWidget* parent) : QLineEdit(parent), m_format(QStringLiteral(",0.00;-,0.00"))
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::textEdited, this, &TCurrencyEdit::onTextEdited);
    showValue();
}

TCurrencyEdit::~TCurrencyEdit() = default;

QString TCurrencyEdit::FormatFloat(const QString& format, double v)
{
    const QStringList secs = splitSections(format.isEmpty() ? QStringLiteral(",0.00") : format);
    // The negative section gets the absolute value and must supply its own sign: -1234.5 under
    // ",0.00;-,0.00" gives "-1,234.50". An empty section falls back to the first one.
    if (v < 0 && secs.size() > 1 && !secs.at(1).isEmpty())
        return formatAbs(parseSection(secs.at(1)), -v);
    if (v == 0 && secs.size() > 2 && !secs.at(2).isEmpty())
        return formatAbs(parseSection(secs.at(2)), 0);
    const TFormatSection sec = parseSection(secs.at(0));
    const QString r = formatAbs(sec, std::fabs(v));
    // Without a negative section the sign goes in front, unless the rounded number is zero.
    if (v < 0 && formatAbs(sec, 0) != r)
        return QStringLiteral("-") + r;
    return r;
}

// Both limits at 0 mean no limit, but a single 0 is a real bound: with maximum 10 and minimum 0,
// -3 becomes 0. If the maximum lies below the minimum, just the minimum applies.
double TCurrencyEdit::clamp(double v) const
{
    if (m_max == 0 && m_min == 0)
        return v;
    if (m_max != 0 || m_min != 0) {
        if (v > m_max && m_max >= m_min)
            v = m_max;
        if (v < m_min)
            v = m_min;
    }
    return v;
}

double TCurrencyEdit::Value() const
{
    return m_value;
}

// Rounding comes before clamping, so a limit with more decimals is kept as it is. With two
// decimals, 12.346 scales to 1234.6, rounds to 1235 and is stored as 12.35. The text is rewritten
// even when the value stays the same, and it is up to date before Change() is raised.
void TCurrencyEdit::SetValue(double v)
{
    if (!std::isfinite(v))
        v = 0;
    const double p = std::pow(10.0, m_decimals);
    // Beyond 1e292 the scaled value overflows; such a number has no decimals left to round.
    const double scaled = v * p;
    v = clamp(std::isfinite(scaled) ? std::round(scaled) / p : v);
    const bool changed = v != m_value;
    m_value = v;
    showValue();
    if (changed)
        emit Change();
}

void TCurrencyEdit::SetMaxValue(double v)
{
    m_max = v;
    SetValue(m_value);
}

void TCurrencyEdit::SetMinValue(double v)
{
    m_min = v;
    SetValue(m_value);
}

void TCurrencyEdit::SetDecimalPlaces(int n)
{
    // The stored value itself is rounded again: going from 2 to 0 places turns 2.5 into 3, and
    // going back does not restore it.
    m_decimals = qBound(0, n, 15);
    SetValue(m_value);
}

void TCurrencyEdit::SetDisplayFormat(const QString& f)
{
    m_format = f;
    showValue();
}

void TCurrencyEdit::SetFormatOnEditing(bool on)
{
    m_formatOnEditing = on;
    showValue();
}

QString TCurrencyEdit::Text() const
{
    return plainText(m_value, m_decimals);
}

void TCurrencyEdit::SetText(const QString& text)
{
    bool ok = false;
    // Commas are dropped as group separators and never read as a decimal point, so "1,5" gives 15.
    const double v = stripSeparators(text.trimmed()).toDouble(&ok);
    SetValue(ok ? v : 0);
}

void TCurrencyEdit::showValue()
{
    // While this flag is set, onTextEdited returns at once, so text written here is not taken for
    // user input.
    m_internal = true;
    if (hasFocus() && !m_formatOnEditing)
        QLineEdit::setText(plainText(m_value, m_decimals));
    else if (m_format.isEmpty())
        QLineEdit::setText(FormatFloat(QLatin1String(",0.") + QString(m_decimals, QLatin1Char('0')), m_value));
    else
        QLineEdit::setText(FormatFloat(m_format, m_value));
    m_internal = false;
}

// Stores the typed number without applying the limits, because an unfinished entry may lie outside
// them: with minimum 50, the "1" of "100" must be allowed. focusOutEvent applies them later.
// Refused text is replaced by the last stored value.
void TCurrencyEdit::onTextEdited(const QString& t)
{
    if (m_internal)
        return;
    // A minus is refused only when limits are in force and the minimum is not below zero.
    const bool allowNegative = !(m_min >= 0 && (m_max != 0 || m_min != 0));
    QString plain = stripSeparators(t);
    if (!isPartialNumber(plain, m_decimals, allowNegative)) {
        // Pasted text that is no number: keep what was there.
        showValue();
        return;
    }
    if (m_maxLength > 0 && plain.size() > m_maxLength) {
        showValue();
        return;
    }
    bool ok = false;
    const double v = plain.toDouble(&ok);
    // Unfinished texts such as "" or "-" count as 0.
    const double nv = ok ? v : 0;
    if (m_formatOnEditing) {
        // Keep the caret behind the same digit while separators come and go.
        int digitsBefore = 0;
        // Typing 5 after "1,234" gives "1,2345" with the caret at 6 and five characters before it
        // that are not commas. In "12,345" the fifth of these ends at position 6, where the caret
        // goes.
        const int caret = cursorPosition();
        for (int i = 0; i < caret && i < t.size(); ++i)
            if (t.at(i) != QLatin1Char(','))
                ++digitsBefore;
        const QString grouped = groupTyped(plain);
        m_internal = true;
        QLineEdit::setText(grouped);
        m_internal = false;
        int pos = 0, seen = 0;
        while (pos < grouped.size() && seen < digitsBefore) {
            if (grouped.at(pos) != QLatin1Char(','))
                ++seen;
            ++pos;
        }
        setCursorPosition(pos);
    }
    if (nv != m_value) {
        m_value = nv;
        emit Change();
    }
}

void TCurrencyEdit::keyPressEvent(QKeyEvent* e)
{
    const QString t = e->text();
    // Keys without printable text, such as Enter or the arrows, and Ctrl combinations skip the
    // filter and go straight to QLineEdit.
    if (!isReadOnly() && !t.isEmpty() && t.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier)) {
        const QChar c = t.at(0);
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-'))) {
            e->accept(); // only number characters are typed
            return;
        }
        // The text the key would give must still be on the way to a number within the limits.
        QString cur = text();
        int s = selectionStart(), len = int(selectedText().size());
        // selectionStart() is -1 when nothing is selected; the character is then inserted at the
        // caret instead of replacing a selection.
        if (s < 0) {
            s = cursorPosition();
            len = 0;
        }
        cur.replace(s, len, c);
        const QString plain = stripSeparators(cur);
        const bool allowNegative = !(m_min >= 0 && (m_max != 0 || m_min != 0));
        if (!isPartialNumber(plain, m_decimals, allowNegative) || (m_maxLength > 0 && plain.size() > m_maxLength)) {
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TCurrencyEdit::inputMethodEvent(QInputMethodEvent* e)
{
    QLineEdit::inputMethodEvent(e);
}

void TCurrencyEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    // With the focus already here, showValue switches to the plain number. It must run before
    // selectAll, since setting the text clears the selection.
    if (!m_formatOnEditing && !isReadOnly())
        showValue();
    // Reached by the keyboard, typing replaces the number ("21", not "021").
    const Qt::FocusReason r = e->reason();
    if (r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason)
        selectAll();
}

void TCurrencyEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    const double before = m_value;
    bool ok = false;
    const double v = stripSeparators(text()).toDouble(&ok);
    m_value = before;
    // With signals blocked, the final value is still stored, but Change() does not reach the owner
    // of a closing window.
    const bool quiet = windowGoingAway(this);
    if (quiet)
        blockSignals(true);
    SetValue(ok ? v : 0); // rounds, keeps the limits and shows the display format
    if (quiet)
        blockSignals(false);
}
