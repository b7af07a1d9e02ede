// Workbook reader: cell kinds written by a real writer, date systems and formats, and refusal of
// damaged files, other formats and archives that unpack beyond the limits.
#include "QtPrinters.h"
#include <cfdata/XlsxReader.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

using cf::XlsxKind;

// Lets gtest messages print a QString as UTF-8, which the Chinese error texts need. It stands in
// the global namespace beside QString, so that argument-dependent lookup finds it from gtest's own
// templates.
static std::ostream& operator<<(std::ostream& os, const QString& s)
{
    return os << s.toStdString();
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A workbook with every kind of cell on two sheets; inline strings when constantMemory.
QString writeSample(const QTemporaryDir& dir, bool constantMemory)
{
    const QString path = dir.filePath(constantMemory ? QStringLiteral("inline.xlsx") : QStringLiteral("shared.xlsx"));
    lxw_workbook_options opt{};
    // Constant memory makes libxlsxwriter store strings in the cells instead of a shared table. It
    // also writes rows out as it goes, so the calls below must stay in ascending row order.
    opt.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    const QByteArray p = QFile::encodeName(path);
    lxw_workbook* wb = workbook_new_opt(p.constData(), &opt);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "规则");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_format* dt = workbook_add_format(wb);
    format_set_num_format(dt, "yyyy\"年\"m\"月\"d\"日\" hh:mm");
    lxw_format* money = workbook_add_format(wb);
    // [Red] holds a d that is no day code; the reader has to keep such cells as numbers.
    format_set_num_format(money, "#,##0.00;[Red]-#,##0.00");
    worksheet_write_string(ws, 0, 0, "摘要", nullptr);
    worksheet_write_string(ws, 0, 2, "天数", nullptr); // B1 left empty
    worksheet_write_string(ws, 1, 0, "结转 & <划回>", nullptr);
    worksheet_write_number(ws, 1, 1, 12, nullptr);
    worksheet_write_number(ws, 1, 2, 0.5, money);
    worksheet_write_boolean(ws, 1, 3, 1, nullptr);
    lxw_datetime d{2026, 12, 22, 0, 0, 0};
    worksheet_write_datetime(ws, 2, 0, &d, date);
    lxw_datetime d2{2027, 1, 4, 9, 30, 0};
    worksheet_write_datetime(ws, 2, 1, &d2, dt);
    // The library does not calculate formulas. The last argument is the result stored with the
    // cell, and that is what the reader is expected to return.
    worksheet_write_formula_num(ws, 2, 2, "=1+1", nullptr, 2);
    worksheet_write_formula_str(ws, 2, 3, "=\"a\"&\"b\"", nullptr, "ab");
    // Row index 9 is row 10 in the sheet. The gap after row 3 shows whether the reader keeps row
    // numbers or merely counts rows.
    worksheet_write_string(ws, 9, 0, "第十行", nullptr);
    lxw_worksheet* ws2 = workbook_add_worksheet(wb, "Sheet2");
    worksheet_write_string(ws2, 0, 0, "second", nullptr);
    // The finished file exists only after this call, so path is of no use before it. ASSERT_EQ
    // would not compile here, as it needs a function returning void.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return path;
}

// A zip archive holding the given parts (not necessarily a workbook).
QByteArray zipOf(const QList<std::pair<const char*, QByteArray>>& parts)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
    // zip_close gives up the archive's reference to buf. This extra one keeps the buffer alive for
    // reading the finished bytes, and zip_source_free below releases it.
    zip_source_keep(buf);
    for (const auto& [name, bytes] : parts) {
        // The final 0 leaves the bytes with the caller: libzip neither copies nor frees them and
        // reads them only in zip_close, so parts must stay unchanged until then.
        zip_source_t* s = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
    }
    // Closing compresses the parts and writes the archive into buf; its size and content can be
    // read only after this.
    zip_close(z);
    QByteArray out;
    zip_stat_t st;
    if (zip_source_stat(buf, &st) == 0 && zip_source_open(buf) == 0) {
        out.resize(qsizetype(st.size));
        zip_source_read(buf, out.data(), st.size);
        zip_source_close(buf);
    }
    zip_source_free(buf);
    zip_error_fini(&err);
    return out;
}

// The sheet named S carries the id rId1, which the relationships below turn into the path of the
// sheet part. The ids have to match, or the sheet can't be found.
const QByteArray kWorkbookXml = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const QByteArray kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";

