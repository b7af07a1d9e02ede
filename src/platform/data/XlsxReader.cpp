/*
 * Reads an Excel workbook held in memory into rows of typed cells, each with a display text.
 * readXlsx loads a file and passes it to readXlsxData, where readWorkbook picks the reader by the
 * leading bytes: XlsReader for the old binary format, otherwise Archive and SheetReader for zipped
 * XML. In the XML case the relationships lead to the parts, and styles and shared strings must be
 * read before the sheets, whose cells refer to them by index. Limits on bytes, sheets and cells
 * are checked while reading. Failures are thrown as ReadFailure and become a false result with a
 * message and an emptied workbook.
 */
#include <cfdata/XlsxReader.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTemporaryFile>
#include <cmath>
#include <cstring>
#include <freexl.h>
#include <memory>
#include <pugixml.hpp>
#include <zip.h>

namespace cf {

namespace {

// Thrown inside the reader only; readXlsxData turns it into the message.
struct ReadFailure {
    QString text;
};

// The text is the end of a sentence: readXlsxData puts the subject in front, such as 文件[a.xlsx],
// so a new message should read on from there.
[[noreturn]] void fail(const QString& text)
{
    throw ReadFailure{text};
}

QString megabytes(qint64 bytes)
{
    // Below one megabyte the size is rounded up to whole KB, so that 1 byte shows as 1KB and not
    // as 0KB; 1536 bytes show as 2KB.
    if (bytes < (1 << 20))
        return QString::number((bytes + 1023) / 1024) + QStringLiteral("KB");
    return QString::number(double(bytes) / (1 << 20), 'f', 0) + QStringLiteral("MB");
}

// One open archive over bytes the caller keeps alive; every part read is bounded.
class Archive {
public:
    Archive(const QByteArray& bytes, const XlsxLimits& limits) : m_limits(limits)
    {
        zip_error_t err;
        zip_error_init(&err);
        // The 0 tells libzip not to free the buffer; it reads straight from the caller's bytes,
        // which must therefore outlive this object.
        zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &err);
        if (src)
            m_zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!m_zip) {
            // A failed open leaves the source with the caller, and the destructor does not run for
            // a constructor that throws, so it is freed here. After a successful open the archive
            // owns it.
            if (src)
                zip_source_free(src);
            // Copied into a QString before zip_error_fini releases the error's own text.
            const QString why = QString::fromUtf8(zip_error_strerror(&err));
            zip_error_fini(&err);
            fail(QStringLiteral("不是有效的Excel工作簿(.xlsx)文件（%1）").arg(why));
        }
        zip_error_fini(&err);
    }
    ~Archive()
    {
        // Closes without writing anything back and frees the source along with the archive.
        if (m_zip)
            zip_discard(m_zip);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool has(const QString& name) const { return locate(name) >= 0; }

    // The part's bytes; empty optional when it is not in the archive.
    bool read(const QString& name, QByteArray& out)
    {
        const zip_int64_t index = locate(name);
        if (index < 0)
            return false;
        zip_file_t* f = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
        if (!f)
            fail(QStringLiteral("工作簿中的[%1]无法解压（%2）").arg(name, QString::fromUtf8(zip_strerror(m_zip))));
        // Closes the entry on every way out, also when one of the fail calls below throws.
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
        out.clear();
        char buf[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(f, buf, sizeof buf);
            if (n < 0)
                fail(QStringLiteral("工作簿中的[%1]已损坏（%2）").arg(name, QString::fromUtf8(zip_file_strerror(f))));
            if (n == 0)
                break;
            // The declared size may lie: count what really comes out.
            if (out.size() + n > m_limits.maxPartBytes)
                fail(
                    QStringLiteral("工作簿中的[%1]解压后超过%2，拒绝读取").arg(name, megabytes(m_limits.maxPartBytes)));
            // Runs on over all parts read from this archive, so many parts that each keep within
            // maxPartBytes still cannot add up beyond maxTotalBytes. Both limits are tested before
            // the block is appended.
            m_total += n;
            if (m_total > m_limits.maxTotalBytes)
                fail(QStringLiteral("工作簿解压后超过%1，拒绝读取").arg(megabytes(m_limits.maxTotalBytes)));
            out.append(buf, qsizetype(n));
        }
        return true;
    }

private:
    zip_int64_t locate(const QString& name) const
    {
        const QByteArray n = name.toUtf8();
        // The exact spelling wins; the search that ignores case is only a fallback for writers
        // whose relationships and entry names differ in case.
        zip_int64_t i = zip_name_locate(m_zip, n.constData(), ZIP_FL_ENC_GUESS);
        if (i < 0)
            i = zip_name_locate(m_zip, n.constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
        return i;
    }

    zip_t* m_zip = nullptr;
    XlsxLimits m_limits;
    qint64 m_total = 0;
};

void parseXml(const QByteArray& bytes, const QString& part, pugi::xml_document& doc)
{
    // parse_ws_pcdata_single keeps text that is nothing but white space when it is the only
    // content of an element; without it a string item holding a single blank would come out empty.
    // load_buffer works on a copy, so the document does not depend on bytes afterwards.
    const pugi::xml_parse_result r =
        doc.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!r)
        fail(QStringLiteral("工作簿中的[%1]不是有效的XML（%2，位置%3）")
                 .arg(part, QString::fromUtf8(r.description()))
                 .arg(qint64(r.offset)));
}

// Element names compared without their namespace prefix (writers differ: "x:row", "row").
const char* localName(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}
bool is(const pugi::xml_node& n, const char* local)
{
    return std::strcmp(localName(n.name()), local) == 0;
}
pugi::xml_node child(const pugi::xml_node& n, const char* local)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && is(c, local))
            return c;
    }
    // A null node, on which pugixml's calls are harmless: no children, no attributes, empty text.
    // Callers chain on it without testing, as in child(root, "numFmts").children().
    return {};
}
pugi::xml_attribute attr(const pugi::xml_node& n, const char* local)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(localName(a.name()), local) == 0)
            return a;
    }
    return {};
}
QString utf8(const char* s)
{
    return QString::fromUtf8(s);
}

