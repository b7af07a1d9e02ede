#pragma once
// Values as the data layer sees them: Null is the invalid QVariant, a key of
// several fields is a QVariantList, numbers compare as numbers.
#include <cfdata/cfdata_export.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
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

// Insertion-ordered list of keys with a hash index, so that "contains" costs the same however many
// keys it holds (the list frame asks it for every drawn cell). Removals mark entries dead and squeeze
// them out in one pass later, so removing k of n keys (pruning from the back, removeIf) stays O(n).
// One container for the list frame's selection, vqLib's TVariantList and everything else keyed by NodeID.
class CFDATA_EXPORT TKeyList {
public:
    int count() const { return m_alive; }
    bool isEmpty() const { return m_alive == 0; }
    const QVariant& at(int i) const;
    const QList<QVariant>& items() const;
    int indexOf(const QVariant& key) const; // first occurrence, -1 when absent
    bool contains(const QVariant& key) const { return find(key) >= 0; }
    int add(const QVariant& key);        // appends even when present; returns the index
    bool addUnique(const QVariant& key); // false when already present
    void removeAt(int i);                // out of range: nothing
    bool remove(const QVariant& key);    // first occurrence
    // Removes the key when present, else adds it; true when it is in the list afterwards.
    bool toggle(const QVariant& key);
    // Visits the keys from the last to the first and removes those for which pred answers true.
    void removeIf(const std::function<bool(const QVariant&)>& pred);
    // Hands every live key to drop at once (in list order) and removes those it answers true for,
    // so that a batch of look-ups decides.
    void removeWhere(const std::function<std::vector<bool>(const std::vector<const QVariant*>&)>& drop);
    void reserve(int n);
    void clear();
    // New after every change of the keys; two lists with one stamp hold the same keys (lets callers keep answers).
    quint64 changeStamp() const { return m_stamp; }

private:
    struct Entry {
        QVariant key;
        size_t hash;
        bool alive;
    };
    int find(const QVariant& key) const; // entry position, -1 when absent
    void kill(int pos);
    void rehash(size_t n) const;
    void squeeze(bool always) const;
    // Squeezing moves entries but changes no answer, so it may run inside const reads.
    mutable QList<Entry> m_entries;
    mutable std::vector<int> m_slots; // entry position + 1; 0 = empty
    mutable int m_firstDead = -1;     // lowest dead entry; entries before it sit at their index
    int m_alive = 0;
    mutable QList<QVariant> m_items;
    mutable bool m_itemsValid = true;
    quint64 m_stamp = nextStamp();
    static quint64 nextStamp();
};

} // namespace cf
