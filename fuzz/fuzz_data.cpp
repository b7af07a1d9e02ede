// Fuzz target: the rowset reader (what it reads writes back readably) and the filter and sort parsers.
#include <cfdata/recordset.h>
#include <cfdata/rowsetxml.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>

namespace {

// Built once, on the first call, and shared by all later inputs; runOne therefore sets its filter
// and sort on a clone. The rows mix an apostrophe, nulls, wildcard characters and a date without a
// time. The long amount is given as text because a double could not hold all its digits.
TRecordsetPtr sample()
{
    static TRecordsetPtr rs = [] {
        auto r = TRecordset::create({TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer},
                                     TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString},
                                     TFieldDef{QStringLiteral("D_RQ"), TFieldType::DateTime},
                                     TFieldDef{QStringLiteral("N_JE"), TFieldType::BCD, 0, 18, 6}});
        r->appendRow({1, QStringLiteral("上海'结转"), QStringLiteral("2024-01-02T03:04:05"), 1.5});
        r->appendRow({2, QString(), QVariant(), QStringLiteral("12345678901234567.123456")});
        r->appendRow({QVariant(), QStringLiteral("%_*"), QStringLiteral("2024-01-02"), -0.000001});
        return r;
    }();
    return rs;
}

// Uses the same bytes twice, as a rowset document and then as filter and sort text, so one corpus
// serves both parsers.
void runOne(const QByteArray& bytes)
{
    QString error;
    if (TRecordsetPtr rs = RowsetXml::readBytes(bytes, &error)) {
        const QString again = RowsetXml::write(*rs);
        // Only readability is tested here; the reread rows are not compared with the first ones.
        if (!RowsetXml::read(again, &error)) {
            std::fprintf(stderr, "written rowset does not read back: %s\n", error.toUtf8().constData());
            std::abort();
        }
        // A rowset without fields has no first() to name in the sort and the search.
        if (rs->fieldCount() > 0) {
            rs->setSort(rs->fields().first().name + QStringLiteral(" DESC"));
            rs->locate(rs->fields().first().name, QStringLiteral("1"), true);
            rs->moveLast();
            // Deletes from the last row backwards; a refused delete also ends the loop, so it
            // cannot spin on one row.
            while (!rs->bof() && rs->deleteCurrent())
                ;
        }
    }
    const QString text = QString::fromUtf8(bytes);
    auto view = sample()->clone();
    if (view->setFilter(text, &error))
        view->recordCount();
    view->setSort(text, &error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    runOne(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