// Relationship targets are relative to the part's folder, or absolute from the archive's root.
QString resolve(const QString& baseDir, const QString& target)
{
    QString t = target;
    if (t.startsWith(QLatin1Char('/')))
        return t.mid(1);
    // With the folder "xl", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and
    // "../docs/a.xml" becomes "docs/a.xml". A ".." at the root is ignored, so the result never
    // climbs above the archive.
    QStringList parts = baseDir.isEmpty() ? QStringList() : baseDir.split(QLatin1Char('/'));
    for (const QString& p : t.split(QLatin1Char('/'))) {
        if (p == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (p != QLatin1String(".") && !p.isEmpty()) {
            parts.append(p);
        }
    }
    return parts.join(QLatin1Char('/'));
}
QString folderOf(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}
QString relsOf(const QString& part)
{
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name, standing for the
    // package itself, gives "_rels/.rels".
    const QString dir = folderOf(part);
    const QString file = part.mid(dir.isEmpty() ? 0 : dir.size() + 1);
    return (dir.isEmpty() ? QString() : dir + QLatin1Char('/')) + QStringLiteral("_rels/") + file +
           QStringLiteral(".rels");
}

// Id → target part of a relationships part (empty when absent).
QHash<QString, std::pair<QString, QString>> readRels(Archive& zip, const QString& part)
{
    // Each value is the pair of relationship type and resolved target path, in that order.
    QHash<QString, std::pair<QString, QString>> out;
    QByteArray bytes;
    const QString rels = relsOf(part);
    if (!zip.read(rels, bytes))
        return out;
    pugi::xml_document doc;
    parseXml(bytes, rels, doc);
    for (pugi::xml_node r : doc.document_element().children()) {
        if (r.type() != pugi::node_element || !is(r, "Relationship"))
            continue;
        // An external target is an address outside the archive and must not be resolved as a part
        // name.
        if (utf8(attr(r, "TargetMode").value()) == QLatin1String("External"))
            continue;
        out.insert(utf8(attr(r, "Id").value()),
                   {utf8(attr(r, "Type").value()), resolve(folderOf(part), utf8(attr(r, "Target").value()))});
    }
    return out;
}

// Text of a shared or inline string item: its <t>, or its runs' <t>s; phonetic runs left out.
QString itemText(const pugi::xml_node& si)
{
    QString out;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (is(c, "t"))
            out += utf8(c.text().get());
        else if (is(c, "r"))
            out += utf8(child(c, "t").text().get());
    }
    // _x000D_ and the like: characters XML cannot carry as they are.
    if (out.contains(QLatin1String("_x"))) {
        QString decoded;
        // Each escape is seven characters, an underscore, x, four hex digits and an underscore,
        // and becomes one UTF-16 unit. The output is not scanned again, so "_x005F_x000D_" gives
        // the literal text "_x000D_": the first seven characters become "_", and the rest is
        // copied as it stands.
        for (int i = 0; i < out.size(); ++i) {
            if (out[i] == QLatin1Char('_') && i + 6 < out.size() && out[i + 1] == QLatin1Char('x') &&
                out[i + 6] == QLatin1Char('_')) {
                bool ok = false;
                const uint code = QStringView(out).mid(i + 2, 4).toUInt(&ok, 16);
                if (ok) {
                    decoded += QChar(char16_t(code));
                    // Together with the loop's own step this passes all seven characters.
                    i += 6;
                    continue;
                }
            }
            decoded += out[i];
        }
        out = decoded;
    }
    return out;
}

