/*
 * Reads and writes attributes and text of an XML document by slash-separated element paths, on top
 * of a pugixml tree. The constructor parses once and settles whether the document is valid;
 * reading, writing and output check that flag first and give false or an empty value without it.
 * Impl::element turns a path into a node for both directions and creates missing elements only for
 * writes.
 */
#include <cfdata/cfvariant.h>
#include <tuvolib/XMLOperator.h>

#include <cfdata/xmltext.h>

#include <pugixml.hpp>
#include <sstream>

struct TXMLOperator::Impl {
    pugi::xml_document doc;
    bool valid = false;
    QString error;

    // Paths start below the root, whose own name is not part of them: with root a, "b/c" is the c
    // inside b inside a. An empty path gives the root itself, and of siblings with the same name
    // the first is taken.
    pugi::xml_node element(const QString& path, bool create)
    {
        pugi::xml_node node = doc.document_element();
        const QString p = path.trimmed();
        if (p.isEmpty() || !node)
            return node;
        for (const QString& part : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            const QByteArray name = part.trimmed().toUtf8();
            pugi::xml_node child = node.child(name.constData());
            if (!child) {
                if (!create)
                    return {};
                child = node.append_child(name.constData());
            }
            node = child;
        }
        return node;
    }
};

namespace {
// XML 1.0 carries no control character but tab, line feed and carriage return, not even as a reference.
bool xmlCarries(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
    return true;
}

QString attributeText(const QVariant& v)
{
    // Signed and unsigned integers convert apart: 18446744073709551615 taken through toLongLong
    // would come out as -1.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return QString::number(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return QString::number(v.toULongLong());
    default:
        return cf::toText(v);
    }
}
} // namespace

TXMLOperator::TXMLOperator(const QString& xml) : d(std::make_unique<Impl>())
{
    const QByteArray utf8 = xml.toUtf8();
    const pugi::xml_parse_result r = d->doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
                                                        pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
        d->error = QStringLiteral("The XML text does not parse: %1 at offset %2")
                       .arg(QString::fromUtf8(r.description()))
                       .arg(static_cast<qlonglong>(r.offset));
        // pugixml keeps what it read before the error, so the partial tree is dropped.
        d->doc.reset();
        return;
    }
    if (!d->doc.document_element()) {
        d->error = QStringLiteral("The XML text has no root element");
        return;
    }
    d->valid = true;
}

TXMLOperator::~TXMLOperator() = default;

bool TXMLOperator::isValid() const
{
    return d->valid;
}

QString TXMLOperator::error() const
{
    return d->error;
}

bool TXMLOperator::SetElement(const QString& path, const QStringList& names, const QVariantList& values,
                              const QString& text, int)
{
    if (!d->valid)
        return false;
    // Names, values, text and path are checked before element() may create anything, so a call
    // refused here leaves the tree as it was. Surplus entries of the longer list are ignored:
    // three names with two values set two attributes.
    const qsizetype n = std::min(names.size(), values.size());
    for (qsizetype i = 0; i < n; ++i)
        if (!cf::isXmlName(names[i].trimmed(), true) || !xmlCarries(attributeText(values[i])))
            return false;
    if (!xmlCarries(text))
        return false;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!cf::isXmlName(part.trimmed(), true))
            return false;
    pugi::xml_node node = d->element(path, true);
    if (!node)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const QByteArray name = names[i].trimmed().toUtf8();
        const QByteArray value = attributeText(values[i]).toUtf8();
        pugi::xml_attribute a = node.attribute(name.constData());
        if (!a)
            a = node.append_attribute(name.constData());
        a.set_value(value.constData());
    }
    // Empty text leaves the element's present text in place, so this call cannot clear it.
    if (!text.isEmpty())
        node.text().set(text.toUtf8().constData());
    return true;
}

QVariant TXMLOperator::GetElementAttr(const QString& path, const QString& name, int) const
{
    if (!d->valid)
        return {};
    const pugi::xml_node node = d->element(path, false);
    if (!node)
        return {};
    const pugi::xml_attribute a = node.attribute(name.trimmed().toUtf8().constData());
    // An invalid QVariant marks a missing attribute; one that is present but empty gives an empty
    // string.
    if (!a)
        return {};
    return QString::fromUtf8(a.value());
}

QString TXMLOperator::xml() const
{
    if (!d->valid)
        return {};
    std::ostringstream os;
    d->doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(os.str());
}
