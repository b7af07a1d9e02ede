// A grid column and the grid's collection of them.
#include <cfui/Grid.h>

#include <cfdata/cfvariant.h>

#include <QDateTime>

// ---------------------------------------------------------------- column

TColumnEh::TColumnEh(TDBGridEh* grid) : QObject(grid), m_grid(grid) {}

void TColumnEh::changed(bool layout)
{
    if (m_grid)
        m_grid->columnChanged(this, layout);
}

void TColumnEh::setFieldName(const QString& n)
{
    m_fieldName = n;
    m_fieldIndex = -2;
    changed(false);
}

int TColumnEh::fieldIndex() const
{
    if (m_fieldIndex == -2) {
        TDataSet* ds = m_grid ? m_grid->dataSet() : nullptr;
        m_fieldIndex = -1;
        if (ds && ds->isOpen() && !m_fieldName.isEmpty()) {
            const TField f = ds->findField(m_fieldName);
            if (f.isValid())
                m_fieldIndex = f.index();
        }
    }
    return m_fieldIndex;
}

TField TColumnEh::field() const
{
    const int i = fieldIndex();
    TDataSet* ds = m_grid ? m_grid->dataSet() : nullptr;
    if (i < 0 || !ds)
        return {};
    return ds->field(i);
}

int TColumnEh::index() const
{
    return m_grid ? m_grid->m_columns.indexOf(this) : -1;
}

void TColumnEh::setIndex(int i)
{
    if (!m_grid)
        return;
    const int from = index();
    if (from < 0 || i < 0 || i >= m_grid->m_columns.count() || i == from)
        return;
    m_grid->m_columns.move(from, i);
}

void TColumnEh::setWidth(int w)
{
    if (m_minWidth > 0)
        w = std::max(w, m_minWidth);
    if (m_maxWidth > 0)
        w = std::min(w, m_maxWidth);
    w = std::max(w, 0);
    if (w == m_width)
        return;
    m_width = w;
    changed(true);
}

void TColumnEh::setMinWidth(int w)
{
    m_minWidth = std::max(0, w);
    setWidth(m_width);
}

void TColumnEh::setMaxWidth(int w)
{
    m_maxWidth = std::max(0, w);
    setWidth(m_width);
}

void TColumnEh::setTitleCaption(const QString& t)
{
    m_title = t;
    changed(false);
}

void TColumnEh::setTitleAlignment(Qt::Alignment a)
{
    m_titleAlign = a & Qt::AlignHorizontal_Mask;
    changed(false);
}

void TColumnEh::setAlignment(Qt::Alignment a)
{
    m_align = a & Qt::AlignHorizontal_Mask;
    changed(false);
}

void TColumnEh::setWordWrap(bool on)
{
    m_wordWrap = on;
    changed(false);
}

void TColumnEh::setCheckboxes(bool on)
{
    m_checkboxes = on;
    changed(false);
}

void TColumnEh::setAutoFitColWidth(bool on)
{
    m_autoFit = on;
    changed(true);
}

void TColumnEh::setVisible(bool v)
{
    if (m_visible == v)
        return;
    m_visible = v;
    changed(true);
}

void TColumnEh::setSortMarker(TSortMarker m)
{
    if (m_sortMarker == m)
        return;
    m_sortMarker = m;
    changed(false);
}

void TColumnEh::setKeyList(const QStringList& l)
{
    m_keyList = l;
    listsChanged();
}

void TColumnEh::setPickList(const QStringList& l)
{
    m_pickList = l;
    listsChanged();
}

void TColumnEh::addKeyPick(const QString& key, const QString& caption)
{
    m_keyList.append(key);
    m_pickList.append(caption);
    listsChanged();
}

void TColumnEh::clearKeyPick()
{
    m_keyList.clear();
    m_pickList.clear();
    listsChanged();
}

void TColumnEh::listsChanged()
{
    changed(false);
}

namespace {
QString valueText(const QVariant& v)
{
    if (cf::isNull(v))
        return {};
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("hh:mm:ss"));
    default:
        return cf::toText(v);
    }
}
} // namespace

QString TColumnEh::captionOf(const QVariant& value) const
{
    if (m_keyList.isEmpty())
        return valueText(value);
    const QString key = cf::toText(value);
    for (int i = 0; i < m_keyList.size(); ++i)
        if (m_keyList[i].compare(key, Qt::CaseInsensitive) == 0)
            return m_pickList.value(i);
    return {};
}

QString TColumnEh::displayText(int recNo) const
{
    if (!m_grid)
        return {};
    return m_grid->columnCellParams(const_cast<TColumnEh*>(this), recNo).text;
}

QString TColumnEh::displayText() const
{
    TDataSet* ds = m_grid ? m_grid->dataSet() : nullptr;
    if (!ds || !ds->isOpen() || ds->isEmpty())
        return {};
    return displayText(ds->recNo());
}

Qt::CheckState TColumnEh::checkStateOf(const QVariant& v) const
{
    if (cf::isNull(v))
        return Qt::Unchecked;
    if (!m_keyList.isEmpty())
        return m_keyList.first().compare(cf::toText(v), Qt::CaseInsensitive) == 0 ? Qt::Checked : Qt::Unchecked;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? Qt::Checked : Qt::Unchecked;
    if (cf::isNumeric(v))
        return v.toDouble() != 0 ? Qt::Checked : Qt::Unchecked;
    const QString s = v.toString().trimmed();
    return (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1")) ? Qt::Checked
                                                                                                   : Qt::Unchecked;
}

// ---------------------------------------------------------------- collection

TColumnEh* TDBGridColumnsEh::add()
{
    auto* c = new TColumnEh(m_grid);
    m_cols.append(c);
    m_grid->columnsChanged();
    return c;
}

TColumnEh* TDBGridColumnsEh::add(const QString& fieldName)
{
    auto* c = new TColumnEh(m_grid);
    c->m_fieldName = fieldName;
    c->m_title = fieldName;
    m_cols.append(c);
    m_grid->columnsChanged();
    return c;
}

void TDBGridColumnsEh::remove(TColumnEh* c)
{
    const int i = indexOf(c);
    if (i >= 0)
        removeAt(i);
}

void TDBGridColumnsEh::removeAt(int i)
{
    if (i < 0 || i >= count())
        return;
    TColumnEh* c = m_cols.takeAt(i);
    c->m_grid = nullptr;
    m_grid->columnsChanged();
    delete c;
}

void TDBGridColumnsEh::clear()
{
    const auto cols = m_cols;
    m_cols.clear();
    for (auto* c : cols)
        c->m_grid = nullptr;
    m_grid->columnsChanged();
    qDeleteAll(cols);
}

void TDBGridColumnsEh::move(int from, int to)
{
    if (from < 0 || from >= count() || to < 0 || to >= count() || from == to)
        return;
    m_cols.move(from, to);
    m_grid->columnsChanged();
}

TColumnEh* TDBGridColumnsEh::findByFieldName(const QString& name) const
{
    for (auto* c : m_cols)
        if (c->m_fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

QList<TColumnEh*> TDBGridColumnsEh::visibleColumns() const
{
    QList<TColumnEh*> r;
    for (auto* c : m_cols)
        if (c->m_visible)
            r.append(c);
    return r;
}
