#pragma once
// Small utilities of the control library: conditional value, splitting, number test, settings
// file, key lists and list sorting.
#include <cfdata/cfvariant.h>
#include <vqlib/vqlib_export.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>

// The value for a true or a false condition. Same-typed arguments keep their type; anything
// else meets as QVariant.
template <typename T> inline T IIF(bool condition, const T& whenTrue, const T& whenFalse)
{
    return condition ? whenTrue : whenFalse;
}
VQLIB_EXPORT QVariant IIF(bool condition, const QVariant& whenTrue, const QVariant& whenFalse);

// Splits text at every occurrence of separator. Empty parts are KEPT in place: "a||b" gives
// "a", "", "b" and "显示|" gives "显示", "". Only an empty text gives an empty list. An empty
// separator gives the whole text as the one part.
VQLIB_EXPORT QStringList StrToArray(const QString& text, const QString& separator);

// True when text (blanks around it ignored) is a decimal number: optional sign, digits with an
// optional decimal point, optional exponent. Empty text is not numeric.
VQLIB_EXPORT bool isNumeric(const QString& text);

// Reads the integer key of section from an ini-style file (sections and keys ignore case; ";"
// and "#" start comment lines). On success value is set and true returned; when the file,
// section or key is missing or the value is no integer, value is left unchanged.
VQLIB_EXPORT bool ReadIniValue(const QString& fileName, const QString& section, const QString& key, int& value);

// List of variants (NodeIDs) keeping insertion order; IndexOf is O(1) on average. Keys compare
// element by element, numbers as numbers.
class VQLIB_EXPORT TVariantList {
public:
    int Add(const QVariant& v); // appends, also when already present; returns the index
    bool AddUnique(const QVariant& v);
    int IndexOf(const QVariant& v) const; // -1 when absent
    bool Contains(const QVariant& v) const { return IndexOf(v) >= 0; }
    void Delete(int index); // out of range: nothing
    bool Remove(const QVariant& v);
    QVariant Get(int index) const; // Null out of range
    int Count() const;
    void Clear();
    const QList<QVariant>& Items() const;

private:
    cf::TKeyList m_keys;
};

// Raises a flag for the duration of one operation and restores what it was, also when an
// exception passes (nested guards of one flag undo in order).
class TFlagGuard {
public:
    explicit TFlagGuard(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~TFlagGuard() { m_flag = m_old; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

// The wait cursor for the duration of one operation, restored on every way out.
class VQLIB_EXPORT TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Stable sort of a list with a comparison returning <0, 0 or >0.
template <typename T, typename Compare> void doListSort(QList<T>& list, Compare compare)
{
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return compare(a, b) < 0; });
}
