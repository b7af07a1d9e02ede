/*
 * Keeps a cursor with begin and end flags over a shared recordset and tells listeners when rows or
 * the current record change. The recordset holds the rows, sort and position; the data set adds
 * the open state, the filter text and the two flags. A field is only a data set and an index, so
 * reading it goes through the data set to the current row, where decimal columns are turned into
 * doubles. Signals that fall due while controls are disabled are kept as one pending mark, and the
 * enable call that ends the nesting sends a single dataChanged.
 */
#include "cfvariant_p.h"
#include <cfdata/cfvariant.h>
#include <cfdata/dataset.h>

#include <QMetaMethod>
#include <stdexcept>

namespace {
const TFieldDef& emptyDef()
{
    // One shared default definition, so def() has something to return by reference when the field
    // is invalid or its index does not fit.
    static const TFieldDef def;
    return def;
}
} // namespace

// ---------------------------------------------------------------- TField

QString TField::fieldName() const
{
    return def().name;
}

TFieldType TField::dataType() const
{
    return isValid() ? def().type : TFieldType::Unknown;
}

// Looked up on each call, so the field follows the data set to another recordset; an index beyond
// the new field count then gives the empty definition.
const TFieldDef& TField::def() const
{
    if (!isValid())
        return emptyDef();
    const TRecordsetPtr rs = m_ds->recordset();
    if (!rs || m_index >= rs->fieldCount())
        return emptyDef();
    return rs->fields().at(m_index);
}

// An invalid field reads as Null, so the conversions below need no check of their own: text
// becomes "" and an integer 0.
QVariant TField::value() const
{
    return isValid() ? m_ds->currentFieldValue(m_index) : QVariant();
}

bool TField::isNull() const
{
    return cf::isNull(value());
}

QString TField::asString() const
{
    return cf::toText(value());
}

// Rounds instead of truncating: the double 2.6 and the text "2.6" both give 3. Text that does not
// read as a number gives 0.
int TField::asInteger() const
{
    const QVariant v = value();
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return static_cast<int>(qRound64(v.toDouble()));
    if (v.typeId() == QMetaType::QString) {
        cf::NumberValue n;
        if (cf::parseNumber(v.toString(), n))
            return static_cast<int>(n.isInt ? n.i : qRound64(n.d));
        return 0;
    }
    return v.toInt();
}

double TField::asFloat() const
{
    return value().toDouble();
}

// ---------------------------------------------------------------- TDataSet

struct TDataSet::Impl {
    TRecordsetPtr rs;
    // Kept apart from rs because close() leaves the recordset in place, so open() can start on it
    // again.
    bool open = false;
    bool bof = true;
    bool eof = true;
    QString filterText;
    bool filtered = false;
    int disabled = 0;
    // Set when a signal was held back; enableControls() turns it into one dataChanged.
    bool pending = false;
    int currentListeners = 0; // -1: unknown

    bool active() const { return open && rs; }
};

TDataSet::TDataSet(QObject* owner) : QObject(owner), d(std::make_unique<Impl>()) {}

TDataSet::~TDataSet() = default;

namespace {
// Emits through the data set unless its controls are disabled.
struct Notify {
    static void data(TDataSet* ds, bool disabled, bool& pending)
    {
        if (disabled)
            pending = true;
        else
            emit ds->dataChanged();
    }
};
} // namespace

// Opens the data set on the new recordset, even if it was closed before, and starts at the first
// record. A null pointer closes it instead. Listeners get dataChanged and not currentChanged,
// because the rows themselves were replaced.
void TDataSet::setRecordset(TRecordsetPtr rs)
{
    d->rs = std::move(rs);
    if (d->rs) {
        if (d->filtered && !d->filterText.isEmpty()) {
            // The filter belongs to the data set and applies to each recordset it is given; a text that
            // does not fit the new fields leaves the new recordset unfiltered.
            d->rs->setFilter(d->filterText);
        }
        d->open = true;
        d->rs->moveFirst();
        d->bof = true;
        d->eof = d->rs->recordCount() == 0;
    } else {
        d->open = false;
        d->bof = d->eof = true;
    }
    Notify::data(this, d->disabled > 0, d->pending);
}

TRecordsetPtr TDataSet::recordset() const
{
    return d->rs;
}

bool TDataSet::isOpen() const
{
    return d->active();
}

void TDataSet::open()
{
    if (!d->rs || d->open)
        return;
    d->open = true;
    d->rs->moveFirst();
    d->bof = true;
    d->eof = d->rs->recordCount() == 0;
    Notify::data(this, d->disabled > 0, d->pending);
}

void TDataSet::close()
{
    if (!d->open)
        return;
    d->open = false;
    d->bof = d->eof = true;
    Notify::data(this, d->disabled > 0, d->pending);
}