// Holds only the three parts needed to reach one sheet. With no styles and no shared strings, a
// test using it also shows that the reader copes when these are absent.
QByteArray minimalWorkbook(const QByteArray& sheetXml)
{
    return zipOf({{"xl/workbook.xml", kWorkbookXml},
                  {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                  {"xl/worksheets/sheet1.xml", sheetXml}});
}

} // namespace

TEST(XlsxReader, ReadsEveryCellKindWithSharedAndInlineStrings)
{
    QTemporaryDir dir;
    for (bool inlineStrings : {false, true}) {
        SCOPED_TRACE(inlineStrings ? "inline strings" : "shared strings");
        cf::XlsxWorkbook wb;
        QString error;
        ASSERT_TRUE(cf::readXlsx(writeSample(dir, inlineStrings), wb, &error)) << error;
        ASSERT_EQ(wb.sheets.size(), 2);
        EXPECT_EQ(wb.sheets[0].name, QStringLiteral("规则"));
        EXPECT_EQ(wb.sheets[1].name, QStringLiteral("Sheet2"));
        const auto& rows = wb.sheets[0].rows;
        // Only rows with cells are listed, so rows 1, 2, 3 and 10 sit at indexes 0 to 3.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0].number, 1);
        EXPECT_EQ(rows[0].cell(0).text, QStringLiteral("摘要"));
        EXPECT_EQ(rows[0].cell(1).kind, XlsxKind::Empty);
        EXPECT_EQ(rows[0].cell(2).text, QStringLiteral("天数"));
        EXPECT_EQ(rows[0].cell(99).kind, XlsxKind::Empty);

        EXPECT_EQ(rows[1].cell(0).kind, XlsxKind::Text);
        EXPECT_EQ(rows[1].cell(0).text, QStringLiteral("结转 & <划回>"));
        EXPECT_EQ(rows[1].cell(1).kind, XlsxKind::Number);
        EXPECT_EQ(rows[1].cell(1).text, QStringLiteral("12"));
        EXPECT_EQ(rows[1].cell(2).kind, XlsxKind::Number); // a money format is no date
        EXPECT_EQ(rows[1].cell(2).text, QStringLiteral("0.5"));
        EXPECT_EQ(rows[1].cell(3).kind, XlsxKind::Boolean);
        EXPECT_EQ(rows[1].cell(3).text, QStringLiteral("TRUE"));

        EXPECT_EQ(rows[2].cell(0).kind, XlsxKind::Date);
        EXPECT_EQ(rows[2].cell(0).date, QDate(2026, 12, 22));
        EXPECT_EQ(rows[2].cell(0).text, QStringLiteral("2026-12-22"));
        EXPECT_EQ(rows[2].cell(1).kind, XlsxKind::Date);
        EXPECT_EQ(rows[2].cell(1).text, QStringLiteral("2027-01-04 09:30:00"));
        EXPECT_EQ(rows[2].cell(2).kind, XlsxKind::Number); // formula result
        EXPECT_EQ(rows[2].cell(3).kind, XlsxKind::Text);
        EXPECT_EQ(rows[2].cell(3).text, QStringLiteral("ab"));

        EXPECT_EQ(rows[3].number, 10);
        EXPECT_EQ(rows[3].cell(0).text, QStringLiteral("第十行"));
    }
}

