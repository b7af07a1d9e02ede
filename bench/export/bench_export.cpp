// The Excel export of 100k (and 1M) rules through the export action, beside a plain loop of
// libxlsxwriter writing the same cells (same strings, numbers, formats, widths and sheet setup)
// from texts made beforehand; the ratios of medians are printed at the end.
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/RepActions.h>

#include "BenchRatios.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kBooks = 2000; // account sets in the pick list of the first column

const char* const kFields[] = {"L_ZTBH",    "VC_ZY",  "L_KMMS",   "VC_DYKMMC", "VC_JFKMMC", "VC_DFKMMC",
                               "VC_YEZFBZ", "L_RQLX", "VC_JYRLX", "L_TS",      "VC_JZZQ",   "VC_LLR"};

TRecordsetPtr makeRows(int n)
{
    QList<TFieldDef> defs;
    for (const char* f : kFields) {
        const QString name = QString::fromLatin1(f);
        const bool integer = name.startsWith(QLatin1String("L_"));
        defs.append(TFieldDef{name, integer ? TFieldType::Integer : TFieldType::WideString, integer ? 0 : 60});
    }
    TRecordsetPtr rs = TRecordset::create(defs);
    rs->reserve(n);
    const QString zy[] = {QStringLiteral("日终清算款结转"), QStringLiteral("月末结转"), QStringLiteral("T+1 交收")};
    QStringList subjects;
    for (int i = 0; i < 97; ++i)
        subjects << QStringLiteral("1021%1 结算备付金-上海%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
    for (int i = 0; i < n; ++i)
        rs->appendRow({i % kBooks + 1, zy[i % 3], i % 3 + 1, subjects[i % 97], subjects[(i + 5) % 97],
                       subjects[(i + 11) % 97], QStringLiteral("1"), i % 2, QStringLiteral("1"), i % 10,
                       QStringLiteral("D"), QStringLiteral("admin")});
    return rs;
}

struct Sheet {
    QWidget host;
    TDBGridEh* grid;
    TADODataSet ds;
    explicit Sheet(int rows)
    {
        grid = new TDBGridEh(&host);
        for (const char* f : kFields)
            grid->columns().add(QString::fromLatin1(f))->setTitleCaption(QString::fromLatin1(f));
        auto pick = [this](const char* field, const QStringList& keys, const QStringList& picks) {
            TColumnEh* c = grid->findColumn(QString::fromLatin1(field));
            c->setKeyList(keys);
            c->setPickList(picks);
        };
        QStringList books, names;
        for (int i = 1; i <= kBooks; ++i) {
            books << QString::number(i);
            names << QStringLiteral("%1 华夏成长证券投资基金%1").arg(i);
        }
        pick("L_ZTBH", books, names);
        pick("L_KMMS", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
             {QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"),
              QStringLiteral("非底级科目模式-按券商科目对应自动结转")});
        pick("L_RQLX", {QStringLiteral("0"), QStringLiteral("1")},
             {QStringLiteral("交易日"), QStringLiteral("自然日")});
        pick("VC_JYRLX", {QStringLiteral("1"), QStringLiteral("2")},
             {QStringLiteral("上交所"), QStringLiteral("深交所")});
        pick("VC_JZZQ", {QStringLiteral("D"), QStringLiteral("M")}, {QStringLiteral("每日"), QStringLiteral("每月")});
        pick("VC_LLR", {QStringLiteral("admin")}, {QStringLiteral("系统管理员")});
        for (const char* f : {"L_KMMS", "VC_YEZFBZ", "L_RQLX", "VC_JZZQ"})
            grid->findColumn(QString::fromLatin1(f))->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        grid->findColumn(QStringLiteral("L_TS"))->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ds.setRecordset(makeRows(rows));
        grid->setDataSet(&ds);
    }
};

Sheet& sheet(int rows)
{
    static Sheet* small = nullptr;
    static Sheet* large = nullptr;
    Sheet*& s = rows > 100000 ? large : small;
    if (!s)
        s = new Sheet(rows);
    return *s;
}

QTemporaryDir& outDir()
{
    static QTemporaryDir d;
    return d;
}

// Scenario: the export action over the grid, file name to closed workbook.
void exportAction(benchmark::State& st, int rows)
{
    Sheet& s = sheet(rows);
    TRepExportExcel ex;
    ex.setSource(s.grid);
    ex.setTitle(QStringLiteral("清算款结转"));
    ex.setExportTitle(true);
    const QString file = outDir().filePath(QStringLiteral("action.xlsx"));
    for (auto _ : st)
        if (!ex.exportToFile(file))
            st.SkipWithError(qUtf8Printable(ex.lastError()));
    st.counters["bytes"] = double(QFileInfo(file).size());
}

// Baseline: the same cells from texts made beforehand (the captions each cell shows, as UTF-8).
struct Plain {
    std::vector<std::vector<std::string>> texts; // per column, per row; empty for the number column
    std::vector<std::vector<double>> numbers;
    std::vector<int> widths;
    std::vector<uint8_t> aligns;
};

const Plain& plainCells(int rows)
{
    static Plain* small = nullptr;
    static Plain* large = nullptr;
    Plain*& p = rows > 100000 ? large : small;
    if (p)
        return *p;
    p = new Plain;
    Sheet& s = sheet(rows);
    const int cols = int(std::size(kFields));
    p->texts.resize(cols);
    p->numbers.resize(cols);
    for (int c = 0; c < cols; ++c) {
        TColumnEh* col = s.grid->columns().at(c);
        const bool number = QLatin1String(kFields[c]) == QLatin1String("L_TS");
        for (int r = 1; r <= rows; ++r) {
            const QVariant v = s.ds.fieldValueAt(r, col->fieldIndex());
            if (number)
                p->numbers[c].push_back(v.toDouble());
            else
                p->texts[c].push_back(col->captionOf(v).toStdString());
        }
        p->widths.push_back(30);
        const Qt::Alignment a = col->alignment();
        p->aligns.push_back(a & Qt::AlignRight     ? LXW_ALIGN_RIGHT
                            : a & Qt::AlignHCenter ? LXW_ALIGN_CENTER
                                                   : LXW_ALIGN_LEFT);
    }
    return *p;
}

void plainLoop(benchmark::State& st, int rows)
{
    const Plain& p = plainCells(rows);
    const QByteArray file = QFile::encodeName(outDir().filePath(QStringLiteral("plain.xlsx")));
    const int cols = int(p.texts.size());
    for (auto _ : st) {
        lxw_workbook_options opt{};
        opt.constant_memory = LXW_TRUE;
        lxw_workbook* wb = workbook_new_opt(file.constData(), &opt);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "清算款结转");
        lxw_format* title = workbook_add_format(wb);
        format_set_bold(title);
        format_set_font_size(title, 14);
        format_set_align(title, LXW_ALIGN_CENTER);
        // One format per look, as a careful writer makes them.
        lxw_format* byAlign[LXW_ALIGN_VERTICAL_CENTER] = {};
        std::vector<lxw_format*> fmt;
        for (int c = 0; c < cols; ++c) {
            lxw_format*& f = byAlign[p.aligns[c]];
            if (!f) {
                f = workbook_add_format(wb);
                format_set_border(f, LXW_BORDER_THIN);
                format_set_align(f, p.aligns[c]);
            }
            fmt.push_back(f);
        }
        lxw_format* head = workbook_add_format(wb);
        format_set_bold(head);
        format_set_border(head, LXW_BORDER_THIN);
        format_set_bg_color(head, 0xE8E8E8);
        worksheet_merge_range(ws, 0, 0, 0, lxw_col_t(cols - 1), "清算款结转", title);
        worksheet_set_row(ws, 0, 24, nullptr);
        for (int c = 0; c < cols; ++c)
            worksheet_write_string(ws, 1, lxw_col_t(c), kFields[c], head);
        worksheet_freeze_panes(ws, 2, 0);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (p.texts[c].empty())
                    worksheet_write_number(ws, lxw_row_t(r + 2), lxw_col_t(c), p.numbers[c][r], fmt[c]);
                else
                    worksheet_write_string(ws, lxw_row_t(r + 2), lxw_col_t(c), p.texts[c][r].c_str(), fmt[c]);
            }
        for (int c = 0; c < cols; ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), p.widths[c], nullptr);
        worksheet_autofilter(ws, 1, 0, lxw_row_t(rows + 1), lxw_col_t(cols - 1));
        worksheet_set_landscape(ws);
        worksheet_set_paper(ws, 9);
        worksheet_fit_to_pages(ws, 1, 0);
        worksheet_repeat_rows(ws, 0, 1);
        if (workbook_close(wb) != LXW_NO_ERROR)
            st.SkipWithError("workbook_close");
    }
}

void BM_Export100k(benchmark::State& st)
{
    exportAction(st, 100000);
}
void BM_Plain100k(benchmark::State& st)
{
    plainLoop(st, 100000);
}
void BM_Export1M(benchmark::State& st)
{
    exportAction(st, 1000000);
}
void BM_Plain1M(benchmark::State& st)
{
    plainLoop(st, 1000000);
}
BENCHMARK(BM_Plain100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Plain1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Export1M)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int over = cfbench::runAndReport({
        {"export 100k rules / libxlsxwriter writing the same cells", "BM_Export100k", "BM_Plain100k", 1.5},
        {"export 1M rules / libxlsxwriter writing the same cells", "BM_Export1M", "BM_Plain1M", 1.5},
    });
    return over > 0 ? 1 : 0;
}