bool TDataSet::isEmpty() const
{
    return !d->active() || d->rs->recordCount() == 0;
}

int TDataSet::recordCount() const
{
    return d->active() ? d->rs->recordCount() : 0;
}

int TDataSet::recNo() const
{
    return d->active() ? d->rs->absolutePosition() : 0;
}

// Counts from 1; a number outside 1 to recordCount() is ignored. Both flags go down even on the
// first or last record, since they tell of a move to or past an end and not of the position.
void TDataSet::setRecNo(int n)
{
    if (!d->active() || n < 1 || n > d->rs->recordCount())
        return;
    const qint64 before = d->rs->currentRowId();
    d->rs->setAbsolutePosition(n);
    d->bof = d->eof = false;
    if (d->rs->currentRowId() != before) {
        if (d->disabled > 0)
            d->pending = true;
        else
            emit currentChanged(recNo());
    }
}

namespace {
// Runs the move and reports it only if the row id differs afterwards, so a move that ends on the
// same record is silent. The record number is read after the move, so listeners get the new one.
template <typename F> void moveAndNotify(TDataSet* ds, TRecordset& rs, int disabled, bool& pending, F&& move)
{
    const qint64 before = rs.currentRowId();
    move();
    if (rs.currentRowId() != before) {
        if (disabled > 0)
            pending = true;
        else
            emit ds->currentChanged(ds->recNo());
    }
}
} // namespace

// Raises bof even when the cursor already stood on the first record.
void TDataSet::first()
{
    if (!d->active())
        return;
    moveAndNotify(this, *d->rs, d->disabled, d->pending, [&] { d->rs->moveFirst(); });
    d->bof = true;
    d->eof = d->rs->recordCount() == 0;
}

void TDataSet::last()
{
    if (!d->active())
        return;
    moveAndNotify(this, *d->rs, d->disabled, d->pending, [&] { d->rs->moveLast(); });
    d->eof = true;
    d->bof = d->rs->recordCount() == 0;
}

// At the last record the cursor stays and eof goes up. With 3 records, calls from record 1 go to
// 2, then 3, and the third call stays on 3 with eof true, so a loop that runs until eof() handles
// the last record too.
void TDataSet::next()
{
    if (!d->active())
        return;
    TRecordset& rs = *d->rs;
    const int n = rs.recordCount();
    if (n == 0) {
        d->bof = d->eof = true;
        return;
    }
    const int pos = rs.absolutePosition();
    // No current record, but before the start: the step forward lands on the first record.
    if (pos == 0 && rs.bof()) {
        first();
        return;
    }
    if (pos == 0 || pos >= n) {
        d->eof = true;
        return;
    }
    moveAndNotify(this, rs, d->disabled, d->pending, [&] { rs.moveNext(); });
    d->bof = d->eof = false;
}

// Mirrors next(): on record 1 the cursor stays and bof goes up.
void TDataSet::prior()
{
    if (!d->active())
        return;
    TRecordset& rs = *d->rs;
    const int n = rs.recordCount();
    if (n == 0) {
        d->bof = d->eof = true;
        return;
    }
    const int pos = rs.absolutePosition();
    if (pos == 0 && rs.eof()) {
        last();
        // last() raised eof, but this step came back from behind the end, so the flag has to go
        // down again.
        d->eof = false;
        return;
    }
    if (pos <= 1) {
        d->bof = true;
        return;
    }
    moveAndNotify(this, rs, d->disabled, d->pending, [&] { rs.movePrevious(); });
    d->bof = d->eof = false;
}

// A closed or empty set reports both ends whatever the stored flags say, so loops over it stop at
// once.
bool TDataSet::bof() const
{
    return !d->active() || d->rs->recordCount() == 0 || d->bof;
}

bool TDataSet::eof() const
{
    return !d->active() || d->rs->recordCount() == 0 || d->eof;
}

// Stores the row id and not the record number, so going back looks up where that row stands now.
TBookmark TDataSet::bookmark() const
{
    if (!d->active() || recNo() == 0)
        return {};
    return TBookmark{d->rs->currentRowId()};
}

// A row without a position above 0 in the recordset makes the bookmark invalid, and gotoBookmark()
// then leaves the cursor alone.
bool TDataSet::bookmarkValid(const TBookmark& b) const
{
    return d->active() && b.isValid() && d->rs->positionOfRowId(b.rowId) > 0;
}

void TDataSet::gotoBookmark(const TBookmark& b)
{
    if (!bookmarkValid(b))
        return;
    moveAndNotify(this, *d->rs, d->disabled, d->pending, [&] { d->rs->moveToRowId(b.rowId); });
    d->bof = d->eof = false;
}

