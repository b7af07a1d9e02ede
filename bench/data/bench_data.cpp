// Speed of the data layer on realistic rule rows; each scenario runs beside its baseline and the
// ratio is printed at the end.
#include <cfdata/cfvariant.h>
#include <cfdata/dataset.h>
#include <cfdata/recordset.h>
#include <cfdata/rowsetxml.h>

#include "BenchRatios.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Times rowset XML reading, key look-ups, deletes, text sorting and key lists, for the most part
// next to a plain C++ way of doing the same work. One table of 100,000 generated rules, built on
// first use, feeds the XML, locate, delete and sort runs, while the key list runs make their own
// keys. The sort run writes to that shared table but puts back the value it read, so the rows keep
// their contents for whichever benchmark comes next. main builds the table and its XML before the
// runs start, and the reporter then pairs scenario and baseline by function name.
constexpr int kRows = 100000;

// The 13 fields of the rule list, with the captions the list shows.
struct FieldSpec {
    const char* name;
    TFieldType type;
    int size;
    const char* caption;
};
// The order here is the record layout: makeRules fills a row by position, and the benchmarks read
// by index, 0 for L_BH, 1 for L_ZTBH and 2 for VC_ZY. Moving an entry means changing those places
// too.
const FieldSpec kFields[] = {
    {"L_BH", TFieldType::Integer, 0, "编号"},
    {"L_ZTBH", TFieldType::Integer, 0, "账套"},
    {"VC_ZY", TFieldType::WideString, 200, "摘要"},
    {"L_KMMS", TFieldType::Integer, 0, "科目模式"},
    {"VC_DYKMMC", TFieldType::WideString, 200, "对应科目"},
    {"VC_JFKMMC", TFieldType::WideString, 200, "借方科目"},
    {"VC_DFKMMC", TFieldType::WideString, 200, "贷方科目"},
    {"VC_YEZFBZ", TFieldType::WideString, 10, "余额处理条件"},
    {"L_RQLX", TFieldType::Integer, 0, "日期类型"},
    {"vc_JYRLX", TFieldType::WideString, 10, "交易日类型"},
    {"L_TS", TFieldType::Integer, 0, "天数(T+n)"},
    {"VC_JZZQ", TFieldType::WideString, 10, "结转频度"},
    {"VC_LLR", TFieldType::WideString, 30, "修改人"},
};

// Rules of 50 account sets with subject names, summaries and users as the server delivers them.
TRecordsetPtr makeRules(int n)
{
    QList<TFieldDef> defs;
    for (const FieldSpec& f : kFields)
        defs << TFieldDef{QString::fromUtf8(f.name), f.type, f.size};
    auto rs = TRecordset::create(defs);
    rs->reserve(n);
    // A fixed seed, so that repeated runs of the program time the same rows and their figures can
    // be compared.
    std::mt19937 rng(42);
    const QStringList subjects = {
        QStringLiteral("1021 清算备付金"),           QStringLiteral("1021.01 清算备付金_上海"),
        QStringLiteral("1021.02 清算备付金_深圳"),   QStringLiteral("1031 存出保证金"),
        QStringLiteral("3003 证券清算款"),           QStringLiteral("3003.01 证券清算款_上交所"),
        QStringLiteral("3003.02 证券清算款_深交所"), QStringLiteral("1002 银行存款"),
        QStringLiteral("1002.01 银行存款_托管户"),   QStringLiteral("2206 应付交易费用"),
    };
    const QStringList users = {QStringLiteral("admin"), QStringLiteral("clerk"), QStringLiteral("张三"),
                               QStringLiteral("李四")};
    const QStringList places = {QStringLiteral("上海"), QStringLiteral("深圳"), QStringLiteral("北京"),
                                QStringLiteral("港股通")};
    // L_BH runs from 1 to n without gaps and equals the row's 1-based position. The delete
    // benchmarks count on this: exactly half of the 100,000 numbers are even.
    for (int i = 1; i <= n; ++i) {
        // 1 to 50, so about 2,000 rules share one value; L_ZTBH alone does not pick out a row, but
        // together with L_BH it does.
        const int ztbh = static_cast<int>(rng() % 50) + 1;
        QList<QVariant> row;
        // Thirteen values in the order of kFields. The moduli for the texts match the list lengths
        // (4 places, 10 subjects, 4 users), so a shortened list needs a smaller modulus or the
        // index runs past its end.
        row << i << ztbh
            << QStringLiteral("%1清算款结转%2号").arg(places[static_cast<int>(rng() % 4)]).arg(rng() % 100000)
            << static_cast<int>(rng() % 3) + 1 << subjects[static_cast<int>(rng() % 10)]
            << subjects[static_cast<int>(rng() % 10)] << subjects[static_cast<int>(rng() % 10)]
            << QString::number(rng() % 6) << static_cast<int>(rng() % 2) << QStringLiteral("01")
            << static_cast<int>(rng() % 5) << QStringLiteral("0%1").arg(rng() % 4 + 1)
            << users[static_cast<int>(rng() % 4)];
        rs->appendRow(row);
    }
    return rs;
}