// "AB12" → column 27 (from 0) and row 12; false for anything else.
bool parseRef(const char* ref, int& column, int& row)
{
    // Letters count in base 26 with digits 1 to 26: "AB" is 1 * 26 + 2 = 28, returned as 27. At
    // most three letters and seven digits are taken, which keeps both numbers far from overflow
    // before the range test.
    int col = 0, letters = 0;
    const char* p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p) {
        col = col * 26 + (*p - 'A' + 1);
        if (++letters > 3)
            return false;
    }
    qint64 r = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        r = r * 10 + (*p - '0');
        if (++digits > 7)
            return false;
    }
    // The sheet's bounds: 16384 columns, the last being "XFD", and 1048576 rows. Anything after
    // the digits, as in "A1:B2", is refused too, and column and row are left untouched.
    if (*p || letters == 0 || digits == 0 || col > 16384 || r < 1 || r > 1048576)
        return false;
    column = col - 1;
    row = int(r);
    return true;
}

QString numberText(double v)
{
    // Whole numbers are written out in full, so 1200000 does not turn into an exponent form. From
    // 1e15 on, and for fractions, 15 significant digits are used, which hides binary noise: 0.1 +
    // 0.2 shows as 0.3.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

// Serial number → date and time in the workbook's date system; false when out of range.
bool serialToDate(double serial, bool date1904, QDate& date, QTime& time)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) // up to 9999-12-31
        return false;
    double days = std::floor(serial);
    // The fraction is the part of the day: 45000.5 gives 43200000 ms, noon on 2023-03-15.
    qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    // Rounding can reach a full day, as for 1.9999999999; QTime has no 24:00, so the excess is
    // carried into the date.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(qint64(days));
    } else {
        // The 1900 system counts a 29 February 1900 that never was (serial 60).
        if (days == 60)
            return false;
        // Two base days step over the invented day: serial 59 counts from 1899-12-31 to
        // 1900-02-28, and serial 61 counts from 1899-12-30 to 1900-03-01.
        date = days < 60 ? QDate(1899, 12, 31).addDays(qint64(days)) : QDate(1899, 12, 30).addDays(qint64(days));
    }
    time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return date.isValid();
}

QString dateText(const QDate& d, const QTime& t)
{
    const QString ds = d.toString(QStringLiteral("yyyy-MM-dd"));
    // Midnight counts as no time at all, so a date with the time 00:00:00 shows the date alone.
    return t == QTime(0, 0) ? ds : ds + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss"));
}

struct Styles {
    QList<bool> xfIsDate; // by cell style index
};

Styles readStyles(Archive& zip, const QString& part)
{
    Styles s;
    QByteArray bytes;
    if (part.isEmpty() || !zip.read(part, bytes))
        return s;
    pugi::xml_document doc;
    parseXml(bytes, part, doc);
    const pugi::xml_node root = doc.document_element();
    // Formats defined by the workbook, by id. Ids that are built in need not appear here; for them
    // custom.value gives an empty code, and xlsxIsDateFormat decides by the number.
    QHash<int, QString> custom;
    for (pugi::xml_node f : child(root, "numFmts").children()) {
        if (f.type() == pugi::node_element && is(f, "numFmt"))
            custom.insert(attr(f, "numFmtId").as_int(), utf8(attr(f, "formatCode").value()));
    }
    for (pugi::xml_node xf : child(root, "cellXfs").children()) {
        if (xf.type() != pugi::node_element || !is(xf, "xf"))
            continue;
        const int id = attr(xf, "numFmtId").as_int();
        // One entry for each xf, in document order, because a cell's s attribute is an index into
        // this list.
        s.xfIsDate.append(xlsxIsDateFormat(id, custom.value(id)));
    }
    return s;
}

QStringList readSharedStrings(Archive& zip, const QString& part)
{
    QStringList out;
    QByteArray bytes;
    if (part.isEmpty() || !zip.read(part, bytes))
        return out;
    pugi::xml_document doc;
    parseXml(bytes, part, doc);
    for (pugi::xml_node si : doc.document_element().children()) {
        // Appended even when the text is empty; dropping an item would shift the index of every
        // later string.
        if (si.type() == pugi::node_element && is(si, "si"))
            out.append(itemText(si));
    }
    return out;
}