// A miss returns before flags and signals are touched. A hit clears both flags and reports a
// change only if the row id differs, so locating the current record again is silent.
bool TDataSet::locate(const QString& fields, const QVariant& values, TLocateOptions options)
{
    if (!d->active())
        return false;
    TRecordset& rs = *d->rs;
    const qint64 before = rs.currentRowId();
    const bool found = rs.locate(fields, values, options.testFlag(TLocateOption::CaseInsensitive),
                                 options.testFlag(TLocateOption::PartialKey));
    if (!found)
        return false;
    d->bof = d->eof = false;
    if (rs.currentRowId() != before) {
        if (d->disabled > 0) {
            d->pending = true;
        } else {
            // Locate runs in loops (selection pruning); the record number is only worked out for listeners.
            if (d->currentListeners != 0)
                emit currentChanged(recNo());
        }
    }
    return true;
}

bool TDataSet::contains(const QString& fields, const QVariant& values, TLocateOptions options)
{
    return d->active() && d->rs->contains(fields, values, options.testFlag(TLocateOption::CaseInsensitive),
                                          options.testFlag(TLocateOption::PartialKey));
}

std::vector<bool> TDataSet::containsEach(const QString& fields, const std::vector<const QVariant*>& keys,
                                         TLocateOptions options)
{
    // When closed, the answer still has one false per key, so it can be indexed like the keys.
    if (!d->active())
        return std::vector<bool>(keys.size(), false);
    return d->rs->containsEach(fields, keys, options.testFlag(TLocateOption::CaseInsensitive));
}

// Needs a recordset but not an open data set, so fields can still be looked up after close().
int TDataSet::fieldCount() const
{
    return d->rs ? d->rs->fieldCount() : 0;
}

TField TDataSet::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        return {};
    return TField(this, index);
}

TField TDataSet::findField(const QString& name) const
{
    if (!d->rs)
        return {};
    const int i = d->rs->fieldIndex(name);
    return i < 0 ? TField() : TField(this, i);
}

TField TDataSet::fieldByName(const QString& name) const
{
    TField f = findField(name);
    if (!f.isValid())
        throw std::runtime_error(QStringLiteral("Field '%1' not found").arg(name).toStdString());
    return f;
}

// An unknown name gives an index below 0, which currentFieldValue() turns into Null, whereas
// fieldByName() throws.
QVariant TDataSet::fieldValue(const QString& name) const
{
    if (!d->rs)
        return {};
    return currentFieldValue(d->rs->fieldIndex(name));
}

// With a scale above 4, a BCD value is rounded as decimal text, half away from zero, and only then
// made a double: "1.23455" gives "1.2346" and then 1.2346. Nulls, other field types and text that
// is not a number pass through unchanged.
QVariant TDataSet::fieldViewValue(const TFieldDef& def, const QVariant& exact)
{
    if ((def.type != TFieldType::BCD && def.type != TFieldType::FMTBcd) || cf::isNull(exact))
        return exact;
    if (def.scale > 4) {
        const QString text = exact.typeId() == QMetaType::QString ? exact.toString() : cf::doubleText(exact.toDouble());
        cf::NumberValue n;
        if (!cf::parseNumber(text, n))
            return exact;
        return cf::roundDecimalText(text.trimmed(), 4).toDouble();
    }
    // Up to 4 decimals need no rounding, only the change from text to double.
    if (exact.typeId() == QMetaType::QString) {
        cf::NumberValue n;
        if (cf::parseNumber(exact.toString(), n))
            return n.d;
    }
    return exact;
}

QVariant TDataSet::currentFieldValue(int fieldIndex) const
{
    if (!d->active() || fieldIndex < 0 || fieldIndex >= d->rs->fieldCount())
        return {};
    return fieldViewValue(d->rs->fields().at(fieldIndex), d->rs->value(fieldIndex));
}

QVariant TDataSet::fieldValueAt(int recNo, int fieldIndex) const
{
    if (!d->active() || fieldIndex < 0 || fieldIndex >= d->rs->fieldCount())
        return {};
    return fieldViewValue(d->rs->fields().at(fieldIndex), d->rs->valueAt(recNo, fieldIndex));
}

// Bypasses fieldViewValue(), so decimals keep the digits the recordset holds.
QVariant TDataSet::exactValueAt(int recNo, int fieldIndex) const
{
    if (!d->active())
        return {};
    return d->rs->valueAt(recNo, fieldIndex);
}

QString TDataSet::sort() const
{
    return d->rs ? d->rs->sort() : QString();
}

// Bad sort text throws before the flags or the listeners are touched.
void TDataSet::setSort(const QString& sortText)
{
    if (!d->rs)
        return;
    QString err;
    if (!d->rs->setSort(sortText, &err))
        throw std::invalid_argument(err.toStdString());
    d->bof = d->eof = d->rs->recordCount() == 0;
    Notify::data(this, d->disabled > 0, d->pending);
}