const TRecordsetPtr& rules()
{
    // Built once, on the first call, and then handed to every caller as the same record set. A
    // benchmark that removes rows has to work on its own copy, as BM_DeleteBackwardScan does.
    static const TRecordsetPtr rs = makeRules(kRows);
    return rs;
}

const QString& rulesXml()
{
    static const QString xml = RowsetXml::write(*rules());
    return xml;
}

// ---------------------------------------------------------------- rowset XML

void BM_XmlParseOnly(benchmark::State& state)
{
    // The conversion to UTF-8 happens before the loop, so the baseline times pugixml alone.
    const QByteArray utf8 = rulesXml().toUtf8();
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy of the bytes, which leaves utf8 unchanged for the next
        // iteration; parsing in place would overwrite it.
        auto r = doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()));
        benchmark::DoNotOptimize(r);
    }
}

void BM_XmlToRecordset(benchmark::State& state)
{
    const QString& xml = rulesXml();
    for (auto _ : state) {
        TRecordsetPtr rs = RowsetXml::read(xml);
        // A run marked with an error is left out by RatioReporter::ReportRuns, so a failed or
        // short read cannot pass for a fast one in the ratios.
        if (!rs || rs->recordCount() != kRows)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rs);
        state.PauseTiming(); // freeing the rows is not part of reading them
        rs.reset();
        state.ResumeTiming();
    }
}

void BM_XmlBytesToRecordset(benchmark::State& state)
{
    // Starts from bytes where BM_XmlToRecordset starts from a QString; the conversion is done
    // here, outside the timing.
    const QByteArray utf8 = rulesXml().toUtf8();
    for (auto _ : state) {
        TRecordsetPtr rs = RowsetXml::readBytes(utf8);
        benchmark::DoNotOptimize(rs);
        state.PauseTiming();
        rs.reset();
        state.ResumeTiming();
    }
}

// The bytes read as they arrive, in the pieces the server sends.
void BM_XmlStreamToRecordset(benchmark::State& state)
{
    const QByteArray utf8 = rulesXml().toUtf8();
    constexpr qsizetype kPiece = 1 << 18;
    for (auto _ : state) {
        // A new reader for each pass, since finish() ends the document it was fed. The views
        // passed to feed point into utf8, which outlives the reader.
        RowsetXml::StreamReader reader;
        // Cuts at fixed offsets of 262,144 bytes, wherever they fall, so a piece may end inside a
        // tag or a multi-byte character. The last piece is the remainder: 600,000 bytes would
        // arrive as 262,144, 262,144 and 75,712.
        for (qsizetype at = 0; at < utf8.size(); at += kPiece)
            reader.feed(QByteArrayView(utf8.constData() + at, std::min(kPiece, utf8.size() - at)));
        TRecordsetPtr rs = reader.finish();
        if (!rs || rs->recordCount() != kRows)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rs);
        state.PauseTiming();
        rs.reset();
        state.ResumeTiming();
    }
}

// ---------------------------------------------------------------- locate

// Every row once, in random order: look-ups reach the whole table, for the map as for the index.
std::vector<int> probeRows()
{
    std::vector<int> rows(kRows);
    for (int i = 0; i < kRows; ++i)
        rows[static_cast<size_t>(i)] = i + 1;
    // The fixed seed gives BM_LocateBaseline and BM_Locate the same probe order, so both meet the
    // same pattern of memory access.
    std::shuffle(rows.begin(), rows.end(), std::mt19937(7));
    return rows;
}