// Turns the XML of one sheet into rows. The references must stay valid as long as the reader does;
// cells is shared by all sheets, so the cell limit holds for the workbook as a whole, and being a
// reference it can be advanced from the const read.
struct SheetReader {
    const QStringList& shared;
    const Styles& styles;
    bool date1904;
    const XlsxLimits& limits;
    qint64& cells;

    XlsxCell cellOf(const pugi::xml_node& c, const QString& where) const
    {
        XlsxCell out;
        const QString t = utf8(attr(c, "t").value());
        const pugi::xml_node v = child(c, "v");
        const char* raw = v.text().get();
        // The whole text must be a finite number; "12abc" or an empty text ends the reading
        // instead of passing as 12 or 0.
        auto number = [&](const char* s) {
            char* end = nullptr;
            const double d = std::strtod(s, &end);
            if (end == s || *end || !std::isfinite(d))
                fail(QStringLiteral("单元格%1的数值“%2”无法识别").arg(where, utf8(s).left(40)));
            return d;
        };
        if (t == QLatin1String("s")) {
            if (!v)
                return out;
            const double idx = number(raw);
            // The index is parsed as a double, so a fraction such as 1.5 must be refused along
            // with values outside the list.
            if (idx < 0 || idx >= shared.size() || idx != std::floor(idx))
                fail(QStringLiteral("单元格%1引用的共享字符串不存在").arg(where));
            out.kind = XlsxKind::Text;
            out.text = shared.at(int(idx));
        } else if (t == QLatin1String("inlineStr")) {
            out.kind = XlsxKind::Text;
            out.text = itemText(child(c, "is"));
        } else if (t == QLatin1String("str")) {
            out.kind = XlsxKind::Text;
            out.text = utf8(raw);
        } else if (t == QLatin1String("b")) {
            if (!v)
                return out;
            out.kind = XlsxKind::Boolean;
            out.number = number(raw) != 0 ? 1 : 0;
            out.text = out.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (t == QLatin1String("e")) {
            out.kind = XlsxKind::Error;
            out.text = utf8(raw);
        } else if (t == QLatin1String("d")) {
            // ISO 8601 text.
            const QString iso = utf8(raw).trimmed();
            if (iso.isEmpty())
                return out;
            QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
            // A text that does not parse as date and time is tried once more as a bare date, at
            // midnight.
            if (!dt.isValid())
                dt = QDateTime(QDate::fromString(iso, Qt::ISODate), QTime(0, 0));
            if (!dt.isValid())
                fail(QStringLiteral("单元格%1的日期“%2”无法识别").arg(where, iso.left(40)));
            out.kind = XlsxKind::Date;
            out.date = dt.date();
            out.time = dt.time();
            out.text = dateText(out.date, out.time);
        } else if (t.isEmpty() || t == QLatin1String("n")) {
            // A cell without a value usually exists for its formatting only and stays empty, not
            // zero.
            if (!v || !*raw)
                return out;
            out.number = number(raw);
            const int s = attr(c, "s").as_int(0);
            // A style index outside the list counts as no date style. A date-styled number that
            // serialToDate refuses, such as 60 in the 1900 system, is kept as a plain number
            // rather than failing the workbook.
            if (s >= 0 && s < styles.xfIsDate.size() && styles.xfIsDate.at(s) &&
                serialToDate(out.number, date1904, out.date, out.time)) {
                out.kind = XlsxKind::Date;
                out.text = dateText(out.date, out.time);
            } else {
                out.kind = XlsxKind::Number;
                out.text = numberText(out.number);
            }
        } else {
            fail(QStringLiteral("单元格%1的类型“%2”无法识别").arg(where, t.left(20)));
        }
        return out;
    }

    void read(const pugi::xml_document& doc, XlsxSheet& sheet) const
    {
        const pugi::xml_node data = child(doc.document_element(), "sheetData");
        int lastRow = 0;
        for (pugi::xml_node r : data.children()) {
            if (r.type() != pugi::node_element || !is(r, "row"))
                continue;
            XlsxRow row;
            const pugi::xml_attribute rn = attr(r, "r");
            // Writers may leave the row number out; the row then follows the previous one. Numbers
            // must rise strictly, and since as_int gives 0 for text that is no number, such a row
            // is refused as well.
            row.number = rn ? rn.as_int() : lastRow + 1;
            if (row.number <= lastRow || row.number > 1048576)
                fail(QStringLiteral("工作表[%1]的行号%2不正确").arg(sheet.name).arg(row.number));
            lastRow = row.number;
            int lastCol = -1;
            for (pugi::xml_node c : r.children()) {
                if (c.type() != pugi::node_element || !is(c, "c"))
                    continue;
                // A cell without a reference follows the previous one. A given reference must name
                // this row and lie to the right of the last cell; a repeated or backward position
                // would break the rule that a cell's index in row.cells is its column.
                int col = lastCol + 1, rowOf = row.number;
                if (const pugi::xml_attribute ref = attr(c, "r")) {
                    if (!parseRef(ref.value(), col, rowOf) || rowOf != row.number || col <= lastCol)
                        fail(QStringLiteral("工作表[%1]第%2行的单元格位置“%3”不正确")
                                 .arg(sheet.name)
                                 .arg(row.number)
                                 .arg(utf8(ref.value()).left(20)));
                }
                // parseRef already bounds explicit references; this catches cells without one that
                // run past the last column.
                if (col >= 16384)
                    fail(QStringLiteral("工作表[%1]第%2行的列超出范围").arg(sheet.name).arg(row.number));
                // Counts the gap as well as the cell: after A1, a cell D1 adds 3, for B1, C1 and
                // itself. The test comes before the padding, so a lone cell far to the right
                // cannot fill memory with blanks first.
                cells += col - lastCol;
                if (cells > limits.maxCells)
                    fail(QStringLiteral("工作簿的单元格超过%1个，拒绝读取").arg(limits.maxCells));
                while (row.cells.size() < col)
                    row.cells.append(XlsxCell());
                row.cells.append(cellOf(c, xlsxCellName(row.number, col)));
                lastCol = col;
            }
            // Rows without cells are kept here, with their number; a gap in the numbering is not
            // filled, so callers should go by row.number and not by the position in the list.
            sheet.rows.append(std::move(row));
        }
    }
};

// Date and time → serial number in the workbook's date system (the inverse of serialToDate).
double dateToSerial(const QDate& date, const QTime& time, bool date1904)
{
    double days = 0;
    if (date1904) {
        days = double(QDate(1904, 1, 1).daysTo(date));
    } else {
        // 1900-03-01 lies 61 days after the base and stays 61; 1900-02-28 lies 60 days after it
        // and becomes 59, leaving 60 unused as serialToDate expects.
        days = double(QDate(1899, 12, 30).daysTo(date));
        if (days < 61)
            days -= 1; // before the 29 February 1900 that the 1900 system counts
    }
    return days + time.msecsSinceStartOfDay() / 86400000.0;
}

// An old binary workbook (.xls, BIFF), through FreeXL, into the same cells as a .xlsx gives.
class XlsReader {
public:
    XlsReader(const QByteArray& bytes, const XlsxLimits& limits) : m_limits(limits)
    {
        // FreeXL reads files only.
        m_file.setFileTemplate(QDir::tempPath() + QStringLiteral("/cf-xls-XXXXXX.xls"));
        // The flush matters: FreeXL opens the file by name and would miss bytes still waiting in
        // Qt's buffer.
        if (!m_file.open() || m_file.write(bytes) != bytes.size() || !m_file.flush())
            fail(QStringLiteral("无法写入临时文件以读取旧版(.xls)工作簿"));
        const int rc = freexl_open(QFile::encodeName(m_file.fileName()).constData(), &m_handle);
        if (rc != FREEXL_OK) {
            m_handle = nullptr;
            // An encrypted .xlsx is a compound file too, without a workbook stream.
            fail(rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND
                     ? QStringLiteral("是加密的工作簿或不是Excel工作簿，请取消密码或另存为Excel工作簿后再导入")
                     : QStringLiteral("不是有效的Excel工作簿(.xls)文件（错误%1）").arg(rc));
        }
    }
    ~XlsReader()
    {
        // Runs before the members are destroyed, so FreeXL lets go of the file before m_file
        // removes it.
        if (m_handle)
            freexl_close(m_handle);
    }
    XlsReader(const XlsReader&) = delete;
    XlsReader& operator=(const XlsReader&) = delete;

