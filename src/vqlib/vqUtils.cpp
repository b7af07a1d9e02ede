/*
 * Offers small value helpers: choosing between two variants, splitting and testing text, and
 * reading an integer from an INI file. The variant list hands its work to m_keys and adds a range
 * check in Get. The wait cursor acts through its lifetime, set on construction and restored on
 * destruction.
 */
#include <vqlib/vqUtils.h>

#include <QCursor>
#include <QFile>
#include <QGuiApplication>

// Both values are evaluated before the call, so neither may depend on the condition being checked
// first.
QVariant IIF(bool condition, const QVariant& whenTrue, const QVariant& whenFalse)
{
    return condition ? whenTrue : whenFalse;
}

QStringList StrToArray(const QString& text, const QString& separator)
{
    // Without this, split would turn empty text into a list holding one empty string.
    if (text.isEmpty())
        return {};
    if (separator.isEmpty())
        return {text};
    return text.split(separator, Qt::KeepEmptyParts);
}

// The digits counter covers both sides of the point, so "5." and ".5" pass while "." fails. For
// "-1.5e3" the index runs over all six characters and equals n; "1e" fails for want of an exponent
// digit.
bool isNumeric(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    int digits = 0;
    while (i < n && t[i] >= u'0' && t[i] <= u'9') {
        ++i;
        ++digits;
    }
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        int expDigits = 0;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == n;
}

bool ReadIniValue(const QString& fileName, const QString& section, const QString& key, int& value)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString wantSection = section.trimmed();
    const QString wantKey = key.trimmed();
    bool inSection = false;
    while (!f.atEnd()) {
        QString line = QString::fromUtf8(f.readLine()).trimmed();
        // The byte order mark has to go before the bracket test, or a section header on the first
        // line would be missed.
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = name.compare(wantSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || line.left(eq).trimmed().compare(wantKey, Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const int v = line.mid(eq + 1).trimmed().toInt(&ok);
        // The first matching key decides: text that is no integer ends the search, and value keeps
        // what the caller had in it.
        if (!ok)
            return false;
        value = v;
        return true;
    }
    return false;
}

int TVariantList::Add(const QVariant& v)
{
    return m_keys.add(v);
}

bool TVariantList::AddUnique(const QVariant& v)
{
    return m_keys.addUnique(v);
}

int TVariantList::IndexOf(const QVariant& v) const
{
    return m_keys.indexOf(v);
}

void TVariantList::Delete(int index)
{
    m_keys.removeAt(index);
}

bool TVariantList::Remove(const QVariant& v)
{
    return m_keys.remove(v);
}

QVariant TVariantList::Get(int index) const
{
    if (index < 0 || index >= m_keys.count())
        return {};
    return m_keys.at(index);
}

int TVariantList::Count() const
{
    return m_keys.count();
}

void TVariantList::Clear()
{
    m_keys.clear();
}

const QList<QVariant>& TVariantList::Items() const
{
    return m_keys.items();
}

// Qt stacks override cursors, so nested objects each undo their own entry.
TWaitCursor::TWaitCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
}