void BM_LocateBaseline(benchmark::State& state)
{
    const auto& rs = rules();
    std::unordered_map<quint64, int> map;
    map.reserve(kRows);
    // Packs both fields into one 64-bit key, L_ZTBH in the upper half and L_BH in the lower: 3 and
    // 7 give 3 * 2^32 + 7 = 12884901895. The quint32 cast keeps the lower field from spilling into
    // the upper half.
    for (int p = 1; p <= kRows; ++p)
        map.emplace((quint64(rs->valueAt(p, 1).toInt()) << 32) | quint32(rs->valueAt(p, 0).toInt()), p);
    std::vector<quint64> keys;
    // The probe keys are packed exactly as the map's keys above; a change to one has to be made to
    // the other.
    for (int r : probeRows())
        keys.push_back((quint64(rs->valueAt(r, 1).toInt()) << 32) | quint32(rs->valueAt(r, 0).toInt()));
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        // Goes back to the first key after the last, because the library chooses the number of
        // iterations and it may exceed the 100,000 keys.
        i = i + 1 == keys.size() ? 0 : i + 1;
        benchmark::DoNotOptimize(it);
    }
}

void BM_Locate(benchmark::State& state)
{
    TADODataSet ds;
    ds.setRecordset(rules()->clone());
    std::vector<QVariant> keys;
    // The values follow the order of the names in the field list below: L_ZTBH (field 1) first,
    // then L_BH (field 0).
    for (int r : probeRows())
        keys.push_back(QVariantList{ds.exactValueAt(r, 1), ds.exactValueAt(r, 0)});
    const QString fields = QStringLiteral("L_ZTBH;L_BH");
    ds.locate(fields, keys[0]); // builds the index
    size_t i = 0;
    for (auto _ : state) {
        const bool ok = ds.locate(fields, keys[i]);
        i = i + 1 == keys.size() ? 0 : i + 1;
        // Each key was read from a row of this data set, so a miss is an error and not an expected
        // result.
        if (!ok)
            state.SkipWithError("not found");
    }
}

// ---------------------------------------------------------------- backward delete

void BM_DeleteBaseline(benchmark::State& state)
{
    const auto& rs = rules();
    std::vector<QList<QVariant>> base;
    base.reserve(kRows);
    for (int p = 1; p <= kRows; ++p) {
        QList<QVariant> row;
        for (int f = 0; f < rs->fieldCount(); ++f)
            row << rs->valueAt(p, f);
        base.push_back(row);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Copying the vector copies only QList handles that share their data with base. Without
        // the detach below, the timed erase would move and release shared handles instead of rows
        // of its own.
        std::vector<QList<QVariant>> rows = base;
        for (auto& r : rows)
            r.detach(); // own rows, as a loaded table has
        state.ResumeTiming();
        // Keeps the rows with an odd L_BH in one forward pass, the same rows that the backward
        // scan leaves.
        rows.erase(
            std::remove_if(rows.begin(), rows.end(), [](const QList<QVariant>& r) { return r[0].toInt() % 2 == 0; }),
            rows.end());
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_DeleteBackwardScan(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TDataSet ds;
        {
            const auto& src = rules();
            // Builds a separate record set value by value while the clock is stopped: the scan
            // deletes half of its rows, and rules() has to stay whole for the next pass and the
            // other benchmarks.
            auto rs = TRecordset::create(src->fields());
            rs->reserve(kRows);
            for (int p = 1; p <= kRows; ++p) {
                QList<QVariant> row;
                for (int f = 0; f < src->fieldCount(); ++f)
                    row << src->valueAt(p, f);
                rs->appendRow(row);
            }
            ds.setRecordset(rs);
        }
        state.ResumeTiming();
        ds.disableControls();
        const TField bh = ds.field(0);
        ds.last();
        // No prior() follows a delete: the next turn tests whichever row has become current. The
        // loop ends when prior() is called on the first row, which is kept because its L_BH is 1.
        while (!ds.bof()) {
            if (bh.value().toInt() % 2 == 0)
                ds.deleteRecord();
            else
                ds.prior();
        }
        ds.enableControls();
        if (ds.recordCount() != kRows / 2)
            state.SkipWithError("wrong count");
        state.PauseTiming();
        // Lets go of the rows while the clock is stopped. ds itself is destroyed at the end of the
        // iteration, after timing has resumed, and would otherwise release them there.
        ds.setRecordset(nullptr);
        state.ResumeTiming();
    }
}

// ---------------------------------------------------------------- sort

// The same order the plain way: a collation sort key per value, then std::stable_sort by the keys.
void BM_SortBaseline(benchmark::State& state)
{
    const auto& rs = rules();
    std::vector<QString> base;
    for (int p = 1; p <= kRows; ++p)
        base.push_back(rs->valueAt(p, 2).toString());
    const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    for (auto _ : state) {
        // Making the sort keys is part of the timed work, since the scenario also starts from
        // plain text. The int beside each key is the row's index, so the result is an order and
        // the texts stay where they are.
        std::vector<std::pair<QCollatorSortKey, int>> v;
        v.reserve(base.size());
        for (size_t i = 0; i < base.size(); ++i)
            v.emplace_back(collator.sortKey(base[i]), int(i));
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_SortByText(benchmark::State& state)
{
    const auto& rs = rules();
    auto view = rs->clone();
    for (auto _ : state) {
        state.PauseTiming();
        // The sort is cleared first, so that the timed call has a new order to set. Then one value
        // of the first row is written back unchanged, which needs the cursor moved to a row.
        view->setSort(QString());
        rs->moveFirst();
        rs->setValue(2, rs->value(2)); // a change drops the cached orders
        state.ResumeTiming();
        view->setSort(QStringLiteral("VC_ZY"));
        benchmark::DoNotOptimize(view->recordCount());
    }
}

// The list frame's selection: 10k two-field keys selected, every key of a 30-row screen asked per
// column (13 x 30), then every second key pruned walking from the back.
constexpr int kSelectedKeys = 10000;

void BM_KeyListBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::pair<int, int>> order;
        std::unordered_set<qint64> index;
        order.reserve(kSelectedKeys);
        for (int i = 0; i < kSelectedKeys; ++i) {
            order.emplace_back(i % 50 + 1, i);
            index.insert((qint64(i % 50 + 1) << 32) | i);
        }
        int hits = 0;
        // Of these 390 probes 16 hit: the key (r % 50 + 1, r * 7) exists when r * 7 and r leave
        // the same remainder by 50, which holds for r = 0, 25, ... 375. BM_KeyList asks for the
        // same keys.
        for (int r = 0; r < 30 * 13; ++r)
            hits += int(index.count((qint64(r % 50 + 1) << 32) | (r * 7)));
        // Erases the odd positions 9999, 9997, ... 1 from the set; the vector is then swept once,
        // keeping the 5,000 keys still in the set in their order.
        for (int i = int(order.size()) - 1; i >= 0; i -= 2)
            index.erase((qint64(order[i].first) << 32) | order[i].second);
        std::erase_if(order,
                      [&](const std::pair<int, int>& k) { return !index.count((qint64(k.first) << 32) | k.second); });
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(order.size());
    }
}

void BM_KeyList(benchmark::State& state)
{
    for (auto _ : state) {
        cf::TKeyList keys;
        keys.reserve(kSelectedKeys);
        for (int i = 0; i < kSelectedKeys; ++i)
            keys.add(QVariant(QVariantList{i % 50 + 1, i}));
        int hits = 0;
        for (int r = 0; r < 30 * 13; ++r)
            hits += keys.contains(QVariant(QVariantList{r % 50 + 1, r * 7}));
        // From the back, so that a removal does not shift the positions still to be visited: after
        // 9999 is gone, 9997 is still where it was.
        for (int i = keys.count() - 1; i >= 0; i -= 2)
            keys.removeAt(i);
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(keys.items().size());
    }
}

} // namespace