    void read(XlsxWorkbook& out)
    {
        unsigned int info = 0;
        // Asked before anything else, so that a password gets its own message instead of a later
        // complaint about unreadable sheets.
        if (freexl_get_info(m_handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info != FREEXL_BIFF_PLAIN &&
            info != FREEXL_UNKNOWN)
            fail(QStringLiteral("是加密的工作簿，请取消密码后再导入"));
        // Must be settled before the cells are read, as cellAt needs it to compute serial numbers.
        out.date1904 =
            freexl_get_info(m_handle, FREEXL_BIFF_DATEMODE, &info) == FREEXL_OK && info == FREEXL_BIFF_DATEMODE_1904;
        unsigned int sheets = 0;
        if (freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK)
            fail(QStringLiteral("不是有效的Excel工作簿(.xls)文件（工作表目录无法读取）"));
        if (sheets > unsigned(m_limits.maxSheets))
            fail(QStringLiteral("工作表超过%1个，拒绝读取").arg(m_limits.maxSheets));
        qint64 cells = 0;
        for (unsigned short i = 0; i < sheets; ++i) {
            XlsxSheet sheet;
            const char* name = nullptr;
            if (freexl_get_worksheet_name(m_handle, i, &name) == FREEXL_OK && name)
                sheet.name = QString::fromUtf8(name);
            unsigned int rows = 0;
            unsigned short columns = 0;
            // FreeXL's calls for dimensions and cell values work on the sheet selected last, so
            // this selection has to precede both.
            if (freexl_select_active_worksheet(m_handle, i) != FREEXL_OK ||
                freexl_worksheet_dimensions(m_handle, &rows, &columns) != FREEXL_OK)
                fail(QStringLiteral("工作表[%1]无法读取").arg(sheet.name));
            for (unsigned int r = 0; r < rows; ++r) {
                XlsxRow row;
                row.number = int(r) + 1;
                for (unsigned short c = 0; c < columns; ++c) {
                    // Trailing blanks are never stored: an empty cell is skipped, and the padding
                    // below fills a gap only when a filled cell follows it.
                    XlsxCell cell = cellAt(r, c, out.date1904);
                    if (cell.kind == XlsxKind::Empty)
                        continue;
                    // With one cell stored and the next filled one at column index 3, this adds 3:
                    // two blanks and the cell itself. As in SheetReader, the limit is tested
                    // before the padding grows.
                    cells += c + 1 - row.cells.size();
                    if (cells > m_limits.maxCells)
                        fail(QStringLiteral("工作簿的单元格超过%1个，拒绝读取").arg(m_limits.maxCells));
                    while (row.cells.size() < c)
                        row.cells.append(XlsxCell());
                    row.cells.append(std::move(cell));
                }
                // FreeXL's dimensions cover blank rows too; they are dropped, and row.number still
                // tells where the others belong.
                if (!row.cells.isEmpty())
                    sheet.rows.append(std::move(row));
            }
            out.sheets.append(std::move(sheet));
        }
        if (out.sheets.isEmpty())
            fail(QStringLiteral("工作簿中没有工作表"));
    }

private:
    XlsxCell cellAt(unsigned int r, unsigned short c, bool date1904) const
    {
        // Starts as an empty cell and stays so for a type that no case handles.
        XlsxCell out;
        FreeXL_CellValue v;
        if (freexl_get_cell_value(m_handle, r, c, &v) != FREEXL_OK)
            fail(QStringLiteral("单元格%1无法读取").arg(xlsxCellName(int(r) + 1, c)));
        switch (v.type) {
        case FREEXL_CELL_INT:
            out.kind = XlsxKind::Number;
            out.number = v.value.int_value;
            out.text = numberText(out.number);
            break;
        case FREEXL_CELL_DOUBLE:
            out.kind = XlsxKind::Number;
            out.number = v.value.double_value;
            out.text = numberText(out.number);
            break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
            out.kind = XlsxKind::Text;
            out.text = QString::fromUtf8(v.value.text_value);
            break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: {
            const QString t = QString::fromUtf8(v.value.text_value);
            // FreeXL hands dates over as text, "yyyy-MM-dd", "hh:mm:ss", or both with one
            // character between them, hence left(10) and mid(11). A bare time has no day, so it is
            // given a fixed one that depends on the date system.
            if (v.type == FREEXL_CELL_TIME) {
                out.date = QDate(date1904 ? 1904 : 1899, date1904 ? 1 : 12, date1904 ? 1 : 30);
                out.time = QTime::fromString(t, QStringLiteral("hh:mm:ss"));
            } else {
                out.date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
                out.time = v.type == FREEXL_CELL_DATETIME ? QTime::fromString(t.mid(11), QStringLiteral("hh:mm:ss"))
                                                          : QTime(0, 0);
            }
            if (!out.date.isValid() || !out.time.isValid())
                fail(QStringLiteral("单元格%1的日期“%2”无法识别").arg(xlsxCellName(int(r) + 1, c), t.left(40)));
            out.kind = XlsxKind::Date;
            out.number = dateToSerial(out.date, out.time, date1904);
            out.text = dateText(out.date, out.time);
            break;
        }
        default: // FREEXL_CELL_NULL
            break;
        }
        return out;
    }

    // A reference, unlike the copy that Archive keeps: the limits passed to the constructor must
    // outlive the reader.
    const XlsxLimits& m_limits;
    QTemporaryFile m_file;
    const void* m_handle = nullptr;
};

void readWorkbook(const QByteArray& bytes, XlsxWorkbook& out, const XlsxLimits& limits)
{
    // The content decides, not the file's extension, so an old workbook renamed to .xlsx is still
    // read.
    if (bytes.startsWith("\xD0\xCF\x11\xE0")) {
        XlsReader(bytes, limits).read(out);
        return;
    }
    if (!bytes.startsWith("PK"))
        fail(QStringLiteral("不是Excel工作簿(.xlsx)文件"));
    Archive zip(bytes, limits);
    // The package names its main part; older writers are found at the usual place.
    QString wbPart;
    // Iterating the hash yields its values, the pairs of type and target; the ids are not needed
    // here. Types are matched by their ending, so the namespace in front may differ between
    // writers.
    for (const auto& [type, target] : readRels(zip, QString())) {
        if (type.endsWith(QLatin1String("/officeDocument")))
            wbPart = target;
    }
    if (wbPart.isEmpty())
        wbPart = QStringLiteral("xl/workbook.xml");
    QByteArray wbBytes;
    if (!zip.read(wbPart, wbBytes))
        fail(QStringLiteral("不是Excel工作簿(.xlsx)文件（缺少工作簿部件）"));
    pugi::xml_document wb;
    parseXml(wbBytes, wbPart, wb);
    const pugi::xml_node wbRoot = wb.document_element();
    if (!is(wbRoot, "workbook"))
        fail(QStringLiteral("不是Excel工作簿(.xlsx)文件"));
    const pugi::xml_attribute d1904 = attr(child(wbRoot, "workbookPr"), "date1904");
    // as_bool looks at the first character and takes "1" and "true" but not "on", which is
    // therefore tested separately.
    out.date1904 = d1904 && (d1904.as_bool() || QByteArray(d1904.value()) == "on");

    const auto rels = readRels(zip, wbPart);
    QString stylesPart, sharedPart;
    for (const auto& [type, target] : rels) {
        if (type.endsWith(QLatin1String("/styles")))
            stylesPart = target;
        else if (type.endsWith(QLatin1String("/sharedStrings")))
            sharedPart = target;
    }
    // A workbook without styles or shared strings gives an empty path, which the two functions
    // answer with an empty list: no cell is then a date by style, and a reference to a shared
    // string fails.
    const Styles styles = readStyles(zip, stylesPart);
    const QStringList shared = readSharedStrings(zip, sharedPart);

    qint64 cells = 0;
    const SheetReader reader{shared, styles, out.date1904, limits, cells};
    for (pugi::xml_node s : child(wbRoot, "sheets").children()) {
        if (s.type() != pugi::node_element || !is(s, "sheet"))
            continue;
        // Tested before the sheet is added, so exactly maxSheets sheets are still accepted. Sheets
        // without cells count too.
        if (out.sheets.size() >= limits.maxSheets)
            fail(QStringLiteral("工作表超过%1个，拒绝读取").arg(limits.maxSheets));
        XlsxSheet sheet;
        sheet.name = utf8(attr(s, "name").value());
        // The attribute is usually written r:id; comparing local names finds it under any prefix
        // and does not confuse it with sheetId.
        const QString id = utf8(attr(s, "id").value());
        const auto it = rels.constFind(id);
        QByteArray sheetBytes;
        // Chart sheets and dialog sheets have no cells; they are listed empty.
        if (it != rels.constEnd() && it->first.endsWith(QLatin1String("/worksheet"))) {
            if (!zip.read(it->second, sheetBytes))
                fail(QStringLiteral("工作表[%1]的部件[%2]不存在").arg(sheet.name, it->second));
            pugi::xml_document doc;
            parseXml(sheetBytes, it->second, doc);
            reader.read(doc, sheet);
        }
        out.sheets.append(std::move(sheet));
    }
    if (out.sheets.isEmpty())
        fail(QStringLiteral("工作簿中没有工作表"));
}

} // namespace

const XlsxCell& XlsxRow::cell(int column) const
{
    // Lets callers ask for any column, also beyond a short row, and get a reference either way.
    // The shared empty cell lives as long as the program; a reference to a real cell lasts only
    // while the row is unchanged.
    static const XlsxCell empty;
    return column >= 0 && column < cells.size() ? cells.at(column) : empty;
}

QString xlsxCellName(int row, int column)
{
    QString letters;
    // The letters come from the right, in base 26 without a zero: column 27 starts as 28, gives B
    // and leaves 1, which gives A, so row 12 reads "AB12". The - 1 in both places makes 26 come
    // out as Z and not as a carry.
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

bool xlsxIsDateFormat(int numFmtId, const QString& formatCode)
{
    // Built-in date and time formats, with the East Asian ones.
    if ((numFmtId >= 14 && numFmtId <= 22) || (numFmtId >= 27 && numFmtId <= 36) ||
        (numFmtId >= 45 && numFmtId <= 47) || (numFmtId >= 50 && numFmtId <= 58))
        return true;
    if (formatCode.isEmpty())
        return false;
    // Letters of dates and times outside quoted text, escapes and brackets ([Red], [$-804]); the
    // elapsed-time brackets [h] [mm] [ss] count.
    bool inQuote = false;
    // "yyyy-mm-dd" answers true at its first letter, and "[h]:mm" at the bracket. "[Red]0.00" and
    // a code whose only letters are quoted run to the end and answer false.
    for (int i = 0; i < formatCode.size(); ++i) {
        const QChar ch = formatCode[i];
        if (inQuote) {
            inQuote = ch != QLatin1Char('"');
            continue;
        }
        if (ch == QLatin1Char('"')) {
            inQuote = true;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            // These three take the next character as a literal, a width or a fill, so it is passed
            // over: the d in "0\d" does not make a date.
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const int end = formatCode.indexOf(QLatin1Char(']'), i);
            if (end < 0)
                return false;
            const QString inner = formatCode.mid(i + 1, end - i - 1).toLower();
            if (!inner.isEmpty() &&
                (inner[0] == QLatin1Char('h') || inner[0] == QLatin1Char('m') || inner[0] == QLatin1Char('s')))
                return true;
            // Jumps to the closing bracket, so the letters of a colour or locale tag are not taken
            // for date letters.
            i = end;
        } else {
            const QChar l = ch.toLower();
            if (l == QLatin1Char('d') || l == QLatin1Char('m') || l == QLatin1Char('y') || l == QLatin1Char('h') ||
                l == QLatin1Char('s') || ch == QChar(u'年') || ch == QChar(u'月') || ch == QChar(u'日'))
                return true;
            // "General" holds no date letters but an 'e' and 'a' only; stop at a section for text.
            if (ch == QLatin1Char('@'))
                return false;
        }
    }
    return false;
}

bool readXlsxData(const QByteArray& bytes, XlsxWorkbook& out, QString* error, const QString& name,
                  const XlsxLimits& limits)
{
    // Emptied at the start and again on each failure, so a caller never sees the sheets of an
    // earlier file or a half-read workbook.
    out = XlsxWorkbook();
    const QString who = name.isEmpty() ? QStringLiteral("工作簿") : QStringLiteral("文件[%1]").arg(name);
    try {
        if (bytes.size() > limits.maxFileBytes)
            fail(QStringLiteral("超过%1，拒绝读取").arg(megabytes(limits.maxFileBytes)));
        readWorkbook(bytes, out, limits);
        return true;
    } catch (const ReadFailure& f) {
        out = XlsxWorkbook();
        if (error)
            *error = who + f.text;
        // ReadFailure stops here, and error may be null when the caller wants only the result.
        // Exceptions other than the two caught here pass on to the caller.
        return false;
    } catch (const std::bad_alloc&) {
        out = XlsxWorkbook();
        if (error)
            *error = who + QStringLiteral("太大，内存不足以读取");
        return false;
    }
}

bool readXlsx(const QString& path, XlsxWorkbook& out, QString* error, const XlsxLimits& limits)
{
    out = XlsxWorkbook();
    const QString shown = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法打开文件[%1]：%2").arg(path, f.errorString());
        return false;
    }
    // Refuses by the reported size before anything is loaded into memory.
    if (f.size() > limits.maxFileBytes) {
        if (error)
            *error = QStringLiteral("文件[%1]超过%2，拒绝读取").arg(shown, megabytes(limits.maxFileBytes));
        return false;
    }
    // One byte more than allowed is requested on purpose: if the file has grown since the size was
    // taken, the surplus byte makes the size check in readXlsxData refuse it, instead of a cut-off
    // workbook being parsed.
    const QByteArray bytes = f.read(limits.maxFileBytes + 1);
    return readXlsxData(bytes, out, error, shown, limits);
}

} // namespace cf