TEST(XlsxReader, DatesFollowTheWorkbooksDateSystem)
{
    // s="1" points to the second xf of the styles, whose built-in format 14 is a date. D1 has no
    // style: its type d carries ISO text, which does not depend on the date system.
    const QByteArray sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c>"
                             "<c r=\"B1\" s=\"1\"><v>61</v></c><c r=\"C1\" s=\"1\"><v>45283.75</v></c>"
                             "<c r=\"D1\" t=\"d\"><v>2026-03-01T08:00:00</v></c><c r=\"E1\" s=\"1\"><v>60</v></c>"
                             "</row></sheetData></worksheet>";
    const QByteArray styles = "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"
                              "</styleSheet>";
    // The styles target starts with a slash and counts from the archive root, the sheet target
    // from the xl folder; both forms have to resolve.
    const QByteArray rels =
        "<Relationships>"
        "<Relationship Id=\"rId1\" Type=\"http://x/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://x/relationships/styles\" Target=\"/xl/styles.xml\"/>"
        "</Relationships>";
    // Serial 61 is 1 March 1900 because the 1900 system counts a 29 February 1900 as 60. The 1904
    // system starts with 1 January as 0, so 1 is 2 January and 61 is 2 March, 1904 being a leap
    // year. The .75 in C1 is three quarters of a day, 18:00.
    struct Case {
        bool date1904;
        QDate a1, b1;
        const char* c1;
    } cases[] = {
        {false, QDate(1900, 1, 1), QDate(1900, 3, 1), "2023-12-23 18:00:00"},
        {true, QDate(1904, 1, 2), QDate(1904, 3, 2), "2027-12-24 18:00:00"},
    };
    for (const Case& c : cases) {
        QByteArray wbXml = kWorkbookXml;
        if (c.date1904)
            wbXml.replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
        const QByteArray bytes = zipOf({{"xl/workbook.xml", wbXml},
                                        {"xl/_rels/workbook.xml.rels", rels},
                                        {"xl/styles.xml", styles},
                                        {"xl/worksheets/sheet1.xml", sheet}});
        cf::XlsxWorkbook wb;
        QString error;
        ASSERT_TRUE(cf::readXlsxData(bytes, wb, &error)) << error;
        EXPECT_EQ(wb.date1904, c.date1904);
        const auto& r = wb.sheets[0].rows[0];
        EXPECT_EQ(r.cell(0).date, c.a1);
        EXPECT_EQ(r.cell(1).date, c.b1);
        EXPECT_EQ(r.cell(2).text, QString::fromUtf8(c.c1));
        EXPECT_EQ(r.cell(3).text, QStringLiteral("2026-03-01 08:00:00"));
        // The 29 February 1900 that never was stays a number.
        EXPECT_EQ(r.cell(4).kind, c.date1904 ? XlsxKind::Date : XlsxKind::Number);
    }
}