void TDataSet::setRowMask(std::shared_ptr<const std::vector<uint8_t>> mask)
{
    if (!d->rs)
        return;
    d->rs->setRowMask(std::move(mask));
    // Worked out after the mask is set, because the mask can change the row count.
    d->bof = d->eof = d->rs->recordCount() == 0;
    Notify::data(this, d->disabled > 0, d->pending);
}

bool TDataSet::hasRowMask() const
{
    return d->rs && d->rs->hasRowMask();
}

QString TDataSet::filter() const
{
    return d->filterText;
}

// The text is checked even while filtering is off, on a clone so that the live recordset keeps its
// rows. Bad text therefore throws here and not later in setFiltered(), and the previous text stays
// stored.
void TDataSet::setFilter(const QString& filterText)
{
    const QString text = filterText.trimmed();
    if (d->rs) {
        QString err;
        if (d->filtered) {
            if (!d->rs->setFilter(text, &err))
                throw std::invalid_argument(err.toStdString());
        } else if (!d->rs->clone()->setFilter(text, &err)) {
            throw std::invalid_argument(err.toStdString());
        }
    }
    d->filterText = text;
    if (d->filtered) {
        d->bof = d->eof = !d->rs || d->rs->recordCount() == 0;
        Notify::data(this, d->disabled > 0, d->pending);
    }
}

bool TDataSet::filtered() const
{
    return d->filtered;
}

void TDataSet::setFiltered(bool on)
{
    if (on == d->filtered)
        return;
    if (d->rs) {
        QString err;
        if (!d->rs->setFilter(on ? d->filterText : QString(), &err))
            throw std::invalid_argument(err.toStdString());
    }
    // Changed only after the recordset took the filter, so a throw leaves the old state.
    d->filtered = on;
    d->bof = d->eof = !d->rs || d->rs->recordCount() == 0;
    Notify::data(this, d->disabled > 0, d->pending);
}

// Without a current record nothing happens; a read-only recordset throws. Deleting the only row
// raises both flags.
void TDataSet::deleteRecord()
{
    if (!d->active() || recNo() == 0)
        return;
    if (d->rs->isReadOnly())
        throw std::runtime_error("The data set is read-only");
    d->rs->deleteCurrent();
    d->bof = d->eof = d->rs->recordCount() == 0;
    Notify::data(this, d->disabled > 0, d->pending);
}

// Both run under the signal machinery's lock: count, never ask the object about connections here.
void TDataSet::connectNotify(const QMetaMethod& signal)
{
    // An unknown count stays at -1: counting up from there would reach 0 and silence locate()
    // although listeners exist.
    if (d->currentListeners >= 0 && signal == QMetaMethod::fromSignal(&TDataSet::currentChanged))
        ++d->currentListeners;
}

void TDataSet::disconnectNotify(const QMetaMethod& signal)
{
    // Qt passes an invalid signal when all signals are disconnected at once, which does not tell
    // how many were for currentChanged.
    if (!signal.isValid())
        d->currentListeners = -1; // a wholesale disconnect: no longer known, so always emit
    else if (signal == QMetaMethod::fromSignal(&TDataSet::currentChanged) && d->currentListeners > 0)
        --d->currentListeners;
}

// Calls nest, so each one needs its own enableControls().
void TDataSet::disableControls()
{
    ++d->disabled;
}

// An extra call is ignored, so the depth cannot fall below 0. Held-back moves, reloads and
// appended rows all go out as one dataChanged. The mark is cleared before the signal, so a
// listener that disables and enables again does not repeat it.
void TDataSet::enableControls()
{
    if (d->disabled == 0)
        return;
    if (--d->disabled == 0 && d->pending) {
        d->pending = false;
        emit dataChanged();
    }
}

bool TDataSet::controlsDisabled() const
{
    return d->disabled > 0;
}

// Takes the row count from before the append. With 100 rows then and 120 now, listeners get
// rowsAppended(100, 120) and can keep the rows they have.
void TDataSet::notifyRowsAppended(int previousCount)
{
    if (!d->active())
        return;
    const int count = d->rs->recordCount();
    if (count == previousCount)
        return;
    // A sort or filter can place new rows anywhere or hide them, so such sets report a full
    // dataChanged, as does a count that shrank or started at 0.
    const bool atEnd =
        previousCount > 0 && count > previousCount && d->rs->sort().isEmpty() && d->rs->filter().isEmpty();
    if (!atEnd) {
        if (previousCount == 0) { // as when opened
            d->rs->moveFirst();
            d->bof = true;
            d->eof = count == 0;
        }
        Notify::data(this, d->disabled > 0, d->pending);
        return;
    }
    if (d->disabled > 0)
        d->pending = true;
    else
        emit rowsAppended(previousCount, count);
}
