// Fuzz target for the rowset reader and the filter and sort parsers. Built for libFuzzer where the
// compiler offers it; otherwise main() replays a corpus directory and then runs seeded mutations of
// it, so the sanitizer builds exercise the same code on every test run.
#include "recordset.h"
#include "rowsetxml.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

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

void runOne(const QByteArray& bytes)
{
    QString error;
    if (TRecordsetPtr rs = RowsetXml::readBytes(bytes, &error)) {
        const QString again = RowsetXml::write(*rs);
        if (!RowsetXml::read(again, &error)) {
            std::fprintf(stderr, "written rowset does not read back: %s\n", error.toUtf8().constData());
            std::abort();
        }
        if (rs->fieldCount() > 0) {
            rs->setSort(rs->fields().first().name + QStringLiteral(" DESC"));
            rs->locate(rs->fields().first().name, QStringLiteral("1"), true);
            rs->moveLast();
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

#ifndef CF_LIBFUZZER
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-dir [mutations]\n", argv[0]);
        return 2;
    }
    const int mutations = argc > 2 ? std::atoi(argv[2]) : 2000;
    QList<QByteArray> seeds;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            seeds << f.readAll();
    }
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "no corpus in %s\n", argv[1]);
        return 2;
    }
    for (const QByteArray& s : seeds)
        runOne(s);
    // Seeded, so a failure repeats: flips, inserted markup characters, cuts and duplicated chunks.
    std::mt19937 rng(20240229);
    const char specials[] = "<>&'\"=/:()%*#[]; \n\x01\xff\xe4";
    for (int i = 0; i < mutations; ++i) {
        QByteArray b = seeds[static_cast<qsizetype>(rng() % seeds.size())];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !b.isEmpty(); ++e) {
            const qsizetype at = static_cast<qsizetype>(rng() % static_cast<quint32>(b.size()));
            switch (rng() % 4) {
            case 0:
                b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                b.insert(at, specials[rng() % (sizeof specials - 1)]);
                break;
            case 2:
                b.truncate(at);
                break;
            default:
                b.insert(at, b.mid(at, static_cast<qsizetype>(rng() % 64)));
                break;
            }
        }
        runOne(b);
    }
    std::printf("%lld inputs, no failure\n", static_cast<long long>(seeds.size() + mutations));
    return 0;
}
#endif