TEST(XlsxReader, DateFormatsAreToldFromNumberFormats)
{
    // Ids below 176 come here without a code and are judged by the id alone. The others are judged
    // by their code, where quoted text and [Red] must not count: "d"0 is a number though it shows
    // a d, while the elapsed time [h]:mm counts as a date.
    struct Case {
        int id;
        const char* code;
        bool date;
    } cases[] = {
        {14, "", true},
        {22, "", true},
        {0, "", false},
        {4, "", false},
        {49, "", false},
        {176, "yyyy/mm/dd", true},
        {177, "[$-804]yyyy\"年\"m\"月\"", true},
        {178, "#,##0.00;[Red]-#,##0.00", false},
        {179, "0.00\"天数\"", false},
        {180, "[h]:mm", true},
        {181, "General", false},
        {182, "@", false},
        {183, "\"d\"0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cf::xlsxIsDateFormat(c.id, QString::fromUtf8(c.code)), c.date) << c.id << " " << c.code;
}

TEST(XlsxReader, ErrorCellsKeepTheirCode)
{
    cf::XlsxWorkbook wb;
    QString error;
    // Neither the row nor its cells carry an r attribute, so the reader has to place them by their
    // order: the first cell is column 0, the next column 1.
    ASSERT_TRUE(cf::readXlsxData(minimalWorkbook("<worksheet><sheetData><row><c t=\"e\"><v>#N/A</v></c><c "
                                                 "t=\"inlineStr\"><is><r><t>a_x000D_</t></r><r><t>b</t></r></is></c>"
                                                 "</row></sheetData></worksheet>"),
                                 wb, &error))
        << error;
    EXPECT_EQ(wb.sheets[0].rows[0].cell(0).kind, XlsxKind::Error);
    EXPECT_EQ(wb.sheets[0].rows[0].cell(0).text, QStringLiteral("#N/A"));
    // The two runs of rich text join into one string, and _x000D_ is the format's escape for a
    // carriage return.
    EXPECT_EQ(wb.sheets[0].rows[0].cell(1).text, QStringLiteral("a\rb"));
    EXPECT_EQ(cf::xlsxCellName(7, 1), QStringLiteral("B7"));
    // Rows count from 1 and columns from 0: 25 is Z and 26 is AA, so 27 is AB.
    EXPECT_EQ(cf::xlsxCellName(1, 27), QStringLiteral("AB1"));
}

TEST(XlsxReader, RefusesWhatIsNoWorkbookWithAMessage)
{
    QTemporaryDir dir;
    const QByteArray good = readAll(writeSample(dir, false));
    // The cases break different stages, from the first bytes over the archive and its parts down
    // to single cells. says is a piece of the message expected for that stage, so a refusal for
    // the wrong reason fails too. The halved archive has lost the directory that a zip keeps at
    // its end.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"empty file", QByteArray(), "不是Excel工作簿"},
        {"text file", "账套,摘要\n1,a\n", "不是Excel工作簿"},
        {"old binary workbook", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0'), ".xls"},
        {"truncated archive", good.left(good.size() / 2), "不是有效的Excel工作簿"},
        {"zip of something else", zipOf({{"readme.txt", "hello"}}), "缺少工作簿部件"},
        {"workbook part not XML", zipOf({{"xl/workbook.xml", "<workbook><sheets>"}}), "不是有效的XML"},
        {"sheet part missing",
         zipOf({{"xl/workbook.xml", kWorkbookXml}, {"xl/_rels/workbook.xml.rels", kWorkbookRels}}), "不存在"},
        {"bad cell reference",
         minimalWorkbook("<worksheet><sheetData><row r=\"1\"><c r=\"1A\"><v>1</v></c></row>"
                         "</sheetData></worksheet>"),
         "单元格位置"},
        {"shared string out of range",
         minimalWorkbook("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"
                         "</sheetData></worksheet>"),
         "共享字符串不存在"},
        {"number that is none",
         minimalWorkbook("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1x</v></c></row>"
                         "</sheetData></worksheet>"),
         "无法识别"},
        {"rows out of order",
         minimalWorkbook("<worksheet><sheetData><row r=\"2\"/><row r=\"1\"/></sheetData></worksheet>"), "行号"},
    };
    for (const Case& c : cases) {
        cf::XlsxWorkbook wb;
        QString error;
        EXPECT_FALSE(cf::readXlsxData(c.bytes, wb, &error, QStringLiteral("x.xlsx"))) << c.name;
        EXPECT_TRUE(error.startsWith(QStringLiteral("文件[x.xlsx]"))) << c.name << ": " << error;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.name << ": " << error;
        // Some cases fail only inside a sheet, after the workbook part was read; even then no
        // half-filled result may be left behind.
        EXPECT_TRUE(wb.sheets.isEmpty()) << c.name;
    }
    cf::XlsxWorkbook wb;
    QString error;
    EXPECT_FALSE(cf::readXlsx(dir.filePath(QStringLiteral("nowhere.xlsx")), wb, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法打开文件"))) << error;
}

TEST(XlsxReader, StopsUnpackingAtTheLimits)
{
    // Two megabytes of one repeated row pack into a few kilobytes.
    QByteArray sheet = "<worksheet><sheetData>";
    for (int r = 1; sheet.size() < (2 << 20); ++r)
        sheet +=
            "<row r=\"" + QByteArray::number(r) + "\"><c t=\"inlineStr\"><is><t>xxxxxxxxxxxxxxxx</t></is></c></row>";
    sheet += "</sheetData></worksheet>";
    const QByteArray bomb = minimalWorkbook(sheet);
    // The packed file has to be small, so that the part, total and cell cases test the unpacked
    // content and not the size of the file.
    ASSERT_LT(bomb.size(), 200 << 10);
    // Each lambda lowers one limit and leaves the others at their defaults, so a refusal can be
    // put down to that one.
    struct Case {
        const char* name;
        cf::XlsxLimits limits;
        const char* says;
    } cases[] = {
        {"one part",
         [] {
             cf::XlsxLimits l;
             l.maxPartBytes = 1 << 20;
             return l;
         }(),
         "解压后超过1MB"},
        {"all parts",
         [] {
             cf::XlsxLimits l;
             l.maxTotalBytes = 1 << 20;
             return l;
         }(),
         "解压后超过1MB"},
        {"cells",
         [] {
             cf::XlsxLimits l;
             l.maxCells = 1000;
             return l;
         }(),
         "单元格超过1000个"},
        {"file",
         [] {
             cf::XlsxLimits l;
             l.maxFileBytes = 1000;
             return l;
         }(),
         "超过1KB"},
    };
    for (const Case& c : cases) {
        cf::XlsxWorkbook wb;
        QString error;
        EXPECT_FALSE(cf::readXlsxData(bomb, wb, &error, {}, c.limits)) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.name << ": " << error;
    }
    cf::XlsxWorkbook wb;
    QString error;
    // The same bytes pass under the default limits, which proves that the refusals above came from
    // the lowered ones.
    EXPECT_TRUE(cf::readXlsxData(bomb, wb, &error)) << error;
}

// Damaged copies of a real workbook: every one is read or refused with a message, none crashes.
TEST(XlsxReader, DamagedCopiesAreReadOrRefusedNeverCrash)
{
    QTemporaryDir dir;
    const QByteArray good = readAll(writeSample(dir, false));
    const QByteArray inlined = readAll(writeSample(dir, true));
    // The loop below picks random positions in the bytes, so an empty sample would leave it
    // indexing into nothing.
    ASSERT_FALSE(good.isEmpty());
    QRandomGenerator rng(17);
    int refused = 0;
    for (int i = 0; i < 1500; ++i) {
        // The source changes with i % 2 and the damage with i % 3, so six turns cover each pair
        // once and 1500 turns give 250 of each.
        QByteArray b = (i % 2 ? good : inlined);
        switch (i % 3) {
        case 0: // flip a few bytes
            for (int k = 0, n = 1 + int(rng.bounded(8)); k < n; ++k)
                b[int(rng.bounded(quint32(b.size())))] = char(rng.bounded(256));
            break;
        case 1: // cut
            b.truncate(int(rng.bounded(quint32(b.size()))));
            break;
        default: // overwrite a run with zeros
        {
            const int at = int(rng.bounded(quint32(b.size())));
            for (int k = at; k < qMin(b.size(), at + 64); ++k)
                b[k] = '\0';
        }
        }
        cf::XlsxWorkbook wb;
        QString error;
        if (!cf::readXlsxData(b, wb, &error)) {
            ++refused;
            EXPECT_FALSE(error.isEmpty());
        }
    }
    // Guards against a loop that proves nothing because the reader accepted each copy.
    EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------- old binary workbooks (.xls)

namespace {

QString fixture(const char* name)
{
    // CF_SOURCE_DIR, when set at run time, wins over the path compiled in, so the tests can also
    // run where the sources lie elsewhere than at build time.
    return qEnvironmentVariable("CF_SOURCE_DIR", QStringLiteral(CF_TEST_SOURCE_DIR)) +
           QStringLiteral("/tests/fixtures/") + QString::fromUtf8(name);
}

// Every sheet, row and cell of two workbooks alike: names, row numbers, kinds, texts, numbers.
void expectSameCells(const cf::XlsxWorkbook& a, const cf::XlsxWorkbook& b, const char* what)
{
    // The loops index both workbooks by the sizes of a, so unequal sizes have to stop here. A
    // failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(a.sheets.size(), b.sheets.size()) << what;
    EXPECT_EQ(a.date1904, b.date1904) << what;
    for (qsizetype s = 0; s < a.sheets.size(); ++s) {
        const cf::XlsxSheet& sa = a.sheets[s];
        const cf::XlsxSheet& sb = b.sheets[s];
        EXPECT_EQ(sa.name, sb.name) << what;
        ASSERT_EQ(sa.rows.size(), sb.rows.size()) << what << " " << sa.name;
        for (qsizetype r = 0; r < sa.rows.size(); ++r) {
            EXPECT_EQ(sa.rows[r].number, sb.rows[r].number) << what;
            // Rows may end at different columns; going to the longer one compares a missing cell
            // as empty instead of skipping it.
            const int n = int(qMax(sa.rows[r].cells.size(), sb.rows[r].cells.size()));
            for (int c = 0; c < n; ++c) {
                const cf::XlsxCell& x = sa.rows[r].cell(c);
                const cf::XlsxCell& y = sb.rows[r].cell(c);
                const QString where = sa.name + QLatin1Char('!') + cf::xlsxCellName(sa.rows[r].number, c);
                if (x.isBlank() && y.isBlank())
                    continue; // an empty text cell may be no cell in another writer's file
                EXPECT_EQ(int(x.kind), int(y.kind)) << what << " " << where;
                EXPECT_EQ(x.text, y.text) << what << " " << where;
                // One format stores numbers as decimal text, the other in binary, so the last
                // digits may differ.
                EXPECT_NEAR(x.number, y.number, 1e-9) << what << " " << where;
            }
        }
    }
}

} // namespace

// The fixture pair was written by LibreOffice Calc: the .xlsx, and the same saved as "Excel 97".
TEST(XlsxReader, OldBinaryWorkbookReadsLikeItsXlsx)
{
    cf::XlsxWorkbook xlsx, xls;
    QString error;
    ASSERT_TRUE(cf::readXlsx(fixture("rules_old.xlsx"), xlsx, &error)) << error;
    ASSERT_TRUE(cf::readXlsx(fixture("rules_old.xls"), xls, &error)) << error;
    expectSameCells(xlsx, xls, "fixture");
    // The kinds the import relies on, read from the old format.
    ASSERT_EQ(xls.sheets.size(), 2);
    // value(1) gives a default row when the second row is missing, so the checks below fail
    // instead of reading out of range. The const reference keeps the returned copy alive.
    const cf::XlsxRow& kinds = xls.sheets[1].rows.value(1);
    EXPECT_EQ(kinds.cell(0).text, QStringLiteral("深交所清算款"));
    EXPECT_EQ(int(kinds.cell(1).kind), int(XlsxKind::Number));
    EXPECT_EQ(kinds.cell(1).text, QStringLiteral("42"));
    EXPECT_EQ(kinds.cell(2).text, QStringLiteral("0.5"));
    EXPECT_EQ(int(kinds.cell(3).kind), int(XlsxKind::Date));
    EXPECT_EQ(kinds.cell(3).text, QStringLiteral("2026-12-31"));
    EXPECT_EQ(kinds.cell(4).text, QStringLiteral("2026-12-31 09:30:05"));
    EXPECT_EQ(kinds.cell(5).text, QStringLiteral("-7.25"));
    // The name does not decide the format: an .xls named .xlsx still reads.
    cf::XlsxWorkbook renamed;
    ASSERT_TRUE(cf::readXlsxData(readAll(fixture("rules_old.xls")), renamed, &error, QStringLiteral("x.xlsx")))
        << error;
    expectSameCells(xlsx, renamed, "renamed");

    // Where LibreOffice is installed, the .xls is written afresh by it in the test.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Without LibreOffice the comparison with a fresh file is left out, and the test still counts
    // as passed if the checks above held.
    if (soffice.isEmpty())
        return;
    QTemporaryDir dir;
    QProcess p;
    // A profile of its own inside the temporary directory keeps this run apart from a LibreOffice
    // the user already has open.
    p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                      QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("xls"),
                      QStringLiteral("--outdir"), dir.path(), fixture("rules_old.xlsx")});
    // False after 60 seconds or when the program did not start. The exit code is not looked at; a
    // failed conversion shows up when the .xls can't be read.
    ASSERT_TRUE(p.waitForFinished(60000));
    cf::XlsxWorkbook fresh;
    ASSERT_TRUE(cf::readXlsx(dir.filePath(QStringLiteral("rules_old.xls")), fresh, &error)) << error;
    expectSameCells(xlsx, fresh, "written now");
}

TEST(XlsxReader, DamagedOldWorkbooksAreRefusedWithTheMessagesOfTheNewOnes)
{
    const QByteArray good = readAll(fixture("rules_old.xls"));
    ASSERT_FALSE(good.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"header only", good.left(512), "不是有效的Excel工作簿(.xls)"},
        {"cut in half", good.left(good.size() / 2), "Excel工作簿"},
        {"too large", good, "超过"},
    };
    for (const auto& c : cases) {
        cf::XlsxWorkbook wb;
        QString error;
        cf::XlsxLimits limits;
        // The limit is lowered by the name of the case, so the text here and in the table have to
        // stay alike. Otherwise the undamaged file would be read under the defaults and
        // EXPECT_FALSE would fail.
        if (QByteArray(c.name) == "too large")
            limits.maxFileBytes = 1024;
        EXPECT_FALSE(cf::readXlsxData(c.bytes, wb, &error, QStringLiteral("old.xls"), limits)) << c.name;
        EXPECT_TRUE(error.startsWith(QStringLiteral("文件[old.xls]"))) << c.name << ": " << error;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.name << ": " << error;
        EXPECT_TRUE(wb.sheets.isEmpty()) << c.name;
    }
    // The cell limit holds for the old format too.
    cf::XlsxWorkbook wb;
    QString error;
    cf::XlsxLimits limits;
    limits.maxCells = 10;
    EXPECT_FALSE(cf::readXlsxData(good, wb, &error, QStringLiteral("old.xls"), limits));
    EXPECT_TRUE(error.contains(QStringLiteral("单元格超过10个"))) << error;
}