BENCHMARK(BM_XmlParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlToRecordset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlBytesToRecordset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlStreamToRecordset)->Unit(benchmark::kMillisecond);
// Without a unit these two report in nanoseconds; ReportRuns turns times into seconds before
// pairing them.
BENCHMARK(BM_LocateBaseline);
BENCHMARK(BM_Locate);
BENCHMARK(BM_DeleteBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteBackwardScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyListBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyList)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rulesXml(); // the generator's cost stays out of the runs
    // The names have to match the registered functions to the letter: a pair whose scenario or
    // baseline has no times is passed over without a message. The last number is the highest ratio
    // still shown as ok.
    cfbench::runAndReport({
        {"rowset XML 100k rows -> recordset vs pugixml parse", "BM_XmlToRecordset", "BM_XmlParseOnly", 3},
        {"rowset XML bytes -> recordset vs pugixml parse", "BM_XmlBytesToRecordset", "BM_XmlParseOnly", 3},
        {"rowset XML bytes read as they arrive -> recordset vs pugixml parse", "BM_XmlStreamToRecordset",
         "BM_XmlParseOnly", 3},
        {"locate two-field key vs unordered_map lookup", "BM_Locate", "BM_LocateBaseline", 5},
        {"backward scan deleting every second of 100k vs erase-remove", "BM_DeleteBackwardScan", "BM_DeleteBaseline",
         5},
        {"sort 100k by text vs collation keys + std::stable_sort", "BM_SortByText", "BM_SortBaseline", 3},
        {"10k selected keys: add, screen lookups, prune half vs vector+unordered_set", "BM_KeyList",
         "BM_KeyListBaseline", 10},
    });
    // The status is 0 even when a line says OVER; the targets here are for reading.
    return 0;
}
