#pragma once
// Values as the data layer sees them: Null is the invalid QVariant, a key of
// several fields is a QVariantList, numbers compare as numbers.
#include "cfdata_export.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

namespace cf {

CFDATA_EXPORT bool isNull(const QVariant& v);
CFDATA_EXPORT bool isNumeric(const QVariant& v);
// Text form used everywhere a value is read "as text": Null gives "", numbers
// in their shortest decimal form, booleans "True"/"False", date-times ISO.
CFDATA_EXPORT QString toText(const QVariant& v);
// Element by element for lists; numbers (and texts that read as numbers when
// the other side is a number) compare numerically; texts exactly or ignoring case.
CFDATA_EXPORT bool variantEquals(const QVariant& a, const QVariant& b, bool caseInsensitive = false);
// Hash consistent with variantEquals for the same caseInsensitive flag.
CFDATA_EXPORT size_t variantHash(const QVariant& v, bool caseInsensitive = false);

// Insertion-ordered list of keys that answers "contains" in O(1) on average.
class CFDATA_EXPORT TKeyList {
public:
    int count() const;
    bool isEmpty() const;
    const QVariant& at(int i) const;
    int indexOf(const QVariant& key) const; // O(1) average
    bool contains(const QVariant& key) const;
    int add(const QVariant& key);        // appends even when present; returns the index
    bool addUnique(const QVariant& key); // false when already present
    void removeAt(int i);
    bool remove(const QVariant& key); // first occurrence
    void clear();
    const QList<QVariant>& items() const;

private:
    // Removals are collected while they come from the back (as pruning loops remove them) and
    // applied in one pass when an access needs the shifted positions, so removing k of n keys
    // costs O(n), not O(n k).
    mutable QList<QVariant> m_items;
    mutable QHash<quint64, QList<int>> m_index; // hash -> positions, ascending
    mutable std::vector<int> m_pending;         // positions to remove, descending
    void compact() const;
    void reindexFrom(int pos);
};

} // namespace cf
